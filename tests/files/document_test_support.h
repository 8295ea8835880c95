// Helpers of the document-file tests: scratch folders, whole-file reads,
// outside programs (ffmpeg, exiftool, openssl) and a child process whose
// writes fail past a small file-size limit.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace doctest {

// Points the settings, data and documents folders of this process at a
// scratch folder and names the application as the program does. Call it
// before the first QSettings or QStandardPaths use (a namespace-scope
// initialiser of the test file does).
inline bool useScratchFolders()
{
    static QTemporaryDir home;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, (home.path() + "/" + var).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication::setOrganizationName("Vostrel Labs");
    QCoreApplication::setApplicationName("Quarvel Studio");
    return home.isValid();
}

// A scratch folder inside the build folder (the tests' working folder),
// removed when the test ends.
inline QString buildScratch()
{
    return QDir::currentPath() + QStringLiteral("/scratch-XXXXXX");
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The names in a folder, sorted: shows leftover temporaries.
inline QStringList folderNames(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

struct ProgramResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline bool haveProgram(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

inline ProgramResult runProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ProgramResult r;
    if (!p.waitForStarted(10000)) return r;
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Runs body in a forked child whose files cannot grow past limitBytes
// (SIGXFSZ ignored, so the write fails with EFBIG instead of killing it).
// Returns the child's exit code, or -1 when it died.
inline int runWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{limitBytes, limitBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tiny H.264 test video made by ffmpeg; extra arguments go before the
// output name (for instance "-movflags", "+faststart").
inline bool makeTestVideo(const QString& path, const QStringList& extra = {}, int width = 16, int height = 16,
                          bool withAudio = false)
{
    QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                        QStringLiteral("testsrc=size=%1x%2:rate=5:duration=0.6").arg(width).arg(height)};
    if (withAudio) args << "-f" << "lavfi" << "-i" << "sine=frequency=440:duration=0.6" << "-map" << "1:a" << "-map" << "0:v" << "-c:a" << "aac";
    args << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << extra << path;
    return runProgram("ffmpeg", args).exitCode == 0 && QFile::exists(path);
}

// What ffmpeg says while decoding every stream: empty for a sound file.
inline QByteArray decodeErrors(const QString& path)
{
    const ProgramResult r = runProgram("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
    return r.exitCode == 0 ? r.err : r.err + "exit code " + QByteArray::number(r.exitCode);
}

// One MD5 per decoded frame of every stream (timestamps stripped).
inline QByteArray frameHashes(const QString& path)
{
    const ProgramResult r = runProgram("ffmpeg", {"-v", "error", "-i", path, "-f", "framemd5", "-"});
    QByteArray hashes;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.startsWith('#') && !line.isEmpty()) hashes += line.split(',').last().trimmed() + '\n';
    return hashes;
}

} // namespace doctest
