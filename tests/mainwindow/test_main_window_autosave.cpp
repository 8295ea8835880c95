// Autosave and recovery in one process: the schedule on a clock the test
// moves, the guards, the slim snapshot, the lock, the failures that must
// keep the previous autosave, and the start-up scan with its answers.
#include "app/dialogs.h"
#include "app/settings.h"
#include "files/autosave_names.h"
#include "files/project_file.h"
#include "mainwindow/main_window.h"
#include "mainwindow/window_clock.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QRegularExpression>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

using mwtest::emptyAutosaveFolder;
using mwtest::openFresh;

namespace {

// The window's clock, moved by the test.
struct FakeClock {
    // In milliseconds, to match the timer's interval of 20000. The tests only ever add to it, so
    // the starting value does not matter as long as it is fixed.
    qint64 now = 1000000;
    FakeClock() {
        // The hook keeps a pointer to this object and reads the member afresh on each call, so
        // adding to now is all it takes to move time. The tests declare the clock before the
        // window they drive, so that window is gone before the clock is.
        WindowClock::setForTests([this] { return now; });
    }
    // Takes the hook out again; left in place, it would read a destroyed object in the next test.
    ~FakeClock() { WindowClock::setForTests(nullptr); }
};



// The smoothness doubles as a fingerprint: each edit uses its own value, and reading it back from
// a file tells which state was written. The modified flag is set by hand because a tick writes
// nothing for an unmodified document.
void edit(MainWindow& window, float smoothness) {
    window.parameters().smoothness = smoothness;
    window.syncUiFromParams();
    window.setModified(true);
}

// Ticks every 20 s until the autosave file appears; the tick count.
int ticksUntilWritten(MainWindow& window, FakeClock& clock, const QString& file, int limit) {
    // Time moves before the tick, so tick n happens n * 20 s after the call. The file must not
    // exist beforehand, or the result would be 1 whatever the schedule did.
    for (int tick = 1; tick <= limit; ++tick) {
        clock.now += 20000;
        window.onAutosaveTimer();
        if (QFileInfo::exists(file)) return tick;
    }
    // No write within the limit. As no tick count is negative, the comparison in the caller fails
    // with a clear value.
    return -1;
}

// A project saved by a window of its own, on a PNG of that size.
QString savedProject(const QTemporaryDir& dir, const QString& name, int w, int h) {
    // The maker window is destroyed on return, so the project a test gets is a plain file with no
    // open window behind it.
    MainWindow maker;
    openFresh(maker, mwtest::writePng(dir, name + ".png", w, h));
    const QString path = dir.filePath(name + ".qvproj");
    maker.doSaveProject(path);
    return path;
}

using mwtest::readBack;

TEST(AutosaveSchedule, FirstOnTheFifthTickThenEveryMinutesSettingClamped) {
    clearSettings();
    emptyAutosaveFolder();
    FakeClock clock;
    QTemporaryDir dir;
    MainWindow window;
    ASSERT_NE(window.autosaveTimerObject(), nullptr);
    EXPECT_TRUE(window.autosaveTimerObject()->isActive());
    EXPECT_EQ(window.autosaveTimerObject()->interval(), 20000);
    openFresh(window, mwtest::writePng(dir, "a.png", 16, 16));
    edit(window, 3.7f);

    // An empty project path gives the name used for work that was never saved as a project.
    const QString file = uniqueAutosavePath(QString());
    EXPECT_EQ(ticksUntilWritten(window, clock, file, 10), 5);  // 100 s: the first due point is 90 s
    EXPECT_EQ(window.statusBar()->currentMessage(), "Autosaved");
    // The lock file lies beside the autosave for as long as the window owns it; that is how a
    // start-up scan tells live work from what a crash left.
    EXPECT_TRUE(QFileInfo::exists(file + ".lock"));
    EXPECT_FLOAT_EQ(readBack(file).params.smoothness, 3.7f);

    // 3 minutes stored reads as 5: nothing at 280 s, the new state at 300 s.
    QSettings().setValue("autosave/minutes", 3);
    edit(window, 4.4f);
    // Fourteen ticks are 280 s, counted from the write at 100 s. Had the stored 3 minutes been
    // taken as they are, the ninth tick, at 180 s, would already have written 4.4. The fifteenth,
    // at 300 s, has to.
    for (int tick = 0; tick < 14; ++tick) {
        clock.now += 20000;
        window.onAutosaveTimer();
    }
    EXPECT_FLOAT_EQ(readBack(file).params.smoothness, 3.7f);
    clock.now += 20000;
    window.onAutosaveTimer();
    EXPECT_FLOAT_EQ(readBack(file).params.smoothness, 4.4f);
}

TEST(AutosaveSchedule, NothingIsWrittenWhileAGuardHolds) {
    clearSettings();
    FakeClock clock;
    QTemporaryDir dir;
    const QString file = uniqueAutosavePath(QString());
    struct Case {
        const char* name;
        // Sets up the guard, calls the tick it is given while the guard holds, and takes the guard
        // away again. The second half of the test relies on that last step.
        std::function<void(MainWindow&, const std::function<void()>&)> during;
    };
    // The off switch is a stored setting shared by all windows, so its case turns it on again
    // itself. An ASSERT inside one of these lambdas ends the lambda alone, not the test.
    const Case cases[] = {
        {"no changes", [](MainWindow& w, const std::function<void()>& tick) { w.setModified(false); tick(); }},
        {"autosave off", [](MainWindow&, const std::function<void()>& tick) { setAutosaveEnabled(false); tick(); setAutosaveEnabled(true); }},
        {"a render running", [](MainWindow& w, const std::function<void()>& tick) { w.busyCall(tick); }},
        {"a modal dialog", [](MainWindow& w, const std::function<void()>& tick) {
             QDialog dialog(&w);
             dialog.setModal(true);
             dialog.show();
             // The tick has to wait until the dialog is really on screen, or it could run before
             // there is a modal window to hold it back.
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
             tick();
         }},
        {"a mouse button held", [](MainWindow& w, const std::function<void()>& tick) {
             w.show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
             QTest::mousePress(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
             tick();
             // The release has to come after the tick and before the lambda returns; a button left
             // down would block the write that is expected next.
             QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
         }},
    };
    for (const Case& c : cases) {
        // All cases share one file name, so a file from the case before would make the first check
        // fail.
        emptyAutosaveFolder();
        MainWindow window;
        openFresh(window, mwtest::writePng(dir, "g.png", 8, 8));
        edit(window, 2.2f);
        // 200 s is well beyond the first due point at 90 s, so the schedule cannot be what keeps
        // the file from being written.
        clock.now += 200000;  // long past due
        c.during(window, [&window] { window.onAutosaveTimer(); });
        EXPECT_FALSE(QFileInfo::exists(file)) << c.name;
        // Needed for the "no changes" case, which cleared the flag; the others still have it set.
        window.setModified(true);
        EXPECT_TRUE(window.canAutosave()) << c.name << ": the guard should be gone again";
        // The clock has not moved since the blocked tick, and yet this one writes. A tick held
        // back by a guard does not use up its turn: the autosave stays due until it can be made.
        window.onAutosaveTimer();
        EXPECT_TRUE(QFileInfo::exists(file)) << c.name;
        window.resetAutosave();
    }
    MainWindow empty;
    empty.setModified(true);
    EXPECT_FALSE(empty.canAutosave());  // no image
}

TEST(AutosaveSnapshot, IsSlimAndCarriesThePathsTheWorkIsBasedOn) {
    clearSettings();
    emptyAutosaveFolder();
    FakeClock clock;
    QTemporaryDir dir;
    MainWindow window;
    mwtest::addViewGroup(window);
    const QString image = mwtest::writePng(dir, "m16.png", 12, 12);
    openFresh(window, image);
    window.setExternalDepthMap(qve::Image(12, 12, 1, 0), "eagle-depth.png", dir.filePath("eagle-depth.png"));
    window.flybyScriptText() = "zoom 3";
    // A parameter line the program does not know. It has to pass through the snapshot untouched,
    // or recovering would drop settings that came in with a project.
    window.project().unknownParams << "later=1";
    // Not a readable depth model, which is fine here: the snapshot carries the blob as bytes, and
    // the check below compares just those.
    window.project().depthModel = "VQDM-blob";
    window.outputModeAction(3)->setChecked(true);
    edit(window, 1.9f);
    QString error;
    // Called directly, without a tick, so neither the clock nor the schedule matters in this test.
    ASSERT_TRUE(window.autosaveNow(&error)) << error.toStdString();

    const ProjectData snap = readBack(window.autosaveFilePath());
    // The snapshot holds no pixels. Recovery has to find the images again through the paths in the
    // manifest, which is why the keys below matter.
    EXPECT_TRUE(snap.images.isEmpty());
    EXPECT_EQ(snap.manifest.value("standalone.autosave.slim"), "1");
    EXPECT_TRUE(QDateTime::fromString(snap.manifest.value("standalone.autosave.time"), Qt::ISODate).isValid());
    EXPECT_EQ(snap.manifest.value("standalone.autosave.sourcePath"), image);
    // No project and no starless or stars image is in use, so these three are checked for being
    // present and not for a value.
    EXPECT_TRUE(snap.manifest.contains("standalone.autosave.projectPath"));
    EXPECT_TRUE(snap.manifest.contains("standalone.autosave.starlessPath"));
    EXPECT_TRUE(snap.manifest.contains("standalone.autosave.starsPath"));
    EXPECT_EQ(snap.manifest.value("standalone.autosave.depthMapPath"), dir.filePath("eagle-depth.png"));
    EXPECT_EQ(snap.manifest.value("standalone.depthMapName"), "eagle-depth.png");
    EXPECT_EQ(snap.previewView, 3);  // a snapshot keeps side by side
    EXPECT_EQ(snap.flybyScript, "zoom 3");
    EXPECT_TRUE(snap.unknownParams.contains("later=1"));
    // The one line added above and the five panel settings counted in the next check make six, so
    // nothing else has slipped in.
    EXPECT_EQ(snap.unknownParams.size(), 6);
    EXPECT_EQ(snap.unknownParams.filter(QRegularExpression("^(starDetect|foregroundPop)")).size(), 5)
        << "the panel-only settings ride along";
    EXPECT_EQ(snap.depthModel, QByteArray("VQDM-blob"));
    EXPECT_FLOAT_EQ(snap.params.smoothness, 1.9f);
}

TEST(AutosaveLifecycle, EveryEndOfTheWorkRemovesTheAutosaveAndItsLock) {
    clearSettings();
    QTemporaryDir dir;
    const QString project = savedProject(dir, "Orion", 8, 8);
    struct Case {
        const char* name;
        // Runs one way of ending the work. It is given a window that has just written an autosave
        // and holds its lock.
        std::function<void(MainWindow&)> end;
        bool timerRuns;  // afterwards, for the next document
    };
    const Case cases[] = {
        {"saving a project", [&](MainWindow& w) { w.doSaveProject(dir.filePath("Saved.qvproj")); }, true},
        {"opening an image", [&](MainWindow& w) {
             ScriptedAnswerer answers;
             answers.push(Answer::chose(1));  // Start fresh
             w.loadImageFromPath(mwtest::writePng(dir, "b.png", 18, 18));
             // The first image is 8 wide and this one 18, so the check proves the new image really
             // replaced the old one; a load that was called off would leave the autosave rightly
             // in place.
             ASSERT_EQ(w.sourcePixels().width, 18);
         }, true},
        {"opening a project", [&](MainWindow& w) {
             ScriptedAnswerer answers;
             w.loadProjectFile(project);
             // Makes sure the project did open, as a load that failed would say nothing about the
             // clean-up.
             ASSERT_EQ(w.projectFilePath(), project);
         }, true},
        {"closing the window", [](MainWindow& w) {
             ScriptedAnswerer answers;
             answers.push(Answer::chose(1));  // Discard the changes
             // close() returns false when the user calls it off, so this also shows that the
             // scripted answer was taken as discarding.
             ASSERT_TRUE(w.close());
         }, false},
        {"quitting for an update", [](MainWindow& w) { w.finishSession(); }, false},
    };
    for (const Case& c : cases) {
        emptyAutosaveFolder();
        FakeClock clock;
        MainWindow window;
        openFresh(window, mwtest::writePng(dir, "a.png", 8, 8));
        edit(window, 2.0f);
        ASSERT_TRUE(window.autosaveNow(nullptr)) << c.name;
        // The path is taken now because the window forgets it once the work ends, as the last
        // checks show.
        const QString file = window.autosaveFilePath();
        ASSERT_TRUE(QFileInfo::exists(file + ".lock")) << c.name;
        c.end(window);
        EXPECT_FALSE(QFileInfo::exists(file)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(file + ".lock")) << c.name;
        EXPECT_TRUE(window.autosaveFilePath().isEmpty()) << c.name;
        // The timer goes on where the window stays open for another document, and stops where the
        // session is over, so that no tick can write a new autosave behind it.
        EXPECT_EQ(window.autosaveTimerObject()->isActive(), c.timerRuns) << c.name;
    }
}

TEST(AutosaveLifecycle, AfterSavingAsNebulaTheNextAutosaveIsNamedForItNinetySecondsLater) {
    clearSettings();
    emptyAutosaveFolder();
    FakeClock clock;
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 8, 8));
    const QString project = dir.filePath("Nebula.qvproj");
    window.doSaveProject(project);
    // The project was just saved, so a new edit is needed before there is anything to autosave.
    edit(window, 2.5f);
    // Five ticks again: saving starts the schedule over with the short first wait of 90 s, reached
    // at the tick at 100 s. The file is looked for under the project's name, so one written under
    // the old name would give -1.
    EXPECT_EQ(ticksUntilWritten(window, clock, uniqueAutosavePath(project), 10), 5);
    EXPECT_EQ(autosaveProjectName(window.autosaveFilePath()), "Nebula");
}

