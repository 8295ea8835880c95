// Projects in the main window: saving and reopening in a fresh window,
// the reuse of the source bytes, the view mapping, the save and open
// commands, and every way a save or a load can fail without losing work.
#include "app/dialogs.h"
#include "astrometry/wcs_handle.h"
#include "files/project_file.h"
#include "files/xisf_reader.h"
#include "mainwindow/main_window.h"
#include "mainwindow/project_view.h"
#include "app/preview_view.h"
#include "tests/app/app_test_support.h"
#include "tests/files/named_file_cases.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QAction>
#include <QGraphicsPixmapItem>
#include <QSlider>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

using Dialogs::Answer;
using Dialogs::Kind;
using Dialogs::ScriptedAnswerer;
using mwtest::ProgressLog;
using mwtest::openFresh;

namespace {


using mwtest::readBack;

// Edits that a slider row can hold exactly, set through the controls.
void editParameters(MainWindow& window) {
    // The round trip, the failure tests and the Save tests look for these exact values again (3.7,
    // 1.37, inverted), so a change here has to be made there as well. The record is filled before
    // syncUiFromParams, which takes its values from it, and the window is marked as modified last.
    window.parameters().smoothness = 3.7f;
    window.parameters().depthGamma = 1.37f;
    window.parameters().invertDepth = true;
    window.syncUiFromParams();
    window.setModified(true);
}

// A three-channel map whose first plane differs from the other two, so a test can tell which
// channel a save kept: a repeating ramp in the first, a flat 0.25 in the rest.
qve::Image colourDepth(int w, int h) {
    qve::Image depth(w, h, 3, 1);
    const size_t plane = size_t(w) * size_t(h);
    // Samples lie plane after plane. At 24 x 16 a plane is 384 samples: indices 0 to 383 take the
    // ramp (0 gives 0, 3 gives 0.5, 6 gives 1, 7 starts again at 0), and indices 384 to 1151 take
    // 0.25.
    for (size_t i = 0; i < depth.samples.size(); ++i)
        depth.samples[i] = i < plane ? float(i % 7) / 6.0f : 0.25f;
    return depth;
}

TEST(ProjectRoundTrip, EverythingComesBackInAFreshWindowAndTheSourceBytesBitForBit) {
    clearSettings();
    QTemporaryDir dir;
    // Kept for the whole test, since the bytes in the project and those in the reopened window are
    // both compared with it.
    const QByteArray original = mwtest::xisfBytes(24, 16, 3);
    const QString source = mwtest::writeBytes(dir, "m31.xisf", original);
    const QString path = dir.filePath("Andromeda.qvproj");

    MainWindow window;
    mwtest::addViewGroup(window);
    openFresh(window, source);
    editParameters(window);
    window.flybyScriptText() = QStringLiteral("zoom 1.5\npan 10 20");
    // No file of this name is ever written to the folder, so the map that comes back can have come
    // from the project alone.
    window.setExternalDepthMap(colourDepth(24, 16), QStringLiteral("mine.tif"), dir.filePath("mine.tif"));
    // What the window does not manage rides along untouched.
    window.project().unknownParams << QStringLiteral("futureKnob=7");
    window.project().manifest.insert(QStringLiteral("custom.note"), QStringLiteral("kept"));
    // These bytes are no image at all. A save that decoded and re-encoded the extra entries would
    // lose them; one that copies them passes.
    window.project().images.append(ProjectImage{QStringLiteral("mask1"), 2, 2, false, QByteArray("not-xisf")});
    window.project().roles.insert(QStringLiteral("starmask"), QStringLiteral("mask1"));
    window.project().depthModel = QByteArray("VQDM-opaque");
    // Mode 1 is written as the pair checked below, output mode 0 with preview view 1, and it is
    // the view that brings mode 1 back in the second window.
    window.outputModeAction(1)->setChecked(true);

    // Has to exist before the save starts, as it can report only the messages sent while it
    // listens.
    ProgressLog log;
    window.doSaveProject(path);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(log.saw("Preparing source image..."));  // an XISF is stored as read
    EXPECT_FALSE(log.saw("Serializing source image..."));
    EXPECT_FALSE(window.isModified());
    EXPECT_EQ(window.windowTitle(), "Andromeda - Quarvel Studio");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Project saved: Andromeda.qvproj");
    EXPECT_EQ(QSettings().value("lastProjectPath").toString(), path);

    // Read through the container and not through a window, so the stored form is checked apart
    // from the loading code.
    const ProjectData file = readBack(path);
    ASSERT_NE(file.imageByRole("source"), nullptr);
    EXPECT_EQ(file.imageByRole("source")->data, original);
    EXPECT_EQ(file.previewView, 1);
    EXPECT_EQ(file.outputMode, 0);

    // A second window shares no members with the first, so whatever is found in it below came
    // through the file.
    MainWindow fresh;
    mwtest::addViewGroup(fresh);
    // Holds no answers: it is here to record what the load asks, and so must be in place before
    // the load.
    ScriptedAnswerer none;
    fresh.loadProjectFile(path);
    // The opaque stand-in for a depth model cannot be read: reported once,
    // and its blob kept for the next save.
    ASSERT_EQ(none.asked().size(), 1);
    EXPECT_EQ(none.asked()[0].title, "Open Project");
    EXPECT_TRUE(none.asked()[0].text.startsWith("The depth model could not be read whole"));
    ASSERT_TRUE(fresh.hasImage());
    EXPECT_EQ(fresh.sourceRawBytes(), original);
    // The bytes being equal says nothing of the decoding, so the decoded samples are compared as
    // well.
    EXPECT_EQ(fresh.sourcePixels().samples, window.sourcePixels().samples);
    EXPECT_FLOAT_EQ(fresh.parameters().smoothness, 3.7f);
    EXPECT_FLOAT_EQ(fresh.parameters().depthGamma, 1.37f);
    EXPECT_TRUE(fresh.parameters().invertDepth);
    EXPECT_EQ(fresh.flybyScriptText(), "zoom 1.5\npan 10 20");
    // The test never sets this width; it comes out as the width of the 24 x 16 source.
    EXPECT_EQ(fresh.flybyReferenceWidth(), 24);
    EXPECT_EQ(fresh.project().unknownParams, QStringList{"futureKnob=7"});
    EXPECT_EQ(fresh.project().manifest.value("custom.note"), "kept");
    ASSERT_NE(fresh.project().imageByRole("starmask"), nullptr);
    EXPECT_EQ(fresh.project().imageByRole("starmask")->data, QByteArray("not-xisf"));
    EXPECT_EQ(fresh.project().depthModel, QByteArray("VQDM-opaque"));
    EXPECT_EQ(fresh.currentOutputMode(), 1);
    EXPECT_EQ(fresh.externalDepthMapName(), "mine.tif");
    // A colour depth map is stored as its first channel.
    ASSERT_EQ(fresh.externalDepthMap().channels, 1);
    // The comparison runs over the 384 loaded samples and so covers just the first plane of the
    // three-channel original. Had a flat plane been stored, it would fail at index 0, with 0.25
    // against 0.
    const qve::Image expected = colourDepth(24, 16);
    EXPECT_TRUE(std::equal(fresh.externalDepthMap().samples.begin(), fresh.externalDepthMap().samples.end(),
                           expected.samples.begin()));
    // Neither filling the controls from the file nor the warning about the depth model may count
    // as an edit, or closing a project just opened would ask to save it.
    EXPECT_FALSE(fresh.isModified());
    EXPECT_EQ(fresh.windowTitle(), "Andromeda - Quarvel Studio");
    EXPECT_EQ(fresh.statusBar()->currentMessage(), "Project loaded: Andromeda.qvproj");
}

// The stored source bytes are reused as long as they say all the window knows. A solution set
// after opening breaks that, so the next save encodes once, and the saves after it reuse the new
// bytes.
TEST(ProjectRoundTrip, TheSourceIsReEncodedWithItsSolutionOnlyAfterASolve) {
    clearSettings();
    QTemporaryDir dir;
    const QByteArray original = mwtest::xisfBytes(30, 20, 1);
    MainWindow window;
    openFresh(window, mwtest::writeBytes(dir, "plain.xisf", original));
    EXPECT_FALSE(window.rawBytesCarrySolution());

    qve::Wcs solved;
    // The size given here matches the 30 x 20 source, and 2.5 is the scale looked for after
    // reopening.
    ASSERT_TRUE(qve::makeSyntheticWcs(10.0, 41.0, 2.5, 0.0, 30, 20, &solved));
    window.setSourceSolution(solved);
    const QString path = dir.filePath("solved.qvproj");
    {
        // The log lives in its own block, so it is gone before the later save is logged by another
        // one.
        ProgressLog log;
        window.doSaveProject(path);
        EXPECT_TRUE(log.saw("Serializing source image..."));
    }
    const ProjectData file = readBack(path);
    ASSERT_NE(file.imageByRole("source"), nullptr);
    EXPECT_TRUE(file.imageByRole("source")->hasWcs);
    EXPECT_NE(file.imageByRole("source")->data, original);
    // The save also hands the newly encoded bytes back to the window. Without that, the flag would
    // stay false and the image would be encoded again at the next save.
    EXPECT_TRUE(window.rawBytesCarrySolution());

    MainWindow fresh;
    fresh.loadProjectFile(path);
    ASSERT_TRUE(fresh.sourceSolution().valid);
    // The solution passes through the image's encoded form, hence a tolerance here; the status
    // line shows the same scale with three decimals.
    EXPECT_NEAR(fresh.sourceSolution().resolutionArcsec, 2.5, 1e-6);
    EXPECT_EQ(fresh.statusBar()->currentMessage(), "Project loaded: solved.qvproj  -  WCS: 2.500 arcsec/px");

    // Saved again unchanged: the encoded bytes are reused.
    ProgressLog again;
    fresh.doSaveProject(path);
    EXPECT_TRUE(again.saw("Preparing source image..."));
    EXPECT_EQ(readBack(path).imageByRole("source")->data, file.imageByRole("source")->data);
}

// A PNG has no XISF bytes to store, so the first save must make them. The window keeps the result,
// and the second save has to find it there.
TEST(ProjectRoundTrip, ASecondSaveReusesTheEncodedBytesOfANonXisfSource) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "flat.png", 20, 12));
    const QString path = dir.filePath("p.qvproj");
    {
        ProgressLog log;
        window.doSaveProject(path);
        EXPECT_TRUE(log.saw("Serializing source image..."));
    }
    const QByteArray first = readBack(path).imageByRole("source")->data;
    ProgressLog log;
    window.doSaveProject(path);
    EXPECT_TRUE(log.saw("Preparing source image..."));
    EXPECT_FALSE(log.saw("Serializing source image..."));
    // Equal bytes back up the log: the second file holds the first encoding itself.
    EXPECT_EQ(readBack(path).imageByRole("source")->data, first);
}

