// Staging of a verified update from servers started here on 127.0.0.1 and
// from a local repository folder: what is downloaded and what is skipped,
// the progress, every failure text, and the refusals that keep a hostile
// update from touching anything outside its own staging folder.
#include "online/update_downloader.h"

#include "online/apply_plan.h"
#include "online_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace qvupd;
using onlinetest::ScriptedServer;
using onlinetest::sha256Hex;

namespace {

// Everything one staging reports. On success text holds the path of the JSON plan, on failure the
// message for the user; progress keeps the pairs of received and total bytes in the order they
// came.
struct Result {
    bool ok = false;
    QString text;
    int count = 0;  // finished signals
    QList<std::pair<qint64, qint64>> progress;
    QStringList status;
};

// ASSERT leaves only the function it stands in, and needs that function to return void: after a
// failed write the calling test is marked as failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A missing file and an empty one look the same here, so tests that care about existence ask
// QFileInfo.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Digest and size are taken from content, while url says what is really fetched, so a test makes a
// mismatch by giving one content here and serving another. The default of -1 means the true size;
// 0 is passed on as 0, the mark of an unknown size.
UpdateFile replaceEntry(const QString& path, const QByteArray& content, const QString& url, qint64 size = -1)
{
    UpdateFile f;
    f.path = path;
    f.sha256 = sha256Hex(content);
    f.size = size >= 0 ? size : content.size();
    f.url = url;
    return f;
}

UpdateFile deleteEntry(const QString& path)
{
    UpdateFile f;
    f.path = path;
    f.action = "delete";
    return f;
}

// Starts the staging and only then a loop that ends with finished (a safety
// limit ends it otherwise); onStarted runs between the two.
Result runStaging(UpdateDownloader& downloader, const UpdateInfo& info, const QString& base, const QString& install,
                  const QString& stagingRoot, const std::function<void()>& onStarted = {})
{
    Result result;
    // The handlers end with this loop, so one downloader can be run twice, as
    // StartingAgainClearsTheFolderWithoutFollowingLinks does.
    QEventLoop loop;
    QObject::connect(&downloader, &UpdateDownloader::progress, &loop,
                     [&](qint64 received, qint64 total) { result.progress.append({received, total}); });
    QObject::connect(&downloader, &UpdateDownloader::statusText, &loop, [&](const QString& t) { result.status << t; });
    QObject::connect(&downloader, &UpdateDownloader::finished, &loop, [&](bool ok, const QString& text) {
        result.ok = ok;
        result.text = text;
        ++result.count;
        loop.quit();
    });
    downloader.start(info, base, install, stagingRoot);
    EXPECT_EQ(result.count, 0) << "finished comes through the event loop, never from inside start";
    if (onStarted) onStarted();
    // Holds after cancel() as well: onStarted may cancel, and finished must still wait for the
    // loop, because a quit() before exec() would be lost.
    EXPECT_EQ(result.count, 0);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return result;
}

// Sets an installation, a repository and a staging root side by side in one temporary folder. The
// staging root is named but not created, so a successful staging also shows that the downloader
// makes the missing folders.
class Staging : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        install = temp.path() + "/install";
        repo = temp.path() + "/repo";
        stagingRoot = temp.path() + "/data/update-staging";
        QDir().mkpath(install);
        QDir().mkpath(repo);
    }

    // Version 2.0.0 with bin/prog gives data/update-staging/2.0.0/bin/prog under the temporary
    // folder; without a path the result is the version's folder itself.
    QString staged(const QString& version, const QString& path = {}) const
    {
        return stagingRoot + "/" + version + (path.isEmpty() ? QString() : "/" + path);
    }

    QTemporaryDir temp;
    QString install, repo, stagingRoot;
};

}  // namespace