TEST(AutosaveFailures, AFailedWriteOrReplaceKeepsThePreviousAutosave) {
    clearSettings();
    emptyAutosaveFolder();
    FakeClock clock;
    QTemporaryDir dir;
    {
        MainWindow window;
        openFresh(window, mwtest::writePng(dir, "a.png", 8, 8));
        edit(window, 3.1f);
        ASSERT_TRUE(window.autosaveNow(nullptr));
        const QString file = window.autosaveFilePath();
        // Kept as raw bytes, so that even a partial rewrite that still reads as a project would be
        // noticed.
        const QByteArray before = mwtest::readAll(file);

        // The file being written cannot be made.
        ASSERT_TRUE(QDir().mkpath(file + ".part/blocked"));
        edit(window, 3.3f);
        QString error;
        // A folder with something in it stands where the .part file should go, so the new copy
        // cannot be opened and the write fails before the real file is touched.
        EXPECT_FALSE(window.autosaveNow(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(mwtest::readAll(file), before);
        // The window still owns the earlier autosave, so the lock has to stay; without it a second
        // process could take the file for a crashed run's.
        EXPECT_TRUE(QFileInfo::exists(file + ".lock"));
        QDir(file + ".part").removeRecursively();
        // With the folder gone the same window succeeds at once, and the file holds the 3.3 whose
        // first write failed. A failure leaves nothing behind that blocks the next try.
        EXPECT_TRUE(window.autosaveNow(&error));
        EXPECT_FLOAT_EQ(readBack(file).params.smoothness, 3.3f);
        // Ends this window's autosave, because the next block needs the same path free to put a
        // folder there.
        window.resetAutosave();
    }
    {
        // The replacing rename fails: the new copy is dropped, nothing is
        // reported as saved and the lock is not kept on a file never written.
        const QString file = uniqueAutosavePath(QString());
        // Here the folder stands at the final path. The .part copy can be written in full, but a
        // rename cannot put a file over a folder that is not empty.
        ASSERT_TRUE(QDir().mkpath(file + "/occupied"));
        MainWindow window;
        openFresh(window, mwtest::writePng(dir, "b.png", 8, 8));
        edit(window, 3.5f);
        QString error;
        EXPECT_FALSE(window.autosaveNow(&error));
        EXPECT_EQ(error, "could not replace the previous autosave");
        EXPECT_TRUE(QFileInfo::exists(file + "/occupied"));  // what stood there stays
        EXPECT_FALSE(QFileInfo::exists(file + ".part"));
        // Unlike in the first block, this window never had an autosave, so there is nothing for a
        // lock to protect and the path must stay empty too.
        EXPECT_FALSE(QFileInfo::exists(file + ".lock"));
        EXPECT_TRUE(window.autosaveFilePath().isEmpty());
        // The autosave folder outlives this test, and a folder left at that path would block the
        // unnamed autosave of later ones.
        QDir(file).removeRecursively();
    }
}

TEST(AutosaveFailures, WithoutAnAutosaveFolderTheTickFailsQuietly) {
    clearSettings();
    FakeClock clock;
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 8, 8));
    edit(window, 3.1f);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // The variable now names a plain file, so no autosave folder can be made beneath it. That
    // fails whoever runs the test, whereas taking away write permission would not stop root.
    qputenv("XDG_DATA_HOME", QFile::encodeName(mwtest::writeBytes(dir, "not-a-folder", "x")));
    QString error;
    EXPECT_FALSE(window.autosaveNow(&error));
    EXPECT_EQ(error, "no writable autosave directory");
    // Makes the autosave overdue, so the tick really tries and fails. The user must not be told
    // "Autosaved" after that.
    clock.now += 200000;
    window.onAutosaveTimer();
    EXPECT_NE(window.statusBar()->currentMessage(), "Autosaved");
    // The environment belongs to the whole process, so later tests would lose their data folder
    // without this.
    qputenv("XDG_DATA_HOME", saved);
}

