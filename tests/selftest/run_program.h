// Runs QuarvelStudio as a user runs a check: a process of its own, offscreen,
// with a private home, settings, data and runtime folder, started in a
// private working folder. Header-only helper of the program tests.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>

struct ProgramResult {
    int exitCode = -1;
    bool crashed = false;
    QString out, err;
};

class CheckProgram {
public:
    CheckProgram() {
        for (const char* sub : {"config", "data", "cache", "runtime", "work"}) QDir().mkpath(home_.filePath(sub));
        QFile::setPermissions(home_.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path(const QString& name) const { return home_.filePath("work/" + name); }
    QString configDir() const { return home_.filePath("config"); }
    QString homeDir() const { return home_.path(); }

    ProgramResult run(const QStringList& arguments, const QString& program = QStringLiteral(QV_PROGRAM),
                      int timeoutMs = 120000) const {
        return runOn(QStringLiteral("offscreen"), arguments, program, timeoutMs);
    }

    // The same on another Qt platform (xcb for the checks that need the
    // test's display). Qt's offscreen platform finds OpenGL through an X
    // display when it has one, so offscreen here also means without one.
    ProgramResult runOn(const QString& platform, const QStringList& arguments,
                        const QString& program = QStringLiteral(QV_PROGRAM), int timeoutMs = 120000) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        if (platform == QLatin1String("offscreen")) env.remove("DISPLAY");
        env.insert("HOME", home_.path());
        env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        env.insert("XDG_DATA_HOME", home_.filePath("data"));
        env.insert("XDG_CACHE_HOME", home_.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home_.filePath("runtime"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home_.filePath("work"));
        process.start(program, arguments);
        ProgramResult result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            result.crashed = true;
            return result;
        }
        result.crashed = process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        // Qt's own start-up notes are not the check's output.
        for (const QString& line : QString::fromLocal8Bit(process.readAllStandardError()).split('\n')) {
            if (line.startsWith("QStandardPaths:") || line.isEmpty()) continue;
            result.err += line + '\n';
        }
        return result;
    }

private:
    QTemporaryDir home_;
};

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every entry under the folder with its bytes (links as their targets,
// folders as "<folder>"): what a test compares to say nothing changed.
inline std::map<QString, QByteArray> folderContents(const QString& folder) {
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        out[QDir(folder).relativeFilePath(path)] =
            info.isSymLink() ? ("-> " + info.symLinkTarget()).toUtf8() : info.isDir() ? "<folder>" : fileBytes(path);
    }
    return out;
}
