// One ONNX Runtime session over one model file, for the program's AI
// features. The runtime library is loaded at run time, by full path from
// a fixed folder (the running program's own unless the configuration names
// another), once per instance and process; nothing of it is linked. Every
// failure is a false result with a text in an optional std::string*
// reason; nothing throws. An instance keeps its handles until the process
// ends (the environment and the library are never released); it is used
// from one thread only and takes no lock. Paths are UTF-8.
#pragma once

#include "files/named_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;

namespace qve {

namespace onnx {
struct Functions;
}

// The file name looked for in the library folder.
inline constexpr const char* kOnnxRuntimeLibrary = "libonnxruntime.so.1";

struct OnnxSessionConfig {
    std::string defaultModelPath; // the model path an instance starts with
    std::string logId;            // the runtime environment's log identifier
    std::string banner;           // printf format taking the version text and the API number
    std::string noModelText;      // available()'s text before the model path
    std::string libraryFolder;    // empty: the running program's folder
};

// The output check of one inference: receives the output tensor's
// dimensions and sets how many floats (from the start of the tensor, in
// its order) are to be copied, or refuses with a reason.
using OnnxShapeCheck = std::function<bool(const std::vector<int64_t>& dims, std::size_t& floats,
                                          std::string* reason)>;

class OnnxSession {
public:
    explicit OnnxSession(OnnxSessionConfig config);
    ~OnnxSession(); // releases nothing: the handles live as long as the process
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    // Loads the library and its function table (API 20 down to 11) once;
    // later calls answer from the stored outcome. Prints the banner to
    // standard error on the one successful load.
    bool loadOnnxRuntime(std::string* reason);
    // Makes sure a session for the current model path is open.
    bool ensureSession(std::string* reason);
    // True when status reports an error; the reason then receives "ONNX: "
    // and the runtime's message, and the status is released.
    bool statusMessage(OrtStatus* status, std::string* reason);
    // The runtime loads and the model file exists; opens no session.
    bool available(std::string* reason);
    // A new path closes the open session; the next ensureSession opens it.
    void setModelPath(const std::string& path);
    const std::string& modelPath() const { return modelPath_; }
    bool modelExists() const;
    // Closes the session (the model path stays).
    void release();

    // One inference of input, shape {1, channels, height, width}, through
    // input 0 and output 0 of the open session (loadOnnxRuntime and
    // ensureSession first). output is resized to exactly the floats check
    // asks for; a float output holding fewer values is refused.
    bool infer(const std::vector<float>& input, int channels, int height, int width,
               const OnnxShapeCheck& check, std::vector<float>& output, std::string* reason);

    // The API version in use, 0 while none.
    int apiVersion() const { return apiVersion_; }

private:
    void releaseSession();

    OnnxSessionConfig config_;
    std::unique_ptr<const onnx::Functions> api_; // set once the table is bound
    void* library_ = nullptr;
    bool loadAttempted_ = false;
    std::string loadError_;
    OrtEnv* env_ = nullptr;
    OrtSessionOptions* options_ = nullptr;
    OrtSession* session_ = nullptr;
    std::string modelPath_;
    std::string loadedPath_;
    int apiVersion_ = 0;
};

// A model is one protobuf message, which cannot pass 2 GiB.
inline constexpr NamedFileKind kOnnxModelKind{"an AI model", std::int64_t(2) << 30};

// True when the file is a model file that can be opened for reading (a
// regular file within the bound); nothing is read.
bool fileExists(const std::string& path);

// The folder of the running program (no trailing slash); empty when the
// system does not tell.
std::string programFolder();

} // namespace qve
