// The depth editor's history check run as the program: quiet with the
// verdict line when it passes.
#include "tests/selftest/run_program.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramUndoDepth, PassesWithOnlyTheVerdictLine) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-undo-depth"});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "undo-depth: history / None / deferred gizmo / peak scale / adjust rows OK\n");
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

}  // namespace
