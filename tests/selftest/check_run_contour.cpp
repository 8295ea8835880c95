// "--selftest-contour" as a user runs it, and with the distance field, the
// depth effects, the blob and the depth editor's effect panel replaced by
// ones with the faults the check names.
#include "selftest/subsystem_checks.h"
#include "tests/editors/depth_editor_test_access.h"
#include "tests/selftest/check_run_support.h"

#include "editors/depth_editor_window.h"
#include "engine/depth_actions.h"
#include "engine/image.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// The city-block distance to the nearest sample outside the region, by the
// classic two passes: steps along the axes only, so the diagonal reads far
// too deep.
void cityBlockField(const qve::Image& mask, float threshold, qve::Image& out) {
    const int w = mask.width, h = mask.height;
    out = qve::Image(w, h, 1, 0);
    float* d = out.plane(0);
    const float* m = mask.plane(0);
    const float far = float(w + h);
    for (int i = 0; i < w * h; ++i) d[i] = m[i] > threshold ? far : 0.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& v = d[y * w + x];
            if (x > 0) v = std::min(v, d[y * w + x - 1] + 1);
            if (y > 0) v = std::min(v, d[(y - 1) * w + x] + 1);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            float& v = d[y * w + x];
            if (x + 1 < w) v = std::min(v, d[y * w + x + 1] + 1);
            if (y + 1 < h) v = std::min(v, d[(y + 1) * w + x] + 1);
        }
}

// The depth editor's panel check on a real editor broken one way first.
std::function<int(QString*)> brokenPanel(const std::function<void(DepthEditorWindow&)>& breakIt) {
    return [breakIt](QString* report) {
        DepthEditorWindow window(nullptr);
        breakIt(window);
        return window.selftestEffectsCombo(report);
    };
}

}  // namespace

TEST(ContourCheck, PassesOnTheEngineAndTheEffectPanel) {
    const CheckRun run = runProgram({"--selftest-contour"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "contour: distance field / ramp / pinch / thin / smoothing / save / panel OK\n");
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST(ContourCheck, FailsForEachBrokenEffect) {
    const ContourSubjects real = realContourSubjects();
    // Contour as a flat plateau: the whole region raised by the strength.
    ContourSubjects plateau = real;
    plateau.apply = [real](qve::Image& depth, const qve::DepthAction& action) {
        if (action.type != qve::kDepthContour) return real.apply(depth, action);
        const double sign = action.p3 == 1 ? -1.0 : 1.0;
        for (std::size_t i = 0; i < depth.samples.size(); ++i)
            if (action.cover.samples[i] > 0.5f) depth.samples[i] += float(sign * action.p1);
    };
    // A blob that forgets the pinch.
    ContourSubjects forgetful = real;
    forgetful.roundTrip = [real](const std::vector<qve::DepthAction>& actions, std::vector<qve::DepthAction>& back) {
        const bool ok = real.roundTrip(actions, back);
        for (qve::DepthAction& a : back) a.p3 = 0;
        return ok;
    };
    // Posterize with one level too many.
    ContourSubjects extraLevel = real;
    extraLevel.apply = [real](qve::Image& depth, const qve::DepthAction& action) {
        qve::DepthAction changed = action;
        if (action.type == qve::kDepthPosterize) changed.p1 = action.p1 + 1;
        real.apply(depth, changed);
    };
    // A distance field that walks along the axes only.
    ContourSubjects cityBlock = real;
    cityBlock.distanceField = cityBlockField;
    // A field measured from two samples further out than the outline.
    ContourSubjects wide = real;
    wide.distanceField = [real](const qve::Image& mask, float threshold, qve::Image& out) {
        real.distanceField(mask, threshold, out);
        for (float& v : out.samples)
            if (v > 0) v += 2;
    };
    // An effect list without None, and one whose choice reaches no effect.
    ContourSubjects shortList = real;
    shortList.panel = brokenPanel([](DepthEditorWindow& w) { DepthEditorTestAccess::effect(w)->removeItem(9); });
    ContourSubjects unwired = real;
    unwired.panel = brokenPanel([](DepthEditorWindow& w) {
        QObject::disconnect(DepthEditorTestAccess::effect(w), &QComboBox::currentIndexChanged, &w, nullptr);
    });
    struct Case {
        const char* name;
        ContourSubjects subjects;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"plateau", plateau,
         {"  the ramp has no intermediate steps - it is a hard edge\n", "  the outermost contour is already raised to 0.75\n"}},
        {"pinch lost in the blob", forgetful, {"  parameters did not survive the round trip: 0.62 / 37 / 0.8 / 0\n"}},
        {"one level too many", extraLevel, {"  posterize to 2 levels produced 3 distinct depths\n"}},
        {"city-block distance", cityBlock,
         {"  disc distance is off by up to 5.76955 px (expect < 1.5)\n", "  contours are not round: 31 px on the axis, 36 on the diagonal\n"}},
        {"distance two samples too deep", wide, {"  disc distance is off by up to 2"}},
        {"effect list without None", shortList, {"  the combo lists 9 effects, the engine has 10\n"}},
        {"effect list that selects nothing", unwired,
         {"  choosing 'Offset (raise/lower)' (entry 0) selected effect 9\n",
          "  choosing 'Posterize' (entry 8) selected effect 9\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        EXPECT_GT(contourCheck(c.subjects, &output), 0);
        for (const char* line : c.lines) EXPECT_TRUE(output.err.contains(line)) << output.err.toStdString();
        EXPECT_EQ(output.out, "contour: distance field / ramp / pinch / thin / smoothing / save / panel FAILED\n");
    }
}