TEST(ProjectRoundTrip, ARemovedDepthMapLeavesNoEntryRoleOrName) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 16, 16));
    window.setExternalDepthMap(colourDepth(16, 16), QStringLiteral("d.png"), QString());
    const QString path = dir.filePath("d.qvproj");
    window.doSaveProject(path);
    // The first save has to contain the map, or the checks after its removal would pass without
    // proving anything.
    ProjectData file = readBack(path);
    ASSERT_NE(file.imageByRole("depthmap"), nullptr);
    EXPECT_EQ(file.manifest.value("standalone.depthMapName"), "d.png");

    // An empty image is how a map is taken away. The second save goes over the same path, so an
    // entry carried over from the first would show.
    window.setExternalDepthMap(qve::Image(), QString(), QString());
    window.doSaveProject(path);
    file = readBack(path);
    EXPECT_FALSE(file.roles.contains("depthmap"));
    EXPECT_FALSE(file.manifest.contains("standalone.depthMapName"));
    // The count catches a map that lost its role but stayed in the list as an entry without a use.
    EXPECT_EQ(file.images.size(), 1);
    EXPECT_EQ(file.images.at(0).id, "source");
}

TEST(ProjectView, TheViewIsStoredAsThePartSaysAndSideBySideReopensAsAnaglyph) {
    clearSettings();
    QTemporaryDir dir;
    struct Case {
        // Columns in order: the mode chosen, the two values in the file, the mode after reopening.
        // Row {3, 1, 2, 2}: mode 3 is stored as output 1 with view 2, and the view decides, so it
        // opens as 2. Row {6, 2, 6, 2}: view 6 is stored as it is, but is out of range on loading
        // and falls back to 2.
        int mode, storedOutput, storedView, reopened;
    };
    // Output modes 4..6 keep the record's earlier value (2 in a fresh record).
    const Case cases[] = {{0, 2, 0, 0}, {1, 0, 1, 1}, {2, 2, 2, 2}, {3, 1, 2, 2}, {5, 2, 5, 5}, {6, 2, 6, 2}};
    for (const Case& c : cases) {
        // A new window for each row, since modes that leave the stored output alone would
        // otherwise show the value of the row before.
        MainWindow window;
        mwtest::addViewGroup(window);
        openFresh(window, mwtest::writePng(dir, "v.png", 8, 8));
        window.outputModeAction(c.mode)->setChecked(true);
        const QString path = dir.filePath(QStringLiteral("view%1.qvproj").arg(c.mode));
        window.doSaveProject(path);
        const ProjectData file = readBack(path);
        EXPECT_EQ(file.outputMode, c.storedOutput) << c.mode;
        EXPECT_EQ(file.previewView, c.storedView) << c.mode;
        MainWindow fresh;
        // The view actions must be there before the load, which has to select one of them.
        mwtest::addViewGroup(fresh);
        fresh.loadProjectFile(path);
        EXPECT_EQ(fresh.currentOutputMode(), c.reopened) << c.mode;
    }
}

