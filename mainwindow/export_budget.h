// How many frames the video and stereo exports render at once and stage for
// the encoder, from the free memory and the cores, and how a rendered frame
// is fitted into the requested output box. Byte counts are doubles where
// the formulas multiply them by fractions; memory is unsigned 64-bit bytes.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>

struct EncodeBudget {
    int workers = 1;  // render threads
    int window = 4;   // frames rendered per batch and held at once
};

// Assumed when the free memory cannot be read.
inline constexpr uint64_t kFreeMemoryFallback = 2147483648ull;

// The "MemAvailable:" value (kB) of a /proc/meminfo text, in bytes; 0 when
// the text has none.
uint64_t availableMemoryFromMeminfo(const QByteArray& meminfo);

// No limit, in the readings below.
inline constexpr uint64_t kNoMemoryLimit = ~uint64_t(0);
// What bounds the memory this process may still take, each kNoMemoryLimit
// when it sets no bound or cannot be read.
struct MemoryRoom {
    uint64_t available = kNoMemoryLimit;     // the host's MemAvailable
    uint64_t cgroup = kNoMemoryLimit;        // the tightest memory cgroup on the way to the root, less its use
    uint64_t addressSpace = kNoMemoryLimit;  // RLIMIT_AS less what is mapped
};
// The readings under `root`, a folder standing for "/" (its proc/ and sys/
// are read: /proc/meminfo, /proc/self/cgroup, /proc/self/mountinfo,
// /proc/self/status and the cgroup files, v2 memory.max / memory.current
// or v1 memory.limit_in_bytes / memory.usage_in_bytes, of the process's
// own group and every group above it). addressSpaceLimit is RLIMIT_AS
// (kNoMemoryLimit: none).
MemoryRoom memoryRoomUnder(const QString& root, uint64_t addressSpaceLimit);
// The least of the readings; 0 when none could be read, at least 1 when
// one could (a full cgroup leaves 1 byte, not "unknown").
uint64_t freeMemoryOf(const MemoryRoom& room);

// The free memory this process is allowed now, in bytes, 0 when it cannot
// be read: freeMemoryOf this system's readings. Tests put in a reader of
// their own; null restores the system's.
uint64_t memAvailableBytes();
void setMemAvailableReader(uint64_t (*reader)());
// The same (no caching); the fallback when it cannot be read.
uint64_t effectiveFreeMemory();
// Memory large enough to make any budget its largest.
inline constexpr uint64_t kUnboundedMemory = uint64_t(1) << 60;
// A budget made from the free memory now. When it falls short of the one
// unbounded memory would give (isShort(plan, unbounded)), `giveBack` (what
// the program holds only to be quicker: planes kept between renders) runs
// first and the budget is made again from a new reading.
template <class Plan, class Make, class Short>
Plan planWithinFreeMemory(const Make& make, const Short& isShort, const std::function<void()>& giveBack) {
    Plan plan = make(effectiveFreeMemory());
    if (giveBack && isShort(plan, make(kUnboundedMemory))) {
        giveBack();
        plan = make(effectiveFreeMemory());
    }
    return plan;
}
// Hardware threads, at least 1.
int hardwareThreads();

// The budget rule on a given machine share: budget = free / 2; workers
// from three quarters of it, the window from a quarter.
EncodeBudget encodeBudgetFor(double frameBytes, double scratchBytes, int frames, uint64_t freeBytes, int cores);
// The same on this machine, now; with giveBack, the memory held only to be
// quicker is given back first when the budget falls short.
EncodeBudget encodeBudget(double frameBytes, double scratchBytes, int frames,
                          const std::function<void()>& giveBack = {});

// The frame scaled to fill the box in one axis, aspect ratio kept, each
// side even and at least 2 (H.264 needs even sides). Small frames are
// scaled up. Any size not above 0 gives 2 x 2.
QSize encodeFitSize(int frameWidth, int frameHeight, int boxWidth, int boxHeight);
