// The free memory this process may take, read over made-up /proc and /sys
// trees (the host's MemAvailable, cgroup v1 and v2 limits along the
// process's own group and its ancestors, the address-space limit), and the
// budgets that give back what is kept only for speed before they settle
// for less.
#include "mainwindow/export_budget.h"
#include "mainwindow/playback_cache.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t kNone = kNoMemoryLimit;

// The path is relative and has no leading slash, so writeTree can hang it under a temporary root
// in place of the real /proc and /sys.
struct TreeFile {
    const char* path;  // under the root
    std::string text;
};

// The kernel's cgroup files hold a decimal byte count and a line end, so 3 GiB is written as
// "3221225472\n".
std::string bytes(uint64_t n) { return std::to_string(n) + "\n"; }

// In a mountinfo line the fourth field is the part of the file system that is mounted and the
// fifth is where it is mounted; the type follows the lone dash. Here the whole v2 tree, "/",
// appears at /sys/fs/cgroup, so group /run is read from sys/fs/cgroup/run.
const char* const kV2Mount =
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// Under v1 each controller set has a mount of its own. Only the second line carries the memory
// option; the tmpfs above it and the cpu mount below it are there to be passed over.
const char* const kV1Mount =
    "24 23 0:21 / /sys/fs/cgroup rw,nosuid - tmpfs tmpfs ro,mode=755\n"
    "40 24 0:36 / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,relatime shared:9 - cgroup cgroup rw,memory\n"
    "41 24 0:37 / /sys/fs/cgroup/cpu rw,relatime shared:10 - cgroup cgroup rw,cpu\n";
// 8388608 kB is 8 GiB. MemTotal and MemFree hold other values on purpose, so taking either of them
// for MemAvailable changes the result of each case that has this file.
const std::string kMeminfo = "MemTotal:       32000000 kB\nMemFree: 100 kB\nMemAvailable:    8388608 kB\n";

// The ASSERT needs a function returning void, and on failure it leaves this helper only: the
// calling test goes on with a tree that is not complete. The parent folders are made first because
// QFile does not create them.
void writeTree(const QTemporaryDir& root, const std::vector<TreeFile>& files) {
    for (const TreeFile& f : files) {
        const QString path = root.filePath(QString::fromUtf8(f.path));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << f.path;
        file.write(f.text.data(), qint64(f.text.size()));
    }
}

