// The ONNX Runtime session component against the real library (copied
// beside this test program) and against stand-in libraries that each lack
// one thing. Models come from make_onnx_models.py in the build tree.
#include "engine/ai_depth.h"
#include "engine/onnx_api_private.h"
#include "engine/onnx_session.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qve::OnnxSession;
using qve::OnnxSessionConfig;

namespace {

std::string model(const char* name) { return std::string(QV_ONNX_MODELS) + "/" + name + ".onnx"; }

std::string realLibrary() { return qve::programFolder() + "/" + qve::kOnnxRuntimeLibrary; }

OnnxSessionConfig configIn(const std::string& folder)
{
    OnnxSessionConfig c = AiDepth::sessionConfig();
    c.libraryFolder = folder;
    return c;
}

// The real library's own API base, reached without the component.
const qve::onnx::ApiBase* realApiBase()
{
    void* lib = ::dlopen(realLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto entry = reinterpret_cast<qve::onnx::GetApiBaseFn>(::dlsym(lib, qve::onnx::kEntryPoint));
    return entry ? entry() : nullptr;
}

// A shape check that takes the first `want` floats of any output.
qve::OnnxShapeCheck takeFirst(std::size_t want, std::vector<int64_t>* seen = nullptr)
{
    return [want, seen](const std::vector<int64_t>& dims, std::size_t& floats, std::string*) {
        if (seen) *seen = dims;
        floats = want;
        return true;
    };
}

std::vector<float> ramp(std::size_t n, float step)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(i) * step;
    return v;
}

} // namespace

