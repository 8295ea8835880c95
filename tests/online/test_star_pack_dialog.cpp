// The Extended Star Catalog dialog, built off screen in temporary folders
// and driven through its buttons against a star-pack service on 127.0.0.1:
// where it finds an installed catalogue, its states and button texts, the
// progress bar, cancel through its Close button, and the one
// catalogInstalled of a download. Each state is saved as a screenshot in
// the light and the dark theme.
#include "online/star_pack_dialog.h"

#include "app/settings.h"
#include "app/theme_manager.h"
#include "online/star_pack_downloader.h"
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
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/resource.h>

using starpacktest::StarPackServer;

namespace {

// Drives StarPackDialog by clicking its two buttons and reading its labels, bar and texts, while a
// local server in the same process plays both the service and the file host. A test prepares the
// reply and the bytes with offer, sets where the server stalls or misbehaves, clicks, and then
// spins the event loop until a text or the bar shows the awaited state. The fixture points the
// download address at that server and empties the user's catalogue folder, which the tests share
// through userDir. Packs are built from a seed, so equal arguments give equal bytes.
QByteArray makePack(unsigned seed, std::size_t stars = 600)
{
    std::mt19937_64 rng(seed);
    const std::string bytes =
        qvtest::buildCatalog(qvtest::randomStars(rng, stars, 0.0, 0.0, 180.0, 3.0, 16.0), 2, false);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Makes missing parent folders first, so a test can name a file in a folder that was just removed.
// An existing file is cut and rewritten; one byte is enough where just the name and the presence
// count.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The dialog's parts, by their place in it.
struct Parts {
    QLabel* headline = nullptr;
    QLabel* body = nullptr;
    QLabel* status = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* action = nullptr;
    QPushButton* close = nullptr;
};

// Finds the parts by creation order: headline, body and status among the labels, action and close
// among the buttons. A new label or button placed in between shifts the rest. Labels are sought
// among direct children alone, buttons and bar at any depth. value() gives null for a missing
// entry, so a wrong count is reported here before a test uses the pointer.
Parts partsOf(StarPackDialog& d)
{
    Parts p;
    const QList<QLabel*> labels = d.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(labels.size(), 3);
    p.headline = labels.value(0);
    p.body = labels.value(1);
    p.status = labels.value(2);
    p.bar = d.findChild<QProgressBar*>();
    const QList<QPushButton*> buttons = d.findChildren<QPushButton*>();
    EXPECT_EQ(buttons.size(), 2);
    p.action = buttons.value(0);
    p.close = buttons.value(1);
    return p;
}

// Owns the server and a second folder, and leaves settings, environment and theme neutral for the
// next test. The server must live as long as the dialogs of a test, which are locals and so go
// first.
class StarPackDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        // The folder is asked for, removed with whatever an earlier test left, and asked for
        // again, so userDir holds the answer given for an emptied place.
        userDir = starCatalogDir();
        ASSERT_FALSE(userDir.isEmpty());
        QDir(userDir).removeRecursively();
        userDir = starCatalogDir();
        ASSERT_TRUE(other.isValid());
        qputenv("QVS_PACK_URL", server.serviceUrl().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("QVS_PACK_URL");
        QDir(userDir).removeRecursively();
        // Runs after a failed assertion too, when screenshots may have stopped in the dark theme.
        ThemeManager::instance()->setModeTransient(1);
    }

    void offer(const QString& name, const QByteArray& bytes, bool withSize = true)
    {
        // The digest is taken from the same bytes the server will send, so an offer left as it is
        // verifies. Tests that want a mismatch or odd transfer change server.data afterwards.
        QJsonObject reply{{"ok", true},
                          {"name", name},
                          {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                          {"url", "/files/" + name}};
        // Without this field the client learns the total from the file answer or not at all.
        if (withSize) reply.insert("size", double(bytes.size()));
        server.service.body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        server.data.bytes = bytes;
    }

    // Both themes, the dialog shown off screen at its own size.
    static void screenshots(StarPackDialog& d, const QString& state)
    {
        // Mode 1 is saved as light and mode 2 as dark; the loop ends in dark, so light is put back
        // after it.
        for (int mode : {1, 2}) {
            ThemeManager::instance()->setModeTransient(mode);
            d.show();
            d.adjustSize();
            // Lets the layout and the theme change take effect before the grab. It also delivers
            // network events, so a running download can move on during a screenshot.
            QCoreApplication::processEvents();
            const QString file = QStringLiteral("star_pack_dialog_%1_%2.png").arg(state, mode == 2 ? "dark" : "light");
            EXPECT_TRUE(d.grab().save(screenshotPath(file))) << file.toStdString();
        }
        ThemeManager::instance()->setModeTransient(1);
    }

    QString userDir;
    QTemporaryDir other;
    StarPackServer server;
};

// Each row builds both folders anew, sets release and catalogue path, and asks for the installed
// pack. The rows show the order, the folder of the configured catalogue before the user folder,
// and that a pack counts for its own release alone: with dr4 set, gaia_qv_001.cat is passed over
// and gaia_qv4_001.cat found.
TEST_F(StarPackDialogTest, TheInstalledCatalogueIsSearchedBesideTheCatalogueThenInTheUserFolder)
{
    const QString besideFolder = other.path();
    struct Case {
        const char* what;
        const char* release;
        bool configureCatalogue;  // the catalogue setting points into the other folder
        QStringList besideFiles;
        QStringList userFiles;
        QString expected;  // folder-relative: "beside/<name>" or "user/<name>"
    };
    const QList<Case> cases{
        {"nothing anywhere", "dr3", true, {}, {}, ""},
        {"only in the user folder", "dr3", false, {}, {"gaia_qv_001.cat"}, "user/gaia_qv_001.cat"},
        {"beside the catalogue first", "dr3", true, {"gaia_qv_007.cat"}, {"gaia_qv_001.cat"},
         "beside/gaia_qv_007.cat"},
        {"user folder when nothing beside", "dr3", true, {}, {"gaia_qv_002.cat"}, "user/gaia_qv_002.cat"},
        {"a release-3 pack does not count for dr4", "dr4", true, {"gaia_qv_001.cat"}, {"gaia_qv_002.cat"}, ""},
        {"a release-4 pack counts for dr4", "dr4", true, {"gaia_qv_001.cat", "gaia_qv4_001.cat"}, {},
         "beside/gaia_qv4_001.cat"},
        {"a release-4 pack does not count for dr3", "dr3", true, {"gaia_qv4_001.cat"}, {}, ""},
        {"other names do not count", "dr3", true, {"gaia_qv.cat.part", "gaia_qv_001.cat.part", "gaia_qvx.cat"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Packs of the row before would be found by this one, so both folders start empty.
        QDir(besideFolder).removeRecursively();
        QDir().mkpath(besideFolder);
        QDir(userDir).removeRecursively();
        QDir().mkpath(userDir);
        QSettings().setValue("catalog/gaiaRelease", c.release);
        const QString catalogue = QDir(besideFolder).filePath(gaiaCatalogByRelease(c.release));
        // The base catalogue exists in the other folder in each row, even where the setting is
        // cleared; it must not itself be taken for a pack.
        touch(catalogue);
        if (c.configureCatalogue)
            setGaiaCatalogPath(catalogue);
        else
            setGaiaCatalogPath(QString());
        for (const QString& f : c.besideFiles) touch(QDir(besideFolder).filePath(f));
        for (const QString& f : c.userFiles) touch(QDir(userDir).filePath(f));
        QString expected;
        // The prefix is cut by its length: "beside/gaia_qv_007.cat" loses 7 characters and becomes
        // gaia_qv_007.cat in the other folder, "user/" loses 5. A row with neither prefix keeps
        // the null string, which equals an empty answer.
        if (c.expected.startsWith("beside/")) expected = QDir(besideFolder).filePath(c.expected.mid(7));
        if (c.expected.startsWith("user/")) expected = QDir(userDir).filePath(c.expected.mid(5));
        EXPECT_EQ(StarPackDialog::extendedCatalogPath(), expected);
    }
    // A folder of that name is no catalogue.
    setGaiaCatalogPath(QString());
    QSettings().setValue("catalog/gaiaRelease", "dr3");
    QDir(userDir).removeRecursively();
    // mkpath makes a folder whose name matches a pack, so a search by name alone would return it.
    QDir().mkpath(QDir(userDir).filePath("gaia_qv_003.cat"));
    EXPECT_EQ(StarPackDialog::extendedCatalogPath(), QString());
}

TEST_F(StarPackDialogTest, IdleStatesShowWhatIsInstalled)
{
    {
        // This dialog lives in its own block and is gone before the pack appears; a second one is
        // built afterwards, to see what it finds at construction.
        StarPackDialog d;
        const Parts p = partsOf(d);
        EXPECT_EQ(d.windowTitle(), "Extended Star Catalog");
        EXPECT_EQ(d.minimumWidth(), 520);
        EXPECT_EQ(p.headline->text(), "Get the Extended Star Catalog");
        EXPECT_EQ(p.headline->font().weight(), QFont::Bold);
        // The body is rich text, so the path is expected with its HTML characters escaped.
        EXPECT_TRUE(p.body->text().contains("It will be saved to:<br><code>" +
                                            QDir::toNativeSeparators(userDir).toHtmlEscaped() + "</code>"));
        EXPECT_TRUE(p.body->text().startsWith("It is about 600 MB"));
        EXPECT_EQ(p.action->text(), "Download");
        // isHidden tells whether the part itself was hidden. isVisible would be false for each
        // part here, since the dialog has not been shown yet.
        EXPECT_FALSE(p.action->isHidden());
        EXPECT_TRUE(p.action->isEnabled());
        EXPECT_EQ(p.close->text(), "Close");
        EXPECT_TRUE(p.bar->isHidden());
        EXPECT_TRUE(p.status->isHidden());
        screenshots(d, "get");
    }
    touch(QDir(userDir).filePath("gaia_qv_001.cat"));
    StarPackDialog d;
    const Parts p = partsOf(d);
    EXPECT_EQ(p.headline->text(), "The Extended Star Catalog is installed");
    EXPECT_TRUE(p.body->text().endsWith(
        "<code>" + QDir::toNativeSeparators(QDir(userDir).filePath("gaia_qv_001.cat")).toHtmlEscaped() + "</code>"));
    EXPECT_TRUE(p.action->isHidden());
    EXPECT_EQ(p.close->text(), "Close");
    screenshots(d, "installed");
    // With a pack installed the close button accepts the dialog, unlike a Cancel during a
    // download, which leaves it open.
    QSignalSpy accepted(&d, &QDialog::accepted);
    QTest::mouseClick(p.close, Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
}

TEST_F(StarPackDialogTest, ADownloadThroughTheDialogInstallsAndAnnouncesItOnce)
{
    const QByteArray pack = makePack(5);
    offer("gaia_qv_001.cat", pack);
    StarPackDialog d;
    const Parts p = partsOf(d);
    QSignalSpy installed(&d, &StarPackDialog::catalogInstalled);
    QSignalSpy accepted(&d, &QDialog::accepted);
    QTest::mouseClick(p.action, Qt::LeftButton);

    // The downloading state, before any answer came.
    EXPECT_EQ(p.body->text(), "Saving to:<br><code>" + QDir::toNativeSeparators(userDir).toHtmlEscaped() + "</code>");
    EXPECT_FALSE(p.action->isEnabled());
    EXPECT_FALSE(p.bar->isHidden());
    EXPECT_EQ(p.bar->value(), 0);
    EXPECT_EQ(p.status->text(), "Starting...");
    EXPECT_EQ(p.close->text(), "Cancel");
    // Comes after the checks of the starting state because it runs events, after which the status
    // may have moved past "Starting...".
    screenshots(d, "downloading");

    ASSERT_TRUE(onlinetest::spinUntil([&] { return p.status->text() == "Done."; }));
    // One more round of events, so a second catalogInstalled would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(installed.count(), 1);
    // The finished download leaves the dialog open for the user to close.
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_EQ(p.headline->text(), "The Extended Star Catalog is installed");
    EXPECT_TRUE(p.action->isHidden());
    EXPECT_FALSE(p.status->isHidden());
    EXPECT_EQ(p.close->text(), "Close");
    EXPECT_EQ(StarPackDialog::extendedCatalogPath(), QDir(userDir).filePath("gaia_qv_001.cat"));
    screenshots(d, "done");
}

TEST_F(StarPackDialogTest, AFailureShowsTheServiceTextAsItIsAndOffersTryAgain)
{
    // The error holds markup on purpose: the label must show the tags as characters and not build
    // a link from the service's words.
    server.service = {200, R"({"ok":false,"error":"<b>No</b> pack <a href='x'>today</a>"})", false};
    StarPackDialog d;
    const Parts p = partsOf(d);
    QSignalSpy installed(&d, &StarPackDialog::catalogInstalled);
    QTest::mouseClick(p.action, Qt::LeftButton);
    ASSERT_TRUE(onlinetest::spinUntil([&] { return p.action->text() == "Try Again"; }));
    EXPECT_EQ(p.status->text(), "<b>No</b> pack <a href='x'>today</a>");
    EXPECT_EQ(p.status->textFormat(), Qt::PlainText);
    EXPECT_TRUE(p.action->isEnabled());
    EXPECT_EQ(p.close->text(), "Close");
    EXPECT_EQ(p.headline->text(), "Get the Extended Star Catalog");
    screenshots(d, "failed");

    // Try Again asks once more, and this time succeeds.
    const QByteArray pack = makePack(6);
    offer("gaia_qv_001.cat", pack);
    QTest::mouseClick(p.action, Qt::LeftButton);
    ASSERT_TRUE(onlinetest::spinUntil([&] { return p.status->text() == "Done."; }));
    // One request to the service for each try; the second could not succeed on the first reply.
    EXPECT_EQ(server.count("POST"), 2);
    EXPECT_EQ(installed.count(), 1);
}

// The cut download as the user meets it: an endless pack stopped by a full
// disk (a file size limit) leaves a part; "Try Again" asks for its
// remainder, the server has nothing after it (416), the part does not
// verify, goes, and the pack comes again from its first byte in that same
// try, which ends installed.
TEST_F(StarPackDialogTest, ACutDownloadIsFetchedAgainFromItsFirstByteOnTryAgain)
{
    const QByteArray pack = makePack(8, 300);
    // No size is announced, so the endless body is not stopped by a known length and runs on until
    // the write fails.
    offer("gaia_qv_001.cat", pack, false);
    server.data.endlessUpTo = 256 * 1024 * 1024;
    StarPackDialog d;
    const Parts p = partsOf(d);
    QSignalSpy installed(&d, &StarPackDialog::catalogInstalled);

    constexpr rlim_t kDiskRoom = 64 * 1024;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the file size limit raises SIGXFSZ, whose default action ends the process.
    // Ignored, it lets the write fail with an error the downloader can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Just the soft limit is lowered, so the process may raise it again later. It holds for all
    // files this process writes, hence the short stretch under it.
    small.rlim_cur = kDiskRoom;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QTest::mouseClick(p.action, Qt::LeftButton);
    // The result is kept and asserted after limit and handler are back, since a failing ASSERT
    // returns at once and would leave them changed for later tests.
    const bool ended = onlinetest::spinUntil([&] { return p.action->text() == "Try Again"; });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(ended);
    EXPECT_EQ(p.status->text(), QStringLiteral("Could not write to %1.").arg(QDir::toNativeSeparators(userDir)));
    const QString part = QDir(userDir).filePath("gaia_qv_001.cat.part");
    const qint64 cut = QFileInfo(part).size();
    // The part must be longer than the real pack, so that the range asked for next starts past its
    // end and draws the 416.
    EXPECT_GT(cut, pack.size());
    EXPECT_LE(cut, qint64(kDiskRoom));

    server.data.endlessUpTo = 0;
    server.requests.clear();
    QTest::mouseClick(p.action, Qt::LeftButton);
    // The action button is disabled while the try runs.
    ASSERT_TRUE(onlinetest::spinUntil([&] { return p.status->text() == "Done." || p.action->isEnabled(); }));
    EXPECT_EQ(p.status->text(), "Done.");
    ASSERT_EQ(server.count("GET"), 2);
    // Entry 0 is the POST to the service, 1 the attempt to continue at the cut, 2 the fetch from
    // the start without a range.
    EXPECT_EQ(server.requests.value(1).headers.value("range"), "bytes=" + QByteArray::number(cut) + "-");
    EXPECT_FALSE(server.requests.value(2).headers.contains("range"));
    EXPECT_EQ(installed.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(part));
    QFile installedFile(QDir(userDir).filePath("gaia_qv_001.cat"));
    ASSERT_TRUE(installedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(installedFile.readAll(), pack);
    EXPECT_TRUE(p.action->isHidden());
}

TEST_F(StarPackDialogTest, CancelStopsTheRequestOrTheTransferAndKeepsTheDialogOpen)
{
    const QByteArray pack = makePack(7, 2000);
    offer("gaia_qv_001.cat", pack);
    struct Case {
        const char* what;
        bool stallService;
        QString message;
    };
    for (const Case& c : {Case{"during the request", true, "Canceled."},
                          Case{"during the transfer", false,
                               "Canceled. The partial download is kept, so trying again will continue from where it "
                               "stopped."}}) {
        SCOPED_TRACE(c.what);
        server.service.stall = c.stallService;
        // The file answer stops after 4000 bytes, which keeps the transfer open for the click. In
        // the first row the service itself stalls and no file is asked for.
        server.data.stallAfter = 4000;
        server.requests.clear();
        StarPackDialog d;
        const Parts p = partsOf(d);
        QSignalSpy accepted(&d, &QDialog::accepted);
        QTest::mouseClick(p.action, Qt::LeftButton);
        // Each row waits for a sign that its phase has begun: the POST seen by the server, or a
        // bar above 0, which needs at least one whole percent of the pack.
        if (c.stallService)
            ASSERT_TRUE(onlinetest::spinUntil([&] { return server.count("POST") == 1; }));
        else
            ASSERT_TRUE(onlinetest::spinUntil([&] { return p.bar->value() > 0; }));
        QTest::mouseClick(p.close, Qt::LeftButton);
        // Read straight after the click, with no spin between: the cancel has to put the dialog
        // into its new state at once.
        EXPECT_EQ(p.status->text(), c.message);
        EXPECT_EQ(p.action->text(), "Try Again");
        EXPECT_EQ(p.close->text(), "Close");
        EXPECT_EQ(accepted.count(), 0);
        if (!c.stallService) screenshots(d, "canceled");
    }
    // Checked after the dialog is destroyed, so neither the cancel nor the destructor may remove
    // the part.
    EXPECT_TRUE(QFileInfo::exists(QDir(userDir).filePath("gaia_qv_001.cat.part")));
}

TEST_F(StarPackDialogTest, AnUnknownTotalShowsABusyBarAndLeavesTheStatus)
{
    const QByteArray pack = makePack(8, 2000);
    offer("gaia_qv_001.cat", pack, false);
    server.data.noLength = true;
    server.data.stallAfter = 3000;
    StarPackDialog d;
    const Parts p = partsOf(d);
    QTest::mouseClick(p.action, Qt::LeftButton);
    // A range of 0 to 0 is how QProgressBar shows a busy indicator.
    ASSERT_TRUE(onlinetest::spinUntil([&] { return p.bar->maximum() == 0; }));
    EXPECT_EQ(p.bar->minimum(), 0);
    EXPECT_EQ(p.status->text(), "Downloading...");
    screenshots(d, "busy");
    QTest::mouseClick(p.close, Qt::LeftButton);
}

TEST_F(StarPackDialogTest, KnownTotalsShowPercentAndSizes)
{
    const QByteArray pack = makePack(9, 2000);
    offer("gaia_qv_001.cat", pack);
    // 4096 bytes are exactly 4.00 KiB, so the stalled status has a fixed text to wait for.
    server.data.stallAfter = 4096;
    StarPackDialog d;
    const Parts p = partsOf(d);
    QTest::mouseClick(p.action, Qt::LeftButton);
    ASSERT_TRUE(onlinetest::spinUntil([&] { return p.status->text().startsWith("Downloading 4.00 KiB"); }));
    const QLocale locale;
    EXPECT_EQ(p.status->text(), "Downloading " + locale.formattedDataSize(4096, 2, QLocale::DataSizeIecFormat) +
                                    " of " + locale.formattedDataSize(pack.size(), 2, QLocale::DataSizeIecFormat));
    // Whole percent, rounded down: for a pack of 50000 bytes, 409600 / 50000 gives 8.
    EXPECT_EQ(p.bar->value(), int(4096 * 100 / pack.size()));
    EXPECT_EQ(p.bar->maximum(), 100);
    QTest::mouseClick(p.close, Qt::LeftButton);
}

}  // namespace