TEST(AutosaveLock, AFileWhoseLockIsHeldElsewhereIsNeverWrittenAndTheLockMovesWithTheFile) {
    clearSettings();
    emptyAutosaveFolder();
    FakeClock clock;
    QTemporaryDir dir;
    const QString base = uniqueAutosavePath(QString());
    const QByteArray theirs = "their work";
    {
        QFile f(base);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(theirs);
    }
    QLockFile other(base + ".lock");
    // A second lock object acts as the other process. The wait of 0 makes tryLock answer at once
    // instead of waiting for the lock to come free.
    ASSERT_TRUE(other.tryLock(0));

    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 8, 8));
    edit(window, 1.1f);
    ASSERT_TRUE(window.autosaveNow(nullptr));
    // The usual name is taken, so the window goes on to the second one, with "~2" in it, and
    // leaves the other file alone.
    EXPECT_EQ(window.autosaveFilePath(), alternateAutosavePath(base, 2));
    EXPECT_EQ(mwtest::readAll(base), theirs);
    // The "~2" must not be read as part of a project name; this is still work without a project.
    EXPECT_EQ(autosaveProjectName(window.autosaveFilePath()), "");

    // Saved as a project: the next autosave takes that name, and the lock
    // goes with it.
    const QString project = dir.filePath("Crab.qvproj");
    // Sets the path without saving, since doSaveProject would remove the autosave and there would
    // be nothing left to move.
    window.setProjectPath(project);
    ASSERT_TRUE(window.autosaveNow(nullptr));
    const QString moved = uniqueAutosavePath(project);
    EXPECT_EQ(window.autosaveFilePath(), moved);
    EXPECT_TRUE(QFileInfo::exists(moved + ".lock"));
    // The old file and its lock both have to go. Left behind, they would turn up as unsaved work
    // at a later start although the same work lives on under the new name.
    EXPECT_FALSE(QFileInfo::exists(alternateAutosavePath(base, 2)));
    EXPECT_FALSE(QFileInfo::exists(alternateAutosavePath(base, 2) + ".lock"));
    QLockFile probe(moved + ".lock");
    // That the lock file exists does not prove that anyone holds it, as a crash can leave one
    // behind. Failing to take it does.
    EXPECT_FALSE(probe.tryLock(0));
    EXPECT_EQ(mwtest::readAll(base), theirs);
    window.resetAutosave();
    other.unlock();
}

