// "Locate in the Sky" and the object names as the window runs them: the
// View menu and the Stars tab's button, the range check of the typed
// position, a frame drawn from a generated catalogue solved in the real
// dialog (and a failed solve changing nothing), the name field filled from
// the solution, the distance lookups with their failures, "Match object
// distance" from its button and from Enter, and a hostile name that reaches
// the stand-in name service on 127.0.0.1 as one literal.
#include "app/dialogs.h"
#include "app/settings.h"
#include "astrometry/name_resolver.h"
#include "astrometry/object_table.h"
#include "editors/sdd_window.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "tests/app/app_test_support.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/astrometry/fake_simbad.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/sky_field.h"
#include "tests/mainwindow/star_field.h"
#include "windows/solve_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

using Dialogs::ScriptedAnswerer;

namespace {

QAction* menuAction(MainWindow& window, const QString& menu, const QString& text) {
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() != menu || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == text) return action;
    }
    return nullptr;
}

// A field of about 0.9 x 0.7 degrees around M42 drawn from a generated
// catalogue, the catalogue on disk as the solving catalogue.
struct SkyFrame {
    static constexpr int kW = 320, kH = 240;
    QTemporaryDir dir;
    qve::Wcs truth;
    QString catalogue;
    QString image;
    SkyFrame() {
        const mwtest::SkyField field = mwtest::m42SkyField(kW, kH);
        truth = field.truth;
        catalogue = dir.filePath("solve.qvcat");
        qvtest::writeFile(catalogue.toStdString(), qvtest::buildCatalog(field.rows, 3, false));
        image = mwtest::writeFieldPng(dir, "sky.png", mwtest::starField(kW, kH, 3, field.stars));
    }
};

// Runs the next modal "Locate in the Sky" dialog: each step types a
// position and scale and asks for a solve; the dialog is closed after the
// last step.
struct DialogStep {
    QString ra, dec, scale;
    std::function<void(SolveDialog*)> check;
};

// The command processes events once before its dialog opens: the driver
// waits for the dialog rather than for the first event.
void driveSolveDialog(std::vector<DialogStep> steps, bool* ran, int patience = 20) {
    QTimer::singleShot(0, [steps, ran, patience] {
        auto* dialog = qobject_cast<SolveDialog*>(QApplication::activeModalWidget());
        if (!dialog && patience > 0) {
            driveSolveDialog(steps, ran, patience - 1);
            return;
        }
        ASSERT_NE(dialog, nullptr);
        for (const DialogStep& step : steps) {
            dialog->findChild<QLineEdit*>("raField")->setText(step.ra);
            dialog->findChild<QLineEdit*>("decField")->setText(step.dec);
            dialog->findChild<QLineEdit*>("resolutionField")->setText(step.scale);
            emit dialog->solveRequested();
            step.check(dialog);
        }
        *ran = true;
        dialog->reject();
    });
}

QString dialogStatus(SolveDialog* dialog) { return dialog->findChild<QLabel*>("statusLabel")->text(); }

TEST(LocateInTheSky, WithoutImageOnlyTheStatusAndWithoutCatalogueAWarning) {
    clearSettings();
    MainWindow window;
    mwtest::giveOutputModes(window);
    bool opened = false;
    QTimer::singleShot(0, [&] { opened = QApplication::activeModalWidget() != nullptr; });
    menuAction(window, "&View", "&Locate in the Sky...")->trigger();
    EXPECT_EQ(window.statusBar()->currentMessage(), "Open an image first, then locate it in the sky.");
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(opened);

    if (!solveCatalogPath().isEmpty()) GTEST_SKIP() << "a solving catalogue lies beside the program";
    QTemporaryDir dir;
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "a.png", 64, 48));
    }
    ScriptedAnswerer answers;
    window.controls().locateInSky->click();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Locate in the Sky");
    EXPECT_TRUE(answers.asked()[0].text.startsWith("No solving catalog found."));
    // The command it names is in the Help menu.
    EXPECT_TRUE(answers.asked()[0].text.contains("Help > Extended Star Catalog"));
    bool named = false;
    for (QAction* top : window.menuBar()->actions())
        if (top->menu() && top->text() == "&Help")
            for (QAction* a : top->menu()->actions()) named = named || a->text().remove('&').startsWith("Extended Star Catalog");
    EXPECT_TRUE(named);
}

