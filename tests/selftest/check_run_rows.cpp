// The subsystem checks are reachable through the dispatcher: their rows
// carry runners, and an option given without its report path still falls
// through to the windows.
#include "selftest/check_options.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Finds options in the dispatcher's table by exact text and requires a runner for each one listed,
// then hands the dispatcher argument lists that are too short and expects no result. An unknown
// option gives null, so the row is asserted before its runner is read.
const CheckOption* rowOf(const char* option) {
    for (const CheckOption& row : checkOptions())
        if (std::strcmp(row.option, option) == 0) return &row;
    return nullptr;
}

}  // namespace

TEST(SubsystemCheckRows, EveryBuiltCheckHasItsRunner) {
    for (const char* option :
         {"--selftest-scc", "--selftest-live3d", "--selftest-xisfread", "--selftest-labelproj", "--selftest-labels",
          "--selftest-flybyframe", "--selftest-objects", "--selftest-stereo3d", "--selftest-split",
          "--selftest-erasemap", "--selftest-erasesel", "--selftest-wipe", "--selftest-starcap", "--selftest-starbox",
          "--selftest-scale", "--selftest-sddcurve", "--selftest-contour", "--selftest-scriptidentity"}) {
        SCOPED_TRACE(option);
        const CheckOption* row = rowOf(option);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->run, nullptr);
    }
}

// An empty result, as opposed to an exit code, is what tells the caller that no check was run.
TEST(SubsystemCheckRows, TooFewParametersMatchNothing) {
    for (const char* option : {"--selftest-scc", "--selftest-xisfread", "--selftest-scale", "--selftest-sddcurve"}) {
        SCOPED_TRACE(option);
        QStringList arguments = {"QuarvelStudio", option};
        // This option gets its input but still lacks a parameter, so having some argument is not
        // enough to match.
        if (std::strcmp(option, "--selftest-xisfread") == 0) arguments << "only-the-input.xisf";
        EXPECT_FALSE(dispatchCheck(arguments).has_value());
    }
}
