// The two star-pack checks as a user runs them: the program started with
// "--selftest-starpack" against a service on 127.0.0.1, and with
// "--selftest-starpackui"; their report lines, printed lines, images and
// exit codes. The program shares this test's temporary settings folders.
#include "online/star_pack_downloader.h"

#include "online_test_support.h"
#include "star_pack_test_server.h"
#include "tests/app/app_test_support.h"
#include "tests/astrometry/catalog_writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using starpacktest::StarPackServer;

namespace {

// Result of one run of the program. The test process and the program share no memory, so the tests
// learn the outcome from these values, the report file and the requests the server recorded.
struct ProgramRun {
    // Stays -1 unless the program ended by itself, so a crash or a kill can't be mistaken for exit
    // code 0 or 1.
    int exitCode = -1;
    QByteArray out;
    // Wall time from just before the start until the output has been read, so process startup
    // counts too.
    qint64 ms = 0;
};

// The program runs while this process keeps serving: events are processed
// until it ends.
ProgramRun runProgram(const QStringList& arguments, const QString& packUrl = QString(), int limitMs = 60000)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The child starts from this process's environment, so a QVS_PACK_URL set in the developer's
    // shell has to be taken out or it would reach the program.
    if (packUrl.isEmpty())
        env.remove("QVS_PACK_URL");
    else
        env.insert("QVS_PACK_URL", packUrl);
    program.setProcessEnvironment(env);
    // Keeps stderr text out of the captured output, which the dialog test compares byte for byte.
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(QV_PROGRAM), arguments);
    EXPECT_TRUE(program.waitForStarted(10000));
    // A blocking waitForFinished here would stop the event loop the test server runs in, and the
    // program would wait for replies that never come.
    EXPECT_TRUE(onlinetest::spinUntil([&] { return program.state() == QProcess::NotRunning; }, limitMs));
    // Past the limit the expectation above has already failed; the kill only makes sure that no
    // child outlives the test.
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
    }
    ProgramRun r;
    r.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    r.out = program.readAllStandardOutput();
    r.ms = clock.elapsed();
    return r;
}

// The generator is seeded explicitly, so the same seed and star count give the same bytes on each
// call and sizes and hashes can be compared between runs.
QByteArray makePack(unsigned seed, std::size_t stars = 800)
{
    std::mt19937_64 rng(seed);
    const std::string bytes =
        qvtest::buildCatalog(qvtest::randomStars(rng, stars, 0.0, 0.0, 180.0, 3.0, 16.0), 2, false);
    // The length is passed because catalog bytes may include zeros, where a plain C string
    // conversion would stop.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Splits the report at newlines. A final newline yields an empty last entry, so six written lines
// come back as seven entries. A file that can't be opened gives an empty list.
QStringList reportLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(f.readAll()).split('\n');
}

// Each test gets its own temporary folder, an existing empty target folder, a report path with no
// file yet, and its own server. Settings live outside these members, so SetUp clears them.
class StarPackProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        // The program reads settings in another process, so changes must be written out before it
        // starts.
        QSettings().sync();
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath("catalog");
        ASSERT_TRUE(QDir().mkpath(target));
        report = dir.filePath("report.txt");
    }

    // Makes the service answer describe exactly the bytes the data side will serve: hash and size
    // are computed from them. A test that wants a failure changes the server after this call.
    void offer(const QString& name, const QByteArray& bytes)
    {
        server.service.body = QJsonDocument(QJsonObject{{"ok", true},
                                                        {"name", name},
                                                        {"sha256", sha(bytes)},
                                                        {"size", double(bytes.size())},
                                                        {"url", "/files/" + name}})
                                  .toJson(QJsonDocument::Compact);
        server.data.bytes = bytes;
    }

    QTemporaryDir dir;
    QString target;
    QString report;
    StarPackServer server;
};