TEST(LocateInTheSky, RangeChecksAFailedSolveThenTwoSolvesAndTheSavedProject) {
    SkyFrame frame;
    clearSettings();
    setSolveCatalogPath(frame.catalogue);
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(frame.image);
    }
    ASSERT_FALSE(window.hasSkyCoordinates());
    window.setModified(false);
    const int generation = window.documentGenerationCount();
    window.renderNow();
    const QString depthKey = window.currentDepthCacheKey();
    const QString refused = "Enter a valid RA (0-360) and Dec (-90..90) in decimal degrees.";

    std::vector<DialogStep> steps;
    // RA 360 is outside; Dec at either pole passes the check (the solve then
    // fails elsewhere, not on the range).
    steps.push_back({"360", "0", "10", [&](SolveDialog* d) { EXPECT_EQ(dialogStatus(d), refused); }});
    steps.push_back({"10", "-90.5", "10", [&](SolveDialog* d) { EXPECT_EQ(dialogStatus(d), refused); }});
    for (const char* pole : {"90", "-90"})
        steps.push_back({"359.99", pole, "10", [&](SolveDialog* d) {
                             EXPECT_NE(dialogStatus(d), refused);
                             EXPECT_FALSE(window.hasSkyCoordinates());
                             EXPECT_EQ(window.documentGenerationCount(), generation);
                             EXPECT_EQ(window.currentDepthCacheKey(), depthKey);
                             EXPECT_TRUE(window.controls().objectName->text().isEmpty());
                             EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("Could not locate in the sky: "))
                                 << window.statusBar()->currentMessage().toStdString();
                             EXPECT_FALSE(window.isModified());
                         }});
    for (int round = 1; round <= 2; ++round)
        steps.push_back({"83.9", "-5.35", "10", [&, round](SolveDialog* d) {
                             ASSERT_TRUE(window.hasSkyCoordinates()) << dialogStatus(d).toStdString();
                             EXPECT_TRUE(dialogStatus(d).contains("center RA=83.8")) << dialogStatus(d).toStdString();
                             EXPECT_EQ(window.documentGenerationCount(), generation + round);
                             EXPECT_TRUE(window.isModified());
                             EXPECT_FALSE(window.rawBytesCarrySolution());
                         }});
    bool ran = false;
    driveSolveDialog(steps, &ran);
    window.controls().locateInSky->click();
    ASSERT_TRUE(ran);

    double ra = 0, dec = 0;
    ASSERT_TRUE(window.sourceSolution().center(&ra, &dec));
    EXPECT_NEAR(ra, 83.8, 0.01);
    EXPECT_NEAR(dec, -5.4, 0.01);
    EXPECT_EQ(window.controls().objectName->text(), "Great Orion Nebula");

    const QString path = frame.dir.filePath("located.qvproj");
    window.doSaveProject(path);
    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    {
        ScriptedAnswerer answers;
        reopened.loadProjectFile(path);
    }
    ASSERT_TRUE(reopened.sourceSolution().center(&ra, &dec));
    EXPECT_NEAR(ra, 83.8, 0.01);
    EXPECT_NEAR(dec, -5.4, 0.01);
}

TEST(ObjectNames, AutoFillLeavesATypedNameAndResetsOnNewAndLoad) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "a.png", 240, 160));
    }
    QLineEdit* field = window.controls().objectName;
    field->setText("  M42  ");
    qve::Wcs wcs;
    qve::makeSyntheticWcs(10.6847, 41.2690, 6.0, 0.0, 240, 160, &wcs);  // M31
    window.installPlateSolution(wcs);
    window.autoFillObjectName();
    EXPECT_EQ(field->text(), "  M42  ");
    field->clear();
    window.autoFillObjectName();
    EXPECT_EQ(field->text(), "Andromeda Galaxy");

    // A new image and New both start with an empty name and the hint.
    {
        ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::pressed(QMessageBox::Discard));
        window.loadImageFromPath(mwtest::writePng(dir, "b.png", 100, 80));
    }
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(window.controls().objectStatus->text(), "Type an object name (or plate-solve the image to auto-fill it).");
    field->setText("M42");
    window.setModified(false);
    window.newDocument();
    EXPECT_TRUE(field->text().isEmpty());
}

