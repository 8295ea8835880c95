// The 3D flight scene checks run as the program: post3d and struct3d on
// small generated fields (XISF and PNG) in a private home; their report
// lines, verdict line, streams and exit codes asserted, and the could-not-
// load case for both.
#include "tests/selftest/check_field.h"
#include "tests/selftest/run_program.h"

#include "tests/mainwindow/star_field.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Multiline mode lets ^ and $ match at each line of the report; without it they would hold only at
// the ends of the whole text. The first matching line is returned.
QRegularExpressionMatch lineMatch(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
}

// The parameter is the file name of the image, so each TEST_P below runs once per image in the
// suite's list.
class ProgramScene3d : public testing::TestWithParam<const char*> {};

TEST_P(ProgramScene3d, Post3dPassesOnASmallImage) {
    CheckProgram program;
    const QString image = writeCheckField(program, GetParam());
    const ProgramResult result = program.run({"--selftest-post3d", image});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << checkErr(result).toStdString() << result.out.toStdString();
    EXPECT_EQ(checkErr(result), QString());
    const QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    // At least one camera and one cloud particle are required, while zero stars pass.
    EXPECT_TRUE(QRegularExpression("^  \\[state\\] cams [1-9]\\d*, cloud particles [1-9]\\d*, stars \\d+$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    const QRegularExpressionMatch means =
        QRegularExpression("^  \\[3D frame\\] mean luminance ungraded (\\d+\\.\\d{5}), graded (\\d+\\.\\d{5})$")
            .match(lines[1]);
    ASSERT_TRUE(means.hasMatch()) << lines[1].toStdString();
    // Strictly greater, on means printed to five decimals: a grade that does not reach the frame
    // leaves both equal and fails.
    EXPECT_GT(means.captured(2).toDouble(), means.captured(1).toDouble());
    // The newline before the verdict makes it start a line, and endsWith allows nothing after it.
    EXPECT_TRUE(result.out.endsWith("\npost3d: Post grade reaches 3D frames OK\n"));
}

TEST_P(ProgramScene3d, Struct3dReportsItsRangesAndPasses) {
    CheckProgram program;
    const QString image = writeCheckField(program, GetParam());
    const ProgramResult result = program.run({"--selftest-struct3d", image});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    EXPECT_EQ(checkErr(result), QString());
    const QString& out = result.out;
    const QString n4 = QStringLiteral("(-?\\d+\\.\\d{4})");
    EXPECT_TRUE(lineMatch(out, QStringLiteral("^  depth map: min %1 mean %1 max %1, structure marker %1$").arg(n4))
                    .hasMatch())
        << out.toStdString();
    const QRegularExpressionMatch z = lineMatch(
        out, QStringLiteral("^  scene z:   min %1 mean %1 max %1   \\(depthScale 0\\.3500, convergence %1, zMid %1\\)$")
                 .arg(n4));
    ASSERT_TRUE(z.hasMatch()) << out.toStdString();
    const QRegularExpressionMatch distance =
        lineMatch(out, QStringLiteral("^  distance from the opening camera: nearest %1, farthest %1 world units$").arg(n4));
    ASSERT_TRUE(distance.hasMatch()) << out.toStdString();
    // The opening camera stands 0.96 in front of the image plane.
    EXPECT_NEAR(distance.captured(1).toDouble(), z.captured(1).toDouble() + 0.96, 1.5e-4);
    // Each printed value may be off by 0.00005 from rounding, 0.0001 for the pair, which the
    // tolerance covers with some room. A farthest z of 0.2000 gives a distance of 1.1600.
    EXPECT_NEAR(distance.captured(2).toDouble(), z.captured(3).toDouble() + 0.96, 1.5e-4);
    // Either answer is accepted for each cue; what is asserted is that both of its lines are there
    // in the right form.
    for (const char* cue : {"Image depth", "Narrowband", "Color depth"}) {
        SCOPED_TRACE(cue);
        EXPECT_TRUE(lineMatch(out, QStringLiteral("^  cue %1: depth map (changes|no change), 3D scene (changes|NO CHANGE)$")
                                       .arg(cue))
                        .hasMatch());
        EXPECT_TRUE(lineMatch(out, QStringLiteral("^  cue %1: 2\\.5D warp (changes|no change)$").arg(cue)).hasMatch());
    }
    const QRegularExpressionMatch shift = lineMatch(
        out, "^  raised area moves the render by (\\d+\\.\\d) at Structure 3D 1\\.0, (\\d+\\.\\d) at 0\\.2 \\(ratio "
             "(\\d+\\.\\d{3})\\)$");
    ASSERT_TRUE(shift.hasMatch()) << out.toStdString();
    // Only the ratio has a bound; the two shifts before it are matched for their form.
    EXPECT_GE(shift.captured(3).toDouble(), 0.6);
    // \z is the end of the whole text, where $ would also match before any line break, so this
    // line must be the last.
    EXPECT_TRUE(lineMatch(out, QStringLiteral("^  structure marker %1 -> expected z %1\\n\\z").arg(n4)).hasMatch())
        << out.toStdString();
}

// gtest allows only letters, digits and underscores in these names, so "field.xisf" cannot serve
// as it is; the suffixes must also differ from each other.
INSTANTIATE_TEST_SUITE_P(Images, ProgramScene3d, testing::Values("field.xisf", "field.png"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return QString::fromLatin1(info.param).endsWith(".png") ? std::string("Png")
                                                                                      : std::string("Xisf");
                         });

// Each option with a damaged and a missing image: one report line, exit 1;
// post3d's report goes to standard error before its verdict, struct3d's to
// standard output.
TEST(ProgramScene3dLoad, AnImageThatCannotBeLoaded) {
    CheckProgram program;
    const QString damaged = program.path("damaged.xisf");
    const QByteArray whole = fileBytes(writeCheckField(program, "whole.xisf"));
    // The first third keeps the start of a valid file and loses the rest, so the loader meets a
    // file that begins well.
    writeBytes(damaged, whole.left(whole.size() / 3));
    for (const QString& path : {damaged, program.path("missing.png")}) {
        SCOPED_TRACE(path.toStdString());
        const QString line = QStringLiteral("  could not load %1\n").arg(path);
        {
            const ProgramResult result = program.run({"--selftest-post3d", path});
            ASSERT_FALSE(result.crashed);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(checkErr(result), line);
            EXPECT_EQ(result.out, "post3d: Post grade reaches 3D frames FAILED\n");
        }
        {
            const ProgramResult result = program.run({"--selftest-struct3d", path});
            ASSERT_FALSE(result.crashed);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, line);
            EXPECT_EQ(checkErr(result), QString());
        }
    }
}

}  // namespace
