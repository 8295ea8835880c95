/*
 * Loads an inference library at run time, copies its C function table and runs one model through
 * it. A call to infer needs an open session, which ensureSession provides after checking the model
 * file and calling loadOnnxRuntime. The session, its options and loadedPath_ are dropped together
 * when modelPath_ changes, while the library, the table and the environment stay once they exist.
 * Runtime calls report failure through a status object, which statusMessage turns into a bool and
 * a text.
 */
#include "engine/onnx_session.h"

#include "engine/onnx_api_private.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>

namespace qve {

namespace onnx {

// The table must be non-null and reach the highest slot bound here. The runtime only appends to
// its table, so these positions hold for every version that loadOnnxRuntime accepts.
Functions bindFunctions(const void* table)
{
    // The table is an array of function pointers; each entry is read at its
    // published position and given its published type.
    const auto* entries = static_cast<void* const*>(table);
    Functions f{};
    // The cast takes its type from the member, so the compiler cannot notice a slot paired with
    // the wrong member; the two names on each line below must match.
    auto bind = [entries](auto& member, Slot slot) {
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(entries[slot]);
    };
    bind(f.CreateStatus, kCreateStatus);
    bind(f.GetErrorCode, kGetErrorCode);
    bind(f.GetErrorMessage, kGetErrorMessage);
    bind(f.CreateEnv, kCreateEnv);
    bind(f.CreateSession, kCreateSession);
    bind(f.Run, kRun);
    bind(f.CreateSessionOptions, kCreateSessionOptions);
    bind(f.SetSessionGraphOptimizationLevel, kSetSessionGraphOptimizationLevel);
    bind(f.SetIntraOpNumThreads, kSetIntraOpNumThreads);
    bind(f.SessionGetInputName, kSessionGetInputName);
    bind(f.SessionGetOutputName, kSessionGetOutputName);
    bind(f.CreateTensorWithDataAsOrtValue, kCreateTensorWithDataAsOrtValue);
    bind(f.GetTensorMutableData, kGetTensorMutableData);
    bind(f.GetTensorElementType, kGetTensorElementType);
    bind(f.GetDimensionsCount, kGetDimensionsCount);
    bind(f.GetDimensions, kGetDimensions);
    bind(f.GetTensorTypeAndShape, kGetTensorTypeAndShape);
    bind(f.CreateCpuMemoryInfo, kCreateCpuMemoryInfo);
    bind(f.AllocatorFree, kAllocatorFree);
    bind(f.GetAllocatorWithDefaultOptions, kGetAllocatorWithDefaultOptions);
    bind(f.ReleaseEnv, kReleaseEnv);
    bind(f.ReleaseStatus, kReleaseStatus);
    bind(f.ReleaseMemoryInfo, kReleaseMemoryInfo);
    bind(f.ReleaseSession, kReleaseSession);
    bind(f.ReleaseValue, kReleaseValue);
    bind(f.ReleaseTensorTypeAndShapeInfo, kReleaseTensorTypeAndShapeInfo);
    bind(f.ReleaseSessionOptions, kReleaseSessionOptions);
    return f;
}

} // namespace onnx

namespace {

// Versions are tried from the newest down. A library that stops at 17 answers null for 20, 19 and
// 18, then hands out its table for 17.
constexpr int kNewestApi = 20;
constexpr int kOldestApi = 11;

} // namespace

bool fileExists(const std::string& path)
{
    return namedFileReadable(path, kOnnxModelKind, nullptr);
}

std::string programFolder()
{
    // Linux keeps this link pointing at the running executable, so the result does not depend on
    // the working directory or on how the program was started. The error_code form reports a
    // failed read without throwing.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path().string();
}

// The path is read from config_, not from the parameter, which has been moved from by then. This
// relies on config_ being declared before modelPath_ in the class.
OnnxSession::OnnxSession(OnnxSessionConfig config)
    : config_(std::move(config)), modelPath_(config_.defaultModelPath)
{
}

OnnxSession::~OnnxSession() = default;

bool OnnxSession::loadOnnxRuntime(std::string* reason)
{
    // api_ marks success and loadAttempted_ marks that the single try was made. After a failure,
    // later calls skip the block and repeat loadError_, so a library installed meanwhile is not
    // picked up by this instance.
    if (api_) return true;
    if (!loadAttempted_) {
        loadAttempted_ = true;
        // Only ever the full path in one known folder: a bare name would let
        // the loader search the working directory and the library path, and
        // a library planted there would run inside the program.
        const std::string folder = config_.libraryFolder.empty() ? programFolder() : config_.libraryFolder;
        const std::string file = std::string(kOnnxRuntimeLibrary);
        // An empty folder skips the load, since the joined path would otherwise point into the
        // root directory. RTLD_NOW makes unresolved symbols fail here instead of during a later
        // call.
        if (!folder.empty())
            library_ = ::dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            loadError_ = file + " could not be loaded (place it next to the app).";
        } else {
            const auto entry = reinterpret_cast<onnx::GetApiBaseFn>(::dlsym(library_, onnx::kEntryPoint));
            const onnx::ApiBase* base = entry ? entry() : nullptr;
            if (!base) {
                loadError_ = "ONNX Runtime has no valid OrtGetApiBase entry point.";
            } else {
                const void* table = nullptr;
                int version = kNewestApi;
                // On a hit, version keeps the accepted number for apiVersion_. If every request
                // fails it ends at 10 with a null table, and the number is not used.
                for (; version >= kOldestApi; --version) {
                    table = base->GetApi ? base->GetApi(uint32_t(version)) : nullptr;
                    if (table) break;
                }
                const char* text = base->GetVersionString ? base->GetVersionString() : nullptr;
                const std::string versionText = text ? text : "unknown";
                if (table) {
                    api_ = std::make_unique<const onnx::Functions>(onnx::bindFunctions(table));
                    apiVersion_ = version;
                    // The banner is itself the format string, so a literal percent sign in it must
                    // be doubled.
                    std::fprintf(stderr, config_.banner.c_str(), versionText.c_str(), version);
                    return true;
                }
                loadError_ = "ONNX Runtime " + versionText + " implements no API between " +
                             std::to_string(kOldestApi) + " and " + std::to_string(kNewestApi) +
                             ", which this build needs.";
            }
        }
    }
    if (reason && !loadError_.empty()) *reason = loadError_;
    return false;
}

