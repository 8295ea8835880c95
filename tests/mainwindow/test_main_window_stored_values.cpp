// What the document holds comes back as it was shown: the depth model
// carried over to an image of another size, saved and reopened, gives the
// depth rendered before the save; image-dependent controls keep the values
// the user set through save, reopen and recovery, whatever range the
// control has when the value arrives; and a document opened from inside
// another one's progress is refused, leaving the first whole.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "editors/depth_editor_window.h"
#include "engine/depth_action_blob.h"
#include "files/project_file.h"
#include "mainwindow/main_window.h"
#include "mainwindow/modal_progress.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/depth_editor_widgets.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/star_field.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

using mwtest::readBack;

template <class Widget>
Widget* childWithTip(QWidget* window, const QString& tipStart) {
    for (Widget* w : window->findChildren<Widget*>())
        if (w->toolTip().startsWith(tipStart)) return w;
    return nullptr;
}

using mwtest::effectCombo;
using mwtest::pushButton;

// A soft-edged patch: a mask the file can only keep in its own steps once
// it has been resampled.
qve::Image softPatch(int w, int h) {
    qve::Image c(w, h, 1, 0);
    for (int y = h / 4; y < h * 3 / 4; ++y)
        for (int x = w / 5; x < w * 3 / 5; ++x) c.samples[size_t(y) * size_t(w) + size_t(x)] = 0.3f + 0.6f * float(x % 7) / 6.0f;
    return c;
}

// Opens the image and applies one raised soft patch drawn in the depth
// editor, with the editor's settings as before() leaves them.
void sculptOnePatch(MainWindow& window, const QString& image, int w, int h,
                    const std::function<void(DepthEditorWindow&)>& before = {}) {
    mwtest::giveOutputModes(window);
    mwtest::openFresh(window, image);
    window.openDepthEditor();
    DepthEditorWindow* editor = window.depthEditorWindow();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->baseDepth().width, w) << "edited at full size";
    if (before) before(*editor);
    editor->addRegion(softPatch(w, h));
    ASSERT_NE(effectCombo(editor), nullptr);
    effectCombo(editor)->setCurrentIndex(0);
    pushButton(editor, QStringLiteral("Apply"))->click();
}

void expectSameDepth(MainWindow& window, const qve::Image& shown, const char* how) {
    SCOPED_TRACE(how);
    const qve::Image& depth = window.cachedDepth();
    ASSERT_EQ(depth.width, shown.width);
    ASSERT_EQ(depth.height, shown.height);
    size_t differing = 0;
    for (size_t i = 0; i < depth.samples.size(); ++i) differing += depth.samples[i] != shown.samples[i];
    EXPECT_EQ(differing, 0u) << "samples differ from the depth shown before the save";
}

