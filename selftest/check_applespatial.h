// The Apple spatial video boxes written into an MP4 file, checked without a
// video encoder: a minimal movie with one HEVC track is written, the
// injector adds the boxes, and the file is read back.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

// One box: 32-bit big-endian size (payload + 8), the four type
// characters, the payload.
QByteArray writeMp4Box(const char* type, const QByteArray& payload);
// The 471-byte movie the check injects into.
QByteArray minimalHevcMovie();

// The injector's shape: (UTF-8 path, field of view in degrees, baseline
// in millimetres, side by side) -> success.
using SpatialInjector = std::function<bool(const std::string& path, double fovDegrees, double baselineMm, bool sideBySide)>;
SpatialInjector programSpatialInjector();

// "--selftest-applespatial": writes base.mp4 and the report base.txt;
// 0 when every line passed, else 1 (also when the report was lost).
int runAppleSpatialSelfTest(const QString& base, const SpatialInjector& inject = programSpatialInjector());
