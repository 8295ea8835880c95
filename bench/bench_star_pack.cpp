// The star-pack download of a 600 MB pack from 127.0.0.1: the service
// request answered in this process, the file served by Python's
// http.server in another, then the digest check and the rename into place.
// Beside it, the reference: curl fetching the same file from the same
// server followed by sha256sum over it. Peak memory is the growth of the
// resident high-water mark during a run (ours) and the larger of the two
// tools' own peaks (reference): both stream, so neither comes near 600 MB.
#include "online/star_pack_downloader.h"

#include "loopback_bench.h"
#include "qt_bench_main.h"
#include "tests/online/star_pack_test_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

namespace {

using loopbackbench::fillPseudoRandom;
using loopbackbench::PeakGrowth;
using loopbackbench::PythonServer;

constexpr qint64 kPackBytes = 600ll * 1024 * 1024;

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
            fillPseudoRandom(block, x);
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

void BM_StarPackFromLoopback(benchmark::State& state)
{
    Fixture& f = fixture();
    PythonServer files(f.served);
    starpacktest::StarPackServer service;
    service.service.body = QJsonDocument(QJsonObject{{"ok", true},
                                                     {"name", "gaia_qv_001.cat"},
                                                     {"sha256", f.digest},
                                                     {"size", double(kPackBytes)},
                                                     {"url", files.base() + "/gaia_qv_001.cat"}})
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
        const qint64 curl = timedPeakKiB("curl", {"-s", "-o", out, files.base() + "/gaia_qv_001.cat"});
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
