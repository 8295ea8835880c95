/*
 * Starts the program under test as a child process with its own settings directories and returns
 * its exit code with everything it printed. The other helpers read and write whole files,
 * recognise the one-line write error, and paint a repeatable synthetic sky that is encoded as XISF
 * in memory and stored through the same file writer.
 */
#include "tests/selftest/check_run_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

CheckRun runProgram(const QStringList& arguments) {
    // Declared before the process and so destroyed after it: the directories named in the
    // environment exist for as long as the child can use them, and are removed on return.
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QV_PROGRAM), arguments);
    CheckRun run;
    if (!process.waitForStarted(10000)) return run;
    process.waitForFinished(120000);
    // A crash leaves the exit code at -1, so it cannot pass for an ordinary result.
    if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

void writeText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

#include "engine/image.h"
#include "files/xisf_writer.h"

#include <cmath>

void writeStarField(const QString& path, int width, int height, bool colour) {
    qve::Image sky(width, height, colour ? 3 : 1, colour ? 1 : 0);
    struct Spot {
        double x, y, amplitude, sigma;
    };
    std::vector<Spot> spots;
    // Fixed formulas make the same sky each time. The remainder keeps centres at least 10 pixels
    // from the borders, amplitudes run from 0.2 to 0.9 and sigmas from 0.8 to 2.0. For k = 6 they
    // are 0.9 and 1.6.
    for (int k = 0; k < 60; ++k)
        spots.push_back({std::fmod(k * 137.5 + 11, width - 20) + 10, std::fmod(k * 91.3 + 7, height - 20) + 10,
                         0.2 + 0.7 * double(k % 7) / 6.0, 0.8 + 0.4 * double(k % 4)});
    for (int c = 0; c < sky.channels; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double v = 0.08 + 0.05 * std::exp(-((x - width / 2.0) * (x - width / 2.0) +
                                                    (y - height / 2.0) * (y - height / 2.0)) /
                                                   (0.1 * width * width));
                for (const Spot& s : spots)
                    v += s.amplitude * (1.0 - 0.1 * c) *
                         std::exp(-((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y)) / (2 * s.sigma * s.sigma));
                sky.plane(c)[std::size_t(y) * std::size_t(width) + std::size_t(x)] = float(std::min(1.0, v));
            }
    std::vector<uint8_t> bytes;
    writeXisf(sky, bytes);
    writeText(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

bool isWriteFailure(const QString& err, const QString& path) {
    return err.startsWith("could not write " + path + ": ") && err.count('\n') == 1 && err.endsWith('\n');
}
