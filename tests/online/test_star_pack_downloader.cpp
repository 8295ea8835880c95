// The star-pack download against services started here on 127.0.0.1: the
// reply table and its exact messages, the names and addresses a reply may
// carry, resuming (and the servers that answer a Range wrongly), cancel,
// failures, the digest and the rename into place; packs are real catalogue
// files, and an installed one opens as a supplement of the catalogue set.
#include "online/star_pack_downloader.h"
#include "online/star_pack_reply.h"

#include "astrometry/catalog_set.h"
#include "online_test_support.h"
#include "star_pack_test_server.h"
#include "tests/app/app_test_support.h"
#include "tests/astrometry/catalog_writer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/resource.h>

using starpacktest::StarPackServer;

namespace {

// Runs StarPackDownloader from the service's JSON reply through the transfer, the digest check and
// the rename, and compares its one final signal, the server's list of requests and the files left
// in a temporary folder. Most tests follow one path: offer sets the reply and the bytes, a setting
// or a switch on server.data bends the behaviour, download starts a new downloader and spins
// events until it ends, and the Outcome is checked. The part file beside the target carries state
// from one start to the next, so several tests write it beforehand or start twice. In the request
// list the POST to the service comes before the GETs for the file.
const char* const kIncomplete = "The download service returned an incomplete reply.";
const char* const kCanceledTransfer =
    "Canceled. The partial download is kept, so trying again will continue from where it stopped.";
// Shared by a wrong digest and by a body that runs past its announced size; in both the part is
// gone afterwards.
const char* const kDiscarded = "The downloaded file did not verify and was discarded. Please try again.";

// The seed fixes the content and the star count governs the size. Tests take another seed for
// bytes that are a real catalogue but not the one promised, and assert a minimum size where they
// cut the pack at a fixed place.
QByteArray makePack(unsigned seed, std::size_t stars = 400)
{
    std::mt19937_64 rng(seed);
    const std::string bytes = qvtest::buildCatalog(qvtest::randomStars(rng, stars, 0.0, 0.0, 180.0, 3.0, 16.0), 2, false);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A failed ASSERT leaves just this helper; the calling test goes on and shows the failure in its
// own checks.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A missing file and an empty one both give an empty array, so tests that care about absence ask
// QFileInfo::exists as well.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What one downloader reported. count is the number of finished signals and must be 1 for a start
// that ran; text is the installed path on success and the message otherwise.
struct Outcome {
    int count = 0;
    bool ok = false;
    QString text;
    // Pairs of received and total, both counted over the whole file including a part kept from
    // before.
    QList<std::pair<qint64, qint64>> progress;
    QStringList status;
};

// Gives each test an empty target folder and its own server, and points the download address at
// it. Settings are cleared beforehand, so limits or a release set by another test do not reach
// this one.
class StarPackDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.isListening());
        qputenv("QVS_PACK_URL", server.serviceUrl().toUtf8());
    }
    void TearDown() override { qunsetenv("QVS_PACK_URL"); }

    QString target() const { return dir.path(); }
    QString inTarget(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // The service offers bytes under name, digest and size announced.
    void offer(const QString& name, const QByteArray& bytes, qint64 size = -2)
    {
        // The digest is sent in upper case, so each success also shows that its letter case does
        // not matter. The address uses the bare file name, so a name with a folder in it still
        // leads to the same place on the server.
        QJsonObject reply{{"ok", true},
                          {"name", name},
                          {"sha256", sha(bytes).toUpper()},
                          {"url", QStringLiteral("/files/") + QFileInfo(name).fileName()}};
        // -2 stands for the true length and -1 leaves the field out; other values are announced as
        // given, even when they disagree with the bytes.
        if (size != -1) reply.insert("size", double(size == -2 ? bytes.size() : size));
        server.service.body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        server.data.bytes = bytes;
    }

    // The handlers write into o by reference, so a test can read it while the download runs, as
    // the spinning waits do.
    void connectTo(StarPackDownloader& d, Outcome& o)
    {
        QObject::connect(&d, &StarPackDownloader::finished, [&o](bool ok, const QString& text) {
            ++o.count;
            o.ok = ok;
            o.text = text;
        });
        QObject::connect(&d, &StarPackDownloader::progress,
                         [&o](qint64 received, qint64 total) { o.progress.append({received, total}); });
        QObject::connect(&d, &StarPackDownloader::statusText, [&o](const QString& t) { o.status.append(t); });
    }

    // Events run until the end arrives, then once more, so a second end
    // would be seen.
    static void waitForEnd(const Outcome& o)
    {
        // Waits for the first end, success or failure alike.
        ASSERT_TRUE(onlinetest::spinUntil([&] { return o.count > 0; }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // One complete start with a downloader of its own. Nothing but the files in the target links
    // two calls, which is what makes the resume tests honest about what is kept on disk.
    Outcome download()
    {
        StarPackDownloader d;
        Outcome o;
        connectTo(d, o);
        d.start(target());
        waitForEnd(o);
        return o;
    }

    QTemporaryDir dir;
    StarPackServer server;
};

// ---- the service's reply ----------------------------------------------------

TEST_F(StarPackDownload, ServiceRepliesEndWithTheirExactMessages)
{
    const QString digest = sha("whatever");
    // Adds ok to the given fields, so a row differs from a usable reply by the one field it leaves
    // out.
    const auto okReply = [&](QJsonObject o) {
        o.insert("ok", true);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        QString message;
    };
    // The rows fix the order of judgement: a reply with ok but a field missing is incomplete, one
    // without ok shows its own error whatever the HTTP status, and with no usable error text the
    // status is named, even when it is 200.
    const QList<Case> cases{
        {"ok without name", 200, okReply({{"sha256", digest}, {"url", "/files/x"}}), kIncomplete},
        {"ok without url", 200, okReply({{"name", "gaia_qv_001.cat"}, {"sha256", digest}}), kIncomplete},
        {"ok false with error under 200", 200, R"({"ok":false,"error":"No pack for <b>you</b>"})",
         "No pack for <b>you</b>"},
        {"ok false with error under 403", 403, R"({"ok":false,"error":"Quota used up"})", "Quota used up"},
        {"ok missing with error under 500", 500, R"({"error":"Down for maintenance"})", "Down for maintenance"},
        {"not JSON under 200", 200, "<html>hello</html>", "The download service refused the request (HTTP 200)."},
        {"a JSON array under 200", 200, "[1,2]", "The download service refused the request (HTTP 200)."},
        {"ok false without error under 404", 404, R"({"ok":false})",
         "The download service refused the request (HTTP 404)."},
        {"empty error under 503", 503, R"({"ok":false,"error":""})",
         "The download service refused the request (HTTP 503)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.service = {c.status, c.body, false};
        server.requests.clear();
        const Outcome o = download();
        EXPECT_EQ(o.count, 1);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.text, c.message);
        EXPECT_EQ(server.count("GET"), 0);
        // A refused reply must not leave so much as an empty part file.
        EXPECT_TRUE(QDir(target()).isEmpty());
    }
}

TEST_F(StarPackDownload, TheRequestNamesTheAssetOfTheGaiaRelease)
{
    struct Case {
        const char* stored;
        QByteArray body;
        QString name;
    };
    // The stored release is compared as written: "DR4" in upper case asks for the same asset as
    // dr3, and just "dr4" asks for the other one. The offered name fits the release in each row,
    // since a name of the wrong release would be refused.
    for (const Case& c : {Case{"dr3", R"({"asset":"cat"})", "gaia_qv_001.cat"},
                          Case{"DR4", R"({"asset":"cat"})", "gaia_qv_002.cat"},
                          Case{"dr4", R"({"asset":"cat-dr4"})", "gaia_qv4_001.cat"}}) {
        SCOPED_TRACE(c.stored);
        QSettings().setValue("catalog/gaiaRelease", c.stored);
        server.requests.clear();
        const QByteArray pack = makePack(7);
        offer(c.name, pack);
        const Outcome o = download();
        ASSERT_EQ(server.count("POST"), 1);
        EXPECT_EQ(server.requests.at(0).path, "/pack");
        EXPECT_EQ(server.requests.at(0).body, c.body);
        EXPECT_EQ(server.requests.at(0).headers.value("content-type"), "application/json");
        EXPECT_TRUE(o.ok) << o.text.toStdString();
        EXPECT_EQ(o.text, inTarget(c.name));
        EXPECT_EQ(readBytes(inTarget(c.name)), pack);
    }
}

TEST_F(StarPackDownload, ARefusedConnectionCannotReachTheService)
{
    // A server is opened to get a free port and closed again at the end of the block, so the
    // connection is refused at once and needs no timeout.
    quint16 port = 0;
    {
        StarPackServer gone;
        port = gone.serverPort();
    }
    qputenv("QVS_PACK_URL", QStringLiteral("http://127.0.0.1:%1/pack").arg(port).toUtf8());
    const Outcome o = download();
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.text, "Could not reach the download service. Check your connection.");
}

TEST_F(StarPackDownload, OnlyHttpsOrThisMachineMayStandInForTheService)
{
    // One row has plain http to another host, the other two have schemes that are refused even
    // though one of them names this machine.
    for (const char* address : {"http://192.0.2.7/pack", "ftp://127.0.0.1/pack", "file:///tmp/pack"}) {
        SCOPED_TRACE(address);
        qputenv("QVS_PACK_URL", address);
        const Outcome o = download();
        EXPECT_EQ(o.count, 1);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.text, QStringLiteral("The download service address %1 is not allowed: it must use https, or "
                                         "http on this computer.")
                              .arg(address));
    }
    EXPECT_TRUE(server.requests.isEmpty());
}

// Names, digests and addresses a reply must carry before anything is
// written; each of these is the incomplete reply, with no file requested.
TEST_F(StarPackDownload, RepliesThatCannotBeTrustedAreIncomplete)
{
    const QByteArray pack = makePack(3);
    const QString digest = sha(pack);
    struct Case {
        const char* what;
        QJsonObject reply;
    };
    // A null string leaves its field out, while "" sends the field empty; the first two rows rely
    // on that difference. The size is right in each reply, so it cannot be the cause of a refusal.
    const auto with = [&](const QString& name, const QString& sha256, const QString& url) {
        QJsonObject o{{"ok", true}, {"size", double(pack.size())}};
        if (!name.isNull()) o.insert("name", name);
        if (!sha256.isNull()) o.insert("sha256", sha256);
        if (!url.isNull()) o.insert("url", url);
        return o;
    };
    const QString url = "/files/p";
    // In the digest rows 63 characters are one too few, and 63 plus "g" have the right length but
    // are not hex. The control character literal is split in two, because the digits after it
    // would otherwise be read as part of the hex escape.
    const QList<Case> cases{
        {"no digest", with("gaia_qv_001.cat", QString(), url)},
        {"empty digest", with("gaia_qv_001.cat", "", url)},
        {"short digest", with("gaia_qv_001.cat", digest.left(63), url)},
        {"digest not hex", with("gaia_qv_001.cat", digest.left(63) + "g", url)},
        {"empty name", with("", digest, url)},
        {"dot", with(".", digest, url)},
        {"dot dot", with("..", digest, url)},
        {"folder up", with("a/..", digest, url)},
        {"trailing slash", with("gaia_qv_001.cat/", digest, url)},
        {"the base catalogue", with("gaia_qv.cat", digest, url)},
        {"two digits", with("gaia_qv_01.cat", digest, url)},
        {"four digits", with("gaia_qv_0001.cat", digest, url)},
        {"letters for digits", with("gaia_qv_abc.cat", digest, url)},
        {"another release", with("gaia_qv4_001.cat", digest, url)},
        {"upper case", with("GAIA_QV_001.CAT", digest, url)},
        {"backslash folder", with("a\\gaia_qv_001.cat", digest, url)},
        {"line feed", with("gaia_qv_001.cat\n", digest, url)},
        {"control character", with("gaia_qv_\x01" "01.cat", digest, url)},
        {"part suffix", with("gaia_qv_001.cat.part", digest, url)},
        {"other file", with("settings.ini", digest, url)},
        {"http elsewhere", with("gaia_qv_001.cat", digest, "http://192.0.2.7/files/p")},
        {"other scheme", with("gaia_qv_001.cat", digest, "ftp://127.0.0.1/files/p")},
        {"local file", with("gaia_qv_001.cat", digest, "file:///etc/hostname")},
    };
    server.data.bytes = pack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.service.body = QJsonDocument(c.reply).toJson(QJsonDocument::Compact);
        const Outcome o = download();
        EXPECT_EQ(o.count, 1);
        EXPECT_EQ(o.text, kIncomplete);
    }
    // The request list is not cleared between rows, so this covers them all.
    EXPECT_EQ(server.count("GET"), 0);
    EXPECT_TRUE(QDir(target()).isEmpty());
}

