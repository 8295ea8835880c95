// AI star separation: the starless image of a photograph from a star-removal
// network ("qv_stls.onnx") run through this feature's own ONNX Runtime
// session. The photograph goes through in overlapping square tiles, each fed
// at its own size rounded up to a multiple of 16 (zero-filled beyond the
// tile), and the tiles' outputs are blended back with linear ramps in the
// overlaps. Values reach the network unscaled. Failures are a false result
// with a text in an optional reason; GUI thread only.
#pragma once

#include "engine/image.h"
#include "engine/onnx_session.h"

#include <functional>
#include <string>
#include <vector>

namespace StarlessAI {

// The session component of this feature (one per process).
bool loadOnnxRuntime(std::string* reason = nullptr);
bool ensureSession(std::string* reason = nullptr);
bool statusMessage(OrtStatus* status, std::string* reason);
bool available(std::string* reason = nullptr);
void setModelPath(const std::string& path);
const std::string& modelPath();
// The values this feature's session is made with.
const qve::OnnxSessionConfig& sessionConfig();

// Replaces out with the starless image of source (1 or 3 channels): the
// source's size, 3 channels, color 1, clamped to [0, 1]. progress, when
// set, receives (tiles done, tiles in total), first (0, total). tile is
// raised to 64; overlap is clamped to [0, tile / 2]. On failure out is
// partly written and must not be used.
bool run(const qve::Image& source, qve::Image& out, std::string* reason,
         const std::function<void(int, int)>& progress, int tile, int overlap);

// One inference of a 3 x height x width tile buffer; output receives the
// result's channel planes (at least three, each height x width).
bool readOutput(const std::vector<float>& input, int channels, int height, int width,
                std::vector<float>& output, std::string* reason);

} // namespace StarlessAI
