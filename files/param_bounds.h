// Bounds for a parameter record read from a file (project, autosave,
// preset, colour-depth profile): every number leaves the reader finite and
// inside its slider range, so nothing a file carries reaches the engine
// unchecked. Values inside their ranges are left bit for bit.
#pragma once

#include "engine/params.h"

// Numeric fields of the range table are clamped to their rows; a field
// that is not finite gets its default; erasures that are not finite, lie
// beyond any image or reach beyond one are dropped. Returns the number of
// values changed or dropped.
int boundReadParams(qve::QVParams& params);

// The largest coordinate or reach an erasure read from a file may have:
// past every image side the program opens.
constexpr double kErasureCoordinateLimit = 1048576.0;
