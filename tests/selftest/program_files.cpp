// The file checks run as the program: compressed XISF blocks, the project
// round trip, presets and the parameter range table, each from its own
// process with private home and settings folders.
#include "tests/selftest/run_program.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramRanges, PassesOverwritesAnOldReportAndALostReportIsNoPass) {
    CheckProgram program;
    const QString path = program.path("ranges.tsv");
    ASSERT_TRUE(writeBytes(path, "an old report that is much longer than the new one\n"));
    ProgramResult r = program.run({"--selftest-ranges", path});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fileBytes(path), "entries\t60\nresult\tALL PASS\n");

    const QString lost = program.path("no/such/folder/ranges.tsv");
    r = program.run({"--selftest-ranges", lost});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("could not write " + lost + ": ")) << r.err.toStdString();
}

}  // namespace
