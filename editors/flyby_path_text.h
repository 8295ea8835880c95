// The flyby path as script text: the writer of the path block (kept code,
// path_start line, kept code, path_begin, waypoint lines, path_end, kept
// code) and its reader, pure functions over the plain model of
// flyby_path_model.h. The writer ends every line it makes with a line
// feed; kept code goes back as it was read. A 3D flight is written and
// read by the animation engine. The reader never refuses a 2.5D script;
// what it could not hold is in its report, so the editor can keep the
// user's text until an edit replaces it.
#pragma once

#include "editors/flyby_path_model.h"

#include <QMap>
#include <QString>

#include <vector>

// The line's first word, lower-cased.
QString lineKeyword(const QString& line);
// key=value tokens after the keyword; keys lower-cased, later ones win.
QMap<QString, QString> parsePathKeys(const QString& line);

// The path block of points first..last (out-of-range bounds: the whole
// path); comment blocks only for the whole path with withComments.
QString buildFlybyScript(const FlybyPath& path, const std::vector<FlybyPoint>& points, int first,
                         bool withComments, int last);
// The whole path without comment blocks.
QString fullFlybyScript(const FlybyPath& path, const std::vector<FlybyPoint>& points);
// The whole path for the script editor: with the comment blocks the first
// time only (commentsShown becomes true).
QString flybyScriptForEditor(FlybyPath& path, const std::vector<FlybyPoint>& points);

// A value the model cannot hold (a $variable, an expression, a fraction for
// a whole number, a number out of range); it reads as 0.
struct FlybyUnheldValue {
    int line = 0;     // 1-based script line
    QString token;    // key=value as written
};

// A line the path model has no place for (code or a comment inside the
// block, a waypoint of a block without path_start); a regenerated script
// leaves it out.
struct FlybyUnplacedLine {
    int line = 0;     // 1-based script line
    QString text;     // trimmed
};

struct FlybyReadReport {
    std::vector<FlybyUnheldValue> unheld;   // in script order
    std::vector<FlybyUnplacedLine> unplaced; // in script order
    QString flightError;                    // a 3D flight that did not parse
    bool guarded() const { return !unheld.empty() || !unplaced.empty() || !flightError.isEmpty(); }
};

// Reads text into the document and the canvas points (image size for the
// default path of a script without path_start). Stores fromText.
FlybyReadReport readFlybyScript(const QString& text, bool fromText, FlybyPath& path, FlybyPointList& list,
                                int width, int height);

// "3D flight path - not compiling: %1" for a flight that did not parse,
// else a note naming the first unheld value or unplaced line, else empty.
QString flybyReadNote(const FlybyReadReport& report);
// Every unheld value and unplaced line, one a line ("Line 4: frames=90.5"),
// at most `limit` of them and then a count of the rest.
QString flybyReadDetails(const FlybyReadReport& report, int limit);