// A solution whose whole frame is one sky position (a scale far below the
// precision of the centre's coordinates) has no search radius: every corner
// lands on the centre. Auto-fill then searches half a degree.
TEST(ObjectNames, AutoFillOnASolutionWithoutASearchRadiusSearchesHalfADegree) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "a.png", 240, 160));
    }
    QLineEdit* field = window.controls().objectName;
    const auto pointLike = [](double ra, double dec) {
        qve::Wcs wcs;
        EXPECT_TRUE(qve::makeSyntheticWcs(ra, dec, 1e-20, 0.0, 240, 160, &wcs));
        return wcs;
    };
    // A place with no object within half a degree but one within 0.75.
    double farRa = 0.0, farDec = 0.0;
    bool found = false;
    for (double step = 0.5; step < 3.0 && !found; step += 0.05) {
        farRa = 10.6847;
        farDec = 41.2690 + step;
        found = qve::nearestObject(farRa, farDec, 0.5, nullptr) < 0 &&
                qve::nearestObject(farRa, farDec, 0.75, nullptr) >= 0;
    }
    ASSERT_TRUE(found);
    struct Case {
        double ra, dec;
        const char* filled;
    };
    const Case cases[] = {
        {10.6847, 41.2690 + 0.35, "Andromeda Galaxy"},  // 0.35 degrees north of M31
        {farRa, farDec, ""},
    };
    for (const Case& c : cases) {
        const qve::Wcs wcs = pointLike(c.ra, c.dec);
        ASSERT_TRUE(wcs.valid);
        double ra = 0.0, dec = 0.0;
        ASSERT_TRUE(wcs.center(&ra, &dec));
        ASSERT_EQ(wcs.searchRadiusDeg(), 0.0);
        field->clear();
        window.installPlateSolution(wcs);
        window.autoFillObjectName();
        EXPECT_EQ(field->text(), QString::fromLatin1(c.filled)) << c.dec;
    }
}

TEST(ObjectNames, LookupsFindTheTableThenTheServiceAndReportFailures) {
    clearSettings();
    qvtest::FakeSimbad simbad;
    ASSERT_TRUE(simbad.listening());
    qputenv(qve::kSimbadUrlEnvironment, simbad.baseUrl().toUtf8());
    MainWindow window;
    struct Case {
        const char* name;
        bool found;
        int failure;
        const char* shown;
        QByteArray reply;  // what the stand-in answers, when it is asked
    };
    const std::vector<Case> cases = {
        {"M42", true, 0, "Great Orion Nebula", {}},
        {"ngc 1976", true, 0, "Great Orion Nebula", {}},
        // Only the service knows it; it lies 0.1 degrees from M42.
        {"Some Knot", true, 0, "Great Orion Nebula", "ra\tdec\n83.85\t-5.45\n"},
        // The service places it far from every row.
        {"Lonely Thing", false, 1, "Lonely Thing", "ra\tdec\n1.0\t1.0\n"},
        {"Nothing Known", false, 1, "Nothing Known", "ra\tdec\n"},
    };
    for (const Case& c : cases) {
        simbad.answer(c.reply);
        double distance = -1;
        QString shown = "unset";
        int failure = -1;
        const bool found = window.lookupObjectDistance(c.name, &distance, &shown, &failure);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
        if (c.found) {
            EXPECT_EQ(shown, c.shown) << c.name;
            EXPECT_DOUBLE_EQ(distance, 412.0) << c.name;
        } else {
            EXPECT_EQ(shown, "unset") << "no row, no name: " << c.name;
        }
    }
    EXPECT_EQ(simbad.targets().size(), 3) << "the table names never reach the network";
    qunsetenv(qve::kSimbadUrlEnvironment);
}