TEST_F(StarPackDownload, ANameWithAFolderLandsDirectlyInTheTarget)
{
    const QByteArray pack = makePack(5);
    offer("a/gaia_qv_001.cat", pack);
    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    EXPECT_EQ(o.text, inTarget("gaia_qv_001.cat"));
    // Lists folders too, so a folder "a" made on the way would show.
    EXPECT_EQ(QDir(target()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"gaia_qv_001.cat"});
}

TEST_F(StarPackDownload, TheEmptyTargetEndsInsideStart)
{
    StarPackDownloader d;
    Outcome o;
    connectTo(d, o);
    // No event loop runs before the checks: with no folder the end is signalled before start
    // returns, so a caller must have connected its handlers by then.
    d.start(QString());
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.text, "Could not find a writable folder to put the catalog in.");
    EXPECT_FALSE(d.isRunning());
}

TEST_F(StarPackDownload, ASecondStartWhileTheRequestRunsDoesNothing)
{
    // The unanswered request keeps the first start running while the second is made.
    server.service.stall = true;
    StarPackDownloader d;
    Outcome o;
    connectTo(d, o);
    d.start(target());
    d.start(target());
    ASSERT_TRUE(onlinetest::spinUntil([&] { return server.count("POST") >= 1; }));
    // Gives a second request the chance to arrive, so the count of 1 means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.count("POST"), 1);
    EXPECT_EQ(o.count, 0);
    d.cancel();
    waitForEnd(o);
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.text, "Canceled.");
}