// A sculpt drawn on one image, carried over to one twice its size: the
// saved file, the autosave and what a reopened or recovered window renders
// are the model shown, its pixel sizes doubled.
TEST(StoredValues, ACarriedOverDepthModelIsSavedAndReopenedAsRendered) {
    clearSettings();
    QTemporaryDir dir;
    const QString small = mwtest::writePng(dir, "small.png", 60, 40);
    const QString large = mwtest::writePng(dir, "large.png", 120, 80);
    const QString path = dir.filePath("carried.qvproj");
    qve::Image shown;
    ProjectData snapshot;
    {
        MainWindow window;
        sculptOnePatch(window, small, 60, 40, [](DepthEditorWindow& editor) {
            QSlider* feather = childWithTip<QSlider>(&editor, QStringLiteral("Soften the edge"));
            QSlider* grow = childWithTip<QSlider>(&editor, QStringLiteral("Expand (+)"));
            ASSERT_NE(feather, nullptr);
            ASSERT_NE(grow, nullptr);
            feather->setValue(12);
            grow->setValue(8);
        });
        ASSERT_EQ(window.depthModel().size(), 1u);

        {
            ScriptedAnswerer answers;
            answers.push(Answer::chose(0));  // "Carry over"
            window.loadImageFromPath(large);
            ASSERT_EQ(answers.asked().size(), 1);
        }
        ASSERT_EQ(window.sourcePixels().width, 120);
        ASSERT_EQ(window.depthModel().size(), 1u);
        EXPECT_FLOAT_EQ(window.depthModel()[0].feather, 24.0f);
        EXPECT_EQ(window.depthModel()[0].grow, 16);
        shown = window.cachedDepth();
        ASSERT_EQ(shown.width, 120);

        window.doSaveProject(path);
        window.buildSessionState(snapshot);
    }
    const ProjectData saved = readBack(path);
    std::vector<qve::DepthAction> stored;
    ASSERT_TRUE(qve::readDepthActions(reinterpret_cast<const uint8_t*>(saved.depthModel.constData()),
                                      size_t(saved.depthModel.size()), 120, 80, stored));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FLOAT_EQ(stored[0].feather, 24.0f);
    EXPECT_EQ(stored[0].grow, 16);
    EXPECT_EQ(snapshot.depthModel, saved.depthModel) << "the autosave writes the same model";
    {
        MainWindow reopened;
        mwtest::giveOutputModes(reopened);
        ScriptedAnswerer answers;
        reopened.loadProjectFile(path);
        EXPECT_TRUE(answers.asked().isEmpty());
        expectSameDepth(reopened, shown, "reopened");
    }
    MainWindow recovered;
    mwtest::giveOutputModes(recovered);
    ScriptedAnswerer answers;
    recovered.recoverAutosave(snapshot, QStringLiteral("carried"));
    ASSERT_TRUE(recovered.hasImage());
    expectSameDepth(recovered, shown, "recovered");
}

// Work recovered while its image was away: the depth model waits for the
// image, and opening the image again renders it, so the next save writes
// the model shown.
TEST(StoredValues, ARecoveredDepthModelComesIntoForceWithItsImageOpenedAgain) {
    clearSettings();
    QTemporaryDir dir;
    const QString image = mwtest::writePng(dir, "away.png", 60, 40);
    qve::Image shown;
    ProjectData snapshot;
    {
        MainWindow window;
        sculptOnePatch(window, image, 60, 40);
        ASSERT_EQ(window.depthModel().size(), 1u);
        shown = window.cachedDepth();
        window.setModified(true);
        window.buildSessionState(snapshot);
    }
    ASSERT_FALSE(snapshot.depthModel.isEmpty());
    snapshot.manifest.insert("standalone.autosave.sourcePath", dir.filePath("moved/away.png"));
    MainWindow recovered;
    mwtest::giveOutputModes(recovered);
    {
        ScriptedAnswerer answers;
        recovered.recoverAutosave(snapshot, QString());
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_TRUE(answers.asked().at(0).text.startsWith("Your settings were restored, but the image"));
    }
    ASSERT_FALSE(recovered.hasImage());
    {
        ScriptedAnswerer answers;
        recovered.loadImageFromPath(image);
        EXPECT_TRUE(answers.asked().isEmpty());
    }
    ASSERT_EQ(recovered.depthModel().size(), 1u);
    expectSameDepth(recovered, shown, "the image opened again");
    const QString path = dir.filePath("rescued.qvproj");
    recovered.doSaveProject(path);
    EXPECT_EQ(readBack(path).depthModel, snapshot.depthModel);
}

// A photograph with more stars than "Max stars" offers at build, and a
// flyby frame inside it: each control whose range follows the image, set
// through the panel, and the record read back.
struct RangedControl {
    const char* name;
    std::function<void(const ControlPanelWidgets&, int)> set;
    std::function<int(const qve::QVParams&)> stored;
    std::function<int(const ControlPanelWidgets&)> shown;
    int value;
};

