// What the updater tests share: a temporary installation folder holding a
// copy of QuarvelUpdater (it installs only into its own folder) and a few
// files, a staging folder with staged files, the signed manifest copy and
// the plan, a key pair made for the test that the key setting trusts, the
// program run on it, and a byte-for-byte picture of a folder tree.
#pragma once

#include "tests/online/online_test_support.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace updatertest {

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Regular files only: a FIFO a test put in place is never waited on.
inline QByteArray readFile(const QString& path)
{
    if (!QFileInfo(path).isFile()) return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry below root: files by content, links by target, folders as
// "<dir>", with the permission bits of files.
inline QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(root).relativeFilePath(path);
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        if (info.isSymLink()) out.insert(rel, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir()) out.insert(rel, "<dir>");
        else out.insert(rel, QByteArray::number(st.st_mode & 0777, 8) + " " + readFile(path));
    }
    return out;
}

inline QString describe(const QMap<QString, QByteArray>& a)
{
    QString s;
    for (auto it = a.begin(); it != a.end(); ++it) s += it.key() + " = " + QString::fromUtf8(it.value().left(40)) + "\n";
    return s;
}

// The end record a plan needs: the count of records and the digest of
// every byte before it.
inline QByteArray sealPlan(const QByteArray& body)
{
    int records = 0;
    for (const QByteArray& line : body.split('\n')) {
        QByteArray bare = line;
        bare.replace('\r', "");
        if (!bare.isEmpty()) ++records;
    }
    return body + "end\t" + QByteArray::number(records) + "\t" + onlinetest::sha256Hex(body).toLatin1() + "\n";
}

// Puts a FIFO in place of whatever is at path.
inline void makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

struct BoundedRun {
    bool hung = false;  // killed at the limit: it waited on something
    int code = -1;      // -1 when it did not end normally
    QByteArray err;     // standard error
};

// Runs a program that must end by itself: one still running after limitMs
// is killed and reported as hung, so a wait on a FIFO fails the test
// instead of stopping it. setup runs in the child before the program.
inline BoundedRun runBounded(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                             const std::function<void()>& setup = {}, int limitMs = 30000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (setup) p.setChildProcessModifier(setup);
    p.start(program, arguments);
    BoundedRun r;
    if (!p.waitForFinished(limitMs)) {
        r.hung = true;
        p.kill();
        p.waitForFinished();
    }
    r.err = p.readAllStandardError();
    r.code = !r.hung && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

struct ManifestFile {
    QString path;
    QString action;  // "replace" or "delete"
    QByteArray content;
};

// One file's line of a manifest; a replace names its digest, size and url.
inline QJsonObject manifestEntry(const ManifestFile& f, const QString& url)
{
    QJsonObject o;
    o.insert("path", f.path);
    o.insert("action", f.action);
    if (f.action == "replace") {
        o.insert("sha256", onlinetest::sha256Hex(f.content));
        o.insert("size", f.content.size());
        o.insert("url", url);
    }
    return o;
}

class UpdateFixture {
public:
    UpdateFixture() : key(onlinetest::makeKeyPair()), trusted(std::make_unique<onlinetest::TrustedKey>(key))
    {
        EXPECT_TRUE(root.isValid());
        install = root.filePath("install");
        staging = root.filePath("staging/1.3.0");
        QDir().mkpath(install);
        QDir().mkpath(staging);
        applier = install + "/QuarvelUpdater";
        EXPECT_TRUE(QFile::copy(QStringLiteral(QV_UPDATER_PROGRAM), applier));
    }

    void installFile(const QString& rel, const QByteArray& bytes) { writeFile(install + "/" + rel, bytes); }
    void stageFile(const QString& rel, const QByteArray& bytes) { writeFile(staging + "/" + rel, bytes); }

    // The signed manifest copy, as the staging keeps it.
    void signManifest(const QString& version, const QList<ManifestFile>& files)
    {
        QJsonArray array;
        for (const ManifestFile& f : files) {
            array.append(manifestEntry(f, "files/" + f.path));
        }
        QJsonObject rootObject;
        rootObject.insert("version", version);
        rootObject.insert("files", array);
        const QByteArray manifest = QJsonDocument(rootObject).toJson();
        writeFile(staging + "/manifest.json", manifest);
        writeFile(staging + "/manifest.json.sig", onlinetest::signDetached(manifest, key).toBase64() + "\n");
    }

    // Stages every replace, signs the manifest and writes the plan of these
    // actions in this order.
    QString prepare(const QList<ManifestFile>& files, const QString& version = "1.3.0")
    {
        QByteArray body = "version\t" + version.toUtf8() + "\ninstall\t" + install.toUtf8() + "\nstaging\t" +
                          staging.toUtf8() + "\n";
        for (const ManifestFile& f : files) {
            if (f.action == "replace") {
                stageFile(f.path, f.content);
                body += "replace\t" + f.path.toUtf8() + "\t" + f.path.toUtf8() + "\t" +
                        onlinetest::sha256Hex(f.content).toLatin1() + "\n";
            } else {
                body += "delete\t" + f.path.toUtf8() + "\n";
            }
        }
        signManifest(version, files);
        return writePlan(sealPlan(body));
    }

    QString writePlan(const QByteArray& text)
    {
        const QString plan = staging + "/apply-plan.txt";
        writeFile(plan, text);
        return plan;
    }

    int run(const QStringList& arguments, const QString& program = QString())
    {
        QProcess p;
        p.start(program.isEmpty() ? applier : program, arguments);
        EXPECT_TRUE(p.waitForFinished(120000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QByteArray log() const { return readFile(staging + "/apply-log.txt"); }
    bool hasLog() const { return QFileInfo::exists(staging + "/apply-log.txt"); }

    QTemporaryDir root;
    onlinetest::KeyPair key;
    std::unique_ptr<onlinetest::TrustedKey> trusted;
    QString install;
    QString staging;
    QString applier;
};

}  // namespace updatertest
