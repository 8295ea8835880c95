// The command-line runners of the checks that drive a main window built
// off screen and never shown: each takes the whole argument list (0 the
// program, 1 the option) and returns the exit code.
#pragma once

#include <QStringList>

int runUpdateCheckWindowOption(const QStringList& arguments);
int runAnchorDistOption(const QStringList& arguments);
int runSlidersOption(const QStringList& arguments);
int runOverlayButtonOption(const QStringList& arguments);
int runAutosaveOption(const QStringList& arguments);
int runOccupancyOption(const QStringList& arguments);
// main_window_flyby_options.cpp
int runFlybyOpenOption(const QStringList& arguments);
int runLiveFlybyOption(const QStringList& arguments);
int runBucketsOption(const QStringList& arguments);
// main_window_scene3d_options.cpp
int runPost3dOption(const QStringList& arguments);
int runStruct3dOption(const QStringList& arguments);
// main_window_gpu_options.cpp
int runGl3dOption(const QStringList& arguments);
int runGpuLiveOption(const QStringList& arguments);
