// The flyby editor's history check over script files: one off-screen
// editor per file, its undo/redo self-test, one line per file and a
// verdict line. An unreadable file counts one failure; the others still run.
#pragma once

#include <QStringList>

// Files from index 2 of the argument list on; 0 when every file passed.
int runUndoFlybyCheck(const QStringList& arguments);