// ---- the transfer -------------------------------------------------------------

TEST_F(StarPackDownload, AFreshDownloadInstallsASupplementOfTheCatalogueSet)
{
    std::mt19937_64 rng(11);
    const std::string base = qvtest::buildCatalog(qvtest::randomStars(rng, 200, 0.0, 0.0, 180.0, 3.0, 16.0), 2, false);
    // The base catalogue must lie beside the pack under its own name, because the set is opened
    // through it and finds the supplement from there.
    ASSERT_TRUE(qvtest::writeFile(inTarget("gaia_qv.cat").toStdString(), base));
    const QByteArray pack = makePack(12, 900);
    offer("gaia_qv_001.cat", pack);

    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    EXPECT_EQ(o.count, 1);
    // The extra parentheses keep the commas of the list from splitting the macro's arguments.
    EXPECT_EQ(o.status, (QStringList{"Downloading...", "Verifying..."}));
    ASSERT_FALSE(o.progress.isEmpty());
    EXPECT_EQ(o.progress.last(), std::make_pair(qint64(pack.size()), qint64(pack.size())));
    EXPECT_FALSE(QFileInfo::exists(inTarget("gaia_qv_001.cat.part")));
    ASSERT_EQ(server.count("GET"), 1);
    EXPECT_FALSE(server.requests.last().headers.contains("range"));

    qve::StarCatalogSet set;
    std::string error;
    ASSERT_TRUE(qve::openCatalogSet(set, inTarget("gaia_qv.cat").toStdString(), true, &error, ""));
    EXPECT_EQ(error, "");
    ASSERT_EQ(set.catalogs.size(), 2u);
    // 200 stars of the base and 900 of the pack.
    EXPECT_EQ(qve::catalogSetRowCount(set), 1100u);
}

