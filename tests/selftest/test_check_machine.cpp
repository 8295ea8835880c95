// The runtime check judges what the AI modules answer; the backdrop check
// reports a source it cannot allocate.
#include "selftest/check_machine.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Canned answers for one run: what each module's probe returns, the reason text it hands back, and
// the verdict the report must reach from the two together.
struct ProbeCase {
    bool depth;
    const char* depthWhy;
    bool starless;
    const char* starlessWhy;
    bool passed;
};

// The verdict hangs on the reason text as well as on the returned flags. Rows two and five have a
// probe that answers false and still pass, while rows three and four fail over a library that
// could not be loaded or a feature the build lacks.
TEST(CheckMachine, RuntimeVerdictFollowsWhatTheModulesAnswer) {
    const ProbeCase cases[] = {
        {true, "", true, "", true},
        {false, "no AI-depth model at /m/qv_dmap.onnx", false, "no model file at /m/qv_stls.onnx", true},
        {false, "libonnxruntime.so.1 could not be loaded (place it next to the app).", true, "", false},
        {true, "", false, "AI star separation is Windows-only in this build", false},
        {false, "ONNX: model is corrupt", true, "", true},  // a bad model file is not a runtime failure
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(std::string(c.depthWhy) + "|" + c.starlessWhy);
        // Declared inside the loop and captured by reference, so a path or flag recorded for one
        // row cannot satisfy the next.
        std::string depthPath, starlessPath;
        bool configured = false;
        AiModuleProbes probes;
        probes.setDepthModelPath = [&](const std::string& p) { depthPath = p; };
        probes.setStarlessModelPath = [&](const std::string& p) { starlessPath = p; };
        probes.depthAvailable = [&](std::string* why) { *why = c.depthWhy; return c.depth; };
        probes.starlessAvailable = [&](std::string* why) { *why = c.starlessWhy; return c.starless; };
        probes.useConfiguredPaths = [&] { configured = true; };
        // Starts as the opposite of the expected verdict, so a report that never writes the flag
        // fails the comparison.
        bool passed = !c.passed;
        const QString report = aiRuntimeReport("/models", probes, &passed);
        EXPECT_EQ(passed, c.passed);
        EXPECT_EQ(depthPath, "/models/qv_dmap.onnx");
        EXPECT_EQ(starlessPath, "/models/qv_stls.onnx");
        EXPECT_FALSE(configured);
        EXPECT_EQ(report, QStringLiteral("AiDepth.available=%1  why=%2\nStarlessAI.available=%3  why=%4\n---\n%5\n")
                              .arg(c.depth ? "1" : "0", c.depthWhy, c.starless ? "1" : "0", c.starlessWhy,
                                   c.passed ? "ORT LOADER OK" : "ORT LOADER FAIL"));
        // Without a folder the configured paths are used instead.
        aiRuntimeReport(QString(), probes, &passed);
        // The first call left this false, so only the second call, with its empty folder, can have
        // set it.
        EXPECT_TRUE(configured);
    }
}

TEST(CheckMachine, RuntimeCheckExitCodes) {
    QTemporaryDir dir;
    AiModuleProbes failing;
    failing.setDepthModelPath = failing.setStarlessModelPath = [](const std::string&) {};
    // The reason carries the "could not be loaded" wording that fails row three above; a plain
    // false would not be enough for exit code 1.
    failing.depthAvailable = [](std::string* why) { *why = "x could not be loaded"; return false; };
    failing.starlessAvailable = [](std::string*) { return true; };
    EXPECT_EQ(runOrtCheck(dir.filePath("a.txt"), "/m", failing), 1);
    testing::internal::CaptureStderr();
    // The folder "no" is never created, so the report cannot be written there, and the code must
    // still be the verdict's 1.
    EXPECT_EQ(runOrtCheck(dir.filePath("no/a.txt"), "/m", failing), 1);  // a lost failure stays a failure
    testing::internal::GetCapturedStderr();
}

TEST(CheckMachine, BackdropWithoutMemoryForItsSourceExitsTwo) {
    testing::internal::CaptureStderr();
    // 1 << 30 still fits an int, but the product is 2^60 pixels. At four bytes each that is 2^62
    // bytes, or 2^32 units of 2^30 bytes, which is the 4294967296.00 GB in the expected message.
    EXPECT_EQ(runBackdropCheck(1 << 30, 1 << 30), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "building 1073741824x1073741824 source (4294967296.00 GB)...\nFAIL: could not allocate source\n");
}

}  // namespace