bool OnnxSession::statusMessage(OrtStatus* status, std::string* reason)
{
    // The runtime reports success as a null status, so there is nothing to release.
    if (!status) return false;
    // The message belongs to the status, so it is copied before the release below.
    if (reason) *reason = std::string("ONNX: ") + api_->GetErrorMessage(status);
    api_->ReleaseStatus(status);
    return true;
}

// The file is checked before the library and even when a session is already open, so a model that
// has since vanished gives false.
bool OnnxSession::ensureSession(std::string* reason)
{
    std::string refusal;
    if (!namedFileReadable(modelPath_, kOnnxModelKind, &refusal)) {
        if (reason) *reason = refusal.empty() ? "model file not found: " + modelPath_ : refusal;
        return false;
    }
    if (!loadOnnxRuntime(reason)) return false;
    if (session_) {
        if (loadedPath_ == modelPath_) return true;
        releaseSession();
    }
    loadedPath_.clear();
    const onnx::Functions& f = *api_;
    // One environment serves all later sessions of this instance; a failed creation leaves it
    // null, so the next call tries again.
    if (!env_ && statusMessage(f.CreateEnv(onnx::kLoggingWarning, config_.logId.c_str(), &env_), reason)) {
        env_ = nullptr;
        return false;
    }
    // The runtime takes the path as narrow UTF-8 text on this system.
    if (options_) f.ReleaseSessionOptions(options_);
    // A failed CreateSession leaves its options behind, so each attempt drops them and starts with
    // a new object.
    options_ = nullptr;
    if (statusMessage(f.CreateSessionOptions(&options_), reason)) {
        options_ = nullptr;
        return false;
    }
    // Intra-op threads: the runtime's own default count.
    statusMessage(f.SetIntraOpNumThreads(options_, 0), nullptr);
    // Neither setting is essential: with a null reason a refusal is only released, and the session
    // is still created.
    statusMessage(f.SetSessionGraphOptimizationLevel(options_, onnx::kOptimizeAll), nullptr);
    if (statusMessage(f.CreateSession(env_, modelPath_.c_str(), options_, &session_), reason)) {
        session_ = nullptr;
        return false;
    }
    loadedPath_ = modelPath_;
    return true;
}

bool OnnxSession::available(std::string* reason)
{
    if (!loadOnnxRuntime(reason)) return false;
    if (fileExists(modelPath_)) return true;
    if (reason) *reason = config_.noModelText + modelPath_;
    return false;
}

void OnnxSession::releaseSession()
{
    // Without api_ no handle can have been created. Clearing the pointers makes a repeated call do
    // nothing, and env_ is kept for the next session.
    if (api_) {
        if (session_) api_->ReleaseSession(session_);
        if (options_) api_->ReleaseSessionOptions(options_);
    }
    session_ = nullptr;
    options_ = nullptr;
    loadedPath_.clear();
}