TEST_F(StarPackDownload, AKeptPartResumesFromItsEnd)
{
    const QByteArray pack = makePack(21, 600);
    // The pack must reach well past the 1000 bytes laid down as the part, or there would be little
    // left to resume.
    ASSERT_GT(pack.size(), 3000);
    offer("gaia_qv_001.cat", pack);
    writeBytes(inTarget("gaia_qv_001.cat.part"), pack.left(1000));

    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    ASSERT_EQ(server.count("GET"), 1);
    EXPECT_EQ(server.requests.last().headers.value("range"), "bytes=1000-");
    EXPECT_EQ(o.status.value(0), "Resuming download...");
    ASSERT_FALSE(o.progress.isEmpty());
    // Progress starts at the part's length and not at 0, so the bar does not fall back on a
    // resume.
    for (const auto& [received, total] : o.progress) {
        EXPECT_GE(received, 1000);
        EXPECT_EQ(total, pack.size());
    }
    EXPECT_EQ(o.progress.last().first, pack.size());
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
}

// A part that already holds the whole pack, from a service that names no
// size: the data server answers 416 to the range after its end. The part's
// digest decides; a wrong one goes, and the pack is fetched again from its
// first byte in the same start.
TEST_F(StarPackDownload, A416OnAKeptPartVerifiesIt)
{
    const QByteArray pack = makePack(24, 300);
    struct Case {
        const char* name;
        QByteArray part;
        int gets;  // requests for the file
    };
    // In the first row the part's digest is right, so the 416 is the one file request. The other
    // two fail the digest and need a second, whether the part is as long as the pack or three
    // times that.
    const Case cases[] = {
        {"the whole pack", pack, 1},
        {"as long, other bytes", QByteArray(pack.size(), 'w'), 2},
        {"longer, other bytes", QByteArray(3 * pack.size(), 'w'), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before installed the pack; without the removal a row that installs nothing could
        // pass on the old file.
        QFile::remove(inTarget("gaia_qv_001.cat"));
        server.requests.clear();
        offer("gaia_qv_001.cat", pack, -1);
        writeBytes(inTarget("gaia_qv_001.cat.part"), c.part);
        const Outcome o = download();
        ASSERT_TRUE(o.ok) << o.text.toStdString();
        EXPECT_EQ(o.count, 1);
        ASSERT_EQ(server.count("GET"), c.gets);
        EXPECT_EQ(server.requests.value(1).headers.value("range"), "bytes=" + QByteArray::number(c.part.size()) + "-");
        // The second fetch must not carry a range, or it would meet the same 416 again.
        if (c.gets == 2) EXPECT_FALSE(server.requests.value(2).headers.contains("range"));
        EXPECT_FALSE(QFileInfo::exists(inTarget("gaia_qv_001.cat.part")));
        EXPECT_EQ(o.text, inTarget("gaia_qv_001.cat"));
        EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
    }
}

// A resumed part whose whole does not verify was wrong from the start: it
// goes, and the pack comes again from byte 0 in the same start; a pack
// fetched whole that does not verify ends the start (no second round).
TEST_F(StarPackDownload, AResumedPartThatDoesNotVerifyIsFetchedAgainWhole)
{
    const QByteArray pack = makePack(27, 600);
    offer("gaia_qv_001.cat", pack);
    writeBytes(inTarget("gaia_qv_001.cat.part"), QByteArray(1000, 'w'));
    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    ASSERT_EQ(server.count("GET"), 2);
    EXPECT_EQ(server.requests.value(1).headers.value("range"), "bytes=1000-");
    EXPECT_FALSE(server.requests.value(2).headers.contains("range"));
    // Two full rounds in one start: the resumed attempt and its failed check, then the whole file
    // and its check.
    EXPECT_EQ(o.status, QStringList({"Resuming download...", "Verifying...", "Downloading...", "Verifying..."}));
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);

    // The service names a digest the file does not have.
    QFile::remove(inTarget("gaia_qv_001.cat"));
    server.requests.clear();
    offer("gaia_qv_001.cat", pack);
    // Set after offer, so the reply still names the digest of the first pack while the server
    // sends another. Cut to the first pack's length, it cannot fail for being too long.
    server.data.bytes = makePack(28, 600).left(pack.size());
    // The part begins with the bytes the server really sends, so the resume itself is seamless and
    // the digest alone fails.
    writeBytes(inTarget("gaia_qv_001.cat.part"), server.data.bytes.left(1000));
    const Outcome wrong = download();
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.count, 1);
    EXPECT_EQ(wrong.text, kDiscarded);
    // The resumed try and one whole try; a third would mean the downloader could go round without
    // end.
    EXPECT_EQ(server.count("GET"), 2);
    EXPECT_FALSE(QFileInfo::exists(inTarget("gaia_qv_001.cat.part")));
}

