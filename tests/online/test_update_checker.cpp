// The update check against servers started here on 127.0.0.1: the
// requests it sends, every repository fault with the message the user sees,
// and the rule of exactly one outcome per check, delivered through the event
// loop so that a loop started after check() still sees it.
#include "online/update_checker.h"
#include "online/update_service.h"

#include "online_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qvupd;
using onlinetest::ScriptedServer;

namespace {

// A second signal overwrites the values of the first, so only count gives a duplicate outcome
// away.
struct Outcome {
    QString kind;  // "available", "upToDate", "failed", or "" when none came
    QString message;
    UpdateInfo info;
    bool userInitiated = false;
    int count = 0;  // outcome signals received
};

// Starts a check and only then a loop that ends with its outcome (a safety
// limit ends it otherwise); events left afterwards are run too, so that a
// second outcome would be counted.
Outcome runCheck(UpdateChecker& checker, bool userInitiated)
{
    Outcome outcome;
    // The loop is the context object of the three connections below, so they end when it is
    // destroyed on return. A checker can thus go through runCheck again without an old handler
    // writing into an Outcome that is gone.
    QEventLoop loop;
    QObject::connect(&checker, &UpdateChecker::updateAvailable, &loop, [&](const UpdateInfo& info, bool user) {
        outcome.kind = "available";
        outcome.info = info;
        outcome.userInitiated = user;
        ++outcome.count;
        loop.quit();
    });
    QObject::connect(&checker, &UpdateChecker::upToDate, &loop, [&](bool user) {
        outcome.kind = "upToDate";
        outcome.userInitiated = user;
        ++outcome.count;
        loop.quit();
    });
    QObject::connect(&checker, &UpdateChecker::checkFailed, &loop, [&](const QString& message, bool user) {
        outcome.kind = "failed";
        outcome.message = message;
        outcome.userInitiated = user;
        ++outcome.count;
        loop.quit();
    });
    // An outcome emitted from inside check() would call quit() before exec(), which has no effect
    // on a loop that is not running yet, and the wait would then last the whole 20 seconds.
    checker.check(userInitiated);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return outcome;
}

// With an arch of x64 this is /QuarvelStudio/stable/linux-x64/. It starts and ends with a slash,
// so a file name can be appended and the result compared directly with a recorded request path.
const QByteArray kFolder = "/QuarvelStudio/stable/linux-" + updateArch().toLatin1() + "/";
// 64 hex digits, the length of a SHA-256 digest. It is in lower case because the static server
// test sends it in capitals and expects this form back.
const QString kDigest = QString(64, QLatin1Char('b'));

// Gives each test its own key pair, its own server and an environment that leads the checker to
// that server. Members are built in declaration order, which matters here: trusted takes key, so
// key must stay above it.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application version and the environment belong to the whole process. Setting both
        // before each test undoes what VersionsAgainstTheRunningOne or a test with a server of its
        // own has changed.
        QCoreApplication::setApplicationVersion("1.2.0");
        qputenv("QVS_UPDATE_BASEURL", (server.base() + "/QuarvelStudio").toLatin1());
    }
    void TearDown() override { qunsetenv("QVS_UPDATE_BASEURL"); }

    // Registers both files under their bare paths, although the manifest request carries a query.
    // The signature body is taken as it is, so a test can pass one with white space around it.
    void serve(const QByteArray& manifest, const QByteArray& signatureBody)
    {
        server.answer(kFolder + "manifest.json", {200, manifest});
        server.answer(kFolder + "manifest.json.sig", {200, signatureBody});
    }
    // The signature covers exactly the bytes that are served and travels as Base64 text, not as
    // raw bytes.
    void serveSigned(const QByteArray& manifest) { serve(manifest, onlinetest::signDetached(manifest, key).toBase64()); }

    onlinetest::KeyPair key = onlinetest::makeKeyPair();
    onlinetest::TrustedKey trusted{key};
    ScriptedServer server;
};

}  // namespace

