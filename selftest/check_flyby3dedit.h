// The 3D flight edit check: a script goes through an off-screen flyby
// editor and back, then is edited there through the depth view and the
// image canvas; the header, the free-form text before and after the path
// block and every waypoint's comment must survive. Summary lines on
// standard output, findings on standard error.
#pragma once

#include <QString>

#include <functional>

class FlybyEditor;

// Comment lines: lines that, trimmed, start with "#".
int countCommentLines(const QString& text);
// 2 when the file cannot be read, 1 when it does not parse or a check
// failed, else 0. `regenerate` is the script the editor generates (its
// fullScript), a seam for the tests to hand in a lossy one.
using EditorScriptSource = std::function<QString(const FlybyEditor& editor)>;
int runFlyby3DEditSelfTest(const QString& path, const EditorScriptSource& regenerate = {});