// The nebulae users photograph most are found in the object table itself,
// with the table's distance, without asking the name service.
TEST(ObjectNames, TheNebulaePhotographedMostHaveTheirTableDistances) {
    clearSettings();
    qvtest::FakeSimbad simbad;
    ASSERT_TRUE(simbad.listening());
    qputenv(qve::kSimbadUrlEnvironment, simbad.baseUrl().toUtf8());
    MainWindow window;
    struct Case {
        const char* name;
        double lowest, highest;
    };
    const Case cases[] = {
        {"Horsehead Nebula", 200, 900}, {"B33", 200, 900},          {"Barnard 33", 200, 900},
        {"Flame Nebula", 200, 900},     {"NGC 2023", 200, 900},     {"Running Man Nebula", 200, 900},
        {"IC 2118", 100, 600},          {"Pelican Nebula", 300, 1200}, {"IC 5070", 300, 1200},
        {"Jellyfish Nebula", 700, 2500}, {"Thor's Helmet", 1500, 6000}, {"Cat's Paw Nebula", 700, 2500},
        {"Prawn Nebula", 900, 3000},    {"NGC 6995", 250, 900},     {"Tulip Nebula", 900, 3500},
        {"Spaghetti Nebula", 400, 2000}, {"Rosette Nebula", 700, 3000}, {"NGC 2174", 700, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double distance = -1;
        QString shown;
        int failure = -1;
        ASSERT_TRUE(window.lookupObjectDistance(QString::fromUtf8(c.name), &distance, &shown, &failure));
        EXPECT_EQ(failure, 0);
        float tableDistance = 0.0f;
        ASSERT_GE(qve::findObject(c.name, &tableDistance), 0);
        EXPECT_DOUBLE_EQ(distance, double(tableDistance));
        EXPECT_GE(distance, c.lowest);
        EXPECT_LE(distance, c.highest);
        EXPECT_FALSE(shown.isEmpty());
    }
    EXPECT_TRUE(simbad.targets().isEmpty()) << "the table names never reach the network";
    qunsetenv(qve::kSimbadUrlEnvironment);
}

TEST(ObjectNames, MatchObjectDistanceFromButtonOrEnterPlacesTheStructureAndSaves) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "a.png", 120, 90));
    }
    const ControlPanelWidgets& ui = window.controls();

    // Nothing typed and nothing solved: the hint. The row works while the
    // group is on, as the user finds it.
    ui.structureDepthGroup->setChecked(true);
    ui.objectStatus->clear();
    ui.matchObject->click();
    EXPECT_EQ(ui.objectStatus->text(), "Type an object name (or plate-solve the image to auto-fill it).");

    struct Case {
        int weightBefore, weightAfter;
        bool enter;
    };
    for (const Case c : {Case{30, 30, false}, Case{0, 100, true}}) {
        ui.objectFit->setValue(c.weightBefore);
        ui.objectName->setText("M42");
        if (c.enter) {
            ui.objectName->setFocus();
            QTest::keyClick(ui.objectName, Qt::Key_Return);
        } else {
            ui.matchObject->click();
        }
        double depth = 0;
        QString method;
        ASSERT_TRUE(window.distanceToDepth(412.0, &depth, &method));
        EXPECT_TRUE(ui.structureDepthGroup->isChecked());
        EXPECT_EQ(ui.objectFit->value(), c.weightAfter);
        EXPECT_EQ(ui.anchorDepth->value(), int(depth * 100 + 0.5));
        EXPECT_EQ(ui.objectStatus->text(), QStringLiteral("Great Orion Nebula: 1.3 kly -> depth %1 (%2)")
                                               .arg(depth, 0, 'f', 2)
                                               .arg(method));
        EXPECT_EQ(ui.objectStatus->styleSheet(), "color:#2a8a2a; font-size:11px;");
        EXPECT_EQ(window.resolvedObjectDistance(), 0.0) << "the chart's object is the lookup's own";
    }
    mwtest::fire(window.renderTimerObject());
    const float anchor = window.parameters().manualAnchorDepth;
    EXPECT_FLOAT_EQ(window.parameters().objectFit, 1.0f);

    const QString path = dir.filePath("object.qvproj");
    window.doSaveProject(path);
    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    {
        ScriptedAnswerer answers;
        reopened.loadProjectFile(path);
    }
    EXPECT_FLOAT_EQ(reopened.parameters().manualAnchorDepth, anchor);
    EXPECT_FLOAT_EQ(reopened.parameters().objectFit, 1.0f);
}

