// Names of the autosave files and of recovered projects. An autosave file
// is "qvAutosave" + ".tmp" for unsaved work, else "qvAutosave-" + the
// project's base name + "." + a tag of its full path + ".tmp", so that two
// projects of one name in different folders never share a file. Small and
// synchronous; the file system is touched only to create the folder, list
// it and test whether a path exists. Failures show as empty results.
#pragma once

#include <QString>
#include <QStringList>

// AppDataLocation + "/autosave", created with its parents; empty when
// there is no such location or it cannot be made.
QString autosaveDir();

// Absolute paths of the plain files "qvAutosave*.tmp" in the autosave
// folder, newest modification first.
QStringList listAutosaveFiles();

// The autosave file of the work saved as projectPath (empty: unsaved
// work); empty without an autosave folder. Does not test for existence.
QString uniqueAutosavePath(const QString& projectPath);

// The n-th other name (n >= 2) for the same work, "~n" before ".tmp", for
// when a running instance holds the lock of the first one.
QString alternateAutosavePath(const QString& autosavePath, int n);

// The project name an autosave file name carries (without the path tag
// or an alternate's "~n"); empty for unsaved work.
QString autosaveProjectName(const QString& autosavePath);

// A path in folder (else the documents folder, else home) for saving
// recovered work: "qvRecovered[-name].qvproj", then "-01" to "-99", then a
// time stamp.
QString recoveryProjectPath(const QString& folder, const QString& projectName);