TEST_F(Staging, OnlyChangedFilesAreFetchedAndPlanned)
{
    const QByteArray same = "unchanged library\n";
    const QByteArray newer = QByteArray(5000, 'n') + "new program";
    const QByteArray added = "added file";
    // Matches the digest of its entry, so it needs no download. It is absent from the repository,
    // and a needless request for it would fail the staging.
    writeFile(install + "/lib/same.so", same);
    writeFile(install + "/bin/prog", "old program");
    writeFile(repo + "/files/2.0.0/prog", newer);
    writeFile(repo + "/files/2.0.0/sub/newfile.bin", added);
    onlinetest::PythonServer python(repo);

    UpdateInfo info;
    info.version = "2.0.0";
    info.files = {replaceEntry("lib/same.so", same, "files/2.0.0/same.so"),
                  replaceEntry("bin/prog", newer, "files/2.0.0/prog"),
                  replaceEntry("sub/newfile.bin", added, "files/2.0.0/sub/newfile.bin"), deleteEntry("old.bin")};
    info.files[1].sha256 = info.files[1].sha256.toUpper();  // compared without regard to case
    // Arbitrary bytes will do: staging copies both into the version folder unchanged, and they are
    // compared byte for byte below.
    info.manifestBytes = "{\"signed\":\"manifest\"}";
    info.signatureBytes = "c2lnbmF0dXJl\n";

    UpdateDownloader downloader;
    const Result r = runStaging(downloader, info, python.base(), install, stagingRoot);
    ASSERT_TRUE(r.ok) << r.text.toStdString();
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.text, staged("2.0.0", "apply-plan.json"));
    // The count covers the files to fetch, 2 of the 4 entries, and the text shows the bare file
    // name without its folder.
    EXPECT_EQ(r.status, QStringList({"Downloading prog (1 of 2)...", "Downloading newfile.bin (2 of 2)..."}));
    // 5011 and 10 bytes, together 5021. The unchanged library and the deletion add nothing, and
    // the total is the same in each signal.
    const qint64 total = newer.size() + added.size();
    ASSERT_FALSE(r.progress.isEmpty());
    EXPECT_EQ(r.progress.last(), std::make_pair(total, total));
    for (const auto& [received, announced] : r.progress) {
        EXPECT_EQ(announced, total);
        EXPECT_LE(received, total);
    }

    EXPECT_EQ(readFile(staged("2.0.0", "bin/prog")), newer);
    EXPECT_EQ(readFile(staged("2.0.0", "sub/newfile.bin")), added);
    EXPECT_FALSE(QFileInfo::exists(staged("2.0.0", "lib/same.so")));
    EXPECT_EQ(readFile(staged("2.0.0", "manifest.json")), info.manifestBytes);
    EXPECT_EQ(readFile(staged("2.0.0", "manifest.json.sig")), info.signatureBytes);
    EXPECT_EQ(readFile(install + "/bin/prog"), "old program") << "the installation is never touched";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(staged("2.0.0")).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0700 gives access to the owner
    // alone, so other ordinary accounts cannot exchange staged files.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The text plan has one record per line, its fields separated by tabs. A replace record names
    // the target, the staged file and the digest, here in lower case although the entry had it in
    // capitals.
    const QByteArray body = "version\t2.0.0\n"
                            "install\t" + install.toUtf8() + "\n"
                            "staging\t" + staged("2.0.0").toUtf8() + "\n"
                            "replace\tbin/prog\tbin/prog\t" + sha256Hex(newer).toLatin1() + "\n"
                            "replace\tsub/newfile.bin\tsub/newfile.bin\t" + sha256Hex(added).toLatin1() + "\n"
                            "delete\told.bin\n";
    // The closing record counts the six lines before it and carries the digest of their bytes, so
    // a plan that was cut short or changed can be recognised.
    EXPECT_EQ(readFile(staged("2.0.0", "apply-plan.txt")),
              body + "end\t6\t" + sha256Hex(body).toLatin1() + "\n");
    const QByteArray json = readFile(staged("2.0.0", "apply-plan.json"));
    EXPECT_TRUE(json.contains("\"replace\"") && json.contains("\"delete\"") && json.contains("\"sub/newfile.bin\"") &&
                json.contains("\"old.bin\""));
}