const std::vector<RangedControl>& rangedControls() {
    static const std::vector<RangedControl> rows = {
        // Above the 1000 the slider is built with.
        {"Max stars",
         [](const ControlPanelWidgets& ui, int v) {
             ui.maxStarsEdit->setText(QString::number(v));
             emit ui.maxStarsEdit->editingFinished();
         },
         [](const qve::QVParams& p) { return int(p.starMaxRendered); },
         [](const ControlPanelWidgets& ui) { return ui.maxStars->value(); }, 1100},
        // Inside the 320 x 240 photograph only.
        {"Flyby frame width", [](const ControlPanelWidgets& ui, int v) { ui.flybyWidth->setValue(v); },
         [](const qve::QVParams& p) { return int(p.flybyFrameW); },
         [](const ControlPanelWidgets& ui) { return ui.flybyWidth->value(); }, 300},
        {"Flyby frame height", [](const ControlPanelWidgets& ui, int v) { ui.flybyHeight->setValue(v); },
         [](const qve::QVParams& p) { return int(p.flybyFrameH); },
         [](const ControlPanelWidgets& ui) { return ui.flybyHeight->value(); }, 200},
    };
    return rows;
}

void expectStored(MainWindow& window, const char* how) {
    SCOPED_TRACE(how);
    for (const RangedControl& row : rangedControls()) {
        EXPECT_EQ(row.stored(window.parameters()), row.value) << row.name;
        EXPECT_EQ(row.shown(window.controls()), row.value) << row.name << " shown once its range is known";
    }
}

TEST(StoredValues, ImageDependentControlsKeepTheirValuesThroughSaveReopenAndRecovery) {
    clearSettings();
    QTemporaryDir dir;
    // 1200 stars: more than the slider offers at build.
    const qve::Image field = mwtest::starField(320, 240, 3, mwtest::latticeStars(320, 240, 40, 30));
    const QString image = mwtest::writeFieldPng(dir, "many.png", field);
    const QString few = mwtest::writeFieldPng(dir, "few.png", mwtest::starField(320, 240, 3, mwtest::latticeStars(320, 240, 5, 3)));
    const QString path = dir.filePath("ranged.qvproj");
    ProjectData snapshot;
    {
        MainWindow window;
        mwtest::giveOutputModes(window);
        mwtest::openFresh(window, image);
        ASSERT_GT(window.starList().size(), 1100u);
        for (const RangedControl& row : rangedControls()) row.set(window.controls(), row.value);
        mwtest::fire(window.renderTimerObject());
        expectStored(window, "set");
        window.doSaveProject(path);
        window.buildSessionState(snapshot);
    }
    for (const RangedControl& row : rangedControls())
        EXPECT_EQ(row.stored(readBack(path).params), row.value) << row.name << " in the file";
    {
        MainWindow reopened;  // "Max stars" reaches only 1000 when the project arrives
        mwtest::giveOutputModes(reopened);
        ScriptedAnswerer answers;
        reopened.loadProjectFile(path);
        expectStored(reopened, "reopened");
        // And a second save writes them again, not their clamp.
        reopened.doSaveProject(path);
        for (const RangedControl& row : rangedControls())
            EXPECT_EQ(row.stored(readBack(path).params), row.value) << row.name << " saved again";

        // A photograph with fewer stars shows what it can and keeps the
        // value for the next one.
        answers.push(Answer::chose(1));  // discard, should it ask
        reopened.loadImageFromPath(few);
        ASSERT_EQ(reopened.starList().size(), 15u);
        EXPECT_EQ(reopened.controls().maxStars->value(), 15);
        EXPECT_EQ(reopened.controls().maxStarsEdit->text(), "15");
        const QString fewPath = dir.filePath("few.qvproj");
        reopened.doSaveProject(fewPath);
        EXPECT_EQ(readBack(fewPath).params.starMaxRendered, 1100);
        reopened.loadImageFromPath(image);
        EXPECT_EQ(reopened.controls().maxStars->value(), 1100);
        EXPECT_EQ(reopened.parameters().starMaxRendered, 1100);
    }
    MainWindow recovered;
    mwtest::giveOutputModes(recovered);
    ScriptedAnswerer answers;
    recovered.recoverAutosave(snapshot, QStringLiteral("ranged"));
    ASSERT_TRUE(recovered.hasImage());
    expectStored(recovered, "recovered");
    ProjectData again;
    recovered.buildSessionState(again);
    EXPECT_EQ(again.params.starMaxRendered, 1100) << "the next autosave";
}

