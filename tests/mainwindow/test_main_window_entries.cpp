// Every way a document comes into the main window, from a document with
// everything set (AI star layers, erasures, depth model, external depth
// map, manual solve points, flyby path, plate solution, project link with
// images and keys the window does not manage): what each keeps and what it
// clears, on the window, on the panel and in the next saved file.
#include "app/dialogs.h"
#include "app/settings.h"
#include "files/project_file.h"
#include "engine/depth_action_blob.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/star_layers.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/star_field.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

QString model(const char* name) { return QStringLiteral(QV_ONNX_MODELS "/") + name + ".onnx"; }

qve::Image field(int w, int h) { return mwtest::starField(w, h, 3, mwtest::latticeStars(w, h, 4, 3)); }

// The files every case opens: image A, a second image B of other
// proportions with its project, C of A's proportions at twice the size, and
// stars + starless pairs of both kinds.
struct Files {
    QTemporaryDir dir;
    QString a, b, c, projectA, projectB;
    QString freshStarless, freshStars, carryStarless, carryStars;
    Files() {
        a = mwtest::writeFieldPng(dir, "a.png", field(100, 80));
        b = mwtest::writeFieldPng(dir, "b.png", field(120, 90));
        c = mwtest::writeFieldPng(dir, "c.png", field(200, 160));
        const auto pair = [this](int w, int h, const char* prefix, QString& starless, QString& stars) {
            const qve::Image with = field(w, h);
            const qve::Image without = mwtest::starField(w, h, 3, {});
            starless = mwtest::writeFieldXisf(dir, QString(prefix) + "-starless.xisf", without);
            stars = mwtest::writeFieldXisf(dir, QString(prefix) + "-stars.xisf", mwtest::starsOnlyLayer(with, without));
        };
        pair(160, 120, "fresh", freshStarless, freshStars);
        pair(200, 160, "carry", carryStarless, carryStars);
        projectA = dir.filePath("a.qvproj");
        projectB = dir.filePath("b.qvproj");
    }
};

std::unique_ptr<MainWindow> makeWindow() {
    auto window = std::make_unique<MainWindow>();
    window->controls().aiStarSeparation->setChecked(true);
    mwtest::giveOutputModes(*window);
    return window;
}

// Image A with every part of a document set, saved as project A.
void setEverything(MainWindow& w, const Files& files) {
    mwtest::openFresh(w, files.a);
    w.parameters().parallaxAmount = 11.0f;
    w.parameters().starErasures = {{30.0, 30.0, 3.0, 1.0, 0}};
    w.syncUiFromParams();
    w.depthModel().assign(2, qve::DepthAction());
    w.refreshDepthModelLabel();
    qve::Image external(100, 80, 1, 0);
    external.samples.assign(external.samples.size(), 0.25f);
    w.setExternalDepthMap(external, "external", files.dir.filePath("external.png"));
    w.manualSolvePoints().push_back({40.0, 20.0, "M42"});
    w.flybyScriptText() = "zoom 1.2\n";
    w.setFlybyReferenceSize(100, 80);
    qve::Wcs wcs;
    qve::makeSyntheticWcs(83.8, -5.4, 10.0, 0.0, 100, 80, &wcs);
    w.installPlateSolution(wcs);
    ProjectData& record = w.project();
    record.images.append({QStringLiteral("mask"), 2, 2, false, mwtest::xisfBytes(2, 2, 1)});
    record.roles.insert(QStringLiteral("starmask"), QStringLiteral("mask"));
    record.manifest.insert(QStringLiteral("foreign.key"), QStringLiteral("1"));
    record.depthModel = QByteArrayLiteral("VQDM-blob");
    w.doSaveProject(files.projectA);
    w.renderNow();
}

struct Entry {
    const char* name;
    std::function<void(MainWindow&, const Files&)> enter;
    int width;              // of the image afterwards, 0 for none
    bool pair;
    bool keepsTiedEdits;    // project link, depth model, solve points, foreign project content
    bool keepsWork;         // parameters, flyby path
    bool keepsExternal;     // the external depth map
};