// Writes an autosave as a crashed run leaves it: the file, no live lock.
QString leaveAutosave(const QString& name, const QMap<QString, QString>& manifest, float smoothness, int ageSeconds) {
    // The file is written straight into the autosave folder without a window, so nothing holds a
    // lock on it and the scan takes it for a crashed run's. An empty manifest gives one with
    // neither a time nor a project.
    ProjectData data;
    data.manifest = manifest;
    data.params.smoothness = smoothness;
    data.flybyScript = "zoom 4";
    const QString path = autosaveDir() + "/" + name;
    QString error;
    EXPECT_TRUE(writeProjectFile(path, data, &error, {})) << error.toStdString();
    QFile file(path);
    // Qt can set a file's time only while the file is open, and ReadWrite keeps what was just
    // written.
    file.open(QIODevice::ReadWrite);
    // The scan goes by modification time, newest first. Files made within the same moment would
    // have no certain order, so each gets an age of its own.
    file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

TEST(Recovery, TheNewestIsOfferedFirstRecoverStopsDiscardGoesOnClosingKeeps) {
    clearSettings();
    emptyAutosaveFolder();
    // A fixed local time, so that the wording can be checked to the letter: 21:05 has to be shown
    // as 9:05 pm.
    const QDateTime when(QDate(2026, 3, 14), QTime(21, 5));
    const QString newest = leaveAutosave("qvAutosave-Nebula.0badcafe.tmp",
                                         {{"standalone.autosave.time", when.toString(Qt::ISODate)}}, 1.5f, 10);
    const QString older = leaveAutosave("qvAutosave.tmp", {}, 1.6f, 500);
    const QString oldest = leaveAutosave("qvAutosave~2.tmp", {}, 1.7f, 900);

    {
        MainWindow window;
        ScriptedAnswerer answers;
        // The answers are used up in the order they are queued, and the files come up by age: 10
        // s, 500 s and then 900 s. Discard and closing both let the scan go on to the next file.
        answers.push(Answer::chose(1));   // Discard the newest
        answers.push(Answer::chose(-1));  // close the box on the next
        answers.push(Answer::chose(0));   // Recover the last
        answers.push(Answer::chose(0));   // the missing-image warning
        window.checkAutosaveRecovery();
        // Three offers at the least; the missing-image warning comes on top. The ASSERT guards the
        // at() calls below, which need those entries to be there.
        ASSERT_GE(answers.asked().size(), 3);
        const Dialogs::Request& first = answers.asked().at(0);
        EXPECT_EQ(first.title, "Recover Unsaved Work");
        EXPECT_EQ(first.icon, QMessageBox::Question);
        EXPECT_EQ(first.text, "Quarvel Studio did not close normally. Unsaved work on Nebula from "
                              "14 Mar 2026, 9:05 pm was found.");
        EXPECT_EQ(first.informativeText,
                  "Recovering reopens the images this work was based on and restores your settings, flyby "
                  "path and depth model. Discarding deletes it permanently.");
        ASSERT_EQ(first.choices.size(), 2);
        EXPECT_EQ(first.choices.at(0).text, "Recover");
        EXPECT_EQ(first.choices.at(1).text, "Discard");
        EXPECT_EQ(first.defaultChoice, 0);
        // The second file has an empty manifest, so the text names neither a project nor a time.
        EXPECT_EQ(answers.asked().at(1).text,
                  "Quarvel Studio did not close normally. Unsaved work from an earlier session was found.");
        EXPECT_FALSE(QFileInfo::exists(newest));
        EXPECT_TRUE(QFileInfo::exists(older));   // closed: kept for the next start
        EXPECT_FALSE(QFileInfo::exists(oldest));  // recovered
        // 1.7 was written into the oldest file alone, so these are the settings that were
        // recovered and not those of the two offered before it.
        EXPECT_FLOAT_EQ(window.parameters().smoothness, 1.7f);
    }
    {
        // Recover stops the scan: what is left waits for the next start.
        const QString another = leaveAutosave("qvAutosave~3.tmp", {}, 1.8f, 2000);
        MainWindow window;
        ScriptedAnswerer answers;
        // Goes to the file 500 s old that was kept above, since the one just made is 2000 s old
        // and comes after it.
        answers.push(Answer::chose(0));
        window.checkAutosaveRecovery();
        EXPECT_FALSE(QFileInfo::exists(older));
        EXPECT_TRUE(QFileInfo::exists(another));
        EXPECT_FLOAT_EQ(window.parameters().smoothness, 1.6f);
    }
}

TEST(Recovery, ALockedAutosaveIsSkippedAndAnUnreadableOneIsMovedAsideWithANote) {
    clearSettings();
    emptyAutosaveFolder();
    const QString held = leaveAutosave("qvAutosave.tmp", {}, 1.1f, 5);
    QLockFile lock(held + ".lock");
    // Held for the whole scan, as a second running copy of the program would hold it. That the
    // file is the newest must not matter.
    ASSERT_TRUE(lock.tryLock(0));
    const QString damaged = autosaveDir() + "/qvAutosave~2.tmp";
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Far too short to be read as a project, so the scan cannot get a snapshot from it.
        f.write("QVPROJ01 but then nothing");
    }
    MainWindow window;
    ScriptedAnswerer answers;
    window.checkAutosaveRecovery();
    // Neither file leads to a question: one is in use, and the other has nothing that could be
    // recovered.
    EXPECT_TRUE(answers.asked().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_FALSE(QFileInfo::exists(damaged));
    // Renamed and not deleted, so the user can still try to save something from it; the status bar
    // gives the new path.
    EXPECT_TRUE(QFileInfo::exists(damaged + ".unreadable"));
    EXPECT_TRUE(window.statusBar()->currentMessage().contains("could not be read"));
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(damaged + ".unreadable"));
    // The new ending takes the file out of the list, so the next start does not come across it
    // again.
    EXPECT_FALSE(listAutosaveFiles().contains(damaged + ".unreadable"));
    lock.unlock();
}

