/*
 * Exercises two sizing rules passed in as callables: how many encoder workers and staged frames
 * fit the memory, and how a frame is scaled into an export box. Each self-test prints a table of
 * typical exports, then one OK or FAIL line per expectation and a closing verdict. Failures are
 * counted in a local variable, so the returned text is the sole result. The memory figures are
 * read once and shared by the rule and its checks.
 */
#include "selftest/check_export.h"

#include "selftest/check_harness.h"

#include <algorithm>
#include <cmath>

// The label is padded to 58 columns, flush left. A marker such as %1 inside it would be taken by
// the second arg call, so labels must not contain one; the detail is appended afterwards and may.
// With a null failures pointer the line is printed but not counted.
void reportCheckLine(QString* report, int* failures, const QString& label, bool passed, const QString& detail) {
    QString line = QStringLiteral("  %1 %2").arg(label, -58).arg(passed ? QStringLiteral("OK") : QStringLiteral("FAIL"));
    if (!detail.isEmpty()) line += QStringLiteral("  ") + detail;
    appendReportLine(report, line);
    if (!passed && failures) ++*failures;
}

BudgetMachine thisMachine() { return {effectiveFreeMemory(), hardwareThreads()}; }

// The machine is captured by value, so the returned rule outlives the argument and does not follow
// later changes in free memory.
BudgetRule programBudgetRule(const BudgetMachine& machine) {
    return [machine](double frame, double scratch, int frames) {
        return encodeBudgetFor(frame, scratch, frames, machine.freeBytes, machine.cores);
    };
}

namespace {

constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

QString verdictLine(int failures) {
    return failures == 0 ? QStringLiteral("ALL PASS") : QStringLiteral("FAILED %1").arg(failures);
}

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

}  // namespace