TEST_F(UpdateCheck, RequestsNameThisBuild)
{
    serveSigned(R"({"version":"1.2.0"})");
    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, false);
    EXPECT_EQ(outcome.kind, "upToDate");
    // Fatal, since the expectations below index both requests: the manifest comes first, its
    // signature second.
    ASSERT_EQ(server.requests.size(), 2);
    const QByteArray expectedQuery = "product=QuarvelStudio&ver=1.2.0&os=linux&arch=" + updateArch().toLatin1() +
                                     "&channel=stable&iid=" + updateInstallId().toLatin1() +
                                     "&locale=" + QLocale().name().toLatin1();
    EXPECT_EQ(server.requests[0].path, kFolder + "manifest.json?" + expectedQuery);
    EXPECT_EQ(server.requests[0].headers.value("user-agent"), "QuarvelStudio/1.2.0 (linux; " + updateArch().toLatin1() + ")");
    // The build describes itself in the manifest request alone; the signature is fetched without a
    // query and without the product's user agent.
    EXPECT_EQ(server.requests[1].path, kFolder + "manifest.json.sig");
    EXPECT_FALSE(server.requests[1].headers.value("user-agent").startsWith("QuarvelStudio"));
}

// Each fault of the repository against the exact text of its outcome.
TEST_F(UpdateCheck, RepositoryFaults)
{
    const QByteArray manifest = R"({"version":"9.0.0"})";
    const QByteArray signature = onlinetest::signDetached(manifest, key);
    QByteArray flipped = manifest;
    // Index 5 is the s of version, and 0x20 is the bit between lower and upper case in ASCII, so
    // the text becomes verSion and is still valid JSON. The expected rejection can therefore come
    // from the signature alone, not from the parser.
    flipped[5] = char(flipped[5] ^ 0x20);
    const QByteArray foreign = onlinetest::signDetached(manifest, onlinetest::makeKeyPair());
    const QString rejected = "The update information failed signature verification and was rejected.";
    // Signs the faulty content itself, so that such a case gets past the signature check and has
    // to be caught when the manifest is read.
    const auto signedBody = [this](const QByteArray& m) { return onlinetest::signDetached(m, key).toBase64(); };

    // One repository state and the message it must lead to. Each flag leaves a file unregistered,
    // which makes the server reply 404; the body given for that file is then unused.
    struct Case {
        const char* name;
        QByteArray manifest;
        QByteArray signatureBody;
        QString message;
        bool noManifest = false;
        bool noSignature = false;
    };
    // A signature has 64 bytes, so 63 and 65 are its nearest wrong lengths. The rows over a cap
    // exceed it by one byte: 4194304 + 1 for the manifest, 4096 + 1 for the signature. A signature
    // that cannot be fetched gets a prefix of its own, while one that arrived but does not hold
    // gives the same rejection whatever is wrong with it.
    const Case cases[] = {
        {"manifest 404", manifest, signature.toBase64(), "server replied: Not Found", true, false},
        {"signature 404", manifest, {}, "Could not fetch the update signature: server replied: Not Found", false, true},
        {"63-byte signature", manifest, signature.left(63).toBase64(), rejected},
        {"65-byte signature", manifest, (signature + "x").toBase64(), rejected},
        {"not Base64", manifest, "%%%%" + signature.toBase64(), rejected},
        {"Base64 with a stray character inside", manifest,
         signature.toBase64().insert(10, '*'), rejected},
        {"another key", manifest, foreign.toBase64(), rejected},
        {"a flipped byte after signing", flipped, signature.toBase64(), rejected},
        {"empty signature", manifest, "", rejected},
        {"not JSON", "version 9", signedBody("version 9"), "The update information could not be read."},
        {"JSON array", "[1]", signedBody("[1]"), "The update information could not be read."},
        {"no version", R"({"files":[]})", signedBody(R"({"files":[]})"), "The update information was incomplete."},
        {"replace without digest", R"({"version":"9","files":[{"path":"a"}]})",
         signedBody(R"({"version":"9","files":[{"path":"a"}]})"), "The update information was incomplete."},
        {"hostile path", R"({"version":"9","files":[{"path":"../x","sha256":")" + kDigest.toLatin1() + "\"}]}",
         signedBody(R"({"version":"9","files":[{"path":"../x","sha256":")" + kDigest.toLatin1() + "\"}]}"),
         "The update information could not be read."},
        {"another platform", R"({"version":"9","os":"win"})", signedBody(R"({"version":"9","os":"win"})"),
         "The update information could not be read."},
        {"manifest over the cap", QByteArray(UpdateChecker::kMaxManifestBytes + 1, ' '), signature.toBase64(),
         "the reply passed the limit of 4194304 bytes and was not read further"},
        {"signature over the cap", manifest, QByteArray(UpdateChecker::kMaxSignatureBytes + 1, 'A'),
         "Could not fetch the update signature: the reply passed the limit of 4096 bytes and was not read further"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so no answer of an earlier row remains; the variable set next
        // replaces the fixture's address. The checker is declared after the server and so is
        // destroyed before it.
        ScriptedServer fresh;
        qputenv("QVS_UPDATE_BASEURL", (fresh.base() + "/QuarvelStudio").toLatin1());
        if (!c.noManifest) fresh.answer(kFolder + "manifest.json", {200, c.manifest});
        if (!c.noSignature) fresh.answer(kFolder + "manifest.json.sig", {200, c.signatureBody});
        UpdateChecker checker;
        const Outcome outcome = runCheck(checker, true);
        EXPECT_EQ(outcome.kind, "failed");
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_TRUE(outcome.userInitiated);
        EXPECT_EQ(outcome.count, 1);
        EXPECT_FALSE(checker.isBusy());
    }
}

