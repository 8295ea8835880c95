// The warp-speck and wiggle-timing checks with renderers, detectors and
// compilers handed in: the program's pass, a broken detector or a renderer
// that tears its controls fails warpcomb, and a compiler that ignores the
// wiggle frame rate (or wraps late) fails wigglefps.
#include "selftest/check_stereo_timing.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// Every seventh dark sample of the view lit: a comb tear in any view.
WarpRenderer tearingRenderer() {
    const WarpRenderer program = programWarpRenderer();
    return [program](const qve::Image& s, const qve::Image& d, qve::Image& out, const WarpView& v) {
        program(s, d, out, v);
        for (std::size_t i = 0; i < out.planeSize(); i += 7)
            if (out.plane(0)[i] < 0.4f && i % out.width > 8 && i % out.width + 8 < std::size_t(out.width))
                out.plane(0)[i] = 0.95f;
    };
}

long blindDetector(const qve::Image&, int) { return 0; }
// Looks only at the direct neighbours, so a speck beside a bright sample
// within the reach is still counted but one further off is not.
long nearSightedDetector(const qve::Image& view, int) { return countSpecks(view, 1) / 2; }

FlybyCompiler ignoresWiggleFps() {
    const FlybyCompiler program = programFlybyCompiler();
    return [program](const std::string& script, int fps, std::vector<qve::QVFlybyError>& errors) {
        std::string stripped;
        for (std::size_t at = 0; at < script.size();) {
            const std::size_t end = script.find('\n', at);
            const std::string line = script.substr(at, end - at + 1);
            if (line.rfind("setfps:", 0) != 0) stripped += line;
            at = end == std::string::npos ? script.size() : end + 1;
        }
        return program(stripped, fps, errors);
    };
}

FlybyCompiler wrapsOneFrameLate() {
    const FlybyCompiler program = programFlybyCompiler();
    return [program](const std::string& script, int fps, std::vector<qve::QVFlybyError>& errors) {
        qve::QVFlybyProgram p = program(script, fps, errors);
        if (!p.frames.empty()) p.frames.insert(p.frames.begin(), p.frames.front());
        return p;
    };
}

}  // namespace

TEST(WarpCombCheck, DetectorAndControls) {
    struct Case {
        const char* name;
        WarpRenderer render;
        SpeckCounter specks;
        int failures;
        const char* mark;
    };
    const Case cases[] = {
        {"program renderer and detector", programWarpRenderer(), countSpecks, 0, "warpcomb: measured\n"},
        {"blind detector", programWarpRenderer(), blindDetector, 1, "0 specks (~63200 injected)  DETECTOR BROKEN"},
        {"near-sighted detector", programWarpRenderer(), nearSightedDetector, 1, "DETECTOR BROKEN"},
        {"renderer tears both controls", tearingRenderer(), countSpecks, 2, "warpcomb: DETECTOR BROKEN\n"},
    };
    for (const Case& c : cases) {
        QString out;
        EXPECT_EQ(warpCombItems(&out, c.render, c.specks), c.failures) << c.name << "\n" << out.toStdString();
        EXPECT_TRUE(out.contains(c.mark)) << c.name << "\n" << out.toStdString();
        EXPECT_EQ(out.count('\n'), 15) << c.name;
    }
}

TEST(WarpCombCheck, SpeckCountNeedsDarkOnBothSidesWithinReach) {
    qve::Image row(20, 1, 1, 0);
    std::fill(row.samples.begin(), row.samples.end(), 0.5f);
    row.samples[10] = 0.9f;
    EXPECT_EQ(countSpecks(row, 4), 0);  // no dark sample near
    row.samples[7] = 0.1f;
    EXPECT_EQ(countSpecks(row, 4), 0);  // dark on one side only
    row.samples[14] = 0.1f;
    EXPECT_EQ(countSpecks(row, 4), 1);
    EXPECT_EQ(countSpecks(row, 3), 0);  // the right one is 4 away
}

TEST(WiggleFpsCheck, CompilersAndTheirFaults) {
    struct Case {
        const char* name;
        FlybyCompiler compile;
        int failures;
        QStringList failingLabels;
    };
    const Case cases[] = {
        {"program compiler", programFlybyCompiler(), 0, {}},
        {"wiggle fps ignored", ignoresWiggleFps(), 3,
         {"wiggle 10 in a 30 fps clip", "wiggle 120 in a 60 fps clip", "wiggle 15 in a 60 fps clip"}},
        {"wraps one frame late", wrapsOneFrameLate(), 3,
         {"no wiggle fps, period 12", "no wiggle fps, period 20", "no wiggle fps, period 40"}},
    };
    for (const Case& c : cases) {
        QString out;
        EXPECT_EQ(wiggleFpsItems(&out, c.compile), c.failures) << c.name << "\n" << out.toStdString();
        QStringList failing;
        for (const QString& line : out.split('\n'))
            if (line.startsWith("FAIL")) failing << line.mid(6).section(QRegularExpression("  +period| +cycle"), 0, 0).trimmed();
        EXPECT_EQ(failing, c.failingLabels) << c.name << "\n" << out.toStdString();
        EXPECT_TRUE(out.endsWith(QStringLiteral("\n%1 failure(s)\n").arg(c.failures))) << c.name;
    }
}
