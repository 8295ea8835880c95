// The flyby editor reads whatever script the main window, a file or the
// script editor hands it. Beyond not crashing or hanging: what the writer
// makes of a read holds nothing the reader cannot hold, reading it again
// gives the same model and the same text, and the commented and windowed
// forms read back to the points they were written from.
#include "editors/flyby_path_text.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Read {
    FlybyPath path;
    FlybyPointList list;
    FlybyReadReport report;
};

Read readText(const QString& text, bool fromText) {
    Read r;
    r.report = readFlybyScript(text, fromText, r.path, r.list, 641, 479);
    return r;
}

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool fromText = size > 0 && (data[0] & 1);
    const Read first = readText(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)), fromText);
    const QString once = fullFlybyScript(first.path, first.list.points);
    const Read second = readText(once, true);
    check(second.report.unheld.empty() && second.report.unplaced.empty() && second.report.flightError.isEmpty());
    check(second.path.is3D == first.path.is3D);
    const QString twice = fullFlybyScript(second.path, second.list.points);
    const Read third = readText(twice, true);
    check(third.report.unheld.empty() && third.report.flightError.isEmpty());
    check(fullFlybyScript(third.path, third.list.points) == twice);
    if (second.path.is3D) {
        check(third.path.flight.waypoints.size() == second.path.flight.waypoints.size());
        check(third.list.points.size() == second.path.flight.waypoints.size() + 1);
        return 0;
    }
    check(third.list.points == second.list.points);
    check(third.path.beforeCode == second.path.beforeCode && third.path.afterCode == second.path.afterCode);
    check(third.path.headCode == second.path.headCode);
    check(third.path.fps == second.path.fps);
    check(!second.list.points.empty());

    // With the comment blocks, and as a window of its points.
    const Read commented = readText(buildFlybyScript(second.path, second.list.points, 0, true, -1), true);
    check(commented.list.points == second.list.points);
    const int n = int(second.list.points.size());
    const int from = size > 1 ? data[1] % n : 0;
    const int to = size > 2 ? data[2] % n : n - 1;
    const Read window = readText(buildFlybyScript(second.path, second.list.points, from, true, to), true);
    check(int(window.list.points.size()) == (to > from ? to - from : 0) + 1);
    if (from > 0 || to < n - 1)
        check(window.path.headCode.isEmpty() && window.path.beforeCode.isEmpty() && window.path.afterCode.isEmpty());
    return 0;
}