// Three sources are tried in order: the view key, then the depth map key, then the output mode. A
// view key that is present settles the matter even when it is bad: it then gives 2 and the other
// two are not consulted.
TEST(ProjectView, OlderAndOutOfRangeViewKeysFallBack) {
    struct Case {
        const char* view;      // null: no "preview.view" key
        const char* depthMap;  // null: no "preview.depthMap" key
        int outputMode;
        int expected;
    };
    // "x" must not pass for view 0, which is what a failed number conversion yields in Qt. {"4",
    // "1", 0} gives 4, as the view key comes before the depth map key. Without a view key, a depth
    // map key of "1" gives 1 whatever the output mode. With neither key, output 0 gives 1, 1 and 3
    // give 3, and both 2 and the unknown 5 give 2.
    const Case cases[] = {
        {"6", nullptr, 0, 2},     {"-1", nullptr, 0, 2},    {"x", nullptr, 0, 2},     {"4", "1", 0, 4},
        {"0", nullptr, 1, 0},     {nullptr, "1", 2, 1},     {nullptr, "0", 0, 2},     {nullptr, nullptr, 0, 1},
        {nullptr, nullptr, 1, 3}, {nullptr, nullptr, 3, 3}, {nullptr, nullptr, 2, 2}, {nullptr, nullptr, 5, 2},
    };
    for (const Case& c : cases) {
        ProjectData record;
        record.outputMode = c.outputMode;
        if (c.view) record.manifest.insert("preview.view", c.view);
        if (c.depthMap) record.manifest.insert("preview.depthMap", c.depthMap);
        EXPECT_EQ(restoredProjectView(record), c.expected)
            << (c.view ? c.view : "-") << " " << (c.depthMap ? c.depthMap : "-") << " " << c.outputMode;
    }
}

