// AI depth: a relative depth map (1 near, 0 far) inferred from a
// photograph by a monocular depth network ("qv_dmap.onnx") through this
// feature's own ONNX Runtime session. The network sees the photograph
// letterboxed into a fixed 518 x 518 square, planar RGB normalised with the
// ImageNet statistics; the letterbox is cut off its output again. Failures
// are a false result with a text in an optional reason; GUI thread only.
#pragma once

#include "engine/image.h"
#include "engine/onnx_session.h"

#include <string>
#include <vector>

namespace AiDepth {

// The network's fixed input side.
inline constexpr int kSide = 518;

// The session component of this feature (one per process).
bool loadOnnxRuntime(std::string* reason = nullptr);
bool ensureSession(std::string* reason = nullptr);
bool statusMessage(OrtStatus* status, std::string* reason);
bool available(std::string* reason = nullptr);
void setModelPath(const std::string& path);
bool modelExists();
void release();
// The values this feature's session is made with.
const qve::OnnxSessionConfig& sessionConfig();

// Replaces out with the depth map of source (1 or 3 channels, 0..1) at
// outWidth x outHeight, 1 channel, color 0. out is left untouched on
// failure.
bool run(const qve::Image& source, int outWidth, int outHeight, qve::Image& out, std::string* reason = nullptr);

// One inference of the 3 x side x side input; output receives the first
// outHeight x outWidth plane (the output's last two dimensions).
bool readOutput(const std::vector<float>& input, int side, std::vector<float>& output,
                int& outHeight, int& outWidth, std::string* reason);

// Corner-aligned bilinear resampling of one row-major float plane: the
// first and last samples of both grids coincide.
void resizeBilinear(const float* source, int sourceWidth, int sourceHeight,
                    float* destination, int destinationWidth, int destinationHeight);

} // namespace AiDepth
