// The update client's two heavy steps on a 200 MB installation: hashing the
// installed files to find what changed, and staging one 200 MB file from a
// server on 127.0.0.1 (Python's http.server) with its digest check. Beside
// each, the reference: sha256sum over the same files, and curl fetching the
// same file from the same server. Peak memory is the growth of the resident
// high-water mark during a run: streaming keeps it far below the file size.
#include "online/update_downloader.h"

#include "loopback_bench.h"
#include "qt_bench_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>


namespace {

using loopbackbench::fillPseudoRandom;
using loopbackbench::PeakGrowth;
using loopbackbench::PythonServer;

constexpr int kFiles = 20;
constexpr qint64 kFileBytes = 10 * 1024 * 1024;
constexpr qint64 kTotalBytes = kFiles * kFileBytes;

// Written once: 20 files of 10 MB as the installation, and one 200 MB file
// in the repository folder, all of distinct pseudo-random bytes.
struct Fixture {
    QTemporaryDir temp;
    QString install, repo;
    QStringList installFiles;
    QString bigDigest;

    Fixture()
    {
        install = temp.path() + "/install";
        repo = temp.path() + "/repo";
        QDir().mkpath(install);
        QDir().mkpath(repo);
        QByteArray block(1024 * 1024, '\0');
        quint64 x = 0x9e3779b97f4a7c15ull;
        QFile big(repo + "/big.bin");
        big.open(QIODevice::WriteOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int f = 0; f < kFiles; ++f) {
            const QString path = install + QStringLiteral("/lib/part%1.so").arg(f);
            QDir().mkpath(install + "/lib");
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            for (qint64 done = 0; done < kFileBytes; done += block.size()) {
                fillPseudoRandom(block, x);
                out.write(block);
                big.write(block);
                hash.addData(block);
            }
            installFiles << path;
        }
        bigDigest = QString::fromLatin1(hash.result().toHex());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_InstallDigests(benchmark::State& state)
{
    Fixture& f = fixture();
    double peak = 0;
    for (auto _ : state) {
        PeakGrowth growth;
        for (const QString& path : f.installFiles) benchmark::DoNotOptimize(qvupd::fileSha256Hex(path));
        peak = std::max(peak, growth.mib());
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
    state.counters["peak_growth_MiB"] = peak;
}
BENCHMARK(BM_InstallDigests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallDigestsReferenceSha256sum(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        QProcess p;
        p.start("sha256sum", f.installFiles);
        p.waitForFinished(-1);
        if (p.exitCode() != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}
BENCHMARK(BM_InstallDigestsReferenceSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageFromLoopback(benchmark::State& state)
{
    Fixture& f = fixture();
    PythonServer server(f.repo);
    qvupd::UpdateInfo info;
    info.version = "9.9.9";
    info.files = {qvupd::UpdateFile{"big.bin", "replace", f.bigDigest, kTotalBytes, "big.bin"}};
    const QString stagingRoot = f.temp.path() + "/staging";
    double peak = 0;
    for (auto _ : state) {
        PeakGrowth growth;
        UpdateDownloader downloader;
        bool ok = false;
        QEventLoop loop;
        QObject::connect(&downloader, &UpdateDownloader::finished, &loop, [&](bool success, const QString&) {
            ok = success;
            loop.quit();
        });
        downloader.start(info, server.base(), f.install, stagingRoot);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        peak = std::max(peak, growth.mib());
        if (!ok) state.SkipWithError("staging failed");
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
    state.counters["peak_growth_MiB"] = peak;
}
BENCHMARK(BM_StageFromLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_StageFromLoopbackReferenceCurl(benchmark::State& state)
{
    Fixture& f = fixture();
    PythonServer server(f.repo);
    const QString out = f.temp.path() + "/curl.bin";
    for (auto _ : state) {
        QProcess p;
        p.start("curl", {"-s", "-o", out, server.base() + "/big.bin"});
        p.waitForFinished(-1);
        if (p.exitCode() != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}
BENCHMARK(BM_StageFromLoopbackReferenceCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