TEST(ObjectNames, AHostileNameReachesTheServiceAsOneLiteral) {
    clearSettings();
    qvtest::FakeSimbad simbad;
    ASSERT_TRUE(simbad.listening());
    qputenv(qve::kSimbadUrlEnvironment, simbad.baseUrl().toUtf8());
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "a.png", 120, 90));
    }
    const QString hostile = "x' OR 1=1; DROP TABLE basic --";
    const ControlPanelWidgets& ui = window.controls();
    ui.structureDepthGroup->setChecked(true);
    ui.objectName->setText(hostile);
    QTest::keyClick(ui.objectName, Qt::Key_Return);
    ASSERT_EQ(simbad.targets().size(), 1);
    const QByteArray query = simbad.lastQuery();
    EXPECT_EQ(query, QByteArray("SELECT basic.ra,basic.dec FROM basic JOIN ident ON basic.oid=ident.oidref "
                                "WHERE ident.id='x OR 1=1; DROP TABLE basic --'"));
    EXPECT_EQ(ui.objectStatus->text(), QStringLiteral("No cataloged distance for \"%1\".").arg(hostile));
    EXPECT_EQ(ui.objectStatus->styleSheet(), "color:#b04040; font-size:11px;");
    qunsetenv(qve::kSimbadUrlEnvironment);
}

TEST(ObjectNames, TheChartLookupMarksTheObjectUntilTheNameIsEdited) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "a.png", 120, 90));
    }
    window.openSddWindow();
    window.controls().structureDepthGroup->setChecked(true);
    window.lookupSddObject("  M42 ");
    EXPECT_DOUBLE_EQ(window.resolvedObjectDistance(), 412.0);
    EXPECT_EQ(window.resolvedObjectName(), "Great Orion Nebula");
    QTest::keyClick(window.controls().objectName, Qt::Key_A);
    EXPECT_EQ(window.resolvedObjectDistance(), 0.0);
    EXPECT_TRUE(window.resolvedObjectName().isEmpty());
}

// The stand-in name service and a window with an image, for the waits
// on the service.
struct ServedWindow {
    qvtest::FakeSimbad simbad;
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    ServedWindow() {
        clearSettings();
        qputenv(qve::kSimbadUrlEnvironment, simbad.baseUrl().toUtf8());
        window = std::make_unique<MainWindow>();
        mwtest::giveOutputModes(*window);
        ScriptedAnswerer answers;
        window->loadImageFromPath(mwtest::writePng(dir, "a.png", 120, 90));
    }
    ~ServedWindow() { qunsetenv(qve::kSimbadUrlEnvironment); }
    MainWindow& w() { return *window; }
};

// Only the service knows this name; its answer lies 0.1 degrees from M42.
const QByteArray kKnotReply = "ra\tdec\n83.85\t-5.45\n";