TEST_F(StarPackProgram, ADownloadWritesItsReportAndPasses)
{
    const QByteArray pack = makePack(1);
    offer("gaia_qv_001.cat", pack);
    // An old report is overwritten, not refused.
    {
        // The inner scope closes the file, which flushes it, before the program opens the same
        // path.
        QFile old(report);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old report\n");
    }
    const ProgramRun r = runProgram({"--selftest-starpack", target, report}, server.serviceUrl());
    EXPECT_EQ(r.exitCode, 0);
    const QString installed = QDir(target).filePath("gaia_qv_001.cat");
    // The whole report in order, so an extra or missing line fails too. The empty last entry comes
    // from the final newline.
    const QStringList expected{
        "endpoint: " + server.serviceUrl(),
        "targetDir: " + target,
        QStringLiteral("progress: %1/%1").arg(pack.size()),
        "OK " + installed,
        QStringLiteral("size: %1").arg(pack.size()),
        "sha256: " + sha(pack),
        "catalogs in place: gaia_qv_001.cat",
        "partials: (none)",
        "",
    };
    EXPECT_EQ(reportLines(report), expected);
}

TEST_F(StarPackProgram, AFailedTransferKeepsItsPartAndTheNextRunResumesIt)
{
    const QByteArray pack = makePack(2);
    offer("gaia_qv_001.cat", pack);
    // The connection is cut after 1500 bytes of the pack, which must therefore be longer than
    // that.
    server.data.dropAfter = 1500;
    const ProgramRun failed = runProgram({"--selftest-starpack", target, report}, server.serviceUrl());
    EXPECT_EQ(failed.exitCode, 1);
    QStringList lines = reportLines(report);
    // Fatal on purpose: the at() calls below need these entries to exist.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.at(2), QStringLiteral("progress: 1500/%1").arg(pack.size()));
    EXPECT_TRUE(lines.at(3).startsWith("FAIL Download failed: ")) << lines.at(3).toStdString();
    EXPECT_EQ(lines.at(4), "catalogs in place: (none)");
    EXPECT_EQ(lines.at(5), "partials: gaia_qv_001.cat.part");

    // Lifts the cut, so the second run can fetch the rest.
    server.data.dropAfter = -1;
    const ProgramRun resumed = runProgram({"--selftest-starpack", target, report}, server.serviceUrl());
    EXPECT_EQ(resumed.exitCode, 0);
    // Range offsets count from zero: with bytes 0 to 1499 in the part file, the first one missing
    // is 1500.
    EXPECT_EQ(server.requests.last().headers.value("range"), "bytes=1500-");
    lines = reportLines(report);
    EXPECT_TRUE(lines.contains("catalogs in place: gaia_qv_001.cat"));
    EXPECT_TRUE(lines.contains("partials: (none)"));
}

TEST_F(StarPackProgram, AReleaseFourPackIsInstalledButNotListed)
{
    QSettings().setValue("catalog/gaiaRelease", "dr4");
    QSettings().sync();
    const QByteArray pack = makePack(3);
    offer("gaia_qv4_001.cat", pack);
    const ProgramRun r = runProgram({"--selftest-starpack", target, report}, server.serviceUrl());
    EXPECT_EQ(r.exitCode, 0);
    // The release setting decides which asset is asked for. value(0) gives an empty request if
    // none arrived, so the comparison fails instead of the test aborting.
    EXPECT_EQ(server.requests.value(0).body, R"({"asset":"cat-dr4"})");
    const QStringList lines = reportLines(report);
    EXPECT_TRUE(lines.contains("OK " + QDir(target).filePath("gaia_qv4_001.cat")));
    EXPECT_TRUE(lines.contains("catalogs in place: (none)"));
    clearSettings();
}

// Outcomes decided before any request end the run at once with their own
// text, not with TIMEOUT two minutes later.
TEST_F(StarPackProgram, AnOutcomeDecidedAtTheStartEndsTheRunAtOnce)
{
    struct Case {
        const char* what;
        QString target;
        QString url;
        QString line;
    };
    for (const Case& c : {Case{"no target folder", "", server.serviceUrl(),
                               "FAIL Could not find a writable folder to put the catalog in."},
                          Case{"an address without TLS elsewhere", target, "http://192.0.2.7/pack",
                               "FAIL The download service address http://192.0.2.7/pack is not allowed: it must use "
                               "https, or http on this computer."}}) {
        SCOPED_TRACE(c.what);
        const ProgramRun r = runProgram({"--selftest-starpack", c.target, report}, c.url, 20000);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_LT(r.ms, 20000);
        const QStringList lines = reportLines(report);
        // No progress was reported, so the counts are still 0 received of an unknown total, shown
        // as -1.
        EXPECT_EQ(lines.value(2), "progress: 0/-1");
        EXPECT_EQ(lines.value(3), c.line);
    }
    // Checked after both cases, since the server is shared by them.
    EXPECT_TRUE(server.requests.isEmpty());
}