// A project written straight through the container, as files from outside
// may come.
QString writeProject(const QTemporaryDir& dir, const QString& name, const ProjectData& data) {
    const QString path = dir.filePath(name);
    QString error;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failure the path is still returned and the
    // test goes on.
    EXPECT_TRUE(writeProjectFile(path, data, &error, {})) << error.toStdString();
    return path;
}

// The size in the entry and the size inside the bytes agree here; tests that need a damaged entry
// build it by hand.
ProjectImage xisfEntry(const QString& id, int w, int h, int channels) {
    return ProjectImage{id, w, h, false, mwtest::xisfBytes(w, h, channels)};
}

TEST(ProjectFailures, AWriterFailureWarnsAndKeepsTheWindowAndTheOldFile) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 12, 12));
    const QString good = dir.filePath("good.qvproj");
    window.doSaveProject(good);
    // Taken before the edits, so it is the good file as last saved.
    const QByteArray before = mwtest::readAll(good);
    editParameters(window);
    const QByteArray raw = window.sourceRawBytes();

    // The parent of this path is a plain file, so it can't be opened for writing whoever runs the
    // test; a folder without write permission would not stop root.
    const QString blocked = mwtest::writeBytes(dir, "file", "x") + "/inside.qvproj";
    ScriptedAnswerer answers;
    window.doSaveProject(blocked);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).title, "Save Project");
    EXPECT_EQ(answers.asked().at(0).text, "Could not save project:\nCannot write: " + blocked);
    EXPECT_TRUE(window.isModified());
    // The failed path must not become the project's path, or the next plain Save would go there
    // and fail again.
    EXPECT_EQ(window.projectFilePath(), good);
    EXPECT_EQ(window.sourceRawBytes(), raw);
    EXPECT_EQ(mwtest::readAll(good), before);
    EXPECT_FALSE(QFileInfo::exists(blocked));
}

TEST(ProjectFailures, ADiskThatFillsUpMidSaveKeepsTheOldProjectWhole) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 12, 12));
    const QString path = dir.filePath("full.qvproj");
    window.doSaveProject(path);
    const QByteArray before = mwtest::readAll(path);
    // Guards the setup: the old project lies well under the limit set below, so the failure must
    // come from what is added next.
    ASSERT_LT(before.size(), 32 * 1024);

    // A much larger save on a "disk" that takes no more than 64 KiB a file.
    window.setExternalDepthMap(qve::Image(200, 200, 1, 0), "big", QString());
    editParameters(window);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error the writer can report, so this has to come before the limit is lowered.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an ordinary
    // process raise the soft one again afterwards.
    struct rlimit small = saved;
    // The map added above has 200 x 200 = 40,000 samples, at four bytes each 160,000 bytes against
    // a limit of 65,536.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ScriptedAnswerer answers;
    window.doSaveProject(path);
    // Put back before the first check: a failing ASSERT leaves the test at once, and the limit
    // belongs to the whole process, so later tests would run under it.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).text, "Could not save project:\nWrite failed (disk full?): " + path);
    EXPECT_EQ(mwtest::readAll(path), before);
    EXPECT_TRUE(window.isModified());
    // The old file still opens as a project and knows nothing of the map that did not fit.
    EXPECT_FALSE(readBack(path).roles.contains("depthmap"));
    // The filter matches names that contain the project's name, hidden ones included, so a
    // temporary built from that name would raise the count above 1.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("full.qvproj").size(), 1)
        << "no temporary left beside the project";
}

TEST(ProjectFailures, AReaderFailureWarnsAndChangesNothing) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 12, 10));
    editParameters(window);
    // The name is set by hand and no such file exists. The title check at the end of each case
    // shows that a failed load does not replace it.
    window.setProjectPath(dir.filePath("mine.qvproj"));
    struct Case {
        QString path;
        QString reason;
    };
    const QString missing = dir.filePath("missing.qvproj");
    const QString foreign = mwtest::writeBytes(dir, "foreign.qvproj", "NOTAPROJECT and more bytes");
    // The signature is whole, with a single byte after it, so this gets past the signature check
    // that stops the foreign file and fails at the header.
    const QString shortFile = mwtest::writeBytes(dir, "short.qvproj", "QVPROJ01\x05");
    // A pipe would hold the window for good were it waited on.
    const QString pipe = dir.filePath("pipe.qvproj");
    // Opening a pipe for reading normally waits until something opens it for writing, which
    // nothing here does. The load has to notice the kind of file first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const Case cases[] = {
        {missing, "Cannot open: " + missing},
        {foreign, "Not a Quarvel project (bad signature)."},
        {shortFile, "Truncated project header."},
        {pipe, pipe + " is a named pipe, not a regular file."},
        {dir.path(), dir.path() + " is a folder, not a regular file."},
    };
    // Were the load to wait on the pipe, the watcher lets it go and says so.
    const namedfiletest::Reader load{"Open Project", kProjectFileKind, ".qvproj", [&window](const QString& path) {
                                         // The load returns nothing and reports through dialogs,
                                         // so the empty string just satisfies the type the helper
                                         // expects.
                                         window.loadProjectFile(path);
                                         return QString();
                                     }};
    for (const Case& c : cases) {
        ScriptedAnswerer answers;
        bool blocked = false;
        namedfiletest::readWithin(load, c.path, &blocked);
        EXPECT_FALSE(blocked);
        ASSERT_EQ(answers.asked().size(), 1) << c.path.toStdString();
        EXPECT_EQ(answers.asked().at(0).title, "Open Project");
        EXPECT_EQ(answers.asked().at(0).text, "Could not load project:\n" + c.reason);
        // One window serves all five cases, so a change made by one failed load would still be
        // seen in the cases after it.
        EXPECT_TRUE(window.hasImage());
        EXPECT_EQ(window.sourcePixels().width, 12);
        EXPECT_FLOAT_EQ(window.parameters().smoothness, 3.7f);
        EXPECT_TRUE(window.isModified());
        EXPECT_EQ(window.windowTitle(), "mine - Quarvel Studio");
    }
}