// A body without a stated size stops at the ceiling of its setting, and its
// part goes with it: the next start is not blocked by it.
TEST_F(StarPackDownload, AnEndlessBodyStopsAtTheCeilingAndLeavesNoPart)
{
    // 256 * 1024 is the 262144 named in the message below.
    QSettings().setValue("starpack/maxBytes", 256 * 1024);
    constexpr qint64 kServerBound = 16 * 1024 * 1024;
    const QByteArray pack = makePack(25, 300);
    offer("gaia_qv_001.cat", pack, -1);
    server.data.endlessUpTo = kServerBound;
    const Outcome o = download();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text, "Download failed: the file passed the limit of 262144 bytes set for it (setting "
                      "starpack/maxBytes); the partial file was discarded.");
    // The server notices the closed connection in a later event, so its flag is awaited and not
    // read at once.
    ASSERT_TRUE(onlinetest::spinUntil([&] { return server.endlessCutOff; }, 10000));
    EXPECT_LT(server.endlessSent, kServerBound);
    EXPECT_FALSE(QFileInfo::exists(inTarget("gaia_qv_001.cat.part")));

    server.data.endlessUpTo = 0;
    // The setting still holds, so this also shows that a pack below the ceiling is not touched by
    // it.
    const Outcome again = download();
    ASSERT_TRUE(again.ok) << again.text.toStdString();
    EXPECT_FALSE(server.requests.last().headers.contains("range"));
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
}

// A service reply that never ends is read no further than its cap: the
// server sees its client go long before its own bound, no file is asked
// for, and the message names the cap.
TEST_F(StarPackDownload, AnEndlessServiceReplyIsReadOnlyToItsCap)
{
    // Far above what socket buffers hold, so a client that read on would be told apart clearly
    // from one that stopped.
    constexpr qint64 kServerBound = 256 * 1024 * 1024;
    server.service.endlessUpTo = kServerBound;
    const Outcome o = download();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.text, QStringLiteral("The download service's reply could not be used: the reply passed the limit "
                                     "of %1 bytes and was not read further")
                          .arg(kMaxStarPackReplyBytes));
    ASSERT_TRUE(onlinetest::spinUntil([&] { return server.endlessCutOff; }, 10000));
    // What the socket buffers hold beside the cap, not the server's bound.
    EXPECT_LT(server.endlessSent, 64 * kMaxStarPackReplyBytes);
    EXPECT_EQ(server.count("GET"), 0);
}

// A service or a file that sends a byte before each transfer timeout ends
// at its total deadline: the service at the fixed one (700 ms here), the
// file at the fixed one plus what is left of it at the floor rate (10 000
// of 20 000 bytes at 100 000 bytes/s: 100 ms more). The part keeps what
// came, a true prefix.
TEST_F(StarPackDownload, DrippingServersEndAtTheirDeadlines)
{
    // Five seconds between bytes are allowed and one comes each 100 ms, so this timeout cannot
    // fire and the total deadline has to end the request.
    QSettings().setValue("network/transferTimeoutMs", 5000);
    QSettings().setValue("network/requestDeadlineMs", 700);
    QSettings().setValue("network/floorBytesPerSecond", 100000);
    const QByteArray pack = makePack(29, 2000);
    ASSERT_GT(pack.size(), 20000);
    // 20000 is announced whatever the pack's real length, which makes the sum come out even: 10000
    // bytes left at 100000 bytes/s are 100 ms, with the fixed 700 ms the 0.8 s of the message.
    offer("gaia_qv_001.cat", pack, 20000);
    server.service.dripEveryMs = 100;
    const Outcome service = download();
    EXPECT_FALSE(service.ok);
    EXPECT_EQ(service.count, 1);
    EXPECT_EQ(service.text, "The download service did not answer within 0.7 s.");
    // The reply was still incomplete when the deadline cut it off.
    EXPECT_LT(server.dripSent, server.service.body.size());
    EXPECT_EQ(server.count("GET"), 0);

    server.service.dripEveryMs = 0;
    server.dripSent = 0;
    server.data.dripEveryMs = 100;
    writeBytes(inTarget("gaia_qv_001.cat.part"), pack.left(10000));
    const Outcome file = download();
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.count, 1);
    EXPECT_EQ(file.text, "Download failed: the transfer did not end within 0.8 s");
    EXPECT_GT(server.dripSent, 0);
    // At one send each 100 ms, about eight fit into 0.8 s; the bound leaves room for a slow
    // machine while still ruling out a transfer that ran for seconds.
    EXPECT_LT(server.dripSent, 20);
    const QByteArray part = readBytes(inTarget("gaia_qv_001.cat.part"));
    EXPECT_EQ(part, pack.left(part.size()));
    for (const char* key : {"network/transferTimeoutMs", "network/requestDeadlineMs", "network/floorBytesPerSecond"})
        QSettings().remove(key);
}