// The one wait the check is made of: a service that never answers.
TEST_F(StarPackProgram, AServiceThatNeverAnswersEndsWithTimeoutAfterTwoMinutes)
{
    server.service.stall = true;
    // The request's own transfer timeout and deadline set beyond the check's
    // two minutes.
    QSettings().setValue("network/transferTimeoutMs", 200000);
    QSettings().setValue("network/requestDeadlineMs", 200000);
    QSettings().sync();
    // The default limit of 60000 ms would kill the program before its own two minutes are up;
    // 180000 leaves a minute to spare.
    const ProgramRun r = runProgram({"--selftest-starpack", target, report}, server.serviceUrl(), 180000);
    EXPECT_EQ(r.exitCode, 1);
    // The lower bound shows that the full wait took place and that no earlier error ended the run.
    EXPECT_GE(r.ms, 120000);
    const QStringList lines = reportLines(report);
    EXPECT_EQ(lines.value(2), "progress: 0/-1");
    EXPECT_EQ(lines.value(3), "FAIL TIMEOUT");
    EXPECT_EQ(lines.value(5), "partials: (none)");
}

// The same service under the request's transfer timeout: the check ends
// after that time, as after a refused connection, and keeps nothing.
TEST_F(StarPackProgram, AServiceThatNeverAnswersEndsAtTheTransferTimeout)
{
    server.service.stall = true;
    // 400 ms is what the failure text below shows as 0.4 s.
    QSettings().setValue("network/transferTimeoutMs", 400);
    QSettings().sync();
    const ProgramRun r = runProgram({"--selftest-starpack", target, report}, server.serviceUrl(), 30000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_LT(r.ms, 30000);
    const QStringList lines = reportLines(report);
    EXPECT_EQ(lines.value(2), "progress: 0/-1");
    EXPECT_EQ(lines.value(3), "FAIL The download service did not answer within 0.4 s.");
    EXPECT_EQ(lines.value(5), "partials: (none)");
}

// Averages HSL lightness over all pixels, from 0 for black to 1 for white. The image must not be
// empty: zero pixels would divide zero by zero. The width is converted first so that the product
// is computed in double.
double meanLightness(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).lightnessF();
    return sum / (double(image.width()) * image.height());
}

TEST_F(StarPackProgram, TheDialogIsRenderedInTheThemeAndStateAsked)
{
    struct Case {
        const char* name;
        QStringList extra;  // arguments after the image path
        bool dark;
    };
    // The words after the image path may come in any order and an unknown one such as "x" is
    // skipped, but case matters: "DARK" leaves the dialog light.
    const QList<Case> cases{
        {"idle_light", {}, false},
        {"downloading_dark", {"dark", "downloading"}, true},
        {"downloading_dark_later", {"downloading", "x", "dark"}, true},
        {"idle_upper_case_dark", {"DARK"}, false},
    };
    QHash<QString, double> lightness;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = dir.filePath(QStringLiteral("%1.png").arg(c.name));
        const ProgramRun r = runProgram(QStringList{"--selftest-starpackui", image} + c.extra);
        EXPECT_EQ(r.exitCode, 0);
        // The path is converted to the local 8-bit encoding to match the bytes printed by the
        // program.
        EXPECT_EQ(r.out, QStringLiteral("starpackui: %1 -> %2\n").arg(c.dark ? "dark" : "light", image).toLocal8Bit());
        const QImage picture(image);
        ASSERT_FALSE(picture.isNull());
        EXPECT_GE(picture.width(), 520);
        lightness.insert(c.name, meanLightness(picture));
        picture.save(screenshotPath(QStringLiteral("selftest_starpackui_%1.png").arg(c.name)));
    }
    // The printed theme name alone wouldn't prove the rendering, so the pixels are checked against
    // the middle of the lightness range.
    EXPECT_LT(lightness.value("downloading_dark"), 0.5);
    EXPECT_GT(lightness.value("idle_light"), 0.5);
    EXPECT_GT(lightness.value("idle_upper_case_dark"), 0.5);

    // The parent folders don't exist and the program doesn't create them, so saving fails and the
    // output names FAILED in place of the path.
    const QString nowhere = dir.filePath("missing/folder/dialog.png");
    const ProgramRun r = runProgram({"--selftest-starpackui", nowhere});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "starpackui: light -> FAILED\n");
}

}  // namespace