QString encodeBudgetSelftest(const BudgetMachine& machine, const BudgetRule& rule) {
    QString r;
    int failures = 0;
    const double free = double(machine.freeBytes);
    const double budget = free * 0.5;
    const int cores = std::max(1, machine.cores);
    appendReportLine(&r, QStringLiteral("free physical memory %1 MB, half-share budget %2 MB, %3 logical cores")
                             .arg(machine.freeBytes / (1u << 20))
                             .arg(qint64(std::trunc(budget / kMiB)))
                             .arg(cores));
    appendReportLine(&r, QString());
    appendReportLine(&r, QStringLiteral("  a 6000x2906 source, which is what a full-frame camera mosaic looks like:"));
    appendReportLine(&r, QStringLiteral("  %1 %2 %3 %4 %5 %6")
                             .arg(QStringLiteral("export"), -34)
                             .arg(QStringLiteral("frame MB"), 9)
                             .arg(QStringLiteral("scratch MB"), 11)
                             .arg(QStringLiteral("workers"), 8)
                             .arg(QStringLiteral("window"), 7)
                             .arg(QStringLiteral("peak GB"), 8));
    struct Format {
        const char* name;
        int width, height;
        bool sideBySide;
    };
    static const Format formats[] = {
        {"1080p mono", 1920, 1080, false},         {"4K mono", 3840, 2160, false},
        {"1080p side by side", 3840, 1080, true}, {"4K side by side", 7680, 2160, true},
        {"8K VR180 pair", 11520, 5760, true},
    };
    for (const Format& f : formats) {
        const double frame = double(f.width) * f.height * 3.0;
        // For 1080p mono the frame is 1920 * 1080 * 3 = 6220800 bytes and the scratch 2 * 6220800
        // + 209232000 = 221673600, printed as 5 and 211. The constant equals 12 bytes for each
        // pixel of the 6000x2906 source; side by side doubles it and counts six frames instead of
        // two.
        const double scratch = f.sideBySide ? 2 * frame + 4 * frame + 418464000.0 : 2 * frame + 209232000.0;
        const EncodeBudget b = rule(frame, scratch, 2000);
        const double peak = b.window * frame + b.workers * scratch;
        const QString name = QString::fromLatin1(f.name);
        appendReportLine(&r, QStringLiteral("  %1 %2 %3 %4 %5 %6")
                                 .arg(name, -34)
                                 .arg(qint64(std::trunc(frame / kMiB)), 9)
                                 .arg(qint64(std::trunc(scratch / kMiB)), 11)
                                 .arg(b.workers, 8)
                                 .arg(b.window, 7)
                                 .arg(oneDecimal(peak / kGiB), 8));
        const QString windowDetail = QStringLiteral("window %1, workers %2").arg(b.window).arg(b.workers);
        // The footprint is the frames in the window plus one scratch per worker. A single worker
        // passes even over the budget, since an export cannot run with fewer.
        reportCheckLine(&r, &failures, QStringLiteral("%1: whole footprint inside the budget").arg(name),
                        budget >= peak || b.workers == 1,
                        QStringLiteral("%1 GB of %2 GB").arg(oneDecimal(peak / kGiB), oneDecimal(budget / kGiB)));
        reportCheckLine(&r, &failures, QStringLiteral("%1: never more workers than cores").arg(name),
                        b.workers >= 1 && b.workers <= cores, QStringLiteral("%1 of %2").arg(b.workers).arg(cores));
        // This and the next item bound the window from both sides: 4 to 24 frames for 12 workers,
        // 1 to 4 for a single one.
        reportCheckLine(&r, &failures, QStringLiteral("%1: window keeps the workers fed").arg(name),
                        b.window >= std::min(b.workers, 4), windowDetail);
        reportCheckLine(&r, &failures, QStringLiteral("%1: window holds no more than it can use").arg(name),
                        b.window <= std::max(4, 2 * b.workers), windowDetail);
    }
    appendReportLine(&r, QString());

    // The figures of the 4K side by side row: frame 7680 * 2160 * 3 = 49766400, scratch 6 *
    // 49766400 + 418464000 = 717062400. The test needs a budget above eight such scratch areas,
    // about 5.3 GiB, so that memory is not what holds the worker count down.
    constexpr double kStereoScratch = 717062400.0;
    if (budget > 8 * kStereoScratch) {
        const EncodeBudget b = rule(49766400.0, kStereoScratch, 2000);
        // A machine of four cores or fewer cannot go past four: there every
        // core working is what "not pinned" can mean.
        const bool unpinned = cores > 4 ? b.workers > 4 : b.workers == cores;
        reportCheckLine(&r, &failures, QStringLiteral("4K stereo is no longer pinned to four threads"), unpinned,
                        QStringLiteral("%1 workers").arg(b.workers));
    } else {
        // Too little memory is logged as OK with the reason, so a small machine does not fail over
        // a limit it really has.
        reportCheckLine(&r, &failures, QStringLiteral("4K stereo thread count"), true,
                        QStringLiteral("skipped: the budget holds only %1 workers' scratch")
                            .arg(qint64(std::trunc(budget / kStereoScratch))));
    }
    // The budget is half of free memory, so even one such scratch exceeds it and the floor of one
    // worker has to hold.
    EncodeBudget b = rule(1048576.0, free, 2000);
    reportCheckLine(&r, &failures, QStringLiteral("scratch as large as free memory leaves one worker"), b.workers == 1,
                    QStringLiteral("%1 workers, window %2").arg(b.workers).arg(b.window));
    // With 1024-byte sizes and 100000 frames, neither memory nor length should bind, so the window
    // must sit exactly at its upper limit, 16 for 8 workers.
    b = rule(1024.0, 1024.0, 100000);
    reportCheckLine(&r, &failures, QStringLiteral("a tiny frame is capped by usefulness, not by memory"),
                    b.window == std::max(4, 2 * b.workers),
                    QStringLiteral("window %1, workers %2").arg(b.window).arg(b.workers));
    b = rule(1048576.0, 1048576.0, 7);
    // Seven frames are more than a machine of three cores or fewer keeps
    // staged at all; there the window stays what its workers use.
    reportCheckLine(&r, &failures, QStringLiteral("never stages more frames than the export is long"),
                    b.window == std::min(7, std::max(4, 2 * b.workers)),
                    QStringLiteral("window %1, workers %2").arg(b.window).arg(b.workers));
    // Zero frames must not pull the window below its floor of 4, although the length limit tested
    // above would give 0.
    b = rule(1048576.0, 1048576.0, 0);
    reportCheckLine(&r, &failures, QStringLiteral("no frames gives one worker and the floor"),
                    b.workers == 1 && b.window == 4);
    b = rule(0.0, 0.0, 2000);
    reportCheckLine(&r, &failures, QStringLiteral("unknown sizes still fill the cores"), b.workers == cores);
    appendReportLine(&r, QString());
    appendReportLine(&r, verdictLine(failures));
    return r;
}

QString encodeBudgetSelftest() {
    // One snapshot serves both the rule and the checks. Free memory read twice could differ, and
    // the checks would then judge against another budget than the rule used.
    const BudgetMachine machine = thisMachine();
    return encodeBudgetSelftest(machine, programBudgetRule(machine));
}