TEST(Recovery, MovedImagesRestoreTheSettingsAndNameTheMissingFile) {
    clearSettings();
    emptyAutosaveFolder();
    QTemporaryDir dir;
    struct Case {
        QString projectPath, sourcePath, depthPath;
        QString missing;        // named in the warning; empty: no base file missing
        bool depthMissing;
    };
    // The "moved" folder is never created, so none of these three paths can exist.
    const QString goneImage = dir.filePath("moved/m1.png");
    const QString goneProject = dir.filePath("moved/Crab.qvproj");
    const QString goneDepth = dir.filePath("moved/depth.png");
    const QString image = mwtest::writePng(dir, "here.png", 10, 8);
    // One base missing at a time, except in the second case, where project and image are both
    // gone. The project is named there, as it is what the work was saved in.
    const Case cases[] = {
        {QString(), goneImage, QString(), goneImage, false},
        {goneProject, goneImage, QString(), goneProject, false},
        {QString(), image, goneDepth, QString(), true},
    };
    for (const Case& c : cases) {
        MainWindow window;
        ProjectData snapshot;
        snapshot.params.smoothness = 2.9f;
        snapshot.flybyScript = "pan 3 4";
        snapshot.depthModel = "VQDM-kept";
        snapshot.manifest = {{"standalone.autosave.projectPath", c.projectPath},
                             {"standalone.autosave.sourcePath", c.sourcePath},
                             {"standalone.autosave.depthMapPath", c.depthPath}};
        ScriptedAnswerer answers;
        window.recoverAutosave(snapshot, "Crab");
        EXPECT_FLOAT_EQ(window.parameters().smoothness, 2.9f);
        EXPECT_EQ(window.flybyScriptText(), "pan 3 4");
        EXPECT_EQ(window.project().depthModel, QByteArray("VQDM-kept"));
        // The recovered state exists in no project file yet, so it has to count as unsaved, or
        // closing the window would lose it without a question.
        EXPECT_TRUE(window.isModified());
        // The window is not tied to the old project, so a plain save cannot write over it unasked.
        EXPECT_TRUE(window.projectFilePath().isEmpty());
        EXPECT_EQ(window.hasImage(), c.missing.isEmpty());
        // With the image back, the unreadable depth model is reported first
        // and its blob kept (checked above).
        const int shift = c.missing.isEmpty() ? 1 : 0;
        // An exact count, and an ASSERT, because the checks below index into the list.
        ASSERT_EQ(answers.asked().size(), 1 + shift);
        if (shift)
            EXPECT_TRUE(answers.asked().at(0).text.startsWith("The depth model could not be read whole"));
        EXPECT_EQ(answers.asked().at(shift).title, "Recover Unsaved Work");
        if (!c.missing.isEmpty())
            EXPECT_EQ(answers.asked().at(shift).text,
                      "Your settings were restored, but the image this work was based on could not be found:\n\n" +
                          c.missing + "\n\nOpen the image again and your settings will apply to it.");
        else
            EXPECT_EQ(answers.asked().at(shift).text,
                      "Your work was restored, but the external depth map it used could not be found:\n\n" +
                          c.depthPath + "\n\nLoad it again from the Depth map section.");
    }
}