// A project, an image and a pair for the nested entries, and the first
// project's document to compare against.
struct NestedFiles {
    QTemporaryDir dir;
    QString project, image, starless, stars;
    NestedFiles() {
        project = dir.filePath("first.qvproj");
        image = mwtest::writePng(dir, "second.png", 50, 30);
        starless = mwtest::writePng(dir, "starless.png", 44, 22);
        stars = mwtest::writePng(dir, "stars.png", 44, 22);
        MainWindow window;
        mwtest::giveOutputModes(window);
        mwtest::openFresh(window, mwtest::writePng(dir, "first.png", 64, 48));
        window.flybyScriptText() = QStringLiteral("zoom 2");
        window.parameters().smoothness = 3.7f;
        window.syncUiFromParams();
        window.doSaveProject(project);
    }
};

// Every entry tried at every progress step of a project load and of a
// recovery (which hands its own load over): each nested one is refused
// without an exception, and the first document stands whole.
TEST(StoredValues, AReplacementAskedForWhileAnotherRunsIsRefused) {
    clearSettings();
    NestedFiles files;
    ProjectData recoveredState;
    recoveredState.params.smoothness = 3.7f;
    recoveredState.flybyScript = QStringLiteral("zoom 2");
    recoveredState.manifest = {{"standalone.autosave.projectPath", files.project}};

    struct Entry {
        const char* name;
        std::function<void(MainWindow&)> run;
    };
    const std::vector<Entry> inner = {
        {"Open Project", [&](MainWindow& w) { w.loadProjectFile(files.project); }},
        {"Open Image", [&](MainWindow& w) { w.loadImageFromPath(files.image); }},
        {"dropped image", [&](MainWindow& w) { emit w.preview()->filesDropped({files.image}); }},
        {"pair", [&](MainWindow& w) { w.loadStarlessStarsPair(files.starless, files.stars); }},
        {"New", [](MainWindow& w) { w.newDocument(); }},
        {"recovery", [&](MainWindow& w) { w.recoverAutosave(recoveredState, QStringLiteral("first")); }},
    };
    const struct Outer {
        const char* name;
        std::function<void(MainWindow&)> run;
        bool keepsProjectPath;
    } outers[] = {
        {"project load", [&](MainWindow& w) { w.loadProjectFile(files.project); }, true},
        {"recovery", [&](MainWindow& w) { w.recoverAutosave(recoveredState, QStringLiteral("first")); }, false},
    };
    for (const Outer& outer : outers) {
        for (const Entry& entry : inner) {
            SCOPED_TRACE(std::string(outer.name) + ", then " + entry.name);
            MainWindow window;
            mwtest::giveOutputModes(window);
            ScriptedAnswerer answers;
            for (int i = 0; i < 200; ++i) answers.push(Answer::chose(1));  // discard or start fresh, if asked
            int tried = 0;
            bool inside = false;
            ModalProgress::setObserver([&](const QString&, int, const QString&) {
                if (inside) return;
                inside = true;
                ++tried;
                entry.run(window);
                inside = false;
            });
            EXPECT_NO_THROW(outer.run(window));
            ModalProgress::setObserver(nullptr);
            EXPECT_GT(tried, 3);
            ASSERT_TRUE(window.hasImage());
            EXPECT_EQ(window.sourcePixels().width, 64);
            EXPECT_EQ(window.sourcePixels().height, 48);
            EXPECT_EQ(window.flybyScriptText(), "zoom 2");
            EXPECT_FLOAT_EQ(window.parameters().smoothness, 3.7f);
            EXPECT_EQ(window.projectFilePath(), outer.keepsProjectPath ? files.project : QString());
            EXPECT_FALSE(window.documentBusy());
            // The refusal ends with the first document: an image opens now.
            window.loadImageFromPath(files.image);
            EXPECT_EQ(window.sourcePixels().width, 50);
        }
    }
}

}  // namespace
