// How many frames the video and stereo exports render at once and stage for
// the encoder, from the free memory and the cores, and how a rendered frame
// is fitted into the requested output box. Byte counts are doubles where
// the formulas multiply them by fractions; memory is unsigned 64-bit bytes.
#pragma once

#include <QByteArray>
#include <QSize>

#include <cstdint>

struct EncodeBudget {
    int workers = 1;  // render threads
    int window = 4;   // frames rendered per batch and held at once
};

// Assumed when the free memory cannot be read.
inline constexpr uint64_t kFreeMemoryFallback = 2147483648ull;

// The "MemAvailable:" value (kB) of a /proc/meminfo text, in bytes; 0 when
// the text has none.
uint64_t availableMemoryFromMeminfo(const QByteArray& meminfo);
// The MemAvailable reading now in bytes, 0 when it cannot be read. Tests
// put in a reader of their own; null restores /proc/meminfo.
uint64_t memAvailableBytes();
void setMemAvailableReader(uint64_t (*reader)());
// The available physical memory now (no caching); the fallback when it
// cannot be read.
uint64_t effectiveFreeMemory();
// Hardware threads, at least 1.
int hardwareThreads();

// The budget rule on a given machine share: budget = free / 2; workers
// from three quarters of it, the window from a quarter.
EncodeBudget encodeBudgetFor(double frameBytes, double scratchBytes, int frames, uint64_t freeBytes, int cores);
// The same on this machine, now.
EncodeBudget encodeBudget(double frameBytes, double scratchBytes, int frames);

// The frame scaled to fill the box in one axis, aspect ratio kept, each
// side even and at least 2 (H.264 needs even sides). Small frames are
// scaled up. Any size not above 0 gives 2 x 2.
QSize encodeFitSize(int frameWidth, int frameHeight, int boxWidth, int boxHeight);
