// The render spike of 3D flights: a flight path rendered over an XISF image
// to numbered PNG frames on the CPU, the whole pipeline without a window
// (star separation from a given, cached or fresh starless layer or by
// classical detection, depth map, star depths, point cloud, frames).
// Progress on standard output, errors on standard error.
#pragma once

#include <QString>

// 0 every frame written, 1 a frame could not be written, 2 an input could
// not be read, parsed or matched. starlessPath may be empty.
int runSpike3D(const QString& scriptPath, const QString& imagePath, const QString& outputFolder,
               const QString& starlessPath);
