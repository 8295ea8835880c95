// The command-line runners of the depth-editing, stereo-timing, sprite
// eraser, catalogue keep and star distance checks: each takes the whole
// argument list (0 the program, 1 the option) and returns the exit code.
#pragma once

#include <QStringList>

int runEraserOption(const QStringList& arguments);
int runEraseStableOption(const QStringList& arguments);
int runEraseIoOption(const QStringList& arguments);
int runOmitKeepOption(const QStringList& arguments);
int runDepthEditOption(const QStringList& arguments);
int runDepthResOption(const QStringList& arguments);
int runWarpCombOption(const QStringList& arguments);
int runWiggleFpsOption(const QStringList& arguments);
int runSddOption(const QStringList& arguments);