// Every declared slot, called on the running library in a way whose answer
// is known: a slot at a wrong position would answer wrongly or crash.
TEST(OnnxApiTable, EveryDeclaredSlotBehavesAsDocumented)
{
    const qve::onnx::ApiBase* base = realApiBase();
    ASSERT_NE(base, nullptr) << realLibrary();
    const void* table = base->GetApi(20);
    ASSERT_NE(table, nullptr);
    const qve::onnx::Functions f = qve::onnx::bindFunctions(table);

    // Status: made, read back, released.
    OrtStatus* st = f.CreateStatus(qve::onnx::kErrorInvalidArgument, "probe text");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(f.GetErrorCode(st), qve::onnx::kErrorInvalidArgument);
    EXPECT_STREQ(f.GetErrorMessage(st), "probe text");
    f.ReleaseStatus(st);

    OrtEnv* env = nullptr;
    ASSERT_EQ(f.CreateEnv(qve::onnx::kLoggingWarning, "slot-check", &env), nullptr);
    ASSERT_NE(env, nullptr);
    OrtSessionOptions* options = nullptr;
    ASSERT_EQ(f.CreateSessionOptions(&options), nullptr);
    EXPECT_EQ(f.SetIntraOpNumThreads(options, 0), nullptr);
    EXPECT_EQ(f.SetSessionGraphOptimizationLevel(options, qve::onnx::kOptimizeAll), nullptr);

    // A session on a missing file fails with a readable "no such file".
    const std::string missing = std::string(QV_ONNX_MODELS) + "/no-such-model.onnx";
    OrtSession* session = nullptr;
    st = f.CreateSession(env, missing.c_str(), options, &session);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(f.GetErrorCode(st), qve::onnx::kErrorNoSuchFile);
    EXPECT_NE(std::string(f.GetErrorMessage(st)).find("no-such-model.onnx"), std::string::npos)
        << f.GetErrorMessage(st);
    f.ReleaseStatus(st);
    EXPECT_EQ(session, nullptr);

    ASSERT_EQ(f.CreateSession(env, model("stars_identity").c_str(), options, &session), nullptr);
    OrtAllocator* allocator = nullptr;
    ASSERT_EQ(f.GetAllocatorWithDefaultOptions(&allocator), nullptr);
    char* inputName = nullptr;
    char* outputName = nullptr;
    ASSERT_EQ(f.SessionGetInputName(session, 0, allocator, &inputName), nullptr);
    ASSERT_EQ(f.SessionGetOutputName(session, 0, allocator, &outputName), nullptr);
    EXPECT_STREQ(inputName, "x");
    EXPECT_STREQ(outputName, "y");

    OrtMemoryInfo* memory = nullptr;
    ASSERT_EQ(f.CreateCpuMemoryInfo(qve::onnx::kArenaAllocator, qve::onnx::kMemTypeDefault, &memory), nullptr);
    std::vector<float> data = ramp(3 * 16 * 32, 0.001f);
    const int64_t shape[4] = {1, 3, 16, 32};
    OrtValue* small = nullptr;
    st = f.CreateTensorWithDataAsOrtValue(memory, data.data(), (data.size() - 1) * sizeof(float), shape, 4,
                                          qve::onnx::kElementFloat, &small);
    ASSERT_NE(st, nullptr) << "a buffer one float short must be refused";
    f.ReleaseStatus(st);
    OrtValue* input = nullptr;
    ASSERT_EQ(f.CreateTensorWithDataAsOrtValue(memory, data.data(), data.size() * sizeof(float), shape, 4,
                                               qve::onnx::kElementFloat, &input),
              nullptr);
    void* inputData = nullptr;
    ASSERT_EQ(f.GetTensorMutableData(input, &inputData), nullptr);
    EXPECT_EQ(inputData, data.data()) << "a tensor over caller data must not copy it";

    OrtValue* output = nullptr;
    const char* const inNames[1] = {inputName};
    const char* const outNames[1] = {outputName};
    ASSERT_EQ(f.Run(session, nullptr, inNames, &input, 1, outNames, 1, &output), nullptr);
    OrtTensorTypeAndShapeInfo* info = nullptr;
    ASSERT_EQ(f.GetTensorTypeAndShape(output, &info), nullptr);
    int type = -1;
    ASSERT_EQ(f.GetTensorElementType(info, &type), nullptr);
    EXPECT_EQ(type, qve::onnx::kElementFloat);
    std::size_t count = 0;
    ASSERT_EQ(f.GetDimensionsCount(info, &count), nullptr);
    ASSERT_EQ(count, 4u);
    int64_t dims[4] = {};
    ASSERT_EQ(f.GetDimensions(info, dims, 4), nullptr);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + 4), (std::vector<int64_t>{1, 3, 16, 32}));
    void* outputData = nullptr;
    ASSERT_EQ(f.GetTensorMutableData(output, &outputData), nullptr);
    EXPECT_EQ(std::memcmp(outputData, data.data(), data.size() * sizeof(float)), 0);

    f.ReleaseTensorTypeAndShapeInfo(info);
    f.ReleaseValue(output);
    f.ReleaseValue(input);
    f.ReleaseMemoryInfo(memory);
    EXPECT_EQ(f.AllocatorFree(allocator, inputName), nullptr);
    EXPECT_EQ(f.AllocatorFree(allocator, outputName), nullptr);
    f.ReleaseSession(session);
    f.ReleaseSessionOptions(options);
    f.ReleaseEnv(env);
}

// What a broken or missing runtime library gives, asked again and again.
struct LoadFailureCase {
    const char* name;
    const char* folder; // under the stand-ins' folder; empty: a folder without a library
    const char* text;
};

class OnnxLoadFailure : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(OnnxLoadFailure, EveryCallGivesTheLoadTextAndNothingIsPrinted)
{
    const LoadFailureCase& c = GetParam();
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const std::string folder =
        *c.folder ? std::string(QV_FAKE_ONNXRUNTIME) + "/" + c.folder : empty.path().toStdString();
    OnnxSession s(configIn(folder));
    s.setModelPath(model("stars_identity"));