TEST(FreeMemory, TheLeastOfWhatTheHostTheCgroupsAndTheAddressSpaceAllow) {
    struct Case {
        const char* what;
        std::vector<TreeFile> files;
        // Passed in as a number, since the limit is not read from the tree; what the process has
        // mapped already does come from it, out of proc/self/status.
        uint64_t addressLimit;
        // The three readings before they are combined. kNone marks one that sets no bound, while 0
        // is a real reading: a group with nothing left.
        MemoryRoom room;
        uint64_t free;
    };
    // Each cgroup figure is limit less use, with the inactive file cache taken off the use, and
    // the tightest level wins. With the cache: 3 - (2.5 - 1) = 1.5 GiB. The tighter v2 parent
    // leaves 2 - 1.5 = 0.5 GiB against the child's 2. The v1 parent takes total_inactive_file, not
    // the 7 of inactive_file: 1 - (1 - 0.25) = 0.25 GiB. Use above the limit stops at 0 and does
    // not wrap round. For the address space, VmSize 3145728 kB is 3 GiB, so 4 - 3 = 1 GiB, and
    // VmPeak plays no part.
    const Case cases[] = {
        {"MemAvailable alone", {{"proc/meminfo", kMeminfo}}, kNone, {8 * GiB, kNone, kNone}, 8 * GiB},
        {"a v2 group of 3 GiB using 1 GiB",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "0::/app.slice/run\n"},
          {"proc/self/mountinfo", kV2Mount},
          {"sys/fs/cgroup/app.slice/run/memory.max", bytes(3 * GiB)},
          {"sys/fs/cgroup/app.slice/run/memory.current", bytes(GiB)}},
         kNone,
         {8 * GiB, 2 * GiB, kNone},
         2 * GiB},
        {"a tighter v2 ancestor",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "0::/app.slice/run\n"},
          {"proc/self/mountinfo", kV2Mount},
          {"sys/fs/cgroup/app.slice/memory.max", bytes(2 * GiB)},
          {"sys/fs/cgroup/app.slice/memory.current", bytes(GiB + GiB / 2)},
          {"sys/fs/cgroup/app.slice/run/memory.max", bytes(3 * GiB)},
          {"sys/fs/cgroup/app.slice/run/memory.current", bytes(GiB)}},
         kNone,
         {8 * GiB, GiB / 2, kNone},
         GiB / 2},
        {"\"max\" all the way up",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "0::/app.slice/run\n"},
          {"proc/self/mountinfo", kV2Mount},
          {"sys/fs/cgroup/app.slice/memory.max", "max\n"},
          {"sys/fs/cgroup/app.slice/memory.current", bytes(GiB)},
          {"sys/fs/cgroup/app.slice/run/memory.max", "max\n"},
          {"sys/fs/cgroup/app.slice/run/memory.current", bytes(GiB)}},
         kNone,
         {8 * GiB, kNone, kNone},
         8 * GiB},
        {"the file cache the kernel takes back is not use",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "0::/run\n"},
          {"proc/self/mountinfo", kV2Mount},
          {"sys/fs/cgroup/run/memory.max", bytes(3 * GiB)},
          {"sys/fs/cgroup/run/memory.current", bytes(2 * GiB + GiB / 2)},
          {"sys/fs/cgroup/run/memory.stat", "anon 1000\nfile 2000000000\ninactive_file " + bytes(GiB)}},
         kNone,
         {8 * GiB, GiB + GiB / 2, kNone},
         GiB + GiB / 2},
        {"a full group leaves 1 byte, not \"unknown\"",
         {{"proc/self/cgroup", "0::/run\n"},
          {"proc/self/mountinfo", kV2Mount},
          {"sys/fs/cgroup/run/memory.max", bytes(GiB)},
          {"sys/fs/cgroup/run/memory.current", bytes(2 * GiB)}},
         kNone,
         {kNone, 0, kNone},
         1},
        {"v2 in its usual place without mountinfo",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "0::/run\n"},
          {"sys/fs/cgroup/run/memory.max", bytes(3 * GiB)},
          {"sys/fs/cgroup/run/memory.current", bytes(GiB)}},
         kNone,
         {8 * GiB, 2 * GiB, kNone},
         2 * GiB},
        {"a v1 memory group and the root's near-infinite limit",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "5:cpu:/\n4:memory:/user/app\n0::/\n"},
          {"proc/self/mountinfo", kV1Mount},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", bytes(5 * GiB)},
          {"sys/fs/cgroup/memory/user/app/memory.limit_in_bytes", bytes(3 * GiB)},
          {"sys/fs/cgroup/memory/user/app/memory.usage_in_bytes", bytes(GiB)}},
         kNone,
         {8 * GiB, 2 * GiB, kNone},
         2 * GiB},
        {"a tighter v1 parent, its file cache left out",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "4:memory:/user/app\n"},
          {"proc/self/mountinfo", kV1Mount},
          {"sys/fs/cgroup/memory/user/memory.limit_in_bytes", bytes(GiB)},
          {"sys/fs/cgroup/memory/user/memory.usage_in_bytes", bytes(GiB)},
          {"sys/fs/cgroup/memory/user/memory.stat", "cache 5\ninactive_file 7\ntotal_inactive_file " + bytes(GiB / 4)},
          {"sys/fs/cgroup/memory/user/app/memory.limit_in_bytes", bytes(3 * GiB)},
          {"sys/fs/cgroup/memory/user/app/memory.usage_in_bytes", bytes(GiB)}},
         kNone,
         {8 * GiB, GiB / 4, kNone},
         GiB / 4},
        {"v1 seen from inside a container: the mount shows the group itself",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "4:memory:/docker/abc\n"},
          {"proc/self/mountinfo",
           "40 24 0:36 /docker/abc /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup rw,memory\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", bytes(3 * GiB)},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", bytes(2 * GiB)}},
         kNone,
         {8 * GiB, GiB, kNone},
         GiB},
        {"hybrid: an empty v2 tree beside the v1 memory group",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "4:memory:/x\n0::/\n"},
          {"proc/self/mountinfo",
           std::string(kV1Mount) + "46 24 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/unified/cgroup.procs", "1\n"},
          {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", bytes(3 * GiB)},
          {"sys/fs/cgroup/memory/x/memory.usage_in_bytes", bytes(GiB / 2)}},
         kNone,
         {8 * GiB, 2 * GiB + GiB / 2, kNone},
         2 * GiB + GiB / 2},
        {"a group whose files are missing",
         {{"proc/meminfo", kMeminfo}, {"proc/self/cgroup", "0::/gone\n"}, {"proc/self/mountinfo", kV2Mount}},
         kNone,
         {8 * GiB, kNone, kNone},
         8 * GiB},
        {"a limit without its usage counts whole",
         {{"proc/self/cgroup", "0::/run\n"},
          {"proc/self/mountinfo", kV2Mount},
          {"sys/fs/cgroup/run/memory.max", bytes(3 * GiB)}},
         kNone,
         {kNone, 3 * GiB, kNone},
         3 * GiB},
        {"RLIMIT_AS less what is mapped",
         {{"proc/meminfo", kMeminfo}, {"proc/self/status", "Name:\tquarvel\nVmPeak:\t 9999 kB\nVmSize:\t 3145728 kB\n"}},
         4 * GiB,
         {8 * GiB, kNone, GiB},
         GiB},
        {"RLIMIT_AS with nothing mapped that can be read", {{"proc/meminfo", kMeminfo}}, 4 * GiB,
         {8 * GiB, kNone, 4 * GiB}, 4 * GiB},
        {"nothing readable", {}, kNone, {kNone, kNone, kNone}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, or files left by the case before would add limits that this
        // one does not list.
        QTemporaryDir root;
        writeTree(root, c.files);
        const MemoryRoom room = memoryRoomUnder(root.path(), c.addressLimit);
        // The readings are compared one by one before their least, because a wrong one can hide
        // behind a smaller one: with 2 GiB left in the group, a MemAvailable misread as 4 GiB
        // would still give 2 GiB free.
        EXPECT_EQ(room.available, c.room.available);
        EXPECT_EQ(room.cgroup, c.room.cgroup);
        EXPECT_EQ(room.addressSpace, c.room.addressSpace);
        // 0 is kept for "unknown", the result when none of the three readings sets a bound. A full
        // group therefore has to come out as 1, or callers could not tell it from a machine that
        // shows nothing.
        EXPECT_EQ(freeMemoryOf(room), c.free);
    }
}

