// The export sizing rules against their formulas at chosen free memory and
// cores, and the two reports judging machines and rules handed in.
#include "selftest/check_export.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>

namespace {

// Unsigned and 64 bits wide, so products such as 64 * GiB do not overflow as they would in int.
constexpr uint64_t GiB = 1ull << 30;

// Feeds memory and cores in as arguments, so the results do not depend on the computer running the
// test.
TEST(ExportBudget, RuleAtChosenMemoryAndCores) {
    struct Case {
        double frame, scratch;
        int frames;
        uint64_t free;
        int cores;
        int workers, window;
    };
    // Half the free memory is the budget: three quarters of it for the workers' scratch, one
    // quarter for staged frames. The window is twice the workers, cut by the frames' quarter,
    // raised to at least 4 and last cut to the length of the export. So 8 workers and 2 frames
    // give 2, while one worker gives 4 rather than 2.
    const Case cases[] = {
        {1e6, 1e6, 0, 16 * GiB, 8, 1, 4},                        // no frames: one worker, the floor
        {1e6, 1e6, -5, 16 * GiB, 8, 1, 4},
        {1e6, 1e6, 2, 16 * GiB, 8, 8, 2},                        // never more than the export is long
        {0, 0, 2000, 16 * GiB, 12, 12, 24},                      // unknown sizes fill the cores
        {1024, 1024, 100000, 16 * GiB, 6, 6, 12},                // usefulness caps the window
        // 4K side by side on 16 GiB: trunc(8 GiB x 0.75 / 717 062 400) = 8 workers.
        {49766400, 717062400, 2000, 16 * GiB, 32, 8, 16},
        {49766400, 717062400, 2000, 16 * GiB, 4, 4, 8},          // the cores cap it
        // Scratch as large as the free memory: one worker.
        {1048576, double(4 * GiB), 2000, 4 * GiB, 8, 1, 4},
        // A huge frame: a quarter of the budget holds 1, the floor gives 4.
        {double(GiB), 1e6, 2000, 4 * GiB, 8, 8, 4},
        // Frame-limited window: trunc(2 GiB x 0.25 / 50 MB) = 10.
        {50e6, 1e6, 2000, 4 * GiB, 8, 8, 10},
        {1e6, 1e6, 2000, 4 * GiB, 0, 1, 4},                      // cores below 1 count as 1
    };
    for (const Case& c : cases) {
        // The rows have no names, so their inputs serve as the trace when one fails.
        SCOPED_TRACE(testing::Message() << c.frame << " " << c.scratch << " " << c.frames << " " << c.free << " " << c.cores);
        const EncodeBudget b = encodeBudgetFor(c.frame, c.scratch, c.frames, c.free, c.cores);
        EXPECT_EQ(b.workers, c.workers);
        EXPECT_EQ(b.window, c.window);
    }
    // This form takes no memory or cores. No frames are asked for because one worker and a window
    // of 4 then come out on any computer.
    const EncodeBudget zero = encodeBudget(1e6, 1e6, 0);
    EXPECT_EQ(zero.workers, 1);
    EXPECT_EQ(zero.window, 4);
}

// Takes the text of meminfo directly, so the parsing can be tested with made-up contents. kB count
// as 1024 bytes: 7 kB gives 7168.
TEST(ExportBudget, FreeMemoryFromMeminfo) {
    struct Case {
        const char* text;
        uint64_t bytes;
    };
    // Only the MemAvailable line counts. MemFree is no substitute, and a line without a number or
    // an empty text gives 0, not a guess.
    const Case cases[] = {
        {"MemTotal:       32000000 kB\nMemFree:         1000 kB\nMemAvailable:   20000000 kB\n", 20000000ull * 1024},
        {"MemAvailable: 7 kB\n", 7168},
        {"MemFree: 1000 kB\n", 0},
        {"MemAvailable: lots kB\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(availableMemoryFromMeminfo(c.text), c.bytes) << c.text;
    // These two ask the computer itself, so nothing but lower bounds can be expected.
    EXPECT_GT(effectiveFreeMemory(), 0u);
    EXPECT_GE(hardwareThreads(), 1);
}

// The smaller of the two ratios scales both sides, which are then rounded and made even, with 2 as
// the least. A size of zero or below, in frame or box, gives 2x2 before any division.
TEST(ExportFit, FitsOneAxisEvenAndKeepsUpscaling) {
    struct Case {
        int fw, fh, bw, bh;
        QSize shown;
    };
    // 2048x1380 in 3840x2160: the ratios are 1.875 and 1.565, the smaller gives 3205.6, rounded to
    // 3206. 4096x1380 in 7680x2160 comes to 6411.1, rounded to 6411 and made even as 6410.
    const Case cases[] = {
        {2048, 1380, 3840, 2160, {3206, 2160}}, {4096, 1380, 7680, 2160, {6410, 2160}},
        {2048, 1380, 2560, 1440, {2136, 1440}}, {6000, 2906, 1920, 1080, {1920, 930}},
        {1920, 1080, 3840, 2160, {3840, 2160}}, {64, 64, 3840, 2160, {2160, 2160}},  // small frames scale up
        {1, 1000, 1920, 1080, {2, 1080}},        // a side rounding to 0 becomes 2
        {0, 0, 1920, 1080, {2, 2}},              {1920, 1080, 0, 1080, {2, 2}},
        {1920, -1, 1920, 1080, {2, 2}},          {3, 3, 3, 3, {2, 2}},  // odd sides clear their lowest bit
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeFitSize(c.fw, c.fh, c.bw, c.bh), c.shown) << c.fw << "x" << c.fh << " in " << c.bw << "x" << c.bh;
}

// Callers search for " FAIL" with its blank, which leaves out the closing "FAILED" line, as that
// one begins at the margin.
int countOf(const QString& report, const QString& part) { return report.count(part); }

// Finds the first line that begins with two blanks and the label; the start of a label is enough.
// With no match the result is empty, so a search for " FAIL" in it fails and a renamed line is
// noticed.
QString lineWith(const QString& report, const QString& label) {
    for (const QString& line : report.split('\n'))
        if (line.startsWith("  " + label)) return line;
    return {};
}

// Judges one rule on several machines, and then a rule that does not fit its machine. stereoLine
// holds the label expected for that machine, since with too little memory the line gets another
// label.
TEST(ExportBudgetReport, MachinesAndRulesDecideTheLines) {
    struct Case {
        const char* name;
        BudgetMachine machine;
        bool brokenRule;  // a rule that ignores the cores
        QStringList failing;
        QString stereoLine;
    };
    const Case cases[] = {
        {"a roomy machine", {64 * GiB, 16}, false, {}, "4K stereo is no longer pinned to four threads"},
        {"small memory skips the 4K stereo line", {8 * GiB, 16}, false, {}, "4K stereo thread count"},
        // Four cores or fewer: every core working is all the stereo line asks.
        {"four cores all working", {64 * GiB, 4}, false, {}, "4K stereo is no longer pinned"},
        // Three or two cores keep fewer than seven frames staged anyway.
        {"three cores", {64 * GiB, 3}, false, {}, "4K stereo is no longer pinned"},
        {"two cores", {64 * GiB, 2}, false, {}, "4K stereo is no longer pinned"},
        {"a rule that ignores the cores", {64 * GiB, 2}, true,
         {"1080p mono: never more workers than cores", "4K mono: never more workers than cores",
          "1080p side by side: never more workers than cores", "4K side by side: never more workers than cores",
          "8K VR180 pair: never more workers than cores", "unknown sizes still fill the cores",
          // More workers than the two cores is no more "all cores working".
          "4K stereo is no longer pinned to four threads"},
         "4K stereo is no longer pinned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BudgetRule rule = programBudgetRule(c.machine);
        if (c.brokenRule) {
            // The rule believes in 64 cores but keeps the real free memory, while the report goes
            // on judging by two cores. Thus the lines about cores fail and those about memory
            // still hold.
            const BudgetMachine many{c.machine.freeBytes, 64};
            rule = programBudgetRule(many);
        }
        const QString report = encodeBudgetSelftest(c.machine, rule);
        for (const QString& label : c.failing) EXPECT_TRUE(lineWith(report, label).contains(" FAIL")) << label.toStdString();
        // Together with the loop above this makes the list complete: every named line fails and no
        // other does.
        EXPECT_EQ(countOf(report, " FAIL"), c.failing.size()) << report.toStdString();
        EXPECT_TRUE(report.endsWith(c.failing.isEmpty() ? QStringLiteral("\n\nALL PASS\n")
                                                        : QStringLiteral("\n\nFAILED %1\n").arg(c.failing.size())));
        EXPECT_FALSE(lineWith(report, c.stereoLine).isEmpty());
        // One footprint line for each of the five formats, also under the broken rule; more cores
        // must never push the use of memory over the budget.
        EXPECT_EQ(report.count(": whole footprint inside the budget"), 5);
    }
    const QString small = encodeBudgetSelftest({8 * GiB, 16}, programBudgetRule({8 * GiB, 16}));
    // 8 GiB are 8192 MB and half of that is the 4096 MB budget.
    EXPECT_TRUE(small.startsWith("free physical memory 8192 MB, half-share budget 4096 MB, 16 logical cores\n\n"));
    // The negative width pads the label on the right to 58 characters, which puts the verdicts in
    // one column. A skipped line counts as OK, so small memory is no failure.
    EXPECT_EQ(lineWith(small, "4K stereo thread count"),
              QStringLiteral("  %1 OK  skipped: the budget holds only 5 workers' scratch")
                  .arg(QStringLiteral("4K stereo thread count"), -58));
    // The table's machine-independent columns.
    EXPECT_TRUE(small.contains("  8K VR180 pair                            189        1538 "));
    EXPECT_TRUE(small.contains("  1080p mono                                 5         211 "));
}

// Hands in rules that each break some promise of the fit and expects exactly the lines for those
// promises to fail.
TEST(ExportFitReport, RulesThatBreakTheFitFail) {
    struct Case {
        const char* name;
        FitRule fit;
        QStringList failing;
    };
    // The last rule cuts each side by itself: 6000x2906 in 1920x1080 becomes 1920x1080 and loses
    // its shape, 64x64 stays small in a 4K box, and a zero side stays 0 instead of 2.
    const Case cases[] = {
        {"the program's rule", encodeFitSize, {}},
        {"odd sides kept",
         [](int fw, int fh, int bw, int bh) {
             // Keeps the program's answer for empty sizes, so the zero-size line passes and the
             // odd sides remain the only fault.
             if (fw <= 0 || fh <= 0 || bw <= 0 || bh <= 0) return QSize(2, 2);
             const double s = std::min(double(bw) / fw, double(bh) / fh);
             // Rounds but does not make even: 2048x1380 in 2560x1440 gives a width of 2137 and
             // 4096x1380 in 7680x2160 gives 6411. Sizes that come out even by themselves still
             // pass, hence only two failing lines.
             return QSize(int(std::lround(fw * s)), int(std::lround(fh * s)));
         },
         {"even dimensions (h264 needs them): the same, 4K side by side",
          "even dimensions (h264 needs them): the same, 2560x1440"}},
        {"never scales up, no floor",
         [](int fw, int fh, int bw, int bh) { return QSize(std::min(fw, bw) & ~1, std::min(fh, bh) & ~1); },
         {"fills the box in one axis: 2048x1380 source, 4K mono", "fills the box in one axis: the same, 4K side by side",
          "fills the box in one axis: the same, 2560x1440", "aspect ratio kept: 6000x2906 source, 1080p mono",
          "fills the box in one axis: a 16:9 frame, 4K (exact fit)", "fills the box in one axis: a 64x64 frame, 4K",
          "a box of the same shape leaves no padding at all", "a frame larger than the box still comes down",
          "a zero-sized frame or box gives an encodable 2x2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString report = encodeBoxFitSelftest(c.fit);
        for (const QString& label : c.failing)
            EXPECT_TRUE(lineWith(report, label).contains(" FAIL")) << label.toStdString();
        // A rule that broke more than its listed lines would pass the loop above; the count stops
        // that.
        EXPECT_EQ(countOf(report, " FAIL"), c.failing.size()) << report.toStdString();
        EXPECT_TRUE(report.endsWith(c.failing.isEmpty() ? QStringLiteral("\n\nALL PASS\n")
                                                        : QStringLiteral("\n\nFAILED %1\n").arg(c.failing.size())));
    }
}

}  // namespace
