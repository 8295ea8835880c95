#include "mainwindow/export_budget.h"

#include <QFile>
#include <QList>
#include <QThread>

#include <algorithm>
#include <cmath>

uint64_t availableMemoryFromMeminfo(const QByteArray& meminfo) {
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:")) continue;
        QByteArray value = line.mid(13).trimmed();
        const bool kilobytes = value.endsWith(" kB");
        if (kilobytes) value.chop(3);
        bool ok = false;
        const qulonglong n = value.trimmed().toULongLong(&ok);
        if (!ok) return 0;
        return kilobytes ? uint64_t(n) * 1024u : uint64_t(n);
    }
    return 0;
}

namespace {
uint64_t (*memReader)() = nullptr;
}

void setMemAvailableReader(uint64_t (*reader)()) { memReader = reader; }

uint64_t memAvailableBytes() {
    if (memReader) return memReader();
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return availableMemoryFromMeminfo(file.readAll());
}

uint64_t effectiveFreeMemory() {
    const uint64_t available = memAvailableBytes();
    return available > 0 ? available : kFreeMemoryFallback;
}

int hardwareThreads() { return std::max(1, QThread::idealThreadCount()); }

EncodeBudget encodeBudgetFor(double frameBytes, double scratchBytes, int frames, uint64_t freeBytes, int cores) {
    if (frames <= 0) return {1, 4};
    cores = std::max(1, cores);
    const double budget = double(freeBytes) * 0.5;
    int workers = cores;
    if (scratchBytes > 0) {
        const double fit = std::trunc(budget * 0.75 / scratchBytes);
        workers = fit < 2.0 ? 1 : int(std::min<double>(cores, fit));
    }
    int window = std::max(4, 2 * workers);
    if (frameBytes > 0) window = int(std::min<double>(window, std::trunc(budget * 0.25 / frameBytes)));
    window = std::max(window, 4);
    window = std::min(window, frames);
    return {workers, window};
}

EncodeBudget encodeBudget(double frameBytes, double scratchBytes, int frames) {
    if (frames <= 0) return {1, 4};
    return encodeBudgetFor(frameBytes, scratchBytes, frames, effectiveFreeMemory(), hardwareThreads());
}

QSize encodeFitSize(int frameWidth, int frameHeight, int boxWidth, int boxHeight) {
    if (frameWidth <= 0 || frameHeight <= 0 || boxWidth <= 0 || boxHeight <= 0) return {2, 2};
    const double scale = std::min(double(boxHeight) / frameHeight, double(boxWidth) / frameWidth);
    const auto side = [scale](int length) {
        const long even = std::lround(length * scale) & ~1L;
        return int(std::max(2L, even));
    };
    return {side(frameWidth), side(frameHeight)};
}
