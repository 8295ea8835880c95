// "--selftest-wipe" with and without an image, and with detectors whose
// dial brings companions back, does nothing, takes the bright star with the
// companions, or ignores the starless image.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"
#include "tests/selftest/known_star_field.h"

#include "engine/image.h"
#include "stars/star_records.h"

#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

TEST(CompanionWipeCheck, PassesOnTheSyntheticScenes) {
    const CheckRun run = runProgram({"--selftest-wipe"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The table's first row must be dial 0.00, directly under the heading.
    EXPECT_TRUE(run.out.startsWith("wipe: dial   sprites   light at each companion (faint -> bright)\nwipe: 0.00   "));
    EXPECT_EQ(run.out.count("wipe: two-bright-stars blob, dial "), 3);
    // Without a path the part about a real image is skipped, so none of its lines may appear.
    EXPECT_FALSE(run.out.contains("real image"));
    EXPECT_TRUE(run.out.endsWith("wipe: default inert / monotonic / primary intact OK\n"));
    EXPECT_TRUE(run.err.isEmpty());
}

TEST(CompanionWipeCheck, AddsRealImageLinesForAKnownStarField) {
    QTemporaryDir dir;
    const QString sky = dir.filePath("sky.xisf");
    const KnownStarField field = knownStarField(300, 200, false);
    writeKnownStarField(sky, field);
    const CheckRun run = runProgram({"--selftest-wipe", sky});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(run.out.count("wipe: real image  dial "), 3) << run.out.toStdString();
    // Isolated stars have no companions: every dial keeps one sprite per
    // planted star, none of them covered but unlit.
    for (const char* dial : {"0.00", "0.50", "1.00"}) {
        SCOPED_TRACE(dial);
        // The dial is inserted into the pattern as text, with the two decimals it is printed with.
        // The newlines at both ends make it match a complete line.
        const auto line = QRegularExpression(QString("\nwipe: real image  dial %1 -> (\\d+) sprites, total light (\\d+), "
                                                     "(\\d+) unlit-covered\n").arg(dial))
                              .match(run.out);
        // The captures are read right after this, so a missing line has to end the test here.
        ASSERT_TRUE(line.hasMatch()) << run.out.toStdString();
        EXPECT_EQ(line.captured(1).toInt(), int(field.stars.size()));
        EXPECT_GT(line.captured(2).toInt(), 0);
        EXPECT_EQ(line.captured(3).toInt(), 0);
    }
    EXPECT_TRUE(run.out.endsWith("wipe: default inert / monotonic / primary intact OK\n"));
}

TEST(CompanionWipeCheck, AnImageThatCannotBeLoadedFails) {
    QTemporaryDir dir;
    for (const BadImage& bad : writeBadImages(dir.path())) {
        SCOPED_TRACE(bad.name);
        const CheckRun run = runProgram({"--selftest-wipe", bad.path});
        // Here an image that cannot be loaded counts as a failure of the check itself: the code is
        // 1 and the closing verdict is FAILED, even though the synthetic scenes need no image.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "  (could not load " + bad.path + ")\n");
        EXPECT_FALSE(run.out.contains("real image"));
        EXPECT_TRUE(run.out.endsWith("primary intact FAILED\n"));
    }
}

TEST(CompanionWipeCheck, FailsForEachBrokenDial) {
    const WipeDetector real = realWipeDetector();
    // Builds a faulty detector from a function of the dial: the real one runs with the changed
    // companionWipe and all else as given. The function is captured by value, so it outlives this
    // call.
    const auto atWipe = [real](auto change) {
        return WipeDetector([real, change](const qve::Image& r, const qve::StarDetectParams& p, const qve::Image* s,
                                           std::vector<qve::Star>& stars) {
            qve::StarDetectParams q = p;
            q.companionWipe = change(p.companionWipe);
            real(r, q, s, stars);
        });
    };
    // At 0.75 the detector acts as if the dial were at 0, while its other settings work. Companion
    // 0 then rises from 0.0194 to 0.1743, about nine times its light, where turning the dial up
    // must not brighten it. 0.75 is exact in binary, so the comparison with == is reliable.
    const WipeDetector reappears = atWipe([](float w) { return w == 0.75f ? 0.0f : w; });
    // With the dial held at 0 the companion's light is the same at every setting, which gives the
    // ratio 1.00 in the expected line.
    const WipeDetector inert = atWipe([](float) { return 0.0f; });
    // Passes a null starless image in place of the one it was given, so the result cannot depend
    // on that texture.
    const WipeDetector noTexture = [real](const qve::Image& r, const qve::StarDetectParams& p, const qve::Image*,
                                          std::vector<qve::Star>& stars) { real(r, p, nullptr, stars); };
    // Turned up at all, the dial takes the brightest star with it.
    const WipeDetector eatsPrimary = [real](const qve::Image& r, const qve::StarDetectParams& p, const qve::Image* s,
                                            std::vector<qve::Star>& stars) {
        real(r, p, s, stars);
        // Dial 0 has to stay as the real detector left it, because the check compares the other
        // settings with it. The empty case must return as well: max_element would give end(),
        // which erase does not accept.
        if (p.companionWipe <= 0.0f || stars.empty()) return;
        stars.erase(std::max_element(stars.begin(), stars.end(), [](const qve::Star& a, const qve::Star& b) {
            return a.brightness < b.brightness;
        }));
    };
    struct Case {
        const char* name;
        WipeDetector detect;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"companion comes back", reappears, {"  turning the dial up brought companion 0 BACK (0.0194359 -> 0.174258)\n"}},
        {"dial does nothing", inert, {"  at full removal companion 0 is still 1.00 of its original light\n"}},
        {"primary eaten", eatsPrimary,
         {"  at 0.25 the bright star itself lost its light\n", "  at 1 the bright star itself lost its light\n"}},
        {"starless ignored", noTexture, {"  the starless texture did not roughen the patch (with "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        // The empty path leaves out the real image, so the failures come from the synthetic scenes
        // alone.
        EXPECT_GT(companionWipeCheck(c.detect, QString(), &output), 0);
        for (const char* line : c.lines) EXPECT_TRUE(output.err.contains(line)) << output.err.toStdString();
        EXPECT_TRUE(output.out.endsWith("primary intact FAILED\n"));
    }
}

TEST(CompanionWipeCheck, HelpersFollowTheirDefinitions) {
    // h = i * 3635633 + seed * 40503 + 1 (mod 2^32), ((h >> 8) & 0xFFFF) / 65535 - 0.5
    EXPECT_DOUBLE_EQ(hashNoise(0, 0), 0.0 / 65535.0 - 0.5);
    // Here h is 18461687 and h >> 8 is 72115, which no longer fits 16 bits. The mask leaves 6579,
    // so the noise is 6579 / 65535 - 0.5, about -0.3996. Without the mask it would leave the range
    // of -0.5 to 0.5.
    const uint32_t h = 5u * 3635633u + 7u * 40503u + 1u;
    EXPECT_DOUBLE_EQ(hashNoise(5, 7), double((h >> 8) & 0xFFFFu) / 65535.0 - 0.5);
    qve::Image image(40, 40, 1, 0);
    // The spot is added twice to show that it adds to what is there: the centre would reach 1.4
    // and is limited to 1.
    addGaussianSpot(image, 20, 20, 0.7, 1.0);
    addGaussianSpot(image, 20, 20, 0.7, 1.0);
    EXPECT_FLOAT_EQ(image.plane(0)[20 * 40 + 20], 1.0f);       // clamped
    EXPECT_FLOAT_EQ(image.plane(0)[20 * 40 + 28], 2 * 0.7f * std::exp(-32.0f)); // 8 px out: inside 6 sigma + 2
    EXPECT_FLOAT_EQ(image.plane(0)[20 * 40 + 29], 0.0f);       // beyond the reach
    qve::Star star;
    star.boxX = 2, star.boxY = 3, star.boxW = 2, star.boxH = 1, star.channels = 3;
    // The channels of a pixel lie next to each other, so the first three values belong to the left
    // pixel and sum to 0.6. Its alpha of 0.5 makes that 0.3, and two equal stars give 0.6.
    star.pixels = {0.1f, 0.2f, 0.3f, 1, 1, 1};
    star.alpha = {0.5f, 1.0f};
    EXPECT_NEAR(spriteSumAt({star, star}, 2, 3), 2 * 0.5 * 0.6, 1e-6);
    // The box covers x = 2 and 3, so x = 4 is the first column outside it and adds nothing.
    EXPECT_EQ(spriteSumAt({star}, 4, 3), 0.0);
}
