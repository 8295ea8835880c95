#include "mainwindow/export_budget.h"

#include "files/named_file.h"

#include <QFile>
#include <QtGlobal>
#include <QList>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <optional>

#include <sys/resource.h>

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

// The system files read here are small; a longer one is not what it
// should be and reads as missing.
constexpr NamedFileKind kSystemFile{"a system file", 1 << 20};

// A regular file's text, read without blocking; empty when it is missing,
// not a regular file or longer than the bound.
QByteArray systemFile(const QString& path) {
    std::string text, refusal;
    if (!readNamedFile(QFile::encodeName(path).toStdString(), kSystemFile, text, &refusal)) {
        if (!refusal.empty()) qWarning("%s; read as missing", refusal.c_str());
        return {};
    }
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A whole number of bytes in a cgroup file; nullopt for "max", a missing
// file or anything else.
std::optional<uint64_t> bytesIn(const QString& path) {
    const QByteArray text = systemFile(path).trimmed();
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok);
    return ok ? std::optional<uint64_t>(n) : std::nullopt;
}

// The value of "<name> <n>" in a memory.stat text, 0 without it.
uint64_t statValue(const QByteArray& stat, const QByteArray& name) {
    for (const QByteArray& line : stat.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 2 && parts[0] == name) return parts[1].toULongLong();
    }
    return 0;
}

// The value (kB) of a "<name>:" line of a /proc status text, in bytes.
std::optional<uint64_t> statusKilobytes(const QByteArray& status, const QByteArray& name) {
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith(name)) continue;
        QByteArray value = line.mid(name.size()).trimmed();
        if (value.endsWith(" kB")) value.chop(3);
        bool ok = false;
        const qulonglong n = value.trimmed().toULongLong(&ok);
        if (ok) return uint64_t(n) * 1024u;
    }
    return std::nullopt;
}

struct CgroupFiles {
    const char* limit;
    const char* usage;
    const char* inactiveFile;  // the reclaimable file cache in memory.stat
};
constexpr CgroupFiles kCgroupV2{"memory.max", "memory.current", "inactive_file"};
constexpr CgroupFiles kCgroupV1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};

// The room left in the tightest group from `group` up to the hierarchy's
// mount point: each group's limit less its use, where the use leaves out
// the file cache the kernel takes back first.
uint64_t cgroupRoom(const QString& mount, const QString& group, const CgroupFiles& files) {
    uint64_t room = kNoMemoryLimit;
    QString dir = group;
    for (int depth = 0; depth < 64; ++depth) {
        const std::optional<uint64_t> limit = bytesIn(dir + QLatin1Char('/') + QLatin1String(files.limit));
        if (limit) {
            uint64_t used = bytesIn(dir + QLatin1Char('/') + QLatin1String(files.usage)).value_or(0);
            const uint64_t cache = statValue(systemFile(dir + QStringLiteral("/memory.stat")), files.inactiveFile);
            used = used > cache ? used - cache : 0;
            room = std::min(room, *limit > used ? *limit - used : 0);
        }
        if (dir.size() <= mount.size()) break;
        dir = dir.left(std::max<int>(int(mount.size()), int(dir.lastIndexOf(QLatin1Char('/')))));
    }
    return room;
}

struct CgroupMount {
    QString point;  // under the root
    QString root;   // the group the mount shows at its point
};

