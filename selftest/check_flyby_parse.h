// The flyby script keep-the-path check: a script file, or the script of a
// project file, read by the flyby editor's script model over a 2624 x 4096
// backdrop and regenerated, must still hold its authored path. The report
// file shows the input and the regenerated text.
#pragma once

#include <QString>

#include <functional>

// What the editor makes of a script: the script text and the backdrop size
// in, the whole regenerated script out.
using FlybyRegenerator = std::function<QString(const QString& script, int width, int height)>;

// The flyby editor's own model: the script read as not coming from the
// user's text, then written whole.
QString regenerateFlybyScript(const QString& script, int width, int height);

// 0 the path was kept, 1 it was lost, 2 the input could not be read or the
// report could not be written.
int runFlybyParseSelfTest(const QString& inputPath, const QString& reportPath,
                          const FlybyRegenerator& regenerate = regenerateFlybyScript);