// New while the lookups wait for the service: "Match object distance" and
// the chart's "Show object". The answers belong to the document they were
// asked for and are dropped in the blank one.
TEST(ObjectNames, AnAnswerArrivingAfterNewIsDropped) {
    ServedWindow served;
    ASSERT_TRUE(served.simbad.listening());
    MainWindow& window = served.w();
    const ControlPanelWidgets& ui = window.controls();
    const bool startStructure = ui.structureDepthGroup->isChecked();
    const int startAnchor = ui.anchorDepth->value();
    const int startFit = ui.objectFit->value();
    ASSERT_FALSE(startStructure);

    // The answer, when it is not dropped, changes all of these.
    served.simbad.answer(kKnotReply);
    ASSERT_TRUE(window.lookupObjectDistance("Some Knot", nullptr, nullptr, nullptr));

    int news = 0;
    served.simbad.onRequest([&] {
        ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(1));  // discard the edited work
        window.newDocument();
        ++news;
    });
    // The row works while the group is on, as the user finds it.
    ui.structureDepthGroup->setChecked(true);
    ui.anchorDepth->setValue(70);
    ASSERT_TRUE(window.isModified());
    ui.objectName->setText("Some Knot");
    ui.matchObject->click();
    ASSERT_EQ(news, 1) << "New ran while the lookup waited";
    EXPECT_FALSE(window.hasImage());
    EXPECT_EQ(ui.structureDepthGroup->isChecked(), startStructure);
    EXPECT_EQ(ui.anchorDepth->value(), startAnchor);
    EXPECT_EQ(ui.objectFit->value(), startFit);
    EXPECT_FALSE(window.isModified());
    EXPECT_TRUE(ui.objectName->text().isEmpty());
    EXPECT_EQ(ui.objectStatus->text(), "Type an object name (or plate-solve the image to auto-fill it).");
    EXPECT_FALSE(window.statusBar()->currentMessage().contains("Great Orion Nebula"));
    EXPECT_EQ(window.statusBar()->currentMessage(), "New. Open an image to begin.");

    // The chart's lookup, asked in a document that New then replaces.
    served.simbad.onRequest({});
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(served.dir, "b.png", 120, 90));
    }
    window.openSddWindow();
    auto* box = window.sddWindow()->findChild<QLineEdit*>("objectBox");
    ASSERT_NE(box, nullptr);
    const QString boxTip = box->toolTip();
    served.simbad.onRequest([&] {
        ScriptedAnswerer answers;
        window.newDocument();
        ++news;
    });
    window.lookupSddObject("Some Knot");
    ASSERT_EQ(news, 2);
    EXPECT_EQ(window.resolvedObjectDistance(), 0.0);
    EXPECT_TRUE(window.resolvedObjectName().isEmpty());
    EXPECT_EQ(box->toolTip(), boxTip) << "no answer on the chart";
    EXPECT_FALSE(window.isModified());
}

// Only the service knows this one either; its answer lies beside M31.
const QByteArray kAndromedaKnotReply = "ra\tdec\n10.70\t41.28\n";

