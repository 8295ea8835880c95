// The star-pack download of a 600 MB pack from 127.0.0.1: the service
// request answered in this process, the file served by Python's
// http.server in another, then the digest check and the rename into place.
// Beside it, the reference: curl fetching the same file from the same
// server followed by sha256sum over it. Peak memory is the growth of the
// resident high-water mark during a run (ours) and the larger of the two
// tools' own peaks (reference): both stream, so neither comes near 600 MB.
#include "online/star_pack_downloader.h"

#include "qt_bench_main.h"
#include "tests/online/star_pack_test_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr qint64 kPackBytes = 600ll * 1024 * 1024;

qint64 statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    return 0;
}

// The high-water mark restarts at the current resident size.
struct PeakGrowth {
    qint64 before = 0;
    PeakGrowth()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        before = statusKiB("VmRSS:");
    }
    double mib() const { return double(statusKiB("VmHWM:") - before) / 1024.0; }
};

// One pack of pseudo-random bytes in the served folder, written once.
struct Fixture {
    QTemporaryDir temp;
    QString served, target;
    QString digest;

    Fixture()
    {
        served = temp.path() + "/served";
        target = temp.path() + "/catalog";
        QDir().mkpath(served);
        QDir().mkpath(target);
        QFile pack(served + "/gaia_qv_001.cat");
        pack.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        QCryptographicHash hash(QCryptographicHash::Sha256);
        quint64 x = 0x9e3779b97f4a7c15ull;
        for (qint64 done = 0; done < kPackBytes; done += block.size()) {
            for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                std::memcpy(block.data() + i, &x, 8);
            }
            pack.write(block);
            hash.addData(block);
        }
        digest = QString::fromLatin1(hash.result().toHex());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

class PythonServer {
public:
    explicit PythonServer(const QString& folder)
    {
        process.start("/usr/bin/python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder});
        process.waitForStarted();
        const QRegularExpression portLine("port (\\d+)");
        QByteArray out;
        while (port == 0 && process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
            const auto m = portLine.match(QString::fromLatin1(out));
            if (m.hasMatch()) port = m.captured(1).toInt();
        }
    }
    ~PythonServer()
    {
        process.kill();
        process.waitForFinished();
    }
    QString fileUrl() const { return QStringLiteral("http://127.0.0.1:%1/gaia_qv_001.cat").arg(port); }
    int port = 0;

private:
    QProcess process;
};

void BM_StarPackFromLoopback(benchmark::State& state)
{
    Fixture& f = fixture();
    PythonServer files(f.served);
    starpacktest::StarPackServer service;
    service.service.body = QJsonDocument(QJsonObject{{"ok", true},
                                                     {"name", "gaia_qv_001.cat"},
                                                     {"sha256", f.digest},
                                                     {"size", double(kPackBytes)},
                                                     {"url", files.fileUrl()}})
                               .toJson(QJsonDocument::Compact);
    qputenv("QVS_PACK_URL", service.serviceUrl().toUtf8());
    double peak = 0;
    for (auto _ : state) {
        QFile::remove(f.target + "/gaia_qv_001.cat");
        PeakGrowth growth;
        StarPackDownloader downloader;
        bool ok = false;
        QEventLoop loop;
        QObject::connect(&downloader, &StarPackDownloader::finished, &loop, [&](bool success, const QString&) {
            ok = success;
            loop.quit();
        });
        downloader.start(f.target);
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        loop.exec();
        peak = std::max(peak, growth.mib());
        if (!ok) state.SkipWithError("download failed");
    }
    qunsetenv("QVS_PACK_URL");
    state.SetBytesProcessed(state.iterations() * kPackBytes);
    state.counters["peak_growth_MiB"] = peak;
}
BENCHMARK(BM_StarPackFromLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The tools' own peaks come from /usr/bin/time ("%M", KiB).
qint64 timedPeakKiB(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start("/usr/bin/time", QStringList{"-f", "%M", program} + arguments);
    p.waitForFinished(-1);
    if (p.exitCode() != 0) return -1;
    const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
    return lines.isEmpty() ? -1 : lines.last().trimmed().toLongLong();
}

void BM_StarPackFromLoopbackReferenceCurlSha256sum(benchmark::State& state)
{
    Fixture& f = fixture();
    PythonServer files(f.served);
    const QString out = f.temp.path() + "/curl.cat";
    qint64 peakKiB = 0;
    for (auto _ : state) {
        const qint64 curl = timedPeakKiB("curl", {"-s", "-o", out, files.fileUrl()});
        const qint64 sum = timedPeakKiB("sha256sum", {out});
        if (curl < 0 || sum < 0) state.SkipWithError("curl or sha256sum failed");
        peakKiB = std::max({peakKiB, curl, sum});
    }
    state.SetBytesProcessed(state.iterations() * kPackBytes);
    state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
}
BENCHMARK(BM_StarPackFromLoopbackReferenceCurlSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