    ::testing::internal::CaptureStderr();
    // The first caller asks for no reason; the text is kept all the same.
    EXPECT_FALSE(s.loadOnnxRuntime(nullptr));
    for (int i = 0; i < 3; ++i) {
        std::string reason;
        EXPECT_FALSE(s.available(&reason));
        EXPECT_EQ(reason, c.text);
        reason.clear();
        EXPECT_FALSE(s.ensureSession(&reason));
        EXPECT_EQ(reason, c.text);
    }
    std::vector<float> out;
    std::string reason;
    EXPECT_FALSE(s.infer(std::vector<float>(3 * 16 * 16), 3, 16, 16, takeFirst(1), out, &reason));
    EXPECT_EQ(s.apiVersion(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OnnxLoadFailure,
    ::testing::Values(
        LoadFailureCase{"NoLibrary", "", "libonnxruntime.so.1 could not be loaded (place it next to the app)."},
        LoadFailureCase{"NoEntryPoint", "no_entry", "ONNX Runtime has no valid OrtGetApiBase entry point."},
        LoadFailureCase{"NullApiBase", "null_base", "ONNX Runtime has no valid OrtGetApiBase entry point."},
        LoadFailureCase{"OnlyApi10", "api10",
                        "ONNX Runtime unknown implements no API between 11 and 20, which this build needs."}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& info) { return std::string(info.param.name); });

TEST(OnnxLoader, LooksForTheLibraryOnceOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OnnxSession s(configIn(dir.path().toStdString()));
    std::string first;
    EXPECT_FALSE(s.available(&first));
    // The library turns up later: the recorded outcome stands.
    fs::create_symlink(realLibrary(), dir.path().toStdString() + "/" + qve::kOnnxRuntimeLibrary);
    std::string second;
    EXPECT_FALSE(s.loadOnnxRuntime(&second));
    EXPECT_EQ(second, first);
    // A new instance does look, and finds it.
    ::testing::internal::CaptureStderr();
    OnnxSession fresh(configIn(dir.path().toStdString()));
    EXPECT_TRUE(fresh.loadOnnxRuntime(nullptr));
    ::testing::internal::GetCapturedStderr();
}

TEST(OnnxLoader, NeverSearchesByBareName)
{
    // The real library is already loaded in this process (by name it would
    // be found again), and one sits in the working directory: a folder
    // without it still fails.
    ASSERT_NE(realApiBase(), nullptr);
    QTemporaryDir cwd, empty;
    fs::create_symlink(realLibrary(), cwd.path().toStdString() + "/" + qve::kOnnxRuntimeLibrary);
    const fs::path old = fs::current_path();
    fs::current_path(cwd.path().toStdString());
    OnnxSession s(configIn(empty.path().toStdString()));
    std::string reason;
    EXPECT_FALSE(s.loadOnnxRuntime(&reason));
    fs::current_path(old);
    EXPECT_EQ(reason, "libonnxruntime.so.1 could not be loaded (place it next to the app).");
}

TEST(OnnxLoader, UsesTheNewestApiOnOfferAndPrintsTheBannerOnce)
{
    OnnxSession s(configIn(std::string(QV_FAKE_ONNXRUNTIME) + "/api17"));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(s.loadOnnxRuntime(nullptr));
    EXPECT_TRUE(s.loadOnnxRuntime(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Quarvel: AI depth using ONNX Runtime 1.17.9-standin (API 17)\n");
    EXPECT_EQ(s.apiVersion(), 17);
}

TEST(OnnxLoader, RealRuntimeFromTheProgramFolderServesApi20)
{
    const qve::onnx::ApiBase* base = realApiBase();
    ASSERT_NE(base, nullptr);
    OnnxSession s(AiDepth::sessionConfig()); // no folder given: the program's own
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(s.loadOnnxRuntime(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("Quarvel: AI depth using ONNX Runtime ") + base->GetVersionString() + " (API 20)\n");
    EXPECT_EQ(s.apiVersion(), 20);
}

TEST(OnnxSession, ModelFileTexts)
{
    OnnxSession s(AiDepth::sessionConfig());
    EXPECT_EQ(s.modelPath(), "qv_dmap.onnx");
    const std::string missing = std::string(QV_ONNX_MODELS) + "/absent.onnx";
    s.setModelPath(missing);
    std::string reason;
    EXPECT_FALSE(s.available(&reason));
    EXPECT_EQ(reason, "no AI-depth model at " + missing);
    EXPECT_FALSE(s.modelExists());
    reason.clear();
    EXPECT_FALSE(s.ensureSession(&reason));
    EXPECT_EQ(reason, "model file not found: " + missing);
    // A folder is no model file.
    s.setModelPath(QV_ONNX_MODELS);
    EXPECT_FALSE(s.modelExists());
    // Nor a pipe, a device or a file past what a model can hold; the
    // runtime, which opens the name itself, is never handed one, and the
    // reason says why.
    QTemporaryDir dir;
    const std::string pipe = dir.filePath("pipe.onnx").toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string past = dir.filePath("past.onnx").toStdString();
    {
        QFile file(QString::fromStdString(past));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qve::kOnnxModelKind.maxBytes + 1));
    }
    const std::pair<std::string, std::string> refused[] = {
        {pipe, pipe + " is a named pipe, not a regular file."},
        {"/dev/zero", "/dev/zero is a device, not a regular file."},
        {past, past + " is larger than 2 GiB, the most an AI model can hold."},
    };
    for (const auto& [path, why] : refused) {
        s.setModelPath(path);
        EXPECT_FALSE(s.modelExists()) << path;
        reason.clear();
        EXPECT_FALSE(s.ensureSession(&reason));
        EXPECT_EQ(reason, why);
    }

    // A corrupt file is "available" but does not open.
    s.setModelPath(model("corrupt"));
    reason.clear();
    EXPECT_TRUE(s.available(&reason));
    EXPECT_TRUE(s.modelExists());
    EXPECT_FALSE(s.ensureSession(&reason));
    EXPECT_EQ(reason.rfind("ONNX: ", 0), 0u) << reason;
    std::vector<float> out;
    reason.clear();
    EXPECT_FALSE(s.infer(std::vector<float>(3 * 16 * 16), 3, 16, 16, takeFirst(1), out, &reason));
    EXPECT_EQ(reason, "no open AI model session.");
}

// Which model the open session runs is told by its arithmetic: identity
// gives the input back, the mixing convolution does not.
namespace {

bool runsIdentity(OnnxSession& s)
{
    const std::vector<float> in = ramp(3 * 16 * 16, 0.002f);
    std::vector<float> out;
    std::string reason;
    EXPECT_TRUE(s.infer(in, 3, 16, 16, takeFirst(in.size()), out, &reason)) << reason;
    return out == in;
}

} // namespace

TEST(OnnxSession, KeepsTheOpenSessionUntilThePathChanges)
{
    QTemporaryDir dir;
    const std::string a = dir.path().toStdString() + "/a.onnx";
    const std::string b = dir.path().toStdString() + "/b.onnx";
    fs::copy_file(model("stars_mix"), a);
    fs::copy_file(model("stars_identity"), b);

    OnnxSession s(configIn(qve::programFolder()));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.loadOnnxRuntime(nullptr));
    ::testing::internal::GetCapturedStderr();
    s.setModelPath(a);
    std::string reason;
    ASSERT_TRUE(s.ensureSession(&reason)) << reason;
    EXPECT_FALSE(runsIdentity(s));

    // The file under the same path changes: the open session stays, for a
    // second ensureSession and for setModelPath with the same path.
    fs::copy_file(model("stars_identity"), a, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(s.ensureSession(&reason));
    s.setModelPath(a);
    ASSERT_TRUE(s.ensureSession(&reason));
    EXPECT_FALSE(runsIdentity(s));

    // Another path opens another session.
    s.setModelPath(b);
    ASSERT_TRUE(s.ensureSession(&reason)) << reason;
    EXPECT_TRUE(runsIdentity(s));

    // A missing new file is reported with its path; the old session is gone.
    s.setModelPath(dir.path().toStdString() + "/gone.onnx");
    EXPECT_FALSE(s.ensureSession(&reason));
    EXPECT_EQ(reason, "model file not found: " + dir.path().toStdString() + "/gone.onnx");
    std::vector<float> out;
    EXPECT_FALSE(s.infer(std::vector<float>(3 * 16 * 16), 3, 16, 16, takeFirst(1), out, &reason));

    // release() closes the session; the next ensureSession reads the file anew.
    fs::copy_file(model("stars_mix"), b, fs::copy_options::overwrite_existing);
    s.setModelPath(b);
    ASSERT_TRUE(s.ensureSession(&reason));
    EXPECT_FALSE(runsIdentity(s));
    fs::copy_file(model("stars_identity"), b, fs::copy_options::overwrite_existing);
    s.release();
    EXPECT_FALSE(s.infer(std::vector<float>(3 * 16 * 16), 3, 16, 16, takeFirst(1), out, &reason));
    ASSERT_TRUE(s.ensureSession(&reason));
    EXPECT_TRUE(runsIdentity(s));
}

TEST(OnnxSession, InferenceGuardsTheCopy)
{
    OnnxSession s(configIn(qve::programFolder()));
    ::testing::internal::CaptureStderr();
    s.setModelPath(model("stars_identity"));
    std::string reason;
    ASSERT_TRUE(s.ensureSession(&reason)) << reason;
    ::testing::internal::GetCapturedStderr();
    const std::vector<float> in = ramp(3 * 16 * 32, 0.001f);
    std::vector<float> out(7, -1.0f);

    // The check sees the output's dimensions and may take fewer floats.
    std::vector<int64_t> dims;
    ASSERT_TRUE(s.infer(in, 3, 16, 32, takeFirst(100, &dims), out, &reason)) << reason;
    EXPECT_EQ(dims, (std::vector<int64_t>{1, 3, 16, 32}));
    EXPECT_EQ(out, std::vector<float>(in.begin(), in.begin() + 100));

    // More floats than the tensor holds are refused, not read.
    EXPECT_FALSE(s.infer(in, 3, 16, 32, takeFirst(in.size() + 1), out, &reason));
    EXPECT_EQ(reason, "the model's output holds 1536 values, fewer than the 1537 its shape calls for.");

    // The check's own refusal and reason come through.
    const qve::OnnxShapeCheck refuse = [](const std::vector<int64_t>&, std::size_t&, std::string* why) {
        *why = "refused here.";
        return false;
    };
    EXPECT_FALSE(s.infer(in, 3, 16, 32, refuse, out, &reason));
    EXPECT_EQ(reason, "refused here.");

    // An input of the wrong length for its shape is the runtime's to refuse.
    reason.clear();
    EXPECT_FALSE(s.infer(std::vector<float>(10), 3, 16, 32, takeFirst(1), out, &reason));
    EXPECT_EQ(reason.rfind("ONNX: ", 0), 0u) << reason;

    // Half-precision output is not read as floats.
    s.setModelPath(model("stars_half"));
    ASSERT_TRUE(s.ensureSession(&reason)) << reason;
    EXPECT_FALSE(s.infer(in, 3, 16, 32, takeFirst(10), out, &reason));
    EXPECT_EQ(reason, "the model's output is not a float tensor.");
}

TEST(OnnxSession, StatusMessageConsumesErrorsOnly)
{
    OnnxSession s(configIn(qve::programFolder()));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.loadOnnxRuntime(nullptr));
    ::testing::internal::GetCapturedStderr();
    std::string reason = "untouched";
    EXPECT_FALSE(s.statusMessage(nullptr, &reason));
    EXPECT_EQ(reason, "untouched");

    const qve::onnx::Functions f = qve::onnx::bindFunctions(realApiBase()->GetApi(20));
    EXPECT_TRUE(s.statusMessage(f.CreateStatus(qve::onnx::kErrorInvalidArgument, "bad thing"), &reason));
    EXPECT_EQ(reason, "ONNX: bad thing");
    EXPECT_TRUE(s.statusMessage(f.CreateStatus(qve::onnx::kErrorInvalidArgument, "quiet"), nullptr));
}
