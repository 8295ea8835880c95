// The apply step of QuarvelUpdater on an update of 200 MB in 20 files:
// verify, move aside, copy in with hashing and fsync, commit; and the same
// with a last action that fails, so everything is rolled back. Beside it the
// plain tools on the same files: sha256sum and cp, with and without sync.
// Files live on the disk of the temporary folder; the page cache is warm.
#include "updater/apply_log.h"
#include "updater/apply_transaction.h"
#include "updater/plan_reader.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace {

constexpr int kFiles = 20;
constexpr qint64 kFileBytes = 10 * 1024 * 1024;

struct Fixture {
    QTemporaryDir root;
    std::string install, staging;
    qvapply::ApplyPlan plan;
    qvapply::ApplyPlan failingPlan;

    Fixture()
    {
        install = QDir(root.path()).filePath("install").toStdString();
        staging = QDir(root.path()).filePath("staging").toStdString();
        QDir().mkpath(QString::fromStdString(install));
        QDir().mkpath(QString::fromStdString(staging));
        plan.installDir = install;
        plan.stagingDir = staging;
        plan.version = "9.0.0";
        QByteArray block(kFileBytes, '\0');
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "file" + std::to_string(i) + ".bin";
            for (qint64 k = 0; k < kFileBytes; ++k) block[k] = char((k * 131 + i * 7) & 0xff);
            write(staging + "/" + name, block);
            block[0] = char(block[0] ^ 1);
            write(install + "/" + name, block);
            block[0] = char(block[0] ^ 1);
            qvapply::PlanAction action;
            action.path = action.staged = name;
            action.sha256 = qvapply::sha256Hex(block.constData(), std::size_t(block.size()));
            plan.actions.push_back(action);
        }
        // A last action whose folder is a file: everything before it is undone.
        write(install + "/blocker", "x");
        write(staging + "/x.bin", "x");
        failingPlan = plan;
        qvapply::PlanAction blocked;
        blocked.path = "blocker/x.bin";
        blocked.staged = "x.bin";
        blocked.sha256 = qvapply::sha256Hex("x", 1);
        failingPlan.actions.push_back(blocked);
    }

    static void write(const std::string& path, const QByteArray& bytes)
    {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) std::abort();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
}

void BM_ApplyPlan(benchmark::State& state)
{
    Fixture& f = fixture();
    qvapply::setLogPath({});
    for (auto _ : state)
        if (!qvapply::applyPlan(f.plan)) state.SkipWithError("apply failed");
    setBytes(state);
}

void BM_ApplyThenRollBack(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        if (qvapply::applyPlan(f.failingPlan)) state.SkipWithError("the last action did not fail");
    setBytes(state);
}

void runShell(benchmark::State& state, const std::string& command)
{
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("command failed");
    setBytes(state);
}

void BM_Reference_Sha256sumAndCp(benchmark::State& state)
{
    Fixture& f = fixture();
    runShell(state, "cd '" + f.staging + "' && sha256sum file*.bin > /dev/null && cp file*.bin '" + f.install + "/'");
}

void BM_Reference_Sha256sumCpAndSync(benchmark::State& state)
{
    Fixture& f = fixture();
    runShell(state, "cd '" + f.staging + "' && sha256sum file*.bin > /dev/null && cp file*.bin '" + f.install +
                        "/' && sync '" + f.install + "'/file*.bin");
}

}  // namespace

BENCHMARK(BM_ApplyPlan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ApplyThenRollBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Reference_Sha256sumAndCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Reference_Sha256sumCpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