// A budget that would be larger with more memory gives back what is kept
// only for speed, reads again and plans from that; one that has all it can
// use gives back nothing.
TEST(FreeMemory, ABudgetShortOfMemoryGivesBackKeptMemoryFirst) {
    struct Case {
        const char* what;
        uint64_t before, after;  // free before and after the give-back
        // How often the callback runs for one budget. It stays at 1 even where 300 MiB is still
        // short, so the budget asks once and then settles.
        int givenBack;
    };
    // In the first row before and after are equal, which lets the checks below plan from the after
    // figure in all three rows.
    const Case cases[] = {
        {"plenty", 64 * GiB, 64 * GiB, 0},
        {"short, and the give-back frees enough", 256 * MiB, 64 * GiB, 1},
        {"short, and the give-back frees little", 256 * MiB, 300 * MiB, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mwtest::MemoryAs memory(c.before);
        int givenBack = 0;
        // Raises the free figure as well as counting, so a budget that calls this but goes on with
        // its first reading plans from 256 MiB and misses the expected plan.
        const auto giveBack = [&] {
            ++givenBack;
            mwtest::freeMemory = c.after;
        };
        const EncodeBudget encode = encodeBudget(8 * MiB, 64 * MiB, 500, giveBack);
        // The expected plan comes from the function that is told the free memory outright. The
        // thread count is the machine's own, as encodeBudget takes none, so no worker number can
        // be written down here.
        const EncodeBudget expected = encodeBudgetFor(8 * MiB, 64 * MiB, 500, c.after, hardwareThreads());
        EXPECT_EQ(givenBack, c.givenBack);
        EXPECT_EQ(encode.workers, expected.workers);
        EXPECT_EQ(encode.window, expected.window);

        // The encode budget may have left the figure at its after value. Without this reset the
        // cache plan would start with 64 GiB in the second row and have no reason to call
        // giveBack, and the count would still include the earlier call.
        mwtest::freeMemory = c.before;
        givenBack = 0;
        // The same numbers as in the cachePlanFor call below, except that the free memory is read
        // by the function itself and not handed over as the fourth argument.
        const CachePlan cache = cachePlanNow(300, 4 * MiB, 32 * MiB, 50, 0, 4, giveBack);
        const CachePlan plan = cachePlanFor(300, 4 * MiB, 32 * MiB, c.after, 50, 0, 4);
        EXPECT_EQ(givenBack, c.givenBack);
        EXPECT_EQ(cache.framesAhead, plan.framesAhead);
        EXPECT_EQ(cache.workers, plan.workers);
        EXPECT_EQ(cache.share, plan.share);
    }
    // Without a give-back the budget takes what is free.
    mwtest::MemoryAs memory(256 * MiB);
    const EncodeBudget alone = encodeBudget(8 * MiB, 64 * MiB, 500);
    // Still 256 MiB here: with no callback nothing raises the figure, so the plan has to match the
    // one for that amount.
    EXPECT_EQ(alone.workers, encodeBudgetFor(8 * MiB, 64 * MiB, 500, 256 * MiB, hardwareThreads()).workers);
}

}  // namespace