TEST(ProjectFailures, AnUndecodableSourceLeavesNoImageSoTheProjectIsNeverOverwritten) {
    clearSettings();
    QTemporaryDir dir;
    // Everything but the source is sound: parameters, script and depth map. That separates what
    // must still load from the image that can't.
    ProjectData data;
    data.params.smoothness = 4.2f;
    data.flybyScript = QStringLiteral("zoom 2");
    data.images.append(ProjectImage{"source", 50, 40, false, QByteArray("XISF0100 damaged")});
    data.images.append(xisfEntry("depthmap", 50, 40, 1));
    data.roles.insert("source", "source");
    data.roles.insert("depthmap", "depthmap");
    const QString path = writeProject(dir, "broken.qvproj", data);
    const QByteArray bytes = mwtest::readAll(path);

    MainWindow window;
    // An image is open beforehand on purpose. Were it to survive the load, a save would write this
    // 30 x 20 picture into a project it does not belong to.
    openFresh(window, mwtest::writePng(dir, "earlier.png", 30, 20));
    ScriptedAnswerer answers;
    window.loadProjectFile(path);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).text, "Project loaded, but its source image could not be decoded.");
    EXPECT_FALSE(window.hasImage());
    EXPECT_TRUE(window.sourceRawBytes().isEmpty());
    EXPECT_NEAR(window.parameters().smoothness, 4.2f, 1e-6);
    EXPECT_EQ(window.flybyScriptText(), "zoom 2");
    EXPECT_EQ(window.externalDepthMap().width, 50);
    // The window does take on the project's name, so a plain Save has a target. What holds it back
    // is the missing image.
    EXPECT_EQ(window.windowTitle(), "broken - Quarvel Studio");

    // Set by hand, so that the refusal below can't be put down to there being no changes.
    window.setModified(true);
    window.saveProjectDirect();
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked().at(1).text, "Nothing to save yet - open an image first.");
    EXPECT_TRUE(window.maybeSave());  // nothing open: nothing to lose
    EXPECT_EQ(mwtest::readAll(path), bytes);
}

TEST(ProjectFailures, ProjectsFromOutsideWarnApplyTheRestAndNeverCrash) {
    clearSettings();
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QList<ProjectImage> images;
        QMap<QString, QString> roles;
        bool sourceOpens;
        int depthWidth;  // 0: no depth map
    };
    // Roles may name ids that do not exist, or be missing altogether. A damaged depth map and
    // layers of unequal size (10 x 10 beside 20 x 5) cost the project that part and no more: the
    // source still opens, and the single question counted below leaves no room for a warning about
    // them.
    const Case cases[] = {
        {"no images", {}, {{"source", "source"}}, false, 0},
        {"roles naming missing ids", {xisfEntry("other", 8, 8, 1)}, {{"source", "ghost"}, {"depthmap", "nope"}}, false, 0},
        {"no source role takes the first image", {xisfEntry("first", 9, 7, 3), xisfEntry("second", 4, 4, 1)}, {}, true, 0},
        {"depth map of another size", {xisfEntry("source", 10, 10, 1), xisfEntry("d", 33, 5, 1)},
         {{"source", "source"}, {"depthmap", "d"}}, true, 33},
        {"damaged depth map", {xisfEntry("source", 10, 10, 1), ProjectImage{"d", 10, 10, false, "XISF0100?"}},
         {{"source", "source"}, {"depthmap", "d"}}, true, 0},
        {"layers of different sizes", {xisfEntry("starless", 10, 10, 3), xisfEntry("stars", 20, 5, 3)},
         {{"source", "starless"}, {"starless", "starless"}, {"stars", "stars"}}, true, 0},
    };
    for (const Case& c : cases) {
        ProjectData data;
        data.params.smoothness = 1.3f;
        data.images = c.images;
        data.roles = c.roles;
        // Damaged in each case, so that the loads with a good source also have one thing to
        // report.
        data.depthModel = QByteArray("VQDM\x01\x02 damaged");
        const QString path = writeProject(dir, QString::fromLatin1(c.name) + ".qvproj", data);
        MainWindow window;
        ScriptedAnswerer answers;
        window.loadProjectFile(path);
        EXPECT_EQ(window.hasImage(), c.sourceOpens) << c.name;
        // Either the source fails or, once it opens, the damaged depth model
        // is reported.
        EXPECT_EQ(answers.asked().size(), 1) << c.name;
        EXPECT_NEAR(window.parameters().smoothness, 1.3f, 1e-6) << c.name;
        EXPECT_EQ(window.externalDepthMap().width, c.depthWidth) << c.name;
        // The blob the window cannot read yet is kept for the next save.
        EXPECT_EQ(window.project().depthModel, data.depthModel) << c.name;
        // Made a std::string first, as comparing two char pointers would compare addresses and not
        // the text.
        if (std::string(c.name) == "no source role takes the first image") {
            // 9 is the width of the first entry; the second is 4 wide, so the number tells which
            // one was taken.
            EXPECT_EQ(window.sourcePixels().width, 9);
            EXPECT_EQ(window.sourceEntryId(), "first");
        }
    }
}

