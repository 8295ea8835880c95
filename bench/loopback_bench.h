// What the download benchmarks share: the growth of this process's resident
// high-water mark over a run (Linux /proc), pseudo-random filler bytes
// (xorshift64, so every run writes the same files), and Python's http.server
// serving a folder on 127.0.0.1 at a port it picks itself.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <cstring>
#include <fstream>
#include <string>

namespace loopbackbench {

inline qint64 statusKiB(const char* field)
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

// Fills the whole 8-byte words of block, carrying the generator state in x.
inline void fillPseudoRandom(QByteArray& block, quint64& x)
{
    for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
    }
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
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    int port = 0;

private:
    QProcess process;
};

}  // namespace loopbackbench