TEST_F(UpdateCheck, RefusedConnection)
{
    quint16 closedPort = 0;
    {
        // Listening on port 0 lets the system pick a free port. The probe closes at the end of
        // this block, so the connection is refused; with the probe still open it would be accepted
        // and the check would wait for a reply.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    qputenv("QVS_UPDATE_BASEURL", QStringLiteral("http://127.0.0.1:%1/QuarvelStudio").arg(closedPort).toLatin1());
    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, false);
    EXPECT_EQ(outcome.kind, "failed");
    EXPECT_EQ(outcome.message, "Connection refused");
    EXPECT_FALSE(outcome.userInitiated);
}

TEST_F(UpdateCheck, VersionsAgainstTheRunningOne)
{
    // Parts are compared as numbers: 1.10 is above 1.9.5 because 10 is above 9, though as text it
    // would sort below. A missing part counts as 0, so 1.2 equals 1.2.0, and the suffix does not
    // keep 1.2.1-beta from being newer than 1.2.0.
    const struct {
        const char* running;
        const char* offered;
        const char* kind;
    } cases[] = {
        {"1.2.0", "1.2.0", "upToDate"},
        {"1.2.0", "1.2", "upToDate"},
        {"1.2.0", "1.1.9", "upToDate"},
        {"1.9.5", "1.10", "available"},
        {"1.2.0", "1.2.1-beta", "available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " offered " + c.offered);
        QCoreApplication::setApplicationVersion(c.running);
        // Serving again under the same paths replaces the previous row's answers, so one server
        // does for all rows.
        serveSigned("{\"version\":\"" + QByteArray(c.offered) + "\"}");
        UpdateChecker checker;
        const Outcome outcome = runCheck(checker, false);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.count, 1);
    }
}

TEST_F(UpdateCheck, WhiteSpaceAroundTheSignatureIsAccepted)
{
    const QByteArray manifest = R"({"version":"3.0"})";
    // White space is dropped at both ends, line breaks included. The row with a stray character in
    // RepositoryFaults marks the other side of the rule: a foreign character inside the text is
    // rejected.
    serve(manifest, "\r\n  " + onlinetest::signDetached(manifest, key).toBase64() + " \n\n");
    UpdateChecker checker;
    EXPECT_EQ(runCheck(checker, false).kind, "available");
}