// A project whose depth-model section is cut (the file ends inside it)
// opens what it holds and says that the depth model is gone, in a warning
// and in the status bar; the same project whole says nothing of the kind.
TEST(ProjectFailures, ACutDepthModelOpensTheRestAndSaysSo) {
    clearSettings();
    QTemporaryDir dir;
    ProjectData data;
    data.params.smoothness = 1.3f;
    data.params.parallaxAmount = 7.0f;
    data.images = {xisfEntry("source", 12, 10, 1)};
    data.roles = {{"source", "source"}};
    // 204 bytes in all, more than the 50 cut off below, so the cut falls inside the model and
    // leaves the image before it whole.
    data.depthModel = QByteArray("VQDM") + QByteArray(200, '\x05');
    const QString whole = writeProject(dir, "whole.qvproj", data);
    const QByteArray bytes = mwtest::readAll(whole);
    const QString lost = dir.filePath("cut.qvproj");
    {
        QFile file(lost);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.left(bytes.size() - 50));
    }
    // Compared in full further down, so a change to the wording in the window has to be repeated
    // here.
    const QString lostText =
        "Project loaded, but its depth model could not be read: the file ends inside it or is damaged.\n\n"
        "The rest of the project is open. Saving now writes the project without the depth model.";
    struct Case {
        const char* name;
        QString path;
        bool cut;
    };
    for (const Case& c : {Case{"cut", lost, true}, Case{"whole", whole, false}}) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        mwtest::giveOutputModes(window);
        ScriptedAnswerer answers;
        window.loadProjectFile(c.path);
        ASSERT_TRUE(window.hasImage());
        EXPECT_EQ(window.sourcePixels().width, 12);
        EXPECT_FLOAT_EQ(window.parameters().smoothness, 1.3f);
        EXPECT_FLOAT_EQ(window.parameters().parallaxAmount, 7.0f);
        EXPECT_FALSE(window.isModified());
        // The start and the end are checked apart, which leaves room for other remarks between
        // them.
        const QString status = window.statusBar()->currentMessage();
        EXPECT_TRUE(status.startsWith("Project loaded: " + QFileInfo(c.path).fileName())) << status.toStdString();
        EXPECT_EQ(status.endsWith("  -  its depth model could not be read"), c.cut) << status.toStdString();
        // Counted by title, icon and full text, not by the number of questions, because the
        // made-up model in the whole file may raise a warning of its own.
        int lostWarnings = 0;
        for (const Dialogs::Request& r : answers.asked())
            if (r.title == "Open Project" && r.icon == QMessageBox::Warning && r.text == lostText) ++lostWarnings;
        EXPECT_EQ(lostWarnings, c.cut ? 1 : 0);
        // A model cut short is dropped, which is what the warning says of the next save. One that
        // is there in full is kept, readable or not.
        EXPECT_EQ(window.project().depthModel.isEmpty(), c.cut);
    }
}

TEST(ProjectFailures, ImagesDecodeThroughAnUnpredictableOwnerOnlyTemporary) {
    QTemporaryDir tmp;
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // Qt takes its temporary folder from TMPDIR on Unix. The variable holds for the whole process,
    // so it is put back at the end of the test.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // Whoever plants a link under the old predictable name gains nothing.
    const QString victim = tmp.filePath("victim.txt");
    mwtest::writeBytes(tmp, "victim.txt", "precious");
    for (int n = 0; n < 64; ++n)
        QFile::link(victim, tmp.filePath(QStringLiteral("qvproj_blob_%1_%2.xisf").arg(QCoreApplication::applicationPid()).arg(n)));
    const ProjectImage entry = xisfEntry("source", 6, 5, 1);
    qve::Image image;
    qve::Wcs wcs;
    EXPECT_TRUE(MainWindow::decodeProjectImage(&entry, image, wcs));
    EXPECT_EQ(image.width, 6);
    // A decode that wrote to one of the 64 planted names would have followed the link and replaced
    // this text.
    EXPECT_EQ(mwtest::readAll(victim), QByteArray("precious"));
    const QStringList left = QDir(tmp.path()).entryList({"qvproj_blob_*"}, QDir::Files | QDir::System);
    EXPECT_EQ(left.size(), 64);  // only the planted links; ours is gone
    // A role that names no image gives a null entry, and an entry may hold no bytes. Both count as
    // a failed decode and not as an error of the caller.
    EXPECT_FALSE(MainWindow::decodeProjectImage(nullptr, image, wcs));
    const ProjectImage empty{"e", 1, 1, false, {}};
    EXPECT_FALSE(MainWindow::decodeProjectImage(&empty, image, wcs));
    qputenv("TMPDIR", savedTmp);
}