// The warning asks for the image again: opening it keeps the recovered
// depth model and settings, and the next save writes them.
TEST(Recovery, TheImageOpenedAgainAfterAMissingBaseKeepsTheRecoveredDepthModel) {
    clearSettings();
    emptyAutosaveFolder();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::addViewGroup(window);
    ProjectData snapshot;
    snapshot.params.smoothness = 2.9f;
    snapshot.depthModel = "VQDM-kept";
    snapshot.manifest = {{"standalone.autosave.sourcePath", dir.filePath("moved/m1.png")}};
    {
        ScriptedAnswerer answers;
        window.recoverAutosave(snapshot, QString());
    }
    ASSERT_FALSE(window.hasImage());
    openFresh(window, mwtest::writePng(dir, "m1.png", 10, 8));
    // Opening an image must not start from defaults here. The recovered state is waiting for its
    // image, and a reset would lose the very work that was rescued.
    EXPECT_EQ(window.project().depthModel, QByteArray("VQDM-kept"));
    EXPECT_FLOAT_EQ(window.parameters().smoothness, 2.9f);
    const QString path = dir.filePath("rescued.qvproj");
    window.doSaveProject(path);
    // Read from the saved file and not from the window, so the blob is followed all the way to
    // disk.
    EXPECT_EQ(readBack(path).depthModel, QByteArray("VQDM-kept"));
}