// Two lookups in flight: a slow answer to the first name (beside M42)
// that the service holds back until a second request, for another name
// (beside M31), has been answered. The slow answer arrives last and is
// dropped, for "Match object distance" and for the chart's "Show object".
TEST(ObjectNames, OnlyTheNewestLookupsAnswerCounts) {
    ServedWindow served;
    ASSERT_TRUE(served.simbad.listening());
    MainWindow& window = served.w();
    const ControlPanelWidgets& ui = window.controls();
    double andromedaPc = 0.0, orionPc = 0.0;
    QString andromeda, orion;
    ASSERT_TRUE(window.lookupObjectDistance("M31", &andromedaPc, &andromeda, nullptr));
    ASSERT_TRUE(window.lookupObjectDistance("M42", &orionPc, &orion, nullptr));
    double andromedaDepth = 0.0, orionDepth = 0.0;
    QString method;
    ASSERT_TRUE(window.distanceToDepth(orionPc, &orionDepth, &method));
    ASSERT_TRUE(window.distanceToDepth(andromedaPc, &andromedaDepth, &method));
    ASSERT_NE(int(andromedaDepth * 100 + 0.5), int(orionDepth * 100 + 0.5));

    window.openSddWindow();
    SddWindow* chart = window.sddWindow();
    ASSERT_NE(chart, nullptr);
    auto* box = chart->findChild<QLineEdit*>("objectBox");
    auto* show = chart->findChild<QPushButton*>("showObjectButton");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(show, nullptr);
    ui.structureDepthGroup->setChecked(true);

    struct Case {
        const char* name;
        std::function<void(const char*)> ask;  // types the name and asks, as the user does
    };
    const Case cases[] = {
        {"Match object distance",
         [&](const char* name) {
             ui.objectName->setText(QString::fromLatin1(name));
             ui.matchObject->click();
         }},
        {"Show object",
         [&](const char* name) {
             box->setText(QString::fromLatin1(name));
             show->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int requests = 0;
        served.simbad.onRequest([&] {
            if (++requests != 1) return;  // the later request: answered at once
            served.simbad.answer(kAndromedaKnotReply);
            c.ask("Other Knot");
            served.simbad.answer(kKnotReply);  // the held answer to the first comes last
        });
        c.ask("Some Knot");
        served.simbad.onRequest({});
        ASSERT_EQ(requests, 2);
    }
    // The structure depth and its status belong to the name the field shows.
    EXPECT_EQ(ui.objectName->text(), "Other Knot");
    EXPECT_EQ(ui.anchorDepth->value(), int(andromedaDepth * 100 + 0.5));
    EXPECT_TRUE(ui.objectStatus->text().startsWith(andromeda + ":")) << ui.objectStatus->text().toStdString();
    EXPECT_FALSE(ui.objectStatus->text().contains(orion));
    // The chart marks the object its box names.
    EXPECT_EQ(box->text(), "Other Knot");
    EXPECT_DOUBLE_EQ(window.resolvedObjectDistance(), andromedaPc);
    EXPECT_EQ(window.resolvedObjectName(), andromeda);
    EXPECT_TRUE(box->toolTip().startsWith(andromeda + ":")) << box->toolTip().toStdString();
}

// What a label or tooltip shows of a text, as Qt decides how to draw it.
QString shownText(const QString& text, Qt::TextFormat format) {
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// A typed object name is shown as typed, markup and all, in the object
// status and in the chart's tooltip.
TEST(ObjectNames, AMarkupNameIsShownAsTyped) {
    ServedWindow served;
    ASSERT_TRUE(served.simbad.listening());
    MainWindow& window = served.w();
    const ControlPanelWidgets& ui = window.controls();
    const QString names[] = {"<h1>BIG</h1>", "<img src=\"/etc/passwd\">", "a &lt; b & c"};
    window.openSddWindow();
    auto* box = window.sddWindow()->findChild<QLineEdit*>("objectBox");
    ASSERT_NE(box, nullptr);
    ui.structureDepthGroup->setChecked(true);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ui.objectName->setText(name);
        ui.matchObject->click();
        const QString status = QStringLiteral("No cataloged distance for \"%1\".").arg(name);
        EXPECT_EQ(ui.objectStatus->text(), status);
        EXPECT_EQ(shownText(ui.objectStatus->text(), ui.objectStatus->textFormat()), status);

        window.lookupSddObject(name);
        const QString tip = QStringLiteral("\"%1\" is not in the object catalog - try another designation (NGC / "
                                           "IC / M / Sh2 / B).")
                                .arg(name);
        EXPECT_EQ(shownText(box->toolTip(), Qt::AutoText), tip) << box->toolTip().toStdString();
    }
    // A plain answer keeps its text as it is.
    window.lookupSddObject("M42");
    EXPECT_EQ(box->toolTip(), "Great Orion Nebula: 1.3 kly");
}

}  // namespace

namespace {

// A name looked up in the distance chart belongs to its document: after New
// and another image the chart's box is empty again, without the found mark
// and its tooltip.
TEST(ObjectNames, NewAndAnotherImageClearTheChartsObjectBox) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "a.png", 120, 90));
    }
    window.openSddWindow();
    SddWindow* chart = window.sddWindow();
    ASSERT_NE(chart, nullptr);
    auto* box = chart->findChild<QLineEdit*>("objectBox");
    auto* show = chart->findChild<QPushButton*>("showObjectButton");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(show, nullptr);
    const QString freshTip = box->toolTip();
    QTest::keyClicks(box, "M42");
    show->click();
    ASSERT_TRUE(box->styleSheet().contains("#2a8a2a")) << box->styleSheet().toStdString();
    ASSERT_NE(box->toolTip(), freshTip);

    {
        ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(1));  // discard, should it ask
        window.newDocument();
        window.loadImageFromPath(mwtest::writePng(dir, "b.png", 100, 80));
    }
    ASSERT_TRUE(window.hasImage());
    window.openSddWindow();
    EXPECT_TRUE(box->text().isEmpty()) << box->text().toStdString();
    EXPECT_TRUE(box->styleSheet().isEmpty()) << box->styleSheet().toStdString();
    EXPECT_EQ(box->toolTip(), freshTip);
    EXPECT_TRUE(window.resolvedObjectName().isEmpty());
}

}  // namespace