// Under a short transfer timeout a service that never answers, or a file
// that stalls, ends the start; a stalled part is a true prefix and resumes.
TEST_F(StarPackDownload, SilentAndStalledServersEndAtTheTransferTimeout)
{
    // Short enough to be reached quickly, while the total deadline stays at its much longer
    // default and does not interfere.
    QSettings().setValue("network/transferTimeoutMs", 300);
    server.service.stall = true;
    const Outcome silent = download();
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.text, "The download service did not answer within 0.3 s.");
    EXPECT_EQ(silent.count, 1);

    server.service.stall = false;
    const QByteArray pack = makePack(26, 600);
    offer("gaia_qv_001.cat", pack);
    server.data.stallAfter = 1200;
    const Outcome stalled = download();
    EXPECT_FALSE(stalled.ok);
    EXPECT_EQ(stalled.text, "Download failed: the server did not answer for 0.3 s");
    // All 1200 bytes that arrived must be on disk after the timeout, since the next start takes
    // its range from the part's size.
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat.part")), pack.left(1200));

    server.data.stallAfter = -1;
    const Outcome resumed = download();
    ASSERT_TRUE(resumed.ok) << resumed.text.toStdString();
    EXPECT_EQ(server.requests.last().headers.value("range"), "bytes=1200-");
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
}

// Without an announced size the total comes from the reply's own length.
TEST_F(StarPackDownload, WithoutAnAnnouncedSizeTheTotalIsThePartPlusTheReply)
{
    const QByteArray pack = makePack(22, 600);
    offer("gaia_qv_001.cat", pack, -1);
    writeBytes(inTarget("gaia_qv_001.cat.part"), pack.left(1000));
    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    ASSERT_FALSE(o.progress.isEmpty());
    // The answer to the range states just the length of the remainder; the 1000 bytes already
    // there have to be added, or received would end above the total.
    EXPECT_EQ(o.progress.last(), std::make_pair(qint64(pack.size()), qint64(pack.size())));
}

TEST_F(StarPackDownload, APartLongerThanTheAnnouncedSizeStartsOver)
{
    const QByteArray pack = makePack(23, 300);
    offer("gaia_qv_001.cat", pack);
    // The extra 200 bytes make the part longer than the announced size. That alone shows it cannot
    // be a prefix of the pack, so it is dropped before a request is sent for its remainder.
    writeBytes(inTarget("gaia_qv_001.cat.part"), pack + QByteArray(200, 'x'));
    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    EXPECT_FALSE(server.requests.last().headers.contains("range"));
    EXPECT_EQ(o.status.value(0), "Downloading...");
    for (const auto& [received, total] : o.progress) EXPECT_LE(received, total);
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
}

// Python's http.server answers a Range request with the whole file and 200:
// the part must start over, not grow by a second copy.
TEST_F(StarPackDownload, AWholeFileAnswerToARangeRequestReplacesThePart)
{
    QTemporaryDir served;
    const QByteArray pack = makePack(31, 700);
    writeBytes(QDir(served.path()).filePath("gaia_qv_001.cat"), pack);
    onlinetest::PythonServer python(served.path());
    offer("gaia_qv_001.cat", pack);
    // offer wrote an address on the test server; it is replaced by a full one on the Python
    // server, while the reply itself still comes from the test server.
    QJsonObject reply = QJsonDocument::fromJson(server.service.body).object();
    reply.insert("url", python.base() + "/gaia_qv_001.cat");
    server.service.body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    writeBytes(inTarget("gaia_qv_001.cat.part"), pack.left(1000));

    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
    // Were the whole file added to the 1000 bytes of the part, received would pass the total.
    for (const auto& [received, total] : o.progress) EXPECT_LE(received, total);
}