TEST(Recovery, RecoveredWorkReopensItsProjectAndSuggestsARescueName) {
    clearSettings();
    emptyAutosaveFolder();
    QTemporaryDir dir;
    const QString project = savedProject(dir, "Crab", 14, 10);
    MainWindow window;
    ProjectData snapshot;
    snapshot.params.smoothness = 6.1f;
    // Just the project is named, so the image has to come out of it; the width of 14 checked below
    // is that of the project's image.
    snapshot.manifest = {{"standalone.autosave.projectPath", project}};
    ScriptedAnswerer answers;
    window.recoverAutosave(snapshot, "Crab");
    EXPECT_TRUE(answers.asked().isEmpty());
    ASSERT_TRUE(window.hasImage());
    EXPECT_EQ(window.sourcePixels().width, 14);
    EXPECT_FLOAT_EQ(window.parameters().smoothness, 6.1f);  // the recovered settings win
    // The project was reopened for its images alone. Leaving the path empty keeps a save from
    // replacing the last state the user saved on purpose.
    EXPECT_TRUE(window.projectFilePath().isEmpty());
    EXPECT_EQ(window.windowTitle(), "Quarvel Studio");
    // The suggestion lies in the original project's folder with "qvRecovered-" before its name, so
    // both can be kept side by side.
    EXPECT_EQ(window.recoverySuggestion(), dir.filePath("qvRecovered-Crab.qvproj"));
    EXPECT_EQ(window.statusBar()->currentMessage(), "Recovered unsaved work. Save it to keep it.");

    // An empty path is what a file dialog gives when it is called off. Nothing is saved, and the
    // suggestion is still there to be used below.
    answers.push(Answer::file(QString()));
    window.saveProject();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_TRUE(answers.asked().at(0).directory.endsWith("qvRecovered-Crab.qvproj"));
    window.doSaveProject(window.recoverySuggestion());
    // Once the work is saved there is nothing left to rescue, and later saves should no longer
    // propose the rescue name.
    EXPECT_TRUE(window.recoverySuggestion().isEmpty());
}

