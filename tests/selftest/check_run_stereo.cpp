// "--selftest-stereo3d" on the real renderer and packer, and with each
// replaced by one with the fault the check names.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "engine/image.h"
#include "engine/params.h"
#include "engine/stereo_frames.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(StereoCheck, PassesOnTheRealRendererAndPacker) {
    const CheckRun run = runProgram({"--selftest-stereo3d"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    // Matches the complete output, so an extra line fails. The identity figures may be any text
    // without spaces, as the exit code judges them, while the difference between the eyes must
    // print as 0 and four decimals.
    EXPECT_TRUE(QRegularExpression("^stereo3d: eye-vs-still identity L \\S+ R \\S+, L-vs-R difference "
                                   "0\\.\\d{4}\n"
                                   "stereo3d: with the colour post on, eye-vs-still identity L \\S+ R \\S+\n"
                                   "stereo3d: OK\n$")
                    .match(run.out)
                    .hasMatch())
        << run.out.toStdString();
}

TEST(StereoCheck, FailsForEachBrokenSubject) {
    struct Case {
        const char* name;
        StereoSubjects subjects;
        std::vector<const char*> lines;
    };
    const StereoSubjects real = realStereoSubjects();
    StereoSubjects signless = real;
    // Drops the sign it is given and passes +1.0, so both eyes come out as the same view. Each
    // variant captures the untouched original by value and calls that, so replacing the member
    // does not make it call itself.
    signless.wiggleEye = [real](const qve::Image& s, const qve::Image& d, const qve::QVParams& p, double,
                                qve::Image& out) { real.wiggleEye(s, d, p, +1.0, out); };
    StereoSubjects swapped = real;
    // Negating the sign trades the eyes. They still differ from each other, so the message about
    // identical eyes is not expected, but the left one now matches the right reference.
    swapped.wiggleEye = [real](const qve::Image& s, const qve::Image& d, const qve::QVParams& p, double sign,
                               qve::Image& out) { real.wiggleEye(s, d, p, -sign, out); };
    // The motion frame rendered without its colour post: with the post off
    // it is the still pair exactly, so only the post-on comparison sees it.
    StereoSubjects postless = real;
    postless.wiggleEye = [real](const qve::Image& s, const qve::Image& d, const qve::QVParams& p, double sign,
                                qve::Image& out) {
        // The parameters are copied because they arrive as const. Only the post flag changes, so
        // the warp stays right.
        qve::QVParams off = p;
        off.postEnabled = false;
        real.wiggleEye(s, d, off, sign, out);
    };
    StereoSubjects squeezing = real;
    // Halves the width handed on for side by side, for example 1920 becomes 960, and leaves top
    // and bottom alone. That is why just the two side-by-side size lines are expected.
    squeezing.pack = [](const qve::Image& a, const qve::Image& b, qve::Image& out, bool sbs, int w, int h) {
        qve::assembleStereoPair(a, b, out, sbs, sbs ? w / 2 : w, h);
    };
    StereoSubjects sameEyeTwice = real;
    // Ignores the second eye and packs the first into both halves. The sizes stay right, so the
    // fault shows in the content: the placement of the side-by-side pair and the identical top and
    // bottom halves.
    sameEyeTwice.pack = [](const qve::Image& a, const qve::Image&, qve::Image& out, bool sbs, int w, int h) {
        qve::assembleStereoPair(a, a, out, sbs, w, h);
    };
    const std::vector<Case> cases = {
        {"eye sign ignored", signless,
         {"  FAIL: eyeVx does not reproduce the still pair's warp\n",
          "  FAIL: the two eyes are identical (no stereo)\n",
          "  FAIL: the motion frame's colour post differs from the still pair's\n",
          "  FAIL: TB halves identical\n"}},
        {"eyes traded", swapped,
         {"  FAIL: eyeVx does not reproduce the still pair's warp\n",
          "  FAIL: the motion frame's colour post differs from the still pair's\n",
          "  FAIL: tripwire - L matched the RIGHT reference\n"}},
        {"colour post skipped", postless, {"  FAIL: the motion frame's colour post differs from the still pair's\n"}},
        {"side by side squeezed", squeezing, {"  FAIL: SBS dims\n", "  FAIL: HSBS dims\n"}},
        {"one eye packed twice", sameEyeTwice, {"  FAIL: SBS placement\n", "  FAIL: TB halves identical\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString output;
        const int failures = stereoCheck(c.subjects, &output);
        for (const char* line : c.lines) EXPECT_TRUE(output.contains(line)) << output.toStdString();
        // Every failure line is one failure, and only the named ones show.
        EXPECT_EQ(failures, int(c.lines.size()));
        EXPECT_EQ(output.count("  FAIL: "), int(c.lines.size())) << output.toStdString();
        EXPECT_TRUE(output.endsWith("stereo3d: FAIL\n"));
    }
}