TEST_F(Staging, NothingToFetchStillWritesThePlan)
{
    const QByteArray same = "same";
    writeFile(install + "/a", same);
    UpdateInfo info;
    info.version = "1.5";
    info.files = {replaceEntry("a", same, "files/a"), deleteEntry("gone.dll")};
    UpdateDownloader downloader;
    // No server: nothing may be asked of one.
    const Result r = runStaging(downloader, info, "http://127.0.0.1:1", install, stagingRoot);
    ASSERT_TRUE(r.ok) << r.text.toStdString();
    // One pair of zeros is still sent, so a listener gets a progress signal even when no byte is
    // transferred.
    EXPECT_EQ(r.progress, (QList<std::pair<qint64, qint64>>{{0, 0}}));
    EXPECT_TRUE(r.status.isEmpty());
    const QByteArray body = "version\t1.5\ninstall\t" + install.toUtf8() + "\nstaging\t" + staged("1.5").toUtf8() +
                            "\ndelete\tgone.dll\n";
    // Four records: version, install, staging and delete. The unchanged file leaves no record in
    // the plan.
    EXPECT_EQ(readFile(staged("1.5", "apply-plan.txt")), body + "end\t4\t" + sha256Hex(body).toLatin1() + "\n");
    EXPECT_FALSE(QFileInfo::exists(staged("1.5", "manifest.json"))) << "no manifest bytes came with this update";
}

TEST_F(Staging, SizeZeroCountsWithItsRealSize)
{
    const QByteArray content(3000, 'z');
    writeFile(repo + "/z.bin", content);
    const QUrl base = QUrl::fromLocalFile(repo);
    UpdateInfo info;
    info.version = "3.0";
    info.files = {replaceEntry("z.bin", content, "z.bin", 0)};
    UpdateDownloader downloader;
    const Result r = runStaging(downloader, info, base.toString(), install, stagingRoot);
    ASSERT_TRUE(r.ok) << r.text.toStdString();
    ASSERT_GE(r.progress.size(), 2);
    // During the transfer the real 3000 bytes are reported against a total of 0; the last signal
    // goes back to the stated sizes and reads 0 of 0. Whoever shows progress must expect received
    // to exceed total and must not divide by a total of 0.
    EXPECT_EQ(r.progress[r.progress.size() - 2], std::make_pair(qint64(3000), qint64(0)));
    EXPECT_EQ(r.progress.last(), std::make_pair(qint64(0), qint64(0)));
}

// Relative addresses under a local repository folder, and upper-case schemes
// used unchanged.
TEST_F(Staging, AddressesOfFiles)
{
    const QByteArray a = "from the local folder";
    const QByteArray b = "from the server";
    writeFile(repo + "/files/1.0.0/linux-x64/newfile.bin", a);
    writeFile(repo + "/b.bin", b);
    onlinetest::PythonServer python(repo);
    UpdateInfo info;
    info.version = "1.0.0";
    // Three forms: a path resolved against the base, a full network address, and a full file
    // address. The last is accepted because the base is itself a local folder; Failures expects it
    // to be refused under a network base.
    info.files = {replaceEntry("newfile.bin", a, "files/1.0.0/linux-x64/newfile.bin"),
                  replaceEntry("b.bin", b, python.base().replace("http://", "HTTP://") + "/b.bin"),
                  replaceEntry("c.bin", a, QUrl::fromLocalFile(repo + "/files/1.0.0/linux-x64/newfile.bin").toString())};
    UpdateDownloader downloader;
    const Result r = runStaging(downloader, info, QUrl::fromLocalFile(repo).toString(), install, stagingRoot);
    ASSERT_TRUE(r.ok) << r.text.toStdString();
    EXPECT_EQ(readFile(staged("1.0.0", "newfile.bin")), a);
    EXPECT_EQ(readFile(staged("1.0.0", "b.bin")), b);
    EXPECT_EQ(readFile(staged("1.0.0", "c.bin")), a);
}

