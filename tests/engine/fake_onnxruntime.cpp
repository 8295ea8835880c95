// A stand-in for the ONNX Runtime library, built in one of four broken
// forms to drive the loader's failure texts and its API version search.
#include <cstdint>

namespace {

struct ApiBase {
    const void* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};

#if defined(QV_FAKE_API17) || defined(QV_FAKE_API10)
// Long enough for every entry the loader reads; never called.
const void* table[128] = {};
#endif

#if defined(QV_FAKE_API17)
const void* getApi(uint32_t version) { return version <= 17 ? table : nullptr; }
const char* versionString() { return "1.17.9-standin"; }
const ApiBase base{getApi, versionString};
#elif defined(QV_FAKE_API10)
const void* getApi(uint32_t version) { return version <= 10 ? table : nullptr; }
// No version text: the loader says "unknown".
const ApiBase base{getApi, nullptr};
#endif

} // namespace

#if defined(QV_FAKE_NULL_BASE)
extern "C" __attribute__((visibility("default"))) const void* OrtGetApiBase() { return nullptr; }
#elif defined(QV_FAKE_API17) || defined(QV_FAKE_API10)
extern "C" __attribute__((visibility("default"))) const ApiBase* OrtGetApiBase() { return &base; }
#else
// Exports something, but not the entry point.
extern "C" __attribute__((visibility("default"))) int OrtGetApiBaseMissing() { return 0; }
#endif