TEST_F(StarPackDownload, RangeAnswersThatDoNotContinueThePartStartOver)
{
    struct Case {
        const char* what;
        bool honourRange;
        bool rangeFromZero;
        int gets;
    };
    // A 200 already carries the whole file, so its body is used and one request is enough. A 206
    // that starts at another byte fits neither the part nor a new file, and the pack is asked for
    // again without a range.
    for (const Case& c : {Case{"200 with the whole file", false, false, 1},
                          Case{"206 from another byte", true, true, 2}}) {
        SCOPED_TRACE(c.what);
        const QByteArray pack = makePack(41, 500);
        offer("gaia_qv_001.cat", pack);
        server.data.honourRange = c.honourRange;
        server.data.rangeFromZero = c.rangeFromZero;
        server.requests.clear();
        QFile::remove(inTarget("gaia_qv_001.cat"));
        writeBytes(inTarget("gaia_qv_001.cat.part"), pack.left(1500));

        const Outcome o = download();
        ASSERT_TRUE(o.ok) << o.text.toStdString();
        EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
        ASSERT_EQ(server.count("GET"), c.gets);
        EXPECT_EQ(server.requests.at(1).headers.value("range"), "bytes=1500-");
        if (c.gets == 2) {
            EXPECT_FALSE(server.requests.at(2).headers.contains("range"));
        }
    }
}

TEST_F(StarPackDownload, BytesPastTheAnnouncedSizeStopTheTransfer)
{
    const QByteArray pack = makePack(51, 500);
    offer("gaia_qv_001.cat", pack);
    // The surplus is large, so the excess is met while data still flows. The bytes up to the
    // announced size are right, yet the file is discarded and no part stays.
    server.data.extra = QByteArray(300000, 'z');
    const Outcome o = download();
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.text, kDiscarded);
    EXPECT_TRUE(QDir(target()).isEmpty());
}

TEST_F(StarPackDownload, ADigestMismatchDeletesThePartAndKeepsTheOldCatalogue)
{
    const QByteArray pack = makePack(61, 500);
    writeBytes(inTarget("gaia_qv_001.cat"), "old catalogue");
    offer("gaia_qv_001.cat", pack);
    // Flips one bit after the digest was taken: the length stays right and nothing but the digest
    // can tell. The server's array detaches from pack on this write, so pack is unchanged.
    server.data.bytes[100] = char(server.data.bytes[100] ^ 0x40);
    const Outcome o = download();
    EXPECT_EQ(o.text, kDiscarded);
    EXPECT_FALSE(QFileInfo::exists(inTarget("gaia_qv_001.cat.part")));
    // The installed file is replaced after the check has passed, so a bad download costs the user
    // nothing already in use.
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), "old catalogue");
}

TEST_F(StarPackDownload, AnExistingCatalogueIsReplaced)
{
    const QByteArray pack = makePack(71, 500);
    writeBytes(inTarget("gaia_qv_001.cat"), "old catalogue");
    offer("gaia_qv_001.cat", pack);
    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
    // The part is gone and no copy of the old catalogue is left beside the new one.
    EXPECT_EQ(QDir(target()).entryList(QDir::Files), QStringList{"gaia_qv_001.cat"});
}

// What sits at the final path stays when the rename cannot replace it; the
// verified part is kept, and once the way is clear it goes in place without
// being fetched again.
TEST_F(StarPackDownload, AFailedRenameKeepsWhatIsThereAndTheVerifiedPart)
{
    const QByteArray pack = makePack(72, 500);
    offer("gaia_qv_001.cat", pack);
    // A folder with something in it stands at the final path, which a rename cannot replace.
    ASSERT_TRUE(QDir(target()).mkpath("gaia_qv_001.cat/inside"));
    const Outcome o = download();
    EXPECT_EQ(o.text, QStringLiteral("Could not put the catalog in place at %1.")
                          .arg(QDir::toNativeSeparators(inTarget("gaia_qv_001.cat"))));
    EXPECT_TRUE(QFileInfo(inTarget("gaia_qv_001.cat/inside")).isDir());
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat.part")), pack);

    ASSERT_TRUE(QDir(inTarget("gaia_qv_001.cat")).removeRecursively());
    server.requests.clear();
    const Outcome again = download();
    ASSERT_TRUE(again.ok) << again.text.toStdString();
    // The kept part has the announced size, so it is verified and renamed with no file request.
    // The service is still asked, as it supplies the digest.
    EXPECT_EQ(server.count("GET"), 0);
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
}