TEST(ProjectCommands, SaveAsAsksForANameAndMendsItsSuffix) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    {
        // Without an image the command stops at a message: the one question asked is that message,
        // and no file dialog follows.
        ScriptedAnswerer answers;
        window.saveProject();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).text, "Open an image first: a project needs a source image.");
    }
    openFresh(window, mwtest::writePng(dir, "m42.png", 8, 8));
    struct Case {
        QString answer, saved;
    };
    // The suffix is compared without regard to case, so "Upper.QVPROJ" stays as typed. Another
    // suffix is not replaced but added to: "notes.txt" becomes "notes.txt.qvproj".
    const Case cases[] = {
        {dir.filePath("Upper.QVPROJ"), dir.filePath("Upper.QVPROJ")},
        {dir.filePath("notes.txt"), dir.filePath("notes.txt.qvproj")},
        {dir.filePath("plain"), dir.filePath("plain.qvproj")},
    };
    for (const Case& c : cases) {
        // New for each case, so that index 0 below is this case's file dialog.
        ScriptedAnswerer answers;
        answers.push(Answer::file(c.answer));
        window.saveProject();
        ASSERT_GE(answers.asked().size(), 1);
        const Dialogs::Request& asked = answers.asked().at(0);
        EXPECT_EQ(asked.kind, Kind::SaveFile);
        EXPECT_EQ(asked.title, "Save Quarvel Project");
        EXPECT_EQ(asked.filter, "Quarvel project (*.qvproj)");
        EXPECT_TRUE(QFileInfo::exists(c.saved)) << c.saved.toStdString();
        EXPECT_EQ(window.projectFilePath(), c.saved);
    }
    // With a project file, Save writes over it without asking.
    editParameters(window);
    ScriptedAnswerer answers;
    window.saveProjectDirect();
    EXPECT_TRUE(answers.asked().isEmpty());
    EXPECT_FALSE(window.isModified());
    // "plain.qvproj" was the last name saved to in the loop and so is the project's path now; the
    // edited value in it shows that Save went there.
    EXPECT_FLOAT_EQ(readBack(dir.filePath("plain.qvproj")).params.smoothness, 3.7f);
}

TEST(ProjectCommands, TheFirstSaveSuggestsTheSourceNameAndACancelSavesNothing) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "Horsehead.png", 8, 8));
    // With no answer prepared, the file dialog comes back as if cancelled.
    ScriptedAnswerer answers;
    window.saveProject();
    ASSERT_EQ(answers.asked().size(), 1);
    // Just the end is compared, so the folder suggested is left open.
    EXPECT_TRUE(answers.asked().at(0).directory.endsWith("Horsehead.qvproj"))
        << answers.asked().at(0).directory.toStdString();
    EXPECT_TRUE(window.projectFilePath().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.qvproj"}).isEmpty());
}

TEST(ProjectCommands, TheSaveAnswerOfThePromptSaves) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 8, 8));
    editParameters(window);
    {
        ScriptedAnswerer answers;
        // Answers are used up in the order they are pushed: the first goes to the prompt, whose
        // button 0 is Save, the second to the file dialog that follows as there is no project file
        // yet.
        answers.push(Answer::chose(0));
        answers.push(Answer::file(dir.filePath("first")));
        EXPECT_TRUE(window.maybeSave());
        EXPECT_FLOAT_EQ(readBack(dir.filePath("first.qvproj")).params.smoothness, 3.7f);
    }
    // A value other than the 3.7 of the first save, so the file read at the end can't be the
    // earlier one.
    window.parameters().smoothness = 5.5f;
    window.syncUiFromParams();
    window.setModified(true);
    ScriptedAnswerer answers;
    answers.push(Answer::chose(0));
    EXPECT_TRUE(window.maybeSave());
    EXPECT_EQ(answers.asked().size(), 1);  // over the project file, no dialog
    EXPECT_FLOAT_EQ(readBack(dir.filePath("first.qvproj")).params.smoothness, 5.5f);
}

TEST(ProjectCommands, OpenProjectAsksThenLoadsAndTheCommandLineTakesOnlyProjectFiles) {
    clearSettings();
    QTemporaryDir dir;
    ProjectData data;
    data.params.smoothness = 2.4f;
    data.images.append(xisfEntry("source", 7, 7, 1));
    data.roles.insert("source", "source");
    const QString path = writeProject(dir, "Veil.qvproj", data);
    {
        MainWindow window;
        ScriptedAnswerer answers;
        answers.push(Answer::file(path));
        window.openProject();
        ASSERT_GE(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).title, "Open Quarvel Project");
        EXPECT_EQ(answers.asked().at(0).filter, "Quarvel project (*.qvproj)");
        EXPECT_TRUE(window.hasImage());
        EXPECT_EQ(window.projectFilePath(), path);
    }
    const QString upper = dir.filePath("VEIL2.QVPROJ");
    ASSERT_TRUE(QFile::copy(path, upper));
    // A real project under another suffix: its content would load, so it is the name that keeps it
    // out.
    const QString other = dir.filePath("Veil.txt");
    ASSERT_TRUE(QFile::copy(path, other));
    QDir(dir.path()).mkdir("folder.qvproj");
    struct Case {
        QString argument;
        bool loads;
    };
    const Case cases[] = {{upper, true}, {other, false}, {dir.filePath("folder.qvproj"), false},
                          {dir.filePath("gone.qvproj"), false}};
    for (const Case& c : cases) {
        MainWindow window;
        ScriptedAnswerer answers;
        // An argument that does not qualify is passed over without a word. This differs from
        // loadProjectFile, which warns about a missing file or a folder.
        window.openProjectArgument(c.argument);
        EXPECT_EQ(window.hasImage(), c.loads) << c.argument.toStdString();
        EXPECT_TRUE(answers.asked().isEmpty());
    }
}

