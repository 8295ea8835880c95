// Projects in the main window: saving and reopening in a fresh window,
// the reuse of the source bytes, the view mapping, the save and open
// commands, and every way a save or a load can fail without losing work.
#include "app/dialogs.h"
#include "astrometry/wcs_handle.h"
#include "files/project_file.h"
#include "files/xisf_reader.h"
#include "mainwindow/main_window.h"
#include "mainwindow/project_view.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Dialogs::Answer;
using Dialogs::Kind;
using Dialogs::ScriptedAnswerer;
using mwtest::ProgressLog;

namespace {

void openFresh(MainWindow& window, const QString& path) {
    ScriptedAnswerer answers;
    window.loadImageFromPath(path);
    ASSERT_TRUE(window.hasImage()) << path.toStdString();
}

ProjectData readBack(const QString& path) {
    ProjectData data;
    QString error;
    EXPECT_TRUE(readProjectFile(path, data, &error)) << error.toStdString();
    return data;
}

// Edits that a slider row can hold exactly, set through the controls.
void editParameters(MainWindow& window) {
    window.parameters().smoothness = 3.7f;
    window.parameters().depthGamma = 1.37f;
    window.parameters().invertDepth = true;
    window.syncUiFromParams();
    window.setModified(true);
}

QByteArray solvedXisf(int w, int h) {
    qve::Image image(w, h, 1, 0);
    for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = float(i % 13) / 12.0f;
    qve::Wcs wcs;
    EXPECT_TRUE(qve::makeSyntheticWcs(83.82, -5.39, 1.8765, 30.0, w, h, &wcs));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(writeXisf(image, bytes, &wcs));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

qve::Image colourDepth(int w, int h) {
    qve::Image depth(w, h, 3, 1);
    const size_t plane = size_t(w) * size_t(h);
    for (size_t i = 0; i < depth.samples.size(); ++i)
        depth.samples[i] = i < plane ? float(i % 7) / 6.0f : 0.25f;
    return depth;
}

TEST(ProjectRoundTrip, EverythingComesBackInAFreshWindowAndTheSourceBytesBitForBit) {
    clearSettings();
    QTemporaryDir dir;
    const QByteArray original = mwtest::xisfBytes(24, 16, 3);
    const QString source = mwtest::writeBytes(dir, "m31.xisf", original);
    const QString path = dir.filePath("Andromeda.qvproj");

    MainWindow window;
    mwtest::addViewGroup(window);
    openFresh(window, source);
    editParameters(window);
    window.flybyScriptText() = QStringLiteral("zoom 1.5\npan 10 20");
    window.setExternalDepthMap(colourDepth(24, 16), QStringLiteral("mine.tif"), dir.filePath("mine.tif"));
    // What the window does not manage rides along untouched.
    window.project().unknownParams << QStringLiteral("futureKnob=7");
    window.project().manifest.insert(QStringLiteral("custom.note"), QStringLiteral("kept"));
    window.project().images.append(ProjectImage{QStringLiteral("mask1"), 2, 2, false, QByteArray("not-xisf")});
    window.project().roles.insert(QStringLiteral("starmask"), QStringLiteral("mask1"));
    window.project().depthModel = QByteArray("VQDM-opaque");
    window.outputModeAction(1)->setChecked(true);

    ProgressLog log;
    window.doSaveProject(path);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(log.saw("Preparing source image..."));  // an XISF is stored as read
    EXPECT_FALSE(log.saw("Serializing source image..."));
    EXPECT_FALSE(window.isModified());
    EXPECT_EQ(window.windowTitle(), "Andromeda - Quarvel Studio");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Project saved: Andromeda.qvproj");
    EXPECT_EQ(QSettings().value("lastProjectPath").toString(), path);

    const ProjectData file = readBack(path);
    ASSERT_NE(file.imageByRole("source"), nullptr);
    EXPECT_EQ(file.imageByRole("source")->data, original);
    EXPECT_EQ(file.previewView, 1);
    EXPECT_EQ(file.outputMode, 0);

    MainWindow fresh;
    mwtest::addViewGroup(fresh);
    ScriptedAnswerer none;
    fresh.loadProjectFile(path);
    EXPECT_TRUE(none.asked().isEmpty());
    ASSERT_TRUE(fresh.hasImage());
    EXPECT_EQ(fresh.sourceRawBytes(), original);
    EXPECT_EQ(fresh.sourcePixels().samples, window.sourcePixels().samples);
    EXPECT_FLOAT_EQ(fresh.parameters().smoothness, 3.7f);
    EXPECT_FLOAT_EQ(fresh.parameters().depthGamma, 1.37f);
    EXPECT_TRUE(fresh.parameters().invertDepth);
    EXPECT_EQ(fresh.flybyScriptText(), "zoom 1.5\npan 10 20");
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
    const qve::Image expected = colourDepth(24, 16);
    EXPECT_TRUE(std::equal(fresh.externalDepthMap().samples.begin(), fresh.externalDepthMap().samples.end(),
                           expected.samples.begin()));
    EXPECT_FALSE(fresh.isModified());
    EXPECT_EQ(fresh.windowTitle(), "Andromeda - Quarvel Studio");
    EXPECT_EQ(fresh.statusBar()->currentMessage(), "Project loaded: Andromeda.qvproj");
}

TEST(ProjectRoundTrip, TheSourceIsReEncodedWithItsSolutionOnlyAfterASolve) {
    clearSettings();
    QTemporaryDir dir;
    const QByteArray original = mwtest::xisfBytes(30, 20, 1);
    MainWindow window;
    openFresh(window, mwtest::writeBytes(dir, "plain.xisf", original));
    EXPECT_FALSE(window.rawBytesCarrySolution());

    qve::Wcs solved;
    ASSERT_TRUE(qve::makeSyntheticWcs(10.0, 41.0, 2.5, 0.0, 30, 20, &solved));
    window.setSourceSolution(solved);
    const QString path = dir.filePath("solved.qvproj");
    {
        ProgressLog log;
        window.doSaveProject(path);
        EXPECT_TRUE(log.saw("Serializing source image..."));
    }
    const ProjectData file = readBack(path);
    ASSERT_NE(file.imageByRole("source"), nullptr);
    EXPECT_TRUE(file.imageByRole("source")->hasWcs);
    EXPECT_NE(file.imageByRole("source")->data, original);
    EXPECT_TRUE(window.rawBytesCarrySolution());

    MainWindow fresh;
    fresh.loadProjectFile(path);
    ASSERT_TRUE(fresh.sourceSolution().valid);
    EXPECT_NEAR(fresh.sourceSolution().resolutionArcsec, 2.5, 1e-6);
    EXPECT_EQ(fresh.statusBar()->currentMessage(), "Project loaded: solved.qvproj  -  WCS: 2.500 arcsec/px");

    // Saved again unchanged: the encoded bytes are reused.
    ProgressLog again;
    fresh.doSaveProject(path);
    EXPECT_TRUE(again.saw("Preparing source image..."));
    EXPECT_EQ(readBack(path).imageByRole("source")->data, file.imageByRole("source")->data);
}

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
    ProjectData file = readBack(path);
    ASSERT_NE(file.imageByRole("depthmap"), nullptr);
    EXPECT_EQ(file.manifest.value("standalone.depthMapName"), "d.png");

    window.setExternalDepthMap(qve::Image(), QString(), QString());
    window.doSaveProject(path);
    file = readBack(path);
    EXPECT_FALSE(file.roles.contains("depthmap"));
    EXPECT_FALSE(file.manifest.contains("standalone.depthMapName"));
    EXPECT_EQ(file.images.size(), 1);
    EXPECT_EQ(file.images.at(0).id, "source");
}

TEST(ProjectView, TheViewIsStoredAsThePartSaysAndSideBySideReopensAsAnaglyph) {
    clearSettings();
    QTemporaryDir dir;
    struct Case {
        int mode, storedOutput, storedView, reopened;
    };
    // Output modes 4..6 keep the record's earlier value (2 in a fresh record).
    const Case cases[] = {{0, 2, 0, 0}, {1, 0, 1, 1}, {2, 2, 2, 2}, {3, 1, 2, 2}, {5, 2, 5, 5}, {6, 2, 6, 2}};
    for (const Case& c : cases) {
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
        mwtest::addViewGroup(fresh);
        fresh.loadProjectFile(path);
        EXPECT_EQ(fresh.currentOutputMode(), c.reopened) << c.mode;
    }
}

TEST(ProjectView, OlderAndOutOfRangeViewKeysFallBack) {
    struct Case {
        const char* view;      // null: no "preview.view" key
        const char* depthMap;  // null: no "preview.depthMap" key
        int outputMode;
        int expected;
    };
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

}  // namespace