TEST_F(Staging, Failures)
{
    const QByteArray content = "payload bytes";
    writeFile(repo + "/good.bin", content);
    writeFile(repo + "/long.bin", content + "and more");
    onlinetest::PythonServer python(repo);
    struct Case {
        const char* name;
        UpdateFile entry;
        QString base;
        QString message;  // whole text, or its start when prefix is set
        bool prefix = false;
    };
    UpdateFile wrong = replaceEntry("sub/good.bin", "other bytes", "good.bin");
    // The size is set to the 13 bytes that the server really sends, so the digest alone is wrong
    // and the length cannot be what stops the file.
    wrong.size = content.size();
    // The body of long.bin has 21 bytes against a stated 13 and is reported like a wrong digest.
    // The file addresses lead to a file that exists and would match, so the refusal rests on the
    // address alone: an update from a network base may not read local files, however the scheme is
    // written.
    const Case cases[] = {
        {"digest differs", wrong, python.base(),
         "Verification failed for sub/good.bin (the file did not match its checksum)."},
        {"longer than its signed size", replaceEntry("long.bin", content, "long.bin"), python.base(),
         "Verification failed for long.bin (the file did not match its checksum)."},
        {"not on the server", replaceEntry("x.bin", content, "missing.bin"), python.base(), "Download failed: ", true},
        {"local file under a network base",
         replaceEntry("good.bin", content, QUrl::fromLocalFile(repo + "/good.bin").toString()), python.base(),
         "Download failed: ", true},
        {"local file in capitals under a network base",
         replaceEntry("good.bin", content, "FILE://" + repo + "/good.bin"), python.base(), "Download failed: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInfo info;
        info.version = "4.0";
        info.files = {c.entry};
        UpdateDownloader downloader;
        const Result r = runStaging(downloader, info, c.base, install, stagingRoot);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.count, 1);
        if (c.prefix) EXPECT_TRUE(r.text.startsWith(c.message)) << r.text.toStdString();
        else EXPECT_EQ(r.text, c.message);
        // The plan marks a staging as complete, so a failed one must not leave it behind.
        EXPECT_FALSE(QFileInfo::exists(staged("4.0", "apply-plan.txt")));
    }
}

TEST_F(Staging, CancelFromTheStatusLine)
{
    UpdateInfo info;
    info.version = "5.1";
    info.files = {replaceEntry("never.bin", "x", "never.bin")};
    UpdateDownloader downloader;
    // Calls back into the downloader from within its own signal. The base address has no server,
    // so a cancel without effect would show up as a download failure instead.
    QObject::connect(&downloader, &UpdateDownloader::statusText, &downloader, [&] { downloader.cancel(); });
    const Result r = runStaging(downloader, info, "http://127.0.0.1:1", install, stagingRoot);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Canceled.");
    EXPECT_EQ(r.count, 1);
}