TEST_F(UpdateCheck, OneOutcomePerCheckEvenWhenCalledAgain)
{
    serveSigned(R"({"version":"1.0"})");
    UpdateChecker checker;
    int outcomes = 0;
    bool restarted = false;
    // Tied to the checker and not to the loop, so it keeps counting after the loop has quit. The
    // flag restricts the idle test to the first outcome.
    QObject::connect(&checker, &UpdateChecker::upToDate, &checker, [&](bool) {
        ++outcomes;
        // The checker is idle again when its outcome arrives.
        if (!restarted) {
            restarted = true;
            EXPECT_FALSE(checker.isBusy());
        }
    });
    QEventLoop loop;
    QObject::connect(&checker, &UpdateChecker::upToDate, &loop, &QEventLoop::quit);
    checker.check(true);
    checker.check(false);  // ignored: a check is running
    // Busy as soon as check() returns, before any event has been processed.
    EXPECT_TRUE(checker.isBusy());
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(outcomes, 1);
    // One manifest and one signature; a second check that ran as well would have added requests of
    // its own.
    EXPECT_EQ(server.requests.size(), 2);

    // The next check starts from scratch.
    const Outcome second = runCheck(checker, false);
    EXPECT_EQ(second.kind, "upToDate");
    EXPECT_EQ(server.requests.size(), 4);
}