TEST(Recovery, AnExistingDepthMapIsReloadedWithTheImage) {
    clearSettings();
    emptyAutosaveFolder();
    QTemporaryDir dir;
    const QString image = mwtest::writePng(dir, "here.png", 10, 8);
    // The same 10 x 8 as the image, so the map fits it and nothing has to be asked.
    const QString depth = mwtest::writePng(dir, "here-depth.png", 10, 8);
    MainWindow window;
    ProjectData snapshot;
    snapshot.params.smoothness = 2.9f;
    snapshot.manifest = {{"standalone.autosave.sourcePath", image},
                         {"standalone.autosave.depthMapPath", depth},
                         {"standalone.depthMapName", "here-depth.png"}};
    ScriptedAnswerer answers;
    window.recoverAutosave(snapshot, QString());
    EXPECT_TRUE(answers.asked().isEmpty());
    ASSERT_TRUE(window.hasImage());
    EXPECT_EQ(window.externalDepthFilePath(), depth);
    EXPECT_EQ(window.externalDepthDisplayName(), "here-depth.png");
    // The size shows that the map itself was loaded, beyond having its path and name carried over
    // from the manifest.
    EXPECT_EQ(window.externalDepthMap().width, 10);
    EXPECT_EQ(window.externalDepthMap().height, 8);
    EXPECT_FLOAT_EQ(window.parameters().smoothness, 2.9f);
    EXPECT_EQ(window.statusBar()->currentMessage(), "Recovered unsaved work. Save it to keep it.");
}

}  // namespace