QString encodeBoxFitSelftest(const FitRule& fit) {
    QString r;
    int failures = 0;
    appendReportLine(&r, QStringLiteral("  %1 %2 %3 %4 %5")
                             .arg(QStringLiteral("export"), -34)
                             .arg(QStringLiteral("frame"), 12)
                             .arg(QStringLiteral("box"), 12)
                             .arg(QStringLiteral("shown"), 12)
                             .arg(QStringLiteral("padding"), 9));
    struct Case {
        const char* name;
        int fw, fh, bw, bh;
    };
    static const Case cases[] = {
        {"2048x1380 source, 4K mono", 2048, 1380, 3840, 2160},
        {"the same, 4K side by side", 4096, 1380, 7680, 2160},
        {"the same, 2560x1440", 2048, 1380, 2560, 1440},
        {"6000x2906 source, 1080p mono", 6000, 2906, 1920, 1080},
        {"a 16:9 frame, 4K (exact fit)", 1920, 1080, 3840, 2160},
        {"a 64x64 frame, 4K", 64, 64, 3840, 2160},
    };
    const auto size = [](int w, int h) { return QStringLiteral("%1x%2").arg(w).arg(h); };
    // Filled by the table loop and read by the check loop, so the table is printed whole before
    // the verdicts.
    QSize shown[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        shown[i] = fit(c.fw, c.fh, c.bw, c.bh);
        // Share of the box left uncovered: 2160x2160 in 3840x2160 gives 1 - 0.5625, that is 43.75
        // percent.
        const double padding = (1.0 - double(shown[i].width()) * shown[i].height() / (double(c.bw) * c.bh)) * 100.0;
        appendReportLine(&r, QStringLiteral("  %1 %2 %3 %4 %5")
                                 .arg(QString::fromLatin1(c.name), -34)
                                 .arg(size(c.fw, c.fh), 12)
                                 .arg(size(c.bw, c.bh), 12)
                                 .arg(size(shown[i].width(), shown[i].height()), 12)
                                 .arg(oneDecimal(padding) + QLatin1Char('%'), 9));
    }
    appendReportLine(&r, QString());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString name = QString::fromLatin1(c.name);
        const int w = shown[i].width(), h = shown[i].height();
        const QString detail = size(w, h);
        reportCheckLine(&r, &failures, QStringLiteral("fills the box in one axis: %1").arg(name), w == c.bw || h == c.bh,
                        detail);
        reportCheckLine(&r, &failures, QStringLiteral("never overflows the box: %1").arg(name), w <= c.bw && h <= c.bh,
                        detail);
        reportCheckLine(&r, &failures, QStringLiteral("even dimensions (h264 needs them): %1").arg(name),
                        w % 2 == 0 && h % 2 == 0, detail);
        // The tolerance of 0.005 leaves room for rounding to even sizes: 6000x2906 has ratio
        // 2.0647, so at width 1920 a height of 928 (2.0690) passes and 926 (2.0734) fails. A zero
        // height gives ratio 0, which fails without a division.
        const double shownRatio = h != 0 ? double(w) / h : 0.0;
        const double frameRatio = double(c.fw) / c.fh;
        reportCheckLine(&r, &failures, QStringLiteral("aspect ratio kept: %1").arg(name),
                        std::fabs(shownRatio - frameRatio) < 0.005,
                        QStringLiteral("%1 vs %2").arg(shownRatio, 0, 'f', 4).arg(frameRatio, 0, 'f', 4));
    }
    // Both axes scale by exactly 2 here, so a result even one step short of the box fails.
    QSize s = fit(1920, 1080, 3840, 2160);
    reportCheckLine(&r, &failures, QStringLiteral("a box of the same shape leaves no padding at all"),
                    s == QSize(3840, 2160), size(s.width(), s.height()));
    s = fit(6000, 2906, 1920, 1080);
    reportCheckLine(&r, &failures, QStringLiteral("a frame larger than the box still comes down"),
                    s.width() == 1920 && s.height() < 1080, size(s.width(), s.height()));
    // A zero side leaves no ratio to scale by; 2x2 is the smallest size that is even and not
    // empty.
    const QSize zeroFrame = fit(0, 0, 1920, 1080), zeroBox = fit(1920, 1080, 0, 0);
    reportCheckLine(&r, &failures, QStringLiteral("a zero-sized frame or box gives an encodable 2x2"),
                    zeroFrame == QSize(2, 2) && zeroBox == QSize(2, 2));
    appendReportLine(&r, QString());
    appendReportLine(&r, verdictLine(failures));
    return r;
}