TEST_F(StarPackDownload, CancelDuringTheRequestAndDuringTheTransfer)
{
    {
        server.service.stall = true;
        StarPackDownloader d;
        Outcome o;
        connectTo(d, o);
        d.start(target());
        // Cancelling before the request reached the server would test a different moment.
        ASSERT_TRUE(onlinetest::spinUntil([&] { return server.count("POST") == 1; }));
        d.cancel();
        waitForEnd(o);
        EXPECT_EQ(o.count, 1);
        EXPECT_EQ(o.text, "Canceled.");
        server.service.stall = false;
    }
    const QByteArray pack = makePack(81, 800);
    offer("gaia_qv_001.cat", pack);
    server.data.stallAfter = 2000;
    {
        StarPackDownloader d;
        Outcome o;
        connectTo(d, o);
        d.start(target());
        // Waits on the file and not on the progress signal, because the check below is about what
        // is on disk. The server stalls at 2000, so the size cannot grow past it.
        ASSERT_TRUE(onlinetest::spinUntil([&] { return QFileInfo(inTarget("gaia_qv_001.cat.part")).size() >= 2000; }));
        d.cancel();
        waitForEnd(o);
        EXPECT_EQ(o.count, 1);
        EXPECT_EQ(o.text, kCanceledTransfer);
        EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat.part")), pack.left(2000));
    }
    // The kept part goes on from where it stopped.
    server.data.stallAfter = -1;
    const Outcome o = download();
    ASSERT_TRUE(o.ok) << o.text.toStdString();
    EXPECT_EQ(server.requests.last().headers.value("range"), "bytes=2000-");
    EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat")), pack);
}

TEST_F(StarPackDownload, TransferFailuresKeepThePartAsItWas)
{
    const QByteArray pack = makePack(91, 800);
    offer("gaia_qv_001.cat", pack);
    struct Case {
        const char* what;
        int status;
        qint64 dropAfter;
        QByteArray part;  // the part afterwards
    };
    // The first row starts without a part and loses the connection after 1500 bytes, which stay.
    // The second has a part of 1000 bytes and gets a 404, which must add nothing to it.
    for (const Case& c : {Case{"connection lost", 0, 1500, pack.left(1500)},
                          Case{"no such file", 404, -1, pack.left(1000)}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(inTarget("gaia_qv_001.cat.part"));
        if (c.status != 0) writeBytes(inTarget("gaia_qv_001.cat.part"), pack.left(1000));
        server.data.status = c.status;
        server.data.dropAfter = c.dropAfter;
        const Outcome o = download();
        EXPECT_EQ(o.count, 1);
        EXPECT_TRUE(o.text.startsWith("Download failed: ")) << o.text.toStdString();
        // The reason after the prefix comes from the network layer and is not fixed here, but it
        // must not be empty.
        EXPECT_GT(o.text.size(), QString("Download failed: ").size());
        // An error page is not part of the file.
        EXPECT_EQ(readBytes(inTarget("gaia_qv_001.cat.part")), c.part);
        EXPECT_FALSE(QFileInfo::exists(inTarget("gaia_qv_001.cat")));
    }
}

TEST_F(StarPackDownload, APartThatCannotBeWrittenStopsTheTransfer)
{
    const QByteArray pack = makePack(101, 3000);
    // The pack has to be well over the 16 KiB limit below, or the write would succeed.
    ASSERT_GT(pack.size(), 40000);
    offer("gaia_qv_001.cat", pack);
    const QString expected = QStringLiteral("Could not write to %1.").arg(QDir::toNativeSeparators(target()));

    // A disk that takes no more than 16 KiB a file.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With the signal ignored the write fails with an error instead of ending the test program.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Outcome o = download();
    // Limit and handler are put back before the first check, so that the test's own output and
    // later files are not held to it.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.text, expected);
    EXPECT_FALSE(QFileInfo::exists(inTarget("gaia_qv_001.cat")));
    // What reached the disk is the start of the file, so a retry can go on.
    const QByteArray part = readBytes(inTarget("gaia_qv_001.cat.part"));
    EXPECT_LE(part.size(), 16 * 1024);
    EXPECT_EQ(part, pack.left(part.size()));

    // A part that cannot be opened at all.
    QFile::remove(inTarget("gaia_qv_001.cat.part"));
    // A folder at the part's path makes the open itself fail, and the user gets the same message
    // as for a failed write.
    ASSERT_TRUE(QDir(target()).mkpath("gaia_qv_001.cat.part"));
    const Outcome blocked = download();
    EXPECT_EQ(blocked.text, expected);
}

TEST(StarPackFileName, OnlyPlainSupplementNamesOfTheRelease)
{
    struct Case {
        const char* name;
        const char* release;
        bool accepted;
    };
    // The name must match from its first to its last character, with three digits and the prefix
    // of the given release. The same name turns from accepted to refused when the release changes,
    // as gaia_qv4_001.cat does between dr4 and dr3.
    for (const Case& c : {Case{"gaia_qv_001.cat", "dr3", true}, Case{"gaia_qv_999.cat", "dr3", true},
                          Case{"gaia_qv4_001.cat", "dr4", true}, Case{"gaia_qv4_001.cat", "dr3", false},
                          Case{"gaia_qv_001.cat", "dr4", false}, Case{"gaia_qv.cat", "dr3", false},
                          Case{"gaia_qv4.cat", "dr4", false}, Case{"gaia_qvx001.cat", "dr3", false},
                          Case{"xgaia_qv_001.cat", "dr3", false}, Case{"gaia_qv_001.cat.bak", "dr3", false},
                          Case{"../gaia_qv_001.cat", "dr3", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isStarPackFileName(c.name, c.release), c.accepted);
    }
}

}  // namespace