// A project of image B, and the autosave snapshot of its edited work.
void writeProjectB(const Files& files, ProjectData* snapshot) {
    MainWindow b;
    mwtest::giveOutputModes(b);
    mwtest::openFresh(b, files.b);
    b.parameters().parallaxAmount = 4.0f;
    b.syncUiFromParams();
    b.doSaveProject(files.projectB);
    if (snapshot) b.buildSessionState(*snapshot);
}

}  // namespace

TEST(DocumentEntries, EachEntryKeepsAndClearsByOneTable) {
    const std::vector<Entry> entries = {
        {"New",
         [](MainWindow& w, const Files&) {
             ScriptedAnswerer answers;
             answers.push(Answer::chose(1));  // Discard, should the prompt come
             w.newDocument();
         },
         0, false, false, false, false},
        {"fresh image",
         [](MainWindow& w, const Files& f) {
             ScriptedAnswerer answers;  // other proportions: no carry-over question
             answers.push(Answer::pressed(QMessageBox::Yes));  // rescale the flyby path
             w.loadImageFromPath(f.b);
             ASSERT_EQ(answers.asked().size(), 1);
             EXPECT_EQ(answers.asked().at(0).title, "Quarvel - Flyby");
         },
         120, false, false, true, true},
        {"carried-over image",
         [](MainWindow& w, const Files& f) {
             ScriptedAnswerer answers;
             answers.push(Answer::chose(0));
             w.loadImageFromPath(f.c);
         },
         200, false, true, true, true},
        {"fresh pair",
         [](MainWindow& w, const Files& f) {
             ScriptedAnswerer answers;
             answers.push(Answer::chose(0));  // OK to what is dropped
             w.loadStarlessStarsPair(f.freshStarless, f.freshStars);
         },
         160, true, false, true, false},
        {"carried-over pair",
         [](MainWindow& w, const Files& f) {
             ScriptedAnswerer answers;
             answers.push(Answer::chose(0));
             w.loadStarlessStarsPair(f.carryStarless, f.carryStars);
         },
         200, true, true, true, true},
        {"project",
         [](MainWindow& w, const Files& f) {
             writeProjectB(f, nullptr);
             ScriptedAnswerer answers;
             w.loadProjectFile(f.projectB);
         },
         120, false, false, false, false},
        {"recovery",
         [](MainWindow& w, const Files& f) {
             ProjectData snapshot;
             writeProjectB(f, &snapshot);
             ScriptedAnswerer answers;
             w.recoverAutosave(snapshot, QStringLiteral("b"));
         },
         120, false, false, false, false},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        clearSettings();
        setAiModelPath(model("stars_blur"));
        Files files;
        std::unique_ptr<MainWindow> window = makeWindow();
        MainWindow& w = *window;
        setEverything(w, files);
        ASSERT_EQ(w.aiStarlessImage().width, 100);
        ASSERT_EQ(w.controls().depthModelStatus->text(), "Model active (2 actions)");
        const int generation = w.documentGenerationCount();

        e.enter(w, files);
        if (w.hasImage()) {
            w.onParamChanged();
            mwtest::fire(w.renderTimerObject());
        }

        EXPECT_GT(w.documentGenerationCount(), generation);
        EXPECT_EQ(w.sourcePixels().width, e.width);
        EXPECT_EQ(w.isPairLoaded(), e.pair);
        // The AI layers and every derived image belong to the new pixels; a
        // pair brings its own stars layer instead.
        EXPECT_EQ(w.aiStarlessImage().width, e.pair ? 0 : e.width);
        EXPECT_EQ(w.aiStarsOnlyImage().width, e.pair ? 0 : e.width);
        EXPECT_EQ(w.depthImage().width, e.width);
        if (!e.pair) {
            EXPECT_TRUE(w.starlessLayerImage().empty());
        }
        if (e.width == 0) {
            EXPECT_TRUE(w.backgroundLightImage().empty()) << "New frees the full-size images";
            EXPECT_TRUE(w.working().empty());
            EXPECT_TRUE(w.starList().empty());
        }
        EXPECT_EQ(w.hasSkyCoordinates(), false) << "the solution was image A's";

        EXPECT_EQ(w.depthModel().size(), e.keepsTiedEdits ? 2u : 0u);
        EXPECT_EQ(w.controls().depthModelStatus->text(),
                  e.keepsTiedEdits ? "Model active (2 actions)" : "No depth model.");
        EXPECT_EQ(w.manualSolvePoints().size(), e.keepsTiedEdits ? 1u : 0u);
        if (e.keepsTiedEdits) {
            EXPECT_DOUBLE_EQ(w.manualSolvePoints().front().x, 80.0) << "rescaled with the image";
            EXPECT_EQ(w.projectFilePath(), files.projectA);
            // The model a save writes is the one carried over and rendered.
            const QByteArray saved = w.documentDepthModel();
            std::vector<qve::DepthAction> kept;
            EXPECT_TRUE(qve::readDepthActions(reinterpret_cast<const uint8_t*>(saved.constData()), size_t(saved.size()),
                                              w.sourcePixels().width, w.sourcePixels().height, kept));
            EXPECT_EQ(kept.size(), 2u);
        } else if (QString(e.name) != "project") {
            EXPECT_TRUE(w.projectFilePath().isEmpty());
        }
        EXPECT_FALSE(w.project().roles.contains("starmask") && !e.keepsTiedEdits);
        EXPECT_EQ(w.project().manifest.contains("foreign.key"), e.keepsTiedEdits);

        EXPECT_EQ(!w.externalDepthMap().empty(), e.keepsExternal);
        if (e.keepsExternal) {
            EXPECT_EQ(w.externalDepthMap().width, e.keepsTiedEdits ? e.width : 100) << "resampled only when carried over";
        }
        if (e.keepsWork) {
            EXPECT_FALSE(w.flybyScriptText().isEmpty());
            EXPECT_FLOAT_EQ(w.parameters().parallaxAmount, 11.0f);
            // Sprite erasures are pixel positions: they go with the tied
            // edits, rescaled on a carry-over, dropped by a fresh start.
            ASSERT_EQ(w.parameters().starErasures.size(), e.keepsTiedEdits ? 1u : 0u);
            if (e.keepsTiedEdits) {
                EXPECT_DOUBLE_EQ(w.parameters().starErasures[0].x, 60.0);
                EXPECT_DOUBLE_EQ(w.parameters().starErasures[0].radius, 6.0);
            }
        } else {
            EXPECT_TRUE(w.flybyScriptText().isEmpty());
            EXPECT_NE(w.parameters().parallaxAmount, 11.0f);
        }

        // What the next save writes holds no more than what the window kept.
        if (w.hasImage()) {
            const QString saved = files.dir.filePath("after.qvproj");
            w.doSaveProject(saved);
            ProjectData reread;
            QString error;
            ASSERT_TRUE(readProjectFile(saved, reread, &error)) << error.toStdString();
            EXPECT_EQ(reread.roles.contains("starmask"), e.keepsTiedEdits);
            EXPECT_EQ(reread.depthModel.isEmpty(), !e.keepsTiedEdits);
            EXPECT_EQ(reread.roles.contains("starless"), e.pair);
            EXPECT_EQ(reread.roles.contains("depthmap"), e.keepsExternal);
            MainWindow reopened;
            mwtest::giveOutputModes(reopened);
            ScriptedAnswerer answers;
            reopened.loadProjectFile(saved);
            EXPECT_EQ(reopened.sourcePixels().width, e.width);
            EXPECT_EQ(reopened.sourcePixels().samples, w.sourcePixels().samples);
        }
    }
}