void OnnxSession::setModelPath(const std::string& path)
{
    // Setting the same path again keeps the loaded model instead of forcing a reload.
    if (path == modelPath_) return;
    modelPath_ = path;
    releaseSession();
}

bool OnnxSession::modelExists() const { return fileExists(modelPath_); }

void OnnxSession::release() { releaseSession(); }

bool OnnxSession::infer(const std::vector<float>& input, int channels, int height, int width,
                        const OnnxShapeCheck& check, std::vector<float>& output, std::string* reason)
{
    if (!api_ || !session_) {
        if (reason) *reason = "no open AI model session.";
        return false;
    }
    const onnx::Functions& f = *api_;
    OrtAllocator* allocator = nullptr;
    char* inputName = nullptr;
    char* outputName = nullptr;
    OrtMemoryInfo* memory = nullptr;
    OrtValue* inputValue = nullptr;
    OrtValue* outputValue = nullptr;
    OrtTensorTypeAndShapeInfo* info = nullptr;

    // Each handle starts null and each failure breaks to the shared releases below, which free
    // just what was created. The output vector is not touched until every check has passed.
    bool ok = false;
    do {
        if (statusMessage(f.GetAllocatorWithDefaultOptions(&allocator), reason)) break;
        if (statusMessage(f.SessionGetInputName(session_, 0, allocator, &inputName), reason)) break;
        if (statusMessage(f.SessionGetOutputName(session_, 0, allocator, &outputName), reason)) break;
        if (statusMessage(f.CreateCpuMemoryInfo(onnx::kArenaAllocator, onnx::kMemTypeDefault, &memory), reason))
            break;
        // The tensor uses the caller's buffer without copying it, so input must match this shape:
        // 3 channels of 256 by 256 need 196608 floats, or 786432 bytes.
        const int64_t shape[4] = {1, channels, height, width};
        // The runtime only reads an input tensor; its interface takes it
        // non-const all the same.
        if (statusMessage(f.CreateTensorWithDataAsOrtValue(memory, const_cast<float*>(input.data()),
                                                           input.size() * sizeof(float), shape, 4,
                                                           onnx::kElementFloat, &inputValue),
                          reason))
            break;
        const char* const inputNames[1] = {inputName};
        const char* const outputNames[1] = {outputName};
        // A null outputValue asks the runtime to allocate the result, which is then released here.
        if (statusMessage(f.Run(session_, nullptr, inputNames, &inputValue, 1, outputNames, 1, &outputValue), reason))
            break;
        if (statusMessage(f.GetTensorTypeAndShape(outputValue, &info), reason)) break;
        int elementType = 0;
        if (statusMessage(f.GetTensorElementType(info, &elementType), reason)) break;
        std::size_t count = 0;
        if (statusMessage(f.GetDimensionsCount(info, &count), reason)) break;
        std::vector<int64_t> dims(count, 0);
        if (count > 0 && statusMessage(f.GetDimensions(info, dims.data(), count), reason)) break;
        // A tensor of another element type would be read as floats past
        // its end.
        if (elementType != onnx::kElementFloat) {
            if (reason) *reason = "the model's output is not a float tensor.";
            break;
        }
        std::size_t floats = 0;
        if (!check(dims, floats, reason)) break;
        // The product starts at 1 because a tensor without dimensions holds one value. Dimensions
        // {1, 4, 5} give 20, so a check asking for 21 floats is refused; a zero or negative
        // dimension makes the total 0.
        std::size_t held = 1;
        for (int64_t d : dims) held = d > 0 ? held * std::size_t(d) : 0;
        if (floats > held) {
            if (reason)
                *reason = "the model's output holds " + std::to_string(held) + " values, fewer than the " +
                          std::to_string(floats) + " its shape calls for.";
            break;
        }
        void* data = nullptr;
        if (statusMessage(f.GetTensorMutableData(outputValue, &data), reason)) break;
        output.resize(floats);
        // The data pointer belongs to outputValue, so the floats are copied out before that is
        // released.
        if (floats > 0) std::memcpy(output.data(), data, floats * sizeof(float));
        ok = true;
    } while (false);

    if (info) f.ReleaseTensorTypeAndShapeInfo(info);
    if (outputValue) f.ReleaseValue(outputValue);
    if (inputValue) f.ReleaseValue(inputValue);
    if (memory) f.ReleaseMemoryInfo(memory);
    // The names came from this allocator and must go back to it. Freeing returns a status too,
    // which statusMessage releases.
    if (inputName) statusMessage(f.AllocatorFree(allocator, inputName), nullptr);
    if (outputName) statusMessage(f.AllocatorFree(allocator, outputName), nullptr);
    return ok;
}

} // namespace qve