// The v2 (cgroup2) and v1 memory hierarchies' mounts from mountinfo, or
// their usual places when it cannot be read.
void cgroupMounts(const QString& root, CgroupMount& v2, CgroupMount& v1) {
    v2 = {root + QStringLiteral("/sys/fs/cgroup"), QStringLiteral("/")};
    v1 = {root + QStringLiteral("/sys/fs/cgroup/memory"), QStringLiteral("/")};
    const QByteArray info = systemFile(root + QStringLiteral("/proc/self/mountinfo"));
    bool seenV2 = false, seenV1 = false;
    for (const QByteArray& line : info.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int dash = int(fields.indexOf("-"));
        if (dash < 6 || fields.size() < dash + 4) continue;
        const QByteArray& type = fields[dash + 1];
        const CgroupMount mount{root + QString::fromUtf8(fields[4]), QString::fromUtf8(fields[3])};
        if (type == "cgroup2" && !seenV2) {
            v2 = mount;
            seenV2 = true;
        } else if (type == "cgroup" && !seenV1 && fields[dash + 3].split(',').contains("memory")) {
            v1 = mount;
            seenV1 = true;
        }
    }
}

// The folder of the process's group `path` in a hierarchy mounted as given.
QString groupFolder(const CgroupMount& mount, QString path) {
    if (mount.root != QLatin1String("/") && path.startsWith(mount.root)) path = path.mid(mount.root.size());
    if (path.contains(QStringLiteral("/../")) || path.endsWith(QStringLiteral("/.."))) return mount.point;
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    return mount.point + path;
}

}  // namespace

MemoryRoom memoryRoomUnder(const QString& root, uint64_t addressSpaceLimit) {
    MemoryRoom room;
    const uint64_t available = availableMemoryFromMeminfo(systemFile(root + QStringLiteral("/proc/meminfo")));
    if (available > 0) room.available = available;
    CgroupMount v2, v1;
    cgroupMounts(root, v2, v1);
    for (const QByteArray& line : systemFile(root + QStringLiteral("/proc/self/cgroup")).split('\n')) {
        // "hierarchy:controllers:path"; v2 is hierarchy 0 with no controllers.
        const int first = int(line.indexOf(':'));
        const int second = first < 0 ? -1 : int(line.indexOf(':', first + 1));
        if (second < 0) continue;
        const QByteArray hierarchy = line.left(first);
        const QList<QByteArray> controllers = line.mid(first + 1, second - first - 1).split(',');
        const QString path = QString::fromUtf8(line.mid(second + 1).trimmed());
        if (hierarchy == "0" && line.mid(first + 1, second - first - 1).isEmpty())
            room.cgroup = std::min(room.cgroup, cgroupRoom(v2.point, groupFolder(v2, path), kCgroupV2));
        else if (controllers.contains("memory"))
            room.cgroup = std::min(room.cgroup, cgroupRoom(v1.point, groupFolder(v1, path), kCgroupV1));
    }
    if (addressSpaceLimit != kNoMemoryLimit) {
        const uint64_t mapped =
            statusKilobytes(systemFile(root + QStringLiteral("/proc/self/status")), "VmSize:").value_or(0);
        room.addressSpace = addressSpaceLimit > mapped ? addressSpaceLimit - mapped : 0;
    }
    return room;
}

uint64_t freeMemoryOf(const MemoryRoom& room) {
    const uint64_t least = std::min({room.available, room.cgroup, room.addressSpace});
    if (least == kNoMemoryLimit) return 0;
    return std::max<uint64_t>(least, 1);
}

void setMemAvailableReader(uint64_t (*reader)()) { memReader = reader; }

uint64_t memAvailableBytes() {
    if (memReader) return memReader();
    struct rlimit limit {};
    const uint64_t addressSpace =
        ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? uint64_t(limit.rlim_cur) : kNoMemoryLimit;
    return freeMemoryOf(memoryRoomUnder(QString(), addressSpace));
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

EncodeBudget encodeBudget(double frameBytes, double scratchBytes, int frames, const std::function<void()>& giveBack) {
    if (frames <= 0) return {1, 4};
    const int cores = hardwareThreads();
    return planWithinFreeMemory<EncodeBudget>(
        [&](uint64_t free) { return encodeBudgetFor(frameBytes, scratchBytes, frames, free, cores); },
        [](const EncodeBudget& plan, const EncodeBudget& full) {
            return plan.workers < full.workers || plan.window < full.window;
        },
        giveBack);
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
