// The main-window checks against windows with a real fault put in: each
// fault must show as its finding and count, and a sound window must pass.
#include "mainwindow/main_window.h"
#include "app/settings.h"
#include "files/autosave_names.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QSlider>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <sys/resource.h>

namespace {

// Builds real main windows, damages one part of each through its controls, an event filter or a
// process limit, and runs a self-test method on it. The returned count and the report lines are
// then compared with what that fault must cause. A new window for each case keeps faults apart.
// The autosave settings, the autosave folder and the catalogue path are shared by the whole
// process, so tests that use the folder need it empty at the start and leave it empty.
TEST(AnchorDistCheck, ASoundWindowPasses) {
    MainWindow window;
    QString report;
    EXPECT_EQ(window.selftestAnchorDist(&report), 0) << report.toStdString();
    EXPECT_TRUE(report.contains("depthFor5500ly\t35\n"));
}

// The failure count is exact, but lines are only a selection: the window without a status line has
// 6 failures and names 4 lines.
struct AnchorFault {
    const char* name;
    std::function<void(MainWindow&)> breakIt;
    int failures;
    std::vector<const char*> lines;
};

TEST(AnchorDistCheck, FaultsAreFound) {
    // In the first case a wanted 1000 comes back as 306.602, because the box clips the typed light
    // years to 1000 and 1000 / 3.26156 is 306.602 parsecs.
    const AnchorFault faults[] = {
        // A box that cannot hold the typed light years stores a clipped distance.
        {"distance box capped at 1000",
         [](MainWindow& w) { w.controls().anchorDistance->setMaximum(1000.0); },
         1, {"unitMismatch\t0\twant\t1000\tgot\t306.602\n", "unitMismatch\t3\twant\t1500\tgot\t1000\n",
             "everyUnitConverts\t0\n"}},
        {"no status line",
         [](MainWindow& w) { w.controls().objectStatus = nullptr; },
         6, {"everyUnitConverts\t0\n", "sectionEnabled\t0\n", "statusNamesMapping\t0\n", "zeroSaysWhy\t0\n"}},
        {"no Depth slider", [](MainWindow& w) { w.controls().anchorDepth = nullptr; }, 1, {"widgetsExist\t0\n"}},
    };
    for (const AnchorFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        MainWindow window;
        // The fault goes in after the window is complete and before the check reads it.
        fault.breakIt(window);
        QString report;
        EXPECT_EQ(window.selftestAnchorDist(&report), fault.failures) << report.toStdString();
        for (const char* line : fault.lines) EXPECT_TRUE(report.contains(line)) << line << "\n" << report.toStdString();
    }
}

TEST(SlidersCheck, DegenerateRangesAndTooFewSliders) {
    {
        MainWindow window;
        QString report;
        EXPECT_EQ(window.selftestSliders(&report), 0) << report.toStdString();
    }
    {
        MainWindow window;
        // Without an object name, this slider must appear as "(unnamed)" in the report.
        auto* unnamed = new QSlider(window.centralWidget());
        unnamed->setRange(7, 7);
        // Also has no range, but the check leaves it out by its name, so three stuck sliders give
        // only two failures.
        auto* timeline = new QSlider(window.centralWidget());
        timeline->setObjectName("transportTimeline");
        timeline->setRange(0, 0);
        auto* named = new QSlider(window.controls().structureDepthGroup);
        named->setObjectName("stuckSlider");
        named->setRange(-3, -3);
        QString report;
        EXPECT_EQ(window.selftestSliders(&report), 2) << report.toStdString();
        EXPECT_TRUE(report.contains("DEGENERATE\t(unnamed)\tmin=7\tmax=7\n"));
        EXPECT_TRUE(report.contains("DEGENERATE\tstuckSlider\tmin=-3\tmax=-3\n"));
        EXPECT_FALSE(report.contains("transportTimeline"));
    }
    {
        MainWindow window;
        // Sliders taken out of the window until 39 remain (kept alive elsewhere).
        QWidget elsewhere;
        QList<QSlider*> sliders = window.findChildren<QSlider*>();
        // With fewer than 40 sliders nothing would be moved, and the case would prove nothing.
        ASSERT_GE(sliders.size(), 40);
        // Indices 0 to 38 stay, which makes 39; with 45 sliders, six would move. The new parent is
        // destroyed before the window and deletes the moved ones.
        for (qsizetype i = 39; i < sliders.size(); ++i) sliders[i]->setParent(&elsewhere);
        QString report;
        EXPECT_EQ(window.selftestSliders(&report), 1) << report.toStdString();
        // Comparing the whole report also shows that none of the remaining sliders was called
        // degenerate.
        EXPECT_EQ(report, "sliders\t39\nTOO_FEW\t39\n");
    }
}

TEST(OverlayButtonCheck, ALostPictureIsAFailure) {
    QTemporaryDir dir;
    MainWindow window;
    EXPECT_TRUE(window.selftestGrabOverlayButton(dir.filePath("button.png")));
    // Qt takes the picture format from the file suffix, so an unknown one cannot be saved; in the
    // next line the folder does not exist.
    EXPECT_FALSE(window.selftestGrabOverlayButton(dir.filePath("button.unknownformat")));
    EXPECT_FALSE(window.selftestGrabOverlayButton(dir.filePath("gone/button.png")));
}

// A disk that takes no more than a few hundred bytes per file (a full
// disk, a quota): every write the check needs fails and is reported, and
// the user's autosave settings come back all the same.
TEST(AutosaveCheck, WritesThatFailAreFindings) {
    QTemporaryDir dir;
    QImage pixels(300, 200, QImage::Format_RGB888);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) pixels.setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
    const QString image = dir.filePath("field.png");
    // Saved before the limit is set, as the picture itself is larger than 300 bytes.
    ASSERT_TRUE(pixels.save(image));
    // The check refuses a folder that holds another session's file, and the last line of this test
    // needs an empty start to mean anything.
    ASSERT_TRUE(QDir(autosaveDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // These two values are read back at the end to see that the check restored them.
    setAutosaveEnabled(false);
    setAutosaveMinutes(7);
    int failures = 0;
    QString report;
    {
        MainWindow window;
        // Starts as true, so the test passes only if the check itself clears it.
        bool refused = true;
        // Writing past the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, the write returns an error that the check can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        // Only the soft limit is lowered; the hard limit stays, so the process can raise it again
        // without special rights.
        small.rlim_cur = 300;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        failures = window.selftestAutosave(image, &report, &refused);
        // The limit covers every file the process writes, so it is lifted before the results are
        // examined.
        setrlimit(RLIMIT_FSIZE, &previous);
        EXPECT_FALSE(refused);
    }
    // A lower bound, as other writes may fail too; the three named below must be among them.
    EXPECT_GE(failures, 3) << report.toStdString();
    EXPECT_TRUE(report.contains("  could not write the file the interval rule needs\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("  autosave with a depth map failed: ")) << report.toStdString();
    EXPECT_TRUE(report.contains("  the autosave failed: ")) << report.toStdString();
    EXPECT_FALSE(autosaveEnabled());
    EXPECT_EQ(autosaveMinutes(), 7);
    EXPECT_TRUE(QDir(autosaveDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// A crashed run's autosave has no live lock; the check must not touch it.
TEST(AutosaveCheck, RefusesAFolderWithAnotherSessionsFile) {
    const QString rescue = autosaveDir() + "/qvAutosave.tmp";
    {
        // The inner block closes the file, so its text is on disk before the check looks.
        QFile file(rescue);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("someone's work");
    }
    MainWindow window;
    bool refused = false;
    QString report;
    // The image path leads nowhere, so a single failure shows that the refusal comes before the
    // image is needed.
    EXPECT_EQ(window.selftestAutosave("/no/image/needed.xisf", &report, &refused), 1);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(report.contains("qvAutosave.tmp")) << report.toStdString();
    QFile file(rescue);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "someone's work");
    file.close();
    // Removed because other tests require an empty autosave folder.
    QFile::remove(rescue);
}

}  // namespace

#include "app/dialogs.h"
#include "app/preview_view.h"
#include "editors/depth_editor_window.h"
#include "editors/flyby_editor.h"
#include "tests/selftest/solved_field.h"

#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

// A tool window of type T that comes back the first time it is hidden, or
// (with `reload`) takes the seeded region back on that first hide: what a
// document change that forgets a window, or its contents, leaves.
template <typename T>
class ComesBack : public QObject {
public:
    // Installed on the application, the filter sees the events of every widget, so the tool window
    // need not exist yet. The owner is the main window, and destroying it also removes the filter.
    ComesBack(QObject* owner, std::function<void(T*)> onHide) : QObject(owner), onHide_(std::move(onHide)) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!fired_ && event->type() == QEvent::Hide)
            if (T* window = qobject_cast<T*>(watched)) {
                // Set before the callback, because showing or changing the window there can send
                // more events through this filter.
                fired_ = true;
                onHide_(window);
            }
        // The hide event still reaches the window; the callback has already run by then.
        return false;
    }

private:
    std::function<void(T*)> onHide_;
    bool fired_ = false;
};

void seedOneRegion(DepthEditorWindow* editor) {
    qve::Image depth(32, 24, 1, 0), cover(32, 24, 1, 0);
    std::fill(depth.samples.begin(), depth.samples.end(), 0.5f);
    // Rows 4 to 19 and columns 4 to 27 are covered, 16 * 24 = 384 samples; the first is at index 4
    // * 32 + 4 = 132.
    for (int y = 4; y < 20; ++y)
        for (int x = 4; x < 28; ++x) cover.plane(0)[size_t(y) * 32 + size_t(x)] = 1.0f;
    // Leaves one region and one undo step, which is why this fault is expected to give two
    // findings.
    editor->selftestSetInputs(depth, cover);
}

// Has no separate count: each fault must give exactly as many failures as it has lines, and none
// for the sound window.
struct OccupancyFault {
    const char* name;
    std::function<void(MainWindow&)> breakIt;
    std::vector<const char*> lines;
};

TEST(OccupancyCheck, FaultsOfTheWindowStateAreFound) {
    QTemporaryDir dir;
    sddtest::SolvedField field;
    ASSERT_TRUE(sddtest::writeSolvedField(dir.path(), &field));
    // The path applies to the whole process and is set before the first window is built.
    setGaiaCatalogPath(field.cataloguePath);
    const OccupancyFault faults[] = {
        {"sound", [](MainWindow&) {}, {}},
        {"arrow inside the button",
         [](MainWindow& w) {
             QToolButton* arrow = w.starOverlayDropArrow();
             // Only direct children of the same parent are searched, so the arrow moves into a
             // button that was its sibling.
             for (QToolButton* button : arrow->parentWidget()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
                 if (button != arrow) {
                     arrow->setParent(button);
                     break;
                 }
         },
         {"  the dropdown is a child of the overlay button\n"}},
        // The object status is restyled by the reset of every image load,
        // so the stale grey is planted on the label that keeps its style.
        {"a label on the old grey",
         [](MainWindow& w) { w.controls().colorDepthCurrent->setStyleSheet("color: palette(mid); font-size: 11px;"); },
         {"  Color depth 'Current' still uses palette(mid)\n"}},
        {"a label styled its own way",
         [](MainWindow& w) { w.controls().colorDepthCurrent->setStyleSheet("color: red;"); },
         {"  Color depth 'Current' has an unexpected style: color: red;\n"}},
        {"a filter choice lost",
         [](MainWindow& w) {
             // The group is reached through the menu's first action. Removing an action from it
             // takes the choice out of the group, which leaves 2 of 3.
             QActionGroup* group = w.starOverlayFilterMenu()->actions().first()->actionGroup();
             group->removeAction(group->actions().last());
         },
         {"  the filter offers 2 choices, not 3\n"}},
        {"the arrow without its style", [](MainWindow& w) { w.starOverlayDropArrow()->setStyleSheet(QString()); },
         {"  the dropdown does not use the shared toolbar button style\n"}},
        // A Depth slider that cannot reach the far anchor.
        {"the anchor capped at the middle", [](MainWindow& w) { w.controls().anchorDepth->setMaximum(50); },
         {"  anchored the structure at depth 0.85, the canvas shows 0.5\n"}},
        // A preview whose viewport cannot grow renders a small source reduced.
        {"a preview stuck small", [](MainWindow& w) { w.preview()->viewport()->setMaximumSize(200, 150); },
         {"  a small source should render at 1.0, got 0.5\n"}},
        {"the flyby editor comes back",
         [](MainWindow& w) { new ComesBack<FlybyEditor>(&w, [](FlybyEditor* e) { e->show(); }); },
         {"  the flyby editor stayed open across a document change\n"}},
        {"the depth editor comes back",
         [](MainWindow& w) { new ComesBack<DepthEditorWindow>(&w, [](DepthEditorWindow* e) { e->show(); }); },
         {"  the depth editor stayed open across a document change\n"}},
        {"the depth editor keeps the old region",
         [](MainWindow& w) { new ComesBack<DepthEditorWindow>(&w, seedOneRegion); },
         {"  the depth editor kept the previous document's regions\n",
          "  the depth editor kept an undo into the previous document\n"}},
    };
    for (const OccupancyFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        MainWindow window;
        fault.breakIt(window);
        QString report;
        const int failures = window.selftestOccupancy(field.imagePath, &report);
        EXPECT_EQ(failures, int(fault.lines.size())) << report.toStdString();
        for (const char* line : fault.lines) EXPECT_TRUE(report.contains(line)) << line << report.toStdString();
    }
}

}  // namespace

namespace {

// A smooth glow without a single star: the star profile and the ring
// split cannot be tested, and the check says so instead of failing them.
TEST(OccupancyCheck, AnImageWithoutStarsSkipsTheStarSteps) {
    QTemporaryDir dir;
    QImage glow(320, 240, QImage::Format_RGB888);
    // Red runs from 20 to 59 and green from 18 to 47, one level every 8 pixels, so no pixel stands
    // out as a star.
    for (int y = 0; y < glow.height(); ++y)
        for (int x = 0; x < glow.width(); ++x) glow.setPixel(x, y, qRgb(20 + x / 8, 18 + y / 8, 30));
    const QString image = dir.filePath("glow.png");
    ASSERT_TRUE(glow.save(image));
    MainWindow window;
    QString report;
    // The count is not compared, only which lines appear.
    window.selftestOccupancy(image, &report);
    EXPECT_TRUE(report.contains("  (no stars detected in this image - the star profile is untested here)\n"))
        << report.toStdString();
    // The skipped steps must leave no line at all.
    for (const char* skipped : {"star distribution", "rings", "one of the two groups"})
        EXPECT_FALSE(report.contains(skipped)) << skipped << "\n" << report.toStdString();
    // Shows that skipping the star steps does not keep the flyby editor from opening.
    EXPECT_FALSE(report.contains("the flyby editor did not open")) << report.toStdString();
}

}  // namespace