TEST_F(UpdateCheck, StalledManifestKeepsTheCheckerBusy)
{
    server.answer(kFolder + "manifest.json", {200, "{\"vers", true, 200});
    UpdateChecker checker;
    int outcomes = 0;
    QObject::connect(&checker, &UpdateChecker::checkFailed, &checker, [&] { ++outcomes; });
    QObject::connect(&checker, &UpdateChecker::upToDate, &checker, [&] { ++outcomes; });
    checker.check(false);
    // Once the request is recorded the check is really under way. The passes that follow give a
    // premature signature request time to appear; none may be sent before the manifest is
    // complete.
    ASSERT_TRUE(onlinetest::spinUntil([&] { return server.requests.size() == 1; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(server.requests.size(), 1);
    checker.check(true);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // The test ends with the transfer still open, so the checker is destroyed in the middle of a
    // check, before the fixture's server.
    EXPECT_TRUE(checker.isBusy());
    EXPECT_EQ(outcomes, 0);
    EXPECT_EQ(server.requests.size(), 1);
}

// Under a short transfer timeout (the setting), a server that takes the
// request and says nothing, or stops part-way, ends the check like a refused
// connection; one that sends a byte now and then, never pausing as long as
// the transfer timeout, ends at the total deadline (the setting). Each
// names its bound; one failure, the checker free again, and the next check
// reaches the server.
TEST_F(UpdateCheck, SilentStalledAndDrippingServersEndAtTheirBounds)
{
    ScriptedServer::Answer silent;
    silent.silent = true;
    const ScriptedServer::Answer stalled{200, "{\"vers", true, 200};
    // 233 bytes in all: 31 before the filler, 200 of filler and 2 after it. At one byte every 100
    // ms that takes about 23 s, far over the deadline of 700 ms. The signature, 88 characters of
    // Base64, would take almost 9 s.
    const QByteArray manifest = R"({"version":"1.2.0","whatsNew":")" + QByteArray(200, 'x') + "\"}";
    ScriptedServer::Answer drippingManifest{200, manifest};
    drippingManifest.dripEveryMs = 100;
    ScriptedServer::Answer drippingSignature{200, onlinetest::signDetached(manifest, key).toBase64()};
    drippingSignature.dripEveryMs = 100;
    // The two bounds are set per row so that only one can strike: 300 ms of silence against a
    // deadline of 120 s, or a deadline of 700 ms against a timeout of 5 s.
    struct Case {
        const char* name;
        int transferTimeoutMs;
        int deadlineMs;
        ScriptedServer::Answer manifest;
        ScriptedServer::Answer signature;
        QString message;
    };
    const QList<Case> cases{
        {"manifest never answered", 300, 120000, silent, {}, "the server did not answer for 0.3 s"},
        {"manifest stalls after its first bytes", 300, 120000, stalled, {}, "the server did not answer for 0.3 s"},
        {"signature never answered", 300, 120000, {200, "{\"version\":\"9.0\"}"}, silent,
         "Could not fetch the update signature: the server did not answer for 0.3 s"},
        {"the manifest drips", 5000, 700, drippingManifest, {}, "the transfer did not end within 0.7 s"},
        {"the signature drips", 5000, 700, {200, manifest}, drippingSignature,
         "Could not fetch the update signature: the transfer did not end within 0.7 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue("network/transferTimeoutMs", c.transferTimeoutMs);
        QSettings().setValue("network/requestDeadlineMs", c.deadlineMs);
        ScriptedServer own;
        own.answer(kFolder + "manifest.json", c.manifest);
        own.answer(kFolder + "manifest.json.sig", c.signature);
        qputenv("QVS_UPDATE_BASEURL", (own.base() + "/QuarvelStudio").toLatin1());
        UpdateChecker checker;
        const Outcome first = runCheck(checker, true);
        EXPECT_EQ(first.kind, "failed");
        EXPECT_EQ(first.message, c.message);
        EXPECT_EQ(first.count, 1);
        EXPECT_FALSE(checker.isBusy());
        // Both dripping bodies are longer than 64 bytes, and 700 ms leave room for about 7, so
        // reaching 64 would mean that the deadline had not cut the transfer.
        EXPECT_LT(own.dripSent, 64) << "a dripping body ended long before its end";
        // Taken as a starting point and not as a fixed number, because a row that fails on the
        // manifest has made one request by now and a row that fails on the signature two.
        const int before = own.requests.size();
        const Outcome second = runCheck(checker, false);
        EXPECT_EQ(second.kind, "failed");
        EXPECT_FALSE(second.userInitiated);
        EXPECT_GT(own.requests.size(), before) << "the next check must reach the server";
    }
    // Stored settings outlast the test, and such short bounds would cut off the transfers of later
    // ones.
    QSettings().remove("network/transferTimeoutMs");
    QSettings().remove("network/requestDeadlineMs");
}

// A manifest that never ends, sent as fast as it is read, is read no
// further than its cap: the server sees its client go long before its own
// bound, and the check names the cap.
TEST_F(UpdateCheck, AnEndlessManifestIsReadOnlyToItsCap)
{
    // 256 MiB, 64 times the cap of 4 MiB, so a client that read on would stand out clearly.
    constexpr qint64 kServerBound = 256 * 1024 * 1024;
    ScriptedServer::Answer endless;
    endless.endlessUpTo = kServerBound;
    server.answer(kFolder + "manifest.json", endless);
    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, true);
    EXPECT_EQ(outcome.kind, "failed");
    EXPECT_EQ(outcome.message, "the reply passed the limit of 4194304 bytes and was not read further");
    EXPECT_EQ(outcome.count, 1);
    // The server learns of the closed connection through its own events, which may come after the
    // check has ended. Waiting for them makes endlessSent final before it is compared with four
    // times the cap, 16 MiB.
    ASSERT_TRUE(onlinetest::spinUntil([&] { return server.endlessCutOff; }, 10000));
    // What the socket buffers hold beside the cap, not the server's bound.
    EXPECT_LT(server.endlessSent, 4 * UpdateChecker::kMaxManifestBytes);
}

// "Check for Updates" while the automatic check runs sends nothing of its
// own: it joins the running check, whose one outcome is then the user's
// answer.
TEST_F(UpdateCheck, AUserCheckDuringAnAutomaticOneJoinsIt)
{
    const QByteArray manifest = R"({"version":"1.2.0"})";
    // 19 bytes at one every 20 ms take about 0.4 s, which leaves time for the second call while
    // the manifest is still coming in.
    ScriptedServer::Answer slow{200, manifest};
    slow.dripEveryMs = 20;
    server.answer(kFolder + "manifest.json", slow);
    server.answer(kFolder + "manifest.json.sig", {200, onlinetest::signDetached(manifest, key).toBase64()});
    UpdateChecker checker;
    Outcome outcome;
    QObject::connect(&checker, &UpdateChecker::upToDate, &checker, [&](bool user) {
        outcome.kind = "upToDate";
        outcome.userInitiated = user;
        ++outcome.count;
    });
    QObject::connect(&checker, &UpdateChecker::checkFailed, &checker, [&](const QString& message, bool) {
        outcome.kind = "failed";
        outcome.message = message;
        ++outcome.count;
    });
    checker.check(false);
    // The automatic check must have reached the server before the user's call, or there would be
    // no running check to join.
    ASSERT_TRUE(onlinetest::spinUntil([&] { return server.requests.size() == 1; }));
    checker.check(true);
    ASSERT_TRUE(onlinetest::spinUntil([&] { return outcome.count > 0; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(outcome.kind, "upToDate") << outcome.message.toStdString();
    EXPECT_TRUE(outcome.userInitiated);
    EXPECT_EQ(outcome.count, 1);
    EXPECT_EQ(server.requests.size(), 2) << "one manifest and one signature request";

    // A user's check that ends before the next automatic one does not make
    // that one the user's.
    server.answer(kFolder + "manifest.json", {200, manifest});
    // The handlers above hold a reference to this object. Clearing it sets the count back to 0, so
    // the wait below ends with the new outcome and not at once with the old one.
    outcome = {};
    checker.check(false);
    ASSERT_TRUE(onlinetest::spinUntil([&] { return outcome.count > 0; }));
    EXPECT_FALSE(outcome.userInitiated);
}

// The whole road against Python's http.server over a repository folder.
TEST_F(UpdateCheck, SignedManifestFromAStaticServer)
{
    QTemporaryDir repo;
    ASSERT_TRUE(repo.isValid());
    const QString folder = repo.path() + "/QuarvelStudio/stable/linux-" + updateArch();
    ASSERT_TRUE(QDir().mkpath(folder));
    // The digest is sent in capitals and has to come back in lower case. The line breaks between
    // the fields belong to the signed bytes.
    const QByteArray manifest = R"({"version":"2.1.0","os":"linux","arch":")" + updateArch().toLatin1() +
                                R"(","channel":"stable","mandatory":true,"whatsNew":"Faster.",
        "files":[{"path":"bin/QuarvelStudio","sha256":")" + kDigest.toUpper().toLatin1() + R"(","size":3,"url":"files/2.1.0/QuarvelStudio"},
                 {"path":"old.bin","action":"delete"}]})";
    const QByteArray signatureBody = onlinetest::signDetached(manifest, key).toBase64() + "\n";
    for (const auto& [name, bytes] : {std::pair{"manifest.json", manifest}, std::pair{"manifest.json.sig", signatureBody}}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    onlinetest::PythonServer python(repo.path());
    qputenv("QVS_UPDATE_BASEURL", (python.base() + "/QuarvelStudio").toLatin1());

    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, true);
    ASSERT_EQ(outcome.kind, "available") << outcome.message.toStdString();
    EXPECT_TRUE(outcome.userInitiated);
    EXPECT_EQ(outcome.info.version, "2.1.0");
    EXPECT_TRUE(outcome.info.mandatory);
    EXPECT_EQ(outcome.info.whatsNew, "Faster.");
    ASSERT_EQ(outcome.info.files.size(), 2);
    EXPECT_EQ(outcome.info.files[0].sha256, kDigest);
    EXPECT_EQ(outcome.info.files[1].action, "delete");
    // The bytes as received, not a new rendering of the parsed manifest: the signature covers
    // exactly these, and the downloader stores both beside its plan. Even the line feed after the
    // signature is kept.
    EXPECT_EQ(outcome.info.manifestBytes, manifest);
    EXPECT_EQ(outcome.info.signatureBytes, signatureBody);
}
