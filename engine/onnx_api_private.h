// The few entries of ONNX Runtime's C function table that the session
// component calls, by their fixed positions in the published OrtApi layout
// (the table only ever grows at its end, so a position never moves). No
// runtime header ships with the program: the handles are opaque, the enum
// values are the published ones, the calling convention is the platform's
// C one. Private to engine/ (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

namespace qve::onnx {

// The library's single exported entry point hands out this pair.
struct ApiBase {
    const void* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};
using GetApiBaseFn = const ApiBase* (*)();
inline constexpr const char* kEntryPoint = "OrtGetApiBase";

// Published enum values.
inline constexpr int kLoggingWarning = 2;       // ORT_LOGGING_LEVEL_WARNING
inline constexpr int kOptimizeAll = 99;         // ORT_ENABLE_ALL
inline constexpr int kArenaAllocator = 1;       // OrtArenaAllocator
inline constexpr int kMemTypeDefault = 0;       // OrtMemTypeDefault
inline constexpr int kElementFloat = 1;         // ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
inline constexpr int kErrorNoSuchFile = 3;      // ORT_NO_SUCHFILE
inline constexpr int kErrorInvalidArgument = 2; // ORT_INVALID_ARGUMENT

// Positions in the table (all present since API 1).
enum Slot : std::size_t {
    kCreateStatus = 0,
    kGetErrorCode = 1,
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kCreateSession = 7,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSetSessionGraphOptimizationLevel = 23,
    kSetIntraOpNumThreads = 24,
    kSessionGetInputName = 36,
    kSessionGetOutputName = 37,
    kCreateTensorWithDataAsOrtValue = 49,
    kGetTensorMutableData = 51,
    kGetTensorElementType = 60,
    kGetDimensionsCount = 61,
    kGetDimensions = 62,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kAllocatorFree = 76,
    kGetAllocatorWithDefaultOptions = 78,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
    kSlotsUsed = 101, // the table must reach at least this far
};

// Typed view of the used entries, read once from a table.
struct Functions {
    OrtStatus* (*CreateStatus)(int code, const char* message);
    int (*GetErrorCode)(const OrtStatus* status);
    const char* (*GetErrorMessage)(const OrtStatus* status);
    OrtStatus* (*CreateEnv)(int logLevel, const char* logId, OrtEnv** out);
    OrtStatus* (*CreateSession)(const OrtEnv* env, const char* modelPath,
                                const OrtSessionOptions* options, OrtSession** out);
    OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* runOptions,
                      const char* const* inputNames, const OrtValue* const* inputs, std::size_t inputCount,
                      const char* const* outputNames, std::size_t outputCount, OrtValue** outputs);
    OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
    OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, int level);
    OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);
    OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index,
                                      OrtAllocator* allocator, char** out);
    OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index,
                                       OrtAllocator* allocator, char** out);
    OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t bytes,
                                                 const int64_t* shape, std::size_t dims, int elementType,
                                                 OrtValue** out);
    OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);
    OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, int* out);
    OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
    OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* values, std::size_t count);
    OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
    OrtStatus* (*CreateCpuMemoryInfo)(int allocatorType, int memType, OrtMemoryInfo** out);
    OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);
    OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
    void (*ReleaseEnv)(OrtEnv*);
    void (*ReleaseStatus)(OrtStatus*);
    void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
    void (*ReleaseSession)(OrtSession*);
    void (*ReleaseValue)(OrtValue*);
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
    void (*ReleaseSessionOptions)(OrtSessionOptions*);
};

// Reads every used entry out of a table obtained from GetApi.
Functions bindFunctions(const void* table);

} // namespace qve::onnx