TEST_F(Staging, CancelDuringATransfer)
{
    onlinetest::ScriptedServer server;
    // The server sends 1000 bytes and stalls while the entry expects 100000, so the transfer
    // cannot complete before the cancel.
    server.answer("/big.bin", {200, QByteArray(1000, 'x'), true, 100000});
    UpdateInfo info;
    info.version = "5.0";
    info.files = {replaceEntry("big.bin", QByteArray(100000, 'x'), "big.bin")};
    UpdateDownloader downloader;
    const Result r = runStaging(downloader, info, server.base(), install, stagingRoot, [&] {
        // The transfer is running and stalls after its first bytes.
        ASSERT_TRUE(onlinetest::spinUntil([&] { return server.requests.size() == 1; }));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        downloader.cancel();
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Canceled.");
    // Breaking off the transfer must not add a network failure to the cancellation.
    EXPECT_EQ(r.count, 1);
}

// Bounded in bytes and seconds: a file without a stated size stops at the
// ceiling of its setting and leaves no partial file; a stated size is its
// own ceiling; a transfer that stalls ends at the transfer timeout, and one
// that drips a byte before each timeout at its total deadline (here 500 ms
// and 200 bytes at 1000 bytes/s).
TEST_F(Staging, EndlessAndStalledServersAreBoundedInBytesAndSeconds)
{
    QSettings().setValue("update/maxFileBytes", 256 * 1024);
    QSettings().setValue("network/transferTimeoutMs", 300);
    // The deadline grows with the stated size: 500 ms, plus 200 ms for 200 bytes at 1000 bytes per
    // second, make the 0.7 s in the message of the dripping row.
    QSettings().setValue("network/requestDeadlineMs", 500);
    QSettings().setValue("network/floorBytesPerSecond", 1000);
    constexpr qint64 kServerBound = 16 * 1024 * 1024;
    ScriptedServer::Answer endless;
    endless.endlessUpTo = kServerBound;
    // At 100 ms a byte the whole body would take 20 s. No pause reaches the timeout of 300 ms, so
    // the deadline has to end it, after about 7 bytes.
    ScriptedServer::Answer dripping{200, QByteArray(200, 'd')};
    dripping.dripEveryMs = 100;
    struct Case {
        const char* name;
        ScriptedServer::Answer answer;
        qint64 size;  // in the manifest; 0 = unknown
        QString message;
        bool endlessServer;
    };
    // The ceiling from the setting applies where no size is stated, and its message names the
    // setting. With 1000 bytes stated, the surplus counts as a failed checksum, since a longer
    // file cannot be the one the manifest describes.
    const QList<Case> cases{
        {"no stated size, endless body", endless, 0,
         "Download failed: e.bin passed the limit of 262144 bytes set for it (setting update/maxFileBytes).", true},
        {"stated size, endless body", endless, 1000,
         "Verification failed for e.bin (the file did not match its checksum).", true},
        {"stalls after its first bytes", {200, QByteArray(1000, 'x'), true, 100000}, 0,
         "Download failed: the server did not answer for 0.3 s", false},
        {"drips a byte every 100 ms", dripping, 200, "Download failed: the transfer did not end within 0.7 s", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.answer("/e.bin", c.answer);
        UpdateInfo info;
        info.version = "7.0";
        // The digest fits none of the served bodies, so no row could end in success even if its
        // bound were missing.
        info.files = {replaceEntry("e.bin", "the real file", "e.bin", c.size)};
        UpdateDownloader downloader;
        const Result r = runStaging(downloader, info, server.base(), install, stagingRoot);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.message);
        EXPECT_EQ(r.count, 1);
        if (c.endlessServer) {
            // The client went away long before the server's own bound.
            ASSERT_TRUE(onlinetest::spinUntil([&] { return server.endlessCutOff; }, 10000));
            EXPECT_LT(server.endlessSent, kServerBound);
        }
        if (c.size == 0 && c.endlessServer) {
            EXPECT_FALSE(QFileInfo::exists(staged("7.0", "e.bin")));
        }
        if (c.answer.dripEveryMs > 0) {
            EXPECT_LT(server.dripSent, 20) << "ended long before the whole file";
        }
        EXPECT_FALSE(QFileInfo::exists(staged("7.0", "apply-plan.txt")));
    }
    // Stored settings outlast the test; left in place, these bounds would cut off later downloads.
    for (const char* key : {"update/maxFileBytes", "network/transferTimeoutMs", "network/requestDeadlineMs",
                            "network/floorBytesPerSecond"})
        QSettings().remove(key);
}

TEST_F(Staging, StartingAgainClearsTheFolderWithoutFollowingLinks)
{
    // Things an earlier staging may have left, and what they point at.
    const QString outside = temp.path() + "/outside";
    writeFile(outside + "/keep.txt", "keep");
    writeFile(staged("6.0", "leftover.bin"), "old");
    // The link's target comes first in this call. A removal that descended through the link would
    // delete keep.txt, which is why the cleaning has to remove the link itself.
    ASSERT_TRUE(QFile::link(outside, staged("6.0", "linked-folder")));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", staged("6.0", "linked-file")));
    UpdateInfo info;
    info.version = "6.0";
    UpdateDownloader downloader;
    Result r = runStaging(downloader, info, "http://127.0.0.1:1", install, stagingRoot);
    ASSERT_TRUE(r.ok) << r.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(staged("6.0", "leftover.bin")));
    EXPECT_FALSE(QFileInfo(staged("6.0", "linked-folder")).isSymLink());
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");

    // The version folder itself a link to another folder: the link goes,
    // the folder stays whole.
    ASSERT_TRUE(removeTreeNoFollow(staged("6.0")));
    ASSERT_TRUE(QFile::link(outside, staged("6.0")));
    r = runStaging(downloader, info, "http://127.0.0.1:1", install, stagingRoot);
    ASSERT_TRUE(r.ok) << r.text.toStdString();
    // A real folder has taken the link's place. Had the downloader kept the link, the plan would
    // have been written into the outside folder.
    EXPECT_FALSE(QFileInfo(staged("6.0")).isSymLink());
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
    EXPECT_FALSE(QFileInfo::exists(outside + "/apply-plan.txt"));
}

// An update that would reach outside its folders is refused before the
// staging root is even created, and a folder that ".." names survives.
TEST_F(Staging, HostileUpdatesTouchNothing)
{
    // The depth is chosen for the version rows: joined to the root, .. leads to b and ../.. leads
    // to a, where precious.txt lies. A start that cleared the version folder before checking its
    // name would delete one of them.
    const QString deep = temp.path() + "/a/b";
    const QString root = deep + "/update-staging";
    writeFile(temp.path() + "/a/precious.txt", "precious");
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString digest = QString(64, QLatin1Char('c'));
    // Well formed in all but the path: the digest has 64 hex digits and an address is given, so a
    // refusal must concern the path.
    const auto entry = [&](const QString& path) {
        UpdateFile f;
        f.path = path;
        f.sha256 = digest;
        f.url = "x";
        return f;
    };
    // A tab or line feed would split a record of the text plan, and a file called apply-plan.txt
    // would collide with the plan itself. In the last row the first entry is acceptable, yet the
    // second one, which lacks its digest, refuses the whole update.
    const struct {
        const char* name;
        QString version;
        QList<UpdateFile> files;
        QString message;
    } cases[] = {
        {"version ../..", "../..", {}, "The update information could not be read."},
        {"version ..", "..", {}, "The update information could not be read."},
        {"version absolute", "/tmp", {}, "The update information could not be read."},
        {"empty version", "", {}, "The update information was incomplete."},
        {"parent path", "7.0", {entry("../x")}, "The update information could not be read."},
        {"absolute path", "7.0", {entry("/abs")}, "The update information could not be read."},
        {"empty segment", "7.0", {entry("a//b")}, "The update information could not be read."},
        {"drive letter", "7.0", {entry("C:x")}, "The update information could not be read."},
        {"TAB in a path", "7.0", {entry("a\tb")}, "The update information could not be read."},
        {"LF in a path", "7.0", {entry("a\nb")}, "The update information could not be read."},
        {"duplicate", "7.0", {entry("a"), entry("a")}, "The update information could not be read."},
        {"the plan's own name", "7.0", {entry("apply-plan.txt")}, "The update information could not be read."},
        {"no digest", "7.0", {deleteEntry("gone"), UpdateFile{"a", "replace", "", 0, "x"}},
         "The update information was incomplete."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInfo info;
        info.version = c.version;
        info.files = c.files;
        UpdateDownloader downloader;
        const Result r = runStaging(downloader, info, "http://127.0.0.1:1", install, root);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.message);
        EXPECT_FALSE(QFileInfo::exists(root)) << "nothing was created";
        EXPECT_EQ(readFile(temp.path() + "/a/precious.txt"), "precious");
        EXPECT_TRUE(QFileInfo::exists(deep));
    }
}

// A staged file that cannot be written in full is reported at once.
TEST_F(Staging, ShortWriteIsReported)
{
    const QByteArray content(256 * 1024, 'w');
    writeFile(repo + "/w.bin", content);
    // Started before the limit is set, because a child process inherits the limits of its parent.
    onlinetest::PythonServer python(repo);
    UpdateInfo info;
    info.version = "8.0";
    info.files = {replaceEntry("w.bin", content, "w.bin")};

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the file size limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error instead, and that error is what the downloader
    // has to report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // 64 KiB, a quarter of the file. Only the soft limit is lowered, so it can be raised again
    // afterwards without privileges.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    UpdateDownloader downloader;
    const Result r = runStaging(downloader, info, python.base(), install, stagingRoot);
    // Restored before the expectations, so that neither the output of a failure nor a later test
    // is subject to the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Could not write to the staging folder.");
    EXPECT_FALSE(QFileInfo::exists(staged("8.0", "apply-plan.txt")));
}

// What the updater would refuse is refused by the staging, before anything
// is downloaded or the user is told the update is ready: the rule of
// updater/plan_reader.h on each entry.
TEST_F(Staging, WhatTheUpdaterWouldRefuseIsRefusedBeforeAnyDownload)
{
    const QByteArray content = "kept";
    writeFile(repo + "/k.bin", content);
    QDir().mkpath(install + "/folder.bin");
    writeFile(temp.filePath("elsewhere.bin"), "outside");
    // An installed name that is itself a link; following it would lead out of the installation.
    QFile::link(temp.filePath("elsewhere.bin"), install + "/link.bin");
    struct Case {
        const char* name;
        QString path;
        QString action;
        const char* why;
    };
    // Half of a surrogate pair, which has no valid UTF-8 form, so the path could not be written to
    // the plan faithfully.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b.txt");
    // Actions are compared with regard to case, so Delete is not delete. Reserved names are
    // refused for a file as well as for a folder on the way to it, and for a deletion as well as
    // for a replacement.
    const Case cases[] = {
        {"action written with a capital", "k.bin", "Delete", "neither \"replace\" nor \"delete\""},
        {"action of another word", "k.bin", "patch", "neither \"replace\" nor \"delete\""},
        {"backup name", "k.bin.qvold", "replace", "not one the updater may write"},
        {"temporary name in a folder", "sub/x.qvtmp-2/k.bin", "replace", "not one the updater may write"},
        {"the updater's own file", ".qvupd-journal", "delete", "not one the updater may write"},
        {"installed target is a folder", "folder.bin", "replace", "a link or a folder"},
        {"installed target is a link", "link.bin", "delete", "a link or a folder"},
        {"lone surrogate", lone, "replace", "not valid text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInfo info;
        info.version = "9.0";
        // Digest, size and address are right and k.bin exists in the repository, so the download
        // itself would succeed if the rule under test did not stop the entry.
        UpdateFile entry = replaceEntry(c.path, content, "k.bin");
        entry.action = c.action;
        info.files = {entry};
        UpdateDownloader downloader;
        const Result r = runStaging(downloader, info, QUrl::fromLocalFile(repo).toString(), install, stagingRoot);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.text.startsWith("This update cannot be installed: " + c.path)) << r.text.toStdString();
        EXPECT_TRUE(r.text.contains(c.why)) << r.text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(staged("9.0", "apply-plan.txt")));
        EXPECT_FALSE(QFileInfo::exists(staged("9.0", "k.bin")));
    }
    // A delete entry named the link in the installation; the file it points at must keep its
    // content.
    EXPECT_EQ(readFile(temp.filePath("elsewhere.bin")), "outside");
}

TEST(FileDigest, OfFiles)
{
    QTemporaryDir temp;
    const QByteArray bytes(100000, 'q');
    writeFile(temp.path() + "/f", bytes);
    writeFile(temp.path() + "/empty", "");
    EXPECT_EQ(fileSha256Hex(temp.path() + "/f"), sha256Hex(bytes));
    // An empty file has a digest, the well-known one of no bytes, and so stays distinct from the
    // empty string that stands for an unreadable file.
    EXPECT_EQ(fileSha256Hex(temp.path() + "/empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fileSha256Hex(temp.path() + "/missing"), "");
    EXPECT_EQ(fileSha256Hex(temp.path()), "") << "a folder cannot be read as a file";
}