TEST(ProjectCommands, TheSaveActionFollowsTheProjectPath) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    QAction action;
    window.setSaveProjectAction(&action);
    // Handing over the action sets its text, tip and state at once, before anything has been
    // opened.
    EXPECT_EQ(action.text(), "Save Pro&ject...");
    EXPECT_EQ(action.toolTip(), "No project file yet - this will ask where to save it.");
    EXPECT_FALSE(action.isEnabled());
    openFresh(window, mwtest::writePng(dir, "a.png", 8, 8));
    window.doSaveProject(dir.filePath("Rosette.qvproj"));
    EXPECT_EQ(action.text(), "Save Pro&ject");
    EXPECT_EQ(action.toolTip(), "Save over Rosette.qvproj.");
    EXPECT_TRUE(action.isEnabled());
    // The action was declared after the window and so is destroyed before it. Taking it back here
    // keeps the window from holding a pointer to an action that is gone.
    window.setSaveProjectAction(nullptr);
}

}  // namespace

// Save, quit, reopen: the detection threshold and Foreground pop, which
// have no field in the parameter record, come back with the project and
// with a recovered autosave, so the reopened view is the one saved.
TEST(ProjectJourney, PanelOnlySettingsComeBackWithTheProjectAndTheAutosave) {
    clearSettings();
    QTemporaryDir dir;
    const QString image = mwtest::writePng(dir, "sky.png", 64, 48);
    const QString path = dir.filePath("kept.qvproj");
    QImage saved;
    ProjectData snapshot;
    {
        MainWindow window;
        mwtest::giveOutputModes(window);
        mwtest::openFresh(window, image);
        const ControlPanelWidgets& ui = window.controls();
        // The sliders hold whole numbers: 61 stands for a threshold of 6.1 (tenths) and 53 for a
        // pop of 0.53 (hundredths), as the checks below show.
        ui.threshold->setValue(61);
        ui.foregroundPop->setValue(53);
        ui.maxStarRadius->setValue(9);
        // Runs the pending render now instead of waiting for the timer, so the picture kept below
        // is drawn with the three values just set.
        mwtest::fire(window.renderTimerObject());
        window.doSaveProject(path);
        saved = window.preview()->pixmapItem()->pixmap().toImage();
        // Taken while the window still exists. The recovery at the end works from this record and
        // not from the saved file.
        window.buildSessionState(snapshot);
    }
    const auto check = [&](MainWindow& w, const char* how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(w.controls().threshold->value(), 61);
        EXPECT_EQ(w.controls().foregroundPop->value(), 53);
        EXPECT_EQ(w.controls().maxStarRadius->value(), 9);
        EXPECT_FLOAT_EQ(w.starDetectParamsFromControls().threshold, 6.1f);
        EXPECT_FLOAT_EQ(w.foregroundPop(), 0.53f);
        // The load moves these lines into the controls and has to remove them from the unknown
        // ones. Left there, they would be written a second time at the next save.
        EXPECT_TRUE(w.project().unknownParams.filter("starDetect").isEmpty()) << "taken, not kept twice";
    };
    {
        MainWindow reopened;
        mwtest::giveOutputModes(reopened);
        Dialogs::ScriptedAnswerer answers;
        reopened.loadProjectFile(path);
        check(reopened, "project");
        // The timer is not fired in this window, so the load itself must leave a preview drawn
        // with the restored settings.
        EXPECT_EQ(reopened.preview()->pixmapItem()->pixmap().toImage(), saved);
        // Saved again, the lines are written once.
        reopened.doSaveProject(path);
        ProjectData again;
        QString error;
        ASSERT_TRUE(readProjectFile(path, again, &error));
        EXPECT_EQ(again.unknownParams.filter("starDetectThreshold=").size(), 1);
        // The text is checked as well as the value: 6.1 and 0.53 have to be written in short form,
        // without the stray digits a float can bring.
        EXPECT_TRUE(again.unknownParams.contains("starDetectThreshold=6.1"));
        EXPECT_TRUE(again.unknownParams.contains("foregroundPop=0.53"));
    }
    MainWindow recovered;
    mwtest::giveOutputModes(recovered);
    Dialogs::ScriptedAnswerer answers;
    // Starts from a window without a project and gets the record straight from memory, so the
    // panel settings must travel inside it just as they do in the file.
    recovered.recoverAutosave(snapshot, QStringLiteral("kept"));
    check(recovered, "autosave");
}
