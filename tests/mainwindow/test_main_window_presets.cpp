// Presets in the main window: the submenu built from the program's and the
// user's folders, entry texts and tooltips, applying with its one-line
// report (and the question before a preset whose signature fails), saving
// one section or several.
#include "app/dialogs.h"
#include "files/preset_file.h"
#include "files/preset_listing.h"
#include "files/preset_signature.h"
#include "mainwindow/combined_preset_dialog.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/files/preset_signing.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QTemporaryDir>
#include <QImage>
#include <QSlider>
#include <QGroupBox>
#include "app/preview_view.h"
#include <QGraphicsPixmapItem>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;
using mwtest::entryTexts;
using mwtest::findAction;
using mwtest::subMenu;

namespace {

// The position is the scope number used throughout: 0 is Look, 1 Depth, 4 Stereo, 6 Color depth.
// It is also the order of the submenus, and the lower-cased label appears in the save commands and
// messages.
const QStringList kLabels = {"Look", "Depth", "Narrowband", "Stars", "Stereo", "Synthetic stars", "Color depth"};

using presettest::KeyPair;
using presettest::signWithSodium;

// A preset of the default parameters for the given scopes.
QString presetText(const QList<int>& scopes, const QString& name, const QString& author = {}) {
    // The scopes are needed twice: the header names them, and the writer picks by them which
    // settings to put in the text.
    PresetHeader header;
    header.scopes = scopes;
    header.name = name;
    header.author = author;
    return qvpreset::writePreset(qve::QVParams(), scopes, header);
}

// Gives each test empty preset folders, cleared settings and its own key pair. The public half is
// stored as the verification key, so a text signed with `keys` counts as verified and any later
// edit of it breaks the signature.
class Presets : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        QDir(appPresetsDir()).removeRecursively();
        QDir(userPresetsDir()).removeRecursively();
        QDir().mkpath(appPresetsDir());
        QDir().mkpath(userPresetsDir());
        keys = presettest::sodiumKeyPair();
        // Stored after clearSettings(), which would remove it, and before a test creates its
        // window.
        QSettings().setValue(kPresetVerifyKeySetting, QString::fromLatin1(keys.publicKey.toBase64()));
    }
    void TearDown() override {
        // The folders are the application's own and not temporary ones, so files left here would
        // show up in the menus of later tests.
        QDir(appPresetsDir()).removeRecursively();
        QDir(userPresetsDir()).removeRecursively();
        clearSettings();
    }
    // Returns the full path for use in expectations. The file is closed, and so flushed, when `f`
    // goes out of scope, before a window can read it.
    static QString put(const QString& folder, const QString& name, const QByteArray& bytes) {
        const QString path = folder + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it spans both
    // the first wipe of the folders and the last.
    mwtest::AppFolderLock folderLock;
    KeyPair keys;
};

TEST_F(Presets, EmptyFoldersGiveNoneYetAndTheSaveCommands) {
    MainWindow window;
    QMenu* menu = window.presetsSubmenu();
    // Stands for opening the menu: the submenus are filled on this signal, so a test has to emit
    // it before looking at them.
    emit menu->aboutToShow();
    QStringList top = kLabels;
    top << "Combined" << "--" << "Open preset file..." << "Open presets folder";
    EXPECT_EQ(entryTexts(menu), top);
    for (const QString& label : kLabels) {
        QMenu* sub = subMenu(menu, label);
        ASSERT_NE(sub, nullptr) << label.toStdString();
        EXPECT_EQ(entryTexts(sub), QStringList({"(none yet)", "--", "Save current " + label.toLower() + " as..."}));
        // The first entry is the "(none yet)" placeholder, which must not be clickable.
        EXPECT_FALSE(sub->actions().first()->isEnabled());
    }
    EXPECT_EQ(entryTexts(subMenu(menu, "Combined")), QStringList({"(none yet)", "--", "Save combined preset..."}));
    // Every opening rebuilds the submenus in place of the old ones.
    emit menu->aboutToShow();
    // No event loop runs here, so submenus waiting for deferred deletion would stay alive and be
    // counted too. Sending these events by hand removes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Seven sections and Combined.
    EXPECT_EQ(menu->findChildren<QMenu*>().size(), 8);
}

TEST_F(Presets, SubmenusListBuiltInFirstThenTheUsersAndCombinedApart) {
    // Written in reverse order, so the sorted list expected below cannot come from the order of
    // writing.
    put(appPresetsDir(), "b.qvp", presetText({0}, "Zodiacal").toUtf8());
    put(appPresetsDir(), "a.qvp", presetText({0}, "Andromeda glow").toUtf8());
    put(userPresetsDir(), "mine.qvp", presetText({0}, "Crisp").toUtf8());
    // An empty name falls back to the file name without its suffix, here "nameless".
    put(userPresetsDir(), "nameless.qvp", presetText({4}, "").toUtf8());
    // With two scopes it belongs under Combined only; the expected Look and Depth lists below do
    // not contain it.
    const QString combo = put(userPresetsDir(), "combo.qvp", presetText({0, 1}, "Deep field", "Ann").toUtf8());
    put(appPresetsDir(), "five.qvp", presetText({0, 1, 2, 3, 4}, "Everything").toUtf8());
    put(appPresetsDir(), "signed.qvp", signWithSodium(presetText({1}, "Soft nebula", "Ann"), keys).toUtf8());
    // The name is changed after signing. The text stays well formed, so the preset is listed under
    // its new name "Tight stars!", but the signature no longer fits.
    QString tampered = signWithSodium(presetText({3}, "Tight stars", "Bob"), keys);
    tampered.replace("preset.name=Tight stars", "preset.name=Tight stars!");
    const QString tamperedPath = put(userPresetsDir(), "tampered.qvp", tampered.toUtf8());

    MainWindow window;
    QMenu* menu = window.presetsSubmenu();
    emit menu->aboutToShow();
    // A separator divides built-in from user presets only where both exist. Depth and Stereo have
    // one kind each, so a single separator before the save command is left.
    EXPECT_EQ(entryTexts(subMenu(menu, "Look")),
              QStringList({"Andromeda glow", "Zodiacal", "--", "Crisp", "--", "Save current look as..."}));
    EXPECT_EQ(entryTexts(subMenu(menu, "Depth")),
              QStringList({"Soft nebula   (signed)", "--", "Save current depth as..."}));
    EXPECT_EQ(entryTexts(subMenu(menu, "Stereo")), QStringList({"nameless", "--", "Save current stereo as..."}));
    EXPECT_EQ(entryTexts(subMenu(menu, "Stars")),
              QStringList({"Tight stars!   (signature does not match)", "--", "Save current stars as..."}));
    // Two sections are spelled out, while five are given as a count.
    EXPECT_EQ(entryTexts(subMenu(menu, "Combined")),
              QStringList({"Everything   (5 sections)", "--", "Deep field   (Look, Depth)", "--",
                           "Save combined preset..."}));

    // The tooltip is made of the path, the author with the verdict and the sections replaced.
    // "unverified" covers both a missing signature (Ann's "Deep field") and a failing one (Bob's).
    // Without an author, as for "Crisp", the middle line is left out.
    EXPECT_EQ(findAction(menu, "Soft nebula   (signed)")->toolTip(),
              appPresetsDir() + "/signed.qvp\nby Ann (signature verified)\nreplaces: depth");
    EXPECT_EQ(findAction(menu, "Tight stars!   (signature does not match)")->toolTip(),
              tamperedPath + "\nby Bob (unverified)\nreplaces: stars");
    EXPECT_EQ(findAction(menu, "Deep field   (Look, Depth)")->toolTip(), combo + "\nby Ann (unverified)\nreplaces: look,depth");
    EXPECT_EQ(findAction(menu, "Crisp")->toolTip(), userPresetsDir() + "/mine.qvp\nreplaces: look");

    // Copied in while the window runs: listed at the next opening.
    put(userPresetsDir(), "late.qvp", presetText({2}, "Late").toUtf8());
    emit menu->aboutToShow();
    // Nothing was in the Narrowband section at the first opening, so "Late" can only come from
    // reading the folders again.
    EXPECT_EQ(entryTexts(subMenu(menu, "Narrowband")).first(), "Late");
}

TEST_F(Presets, UnreadableFilesAreListedDisabledWithTheirReasons) {
    // Starts with a valid format and scope, so the header alone would place it under Look; the
    // 70000 bytes after it are what must make it unreadable.
    put(userPresetsDir(), "huge.qvp", QByteArray("preset.format=1\npreset.scope=look\n") + QByteArray(70000, 'x'));
    // The length is given because the bytes contain zeros; without it QByteArray would stop at the
    // first one.
    put(userPresetsDir(), "binary.qvp", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // Without a scope there is no submenu this preset could be listed under.
    put(userPresetsDir(), "noscope.qvp", "preset.format=1\npostGamma=2\n");
    // Signed, then cut inside the signature: damaged, but readable.
    QString half = signWithSodium(presetText({0}, "Half"), keys);
    // The header in front of the cut stays whole, so the file still goes under Look, with its
    // state added to the text.
    half.chop(20);
    put(userPresetsDir(), "half.qvp", half.toUtf8());

    MainWindow window;
    QMenu* menu = window.presetsSubmenu();
    emit menu->aboutToShow();
    QStringList unreadable;
    // Unreadable files have no known section, so their entries stand directly in the presets menu
    // and are found by their suffix.
    for (QAction* a : menu->actions())
        if (a->text().endsWith("   (unreadable)")) {
            unreadable << a->text();
            EXPECT_FALSE(a->isEnabled());
            // The first tooltip line is the path, the second the reason. The wording of the reason
            // is left open; it only must not be empty.
            const QStringList tip = a->toolTip().split('\n');
            ASSERT_EQ(tip.size(), 2);
            EXPECT_TRUE(tip[0].startsWith(userPresetsDir() + "/"));
            EXPECT_FALSE(tip[1].isEmpty());
        }
    // Sorted so that the test does not depend on the order in which the folder is read.
    unreadable.sort();
    EXPECT_EQ(unreadable, QStringList({"binary.qvp   (unreadable)", "huge.qvp   (unreadable)", "noscope.qvp   (unreadable)"}));
    EXPECT_EQ(entryTexts(subMenu(menu, "Look")).first(), "Half   (damaged signature)");
    // The block stands between Combined and the open commands.
    const QStringList top = entryTexts(menu);
    // Index 7 comes right after the seven section submenus, 0 to 6.
    EXPECT_EQ(top.at(7), "Combined");
    EXPECT_EQ(top.at(8), "--");
    EXPECT_EQ(top.mid(top.size() - 3), QStringList({"--", "Open preset file...", "Open presets folder"}));
}

// `text` is a function so that the fixture's keys can be handed in when the case runs; only the
// signed case uses them. `message` is the complete status line, so counts, wording and the order
// of the notes are all compared.
struct ApplyCase {
    const char* name;
    std::function<QString(const KeyPair&)> text;
    QString message;
};

TEST_F(Presets, ApplyingReportsTheSectionTheCountAndTheNotesInOrder) {
    const QStringList look = qvpreset::scopeKeys(0);
    // Removes two of the ten Look settings and adds one that belongs to Depth. This leaves 8
    // applied, 2 absent and 1 outside the scope.
    const auto dropTwoAddForeign = [look](const KeyPair&) {
        QStringList lines = presetText({0}, "Muted").split('\n');
        // The "=" is part of the comparison, so that a longer key beginning with the same letters
        // is not removed as well.
        lines.removeIf([&](const QString& l) { return l.startsWith(look[0] + "=") || l.startsWith(look[1] + "="); });
        // Splitting a text that ends in a newline gives an empty last element. Inserting before it
        // keeps that final newline when the lines are joined.
        lines.insert(lines.size() - 1, "smoothness=0.5");
        return lines.join('\n');
    };
    // Look holds ten settings and the plain case applies all of them. The verified case adds
    // Stereo to reach 21, which makes eleven for Stereo.
    const std::vector<ApplyCase> cases = {
        {"plain", [](const KeyPair&) { return presetText({0}, "Muted"); },
         "Applied look preset \"Muted\" (10 settings)"},
        {"outside and absent", dropTwoAddForeign,
         "Applied look preset \"Muted\" (8 settings) - 1 setting(s) outside the scope were ignored; 2 newer "
         "setting(s) were absent and kept their current value"},
        {"clamped and refused",
         [](const KeyPair&) {
             // postGamma is clamped but still applied, postWhite is refused because it is not a
             // number, so 9 of the 10 settings count as applied.
             QString t = presetText({0}, "");
             t.replace(QRegularExpression("postGamma=[^\n]*"), "postGamma=40");
             t.replace(QRegularExpression("postWhite=[^\n]*"), "postWhite=nan");
             return t;
         },
         // The reader counts a refused key among the absent ones as well.
         "Applied look preset \"unnamed\" (9 settings) - 1 value(s) were out of range and clamped; 1 newer "
         "setting(s) were absent and kept their current value; 1 setting(s) NOT RECOGNIZED by this build "
         "(postWhite)"},
        {"verified combined", [](const KeyPair& k) { return signWithSodium(presetText({0, 4}, "Pair"), k); },
         "Applied combined preset \"Pair\" [look,stereo] (21 settings) - signature verified"},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = put(userPresetsDir(), "unnamed.qvp", c.text(keys).toUtf8());
        MainWindow window;
        // Switched off first, so that finding it on afterwards shows that applying a preset also
        // enables its section.
        window.parameters().postEnabled = false;
        ScriptedAnswerer answers;
        window.applyPresetFile(path);
        // Neither an unsigned nor a verified preset may lead to a question; only a failing
        // signature does.
        EXPECT_TRUE(answers.asked().isEmpty());
        EXPECT_EQ(window.statusBar()->currentMessage(), c.message);
        EXPECT_TRUE(window.parameters().postEnabled);  // the section is switched on
        EXPECT_TRUE(window.isModified());
        EXPECT_TRUE(window.renderTimerObject()->isActive());
    }
}

TEST_F(Presets, AFailingSignatureIsAppliedOnlyWhenTheUserAgrees) {
    QString text = signWithSodium(presetText({0}, "Warm"), keys);
    // Edited after signing, so the signature is intact in form but belongs to another text.
    text.replace("postGamma=1", "postGamma=2.5");
    const QString mismatch = put(userPresetsDir(), "warm.qvp", text.toUtf8());
    QString damaged = presetText({0}, "Warm");
    damaged.replace("postGamma=1", "postGamma=2.5");
    // Here the signature itself cannot be read. Both files carry gamma 2.5, so one set of
    // expectations serves both: 1.0 after No and 2.5 after Yes.
    damaged += "preset.signature=###\n";
    const QString damagedPath = put(userPresetsDir(), "damaged.qvp", damaged.toUtf8());

    for (const auto& [path, status] : {std::pair{mismatch, QString("signature does not match")},
                                       std::pair{damagedPath, QString("damaged signature")}}) {
        SCOPED_TRACE(status.toStdString());
        MainWindow window;
        window.statusBar()->clearMessage();  // the start-up availability line
        {
            // Refusing must leave no trace: the parameters, the modified flag and the status line
            // all stay as they were. The block ends this answerer before the next one is created.
            ScriptedAnswerer answers;
            answers.push(Answer::pressed(QMessageBox::No));
            window.applyPresetFile(path);
            ASSERT_EQ(answers.asked().size(), 1);
            EXPECT_EQ(answers.asked()[0].title, "Apply Preset");
            EXPECT_TRUE(answers.asked()[0].text.contains(status));
            EXPECT_FLOAT_EQ(window.parameters().postGamma, 1.0f);
            EXPECT_FALSE(window.isModified());
            EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
        }
        // Same window and same file as before, so the earlier refusal must not be remembered.
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Yes));
        window.applyPresetFile(path);
        EXPECT_FLOAT_EQ(window.parameters().postGamma, 2.5f);
        EXPECT_EQ(window.statusBar()->currentMessage(),
                  "Applied look preset \"Warm\" (10 settings) - " + status +
                      " - it was edited after signing, or signed by someone else");
    }
}

TEST_F(Presets, RefusedFilesWarnAndLeaveTheParametersAlone) {
    // Every other preset here has format 1. The gamma of 3 is a usable value that would show in
    // the parameters if the file were applied in spite of its format.
    const QString bad = put(userPresetsDir(), "bad.qvp", "preset.format=9\npreset.scope=look\npostGamma=3\n");
    MainWindow window;
    ScriptedAnswerer answers;
    // Two different failures, a file that cannot be opened and one whose content is refused. Each
    // gives one warning, recorded in the order of the calls.
    window.applyPresetFile(userPresetsDir() + "/missing.qvp");
    window.applyPresetFile(bad);
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[0].title, "Apply Preset");
    EXPECT_EQ(answers.asked()[0].text, "Could not open:\n" + userPresetsDir() + "/missing.qvp");
    EXPECT_TRUE(answers.asked()[1].text.startsWith("bad.qvp\n\n"));
    // The text must go on after the file name, so some reason is given, whatever its wording.
    EXPECT_GT(answers.asked()[1].text.size(), QString("bad.qvp\n\n").size());
    EXPECT_FLOAT_EQ(window.parameters().postGamma, 1.0f);
    EXPECT_FALSE(window.isModified());
}

TEST_F(Presets, OpenPresetFileAppliesTheChosenFile) {
    const QString path = put(userPresetsDir(), "x.qvp", presetText({2}, "Ha").toUtf8());
    MainWindow window;
    ScriptedAnswerer answers;
    // Queued before the command runs, because the file dialog takes its answer as soon as it is
    // asked for.
    answers.push(Answer::file(path));
    findAction(window.presetsSubmenu(), "Open preset file...")->trigger();
    ASSERT_GE(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Open Preset");
    EXPECT_EQ(answers.asked()[0].directory, userPresetsDir());
    EXPECT_EQ(answers.asked()[0].filter, "Quarvel preset (*.qvp)");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Applied narrowband preset \"Ha\" (3 settings)");
}

// `scope` indexes kLabels. `suggested` is the label in lower case with its space turned into a
// hyphen, as in "Color depth" to "color-depth.qvp".
struct SaveCase {
    int scope;
    const char* typed;  // file name typed into the dialog
    const char* written;
    const char* caption;
    const char* suggested;
};

// An existing suffix counts whatever its case, so "Bright.QVP" stays. Another ending does not
// count: "faint.v2" becomes "faint.v2.qvp" and does not lose its ".v2".
TEST_F(Presets, SavingOneSectionKeepsOrAddsTheSuffix) {
    const std::vector<SaveCase> cases = {
        {3, "Bright.QVP", "Bright.QVP", "Save Stars Preset", "stars.qvp"},
        {3, "bright", "bright.qvp", "Save Stars Preset", "stars.qvp"},
        {6, "tint.qvp", "tint.qvp", "Save Color depth Preset", "color-depth.qvp"},
        {5, "faint.v2", "faint.v2.qvp", "Save Synthetic stars Preset", "synthetic-stars.qvp"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.typed);
        MainWindow window;
        window.parameters().postGamma = 2.0f;
        ScriptedAnswerer answers;
        answers.push(Answer::file(userPresetsDir() + "/" + c.typed));
        findAction(window.presetsSubmenu(), "Save current " + kLabels[c.scope].toLower() + " as...")->trigger();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, c.caption);
        EXPECT_EQ(answers.asked()[0].directory, userPresetsDir() + "/" + c.suggested);
        const QString written = userPresetsDir() + "/" + c.written;
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        qve::QVParams read;
        const PresetReadResult result = qvpreset::read(QString::fromUtf8(file.readAll()), read);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.header.scopes, QList<int>({c.scope}));
        // The preset takes its name from the file. completeBaseName() cuts only the last suffix,
        // so "faint.v2.qvp" gives "faint.v2".
        EXPECT_EQ(result.header.name, QFileInfo(written).completeBaseName());
        EXPECT_EQ(result.signatureStatus, 0);
        EXPECT_EQ(window.statusBar()->currentMessage(),
                  "Saved " + kLabels[c.scope].toLower() + " preset: " + QFileInfo(written).fileName());
    }
    MainWindow window;
    window.statusBar()->clearMessage();  // the start-up availability line
    // With no answer queued, the file dialog counts as cancelled: nothing is written and no
    // message appears.
    ScriptedAnswerer cancelled;
    window.savePresetSection(0);
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
}

TEST_F(Presets, AFailedSaveKeepsTheOldPreset) {
    const QString path = put(userPresetsDir(), "keep.qvp", presetText({0}, "Old").toUtf8());
    // Read back from the disk as the reference. The lambda closes the file before the save begins.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    MainWindow window;
    window.statusBar()->clearMessage();  // the start-up availability line
    ScriptedAnswerer answers;
    answers.push(Answer::file(path));
    // Writes past 64 bytes fail (as on a full disk) while the limit holds.
    std::signal(SIGXFSZ, SIG_IGN);
    // Passing this limit raises SIGXFSZ, which would end the process by default. With the signal
    // ignored, the write returns an error that the program can handle.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    window.savePresetSection(0);
    // Restored before the first assertion: the limit holds for the whole process, and an ASSERT
    // that returned early would leave later tests unable to write their files.
    setrlimit(RLIMIT_FSIZE, &old);
    // The first entry is the file dialog, the second the error message.
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[1].title, "Save Preset");
    EXPECT_EQ(answers.asked()[1].text, "Could not write:\n" + path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The old bytes must survive, so a save may not truncate the existing file before the new
    // content is completely written.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
}

// `checked` serves twice: as the boxes to tick and as the scopes the dialog must report, in
// ascending order.
struct SummaryCase {
    QList<int> checked;
    const char* summary;
    bool save;
};

TEST(CombinedPresetDialog, SummaryAndSaveFollowTheBoxes) {
    // The starting ticks follow these switches. Depth, Narrowband and Synthetic stars are on,
    // Look, Stars and Color depth are off, and Stereo has no switch, which gives 1, 2, 4, 5.
    qve::QVParams params;
    params.postEnabled = false;
    params.luminanceEnabled = true;
    params.narrowbandEnabled = true;
    params.starSeparationEnabled = false;
    params.syntheticStarsEnabled = true;
    params.colorDepthEnabled = false;
    CombinedPresetDialog dialog(nullptr, params);
    ASSERT_EQ(dialog.sectionBoxes().size(), 7);
    QStringList labels;
    QList<int> initial;
    for (int i = 0; i < 7; ++i) {
        labels << dialog.sectionBoxes()[i]->text();
        if (dialog.sectionBoxes()[i]->isChecked()) initial << i;
    }
    EXPECT_EQ(labels.first(), "Look   (10 settings)");
    EXPECT_EQ(labels.last(), "Color depth   (5 settings)");
    EXPECT_EQ(initial, QList<int>({1, 2, 4, 5}));  // stereo is always on
    EXPECT_EQ(dialog.summaryLabel()->text(), "4 sections: Depth, Narrowband, Stereo, Synthetic stars");
    // With this constraint the dialog cannot be smaller than its content needs, also when the
    // summary grows longer.
    EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetMinimumSize);

    // None, one and several sections each have their own wording. A single section is saved as an
    // ordinary preset, so the text says which submenu will list it.
    const std::vector<SummaryCase> cases = {
        {{}, "Nothing selected.", false},
        {{4}, "One section: a Stereo preset, listed under Stereo.", true},
        {{0, 1, 4}, "3 sections: Look, Depth, Stereo", true},
    };
    for (const SummaryCase& c : cases) {
        // Sets every box, ticked or not, so no case depends on the one before it.
        for (int i = 0; i < 7; ++i) dialog.sectionBoxes()[i]->setChecked(c.checked.contains(i));
        EXPECT_EQ(dialog.summaryLabel()->text(), c.summary);
        EXPECT_EQ(dialog.buttonBox()->button(QDialogButtonBox::Save)->isEnabled(), c.save);
        EXPECT_EQ(dialog.selectedScopes(), c.checked);
    }
}

TEST_F(Presets, SavingACombinedPresetWritesTheChosenSections) {
    MainWindow window;
    ScriptedAnswerer answers;
    answers.push(Answer::file(userPresetsDir() + "/both"));
    bool drove = false;
    // Queued before the trigger, because the dialog blocks until it is closed. The timer fires
    // inside the dialog's own event loop, where it can tick boxes and press Save.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CombinedPresetDialog*>(QApplication::activeModalWidget());
        // If some other modal widget is on top, `drove` stays false and the assertion below fails.
        if (!dialog) return;
        for (int i = 0; i < 7; ++i) dialog->sectionBoxes()[i]->setChecked(i == 0 || i == 4);
        dialog->buttonBox()->button(QDialogButtonBox::Save)->click();
        drove = true;
    });
    findAction(window.presetsSubmenu(), "Save combined preset...")->trigger();
    ASSERT_TRUE(drove);
    // Only the file dialog is recorded; the combined dialog is a real widget, driven by the timer.
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Save Combined Preset");
    EXPECT_EQ(answers.asked()[0].directory, userPresetsDir() + "/combined.qvp");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Saved preset both.qvp [look,stereo]");
    PresetHeader header;
    // The suffix was added to the typed "both". The two null arguments are results this test does
    // not need.
    ASSERT_TRUE(qvpreset::peekHeader(userPresetsDir() + "/both.qvp", header, nullptr, nullptr));
    EXPECT_EQ(header.scopes, QList<int>({0, 4}));
    EXPECT_EQ(header.appVersion, QCoreApplication::applicationVersion());
}

// Open, adjust on the panel, apply a Depth preset through "Open preset
// file...", render, save, reopen: the preset's values are what the panel,
// the record, the preview and the reopened project hold, and the panel
// change outside the preset's section survives.
TEST_F(Presets, OpenAdjustApplyRenderSaveReopenKeepsWhatThePanelShows) {
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    mwtest::openFresh(window, mwtest::writePng(dir, "sky.png", 64, 48));
    const ControlPanelWidgets& ui = window.controls();
    ui.parallaxAmount->setValue(37);
    // Runs the pending render at once, without waiting for the timer, so the picture taken next
    // already contains the changed parallax.
    mwtest::fire(window.renderTimerObject());
    const QImage adjusted = window.preview()->pixmapItem()->pixmap().toImage();

    // Both values belong to Depth, scope 1, and differ from what the panel shows so far. Parallax
    // lies outside that scope and must keep its 37.
    qve::QVParams look;
    look.smoothness = 4.0f;
    look.structureWeight = 0.7f;
    PresetHeader header;
    header.scopes = {1};
    header.name = "Soft";
    const QString path = put(userPresetsDir(), "soft.qvp", qvpreset::writePreset(look, {1}, header).toUtf8());
    {
        ScriptedAnswerer answers;
        answers.push(Answer::file(path));
        findAction(window.presetsSubmenu(), "Open preset file...")->trigger();
    }
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("Applied depth preset \"Soft\""));
    // Rendering takes its values from the panel. If applying had changed only the parameters, this
    // render would put the old slider values back.
    mwtest::fire(window.renderTimerObject());
    // The sliders hold whole numbers in different units: smoothness in tenths (4.0 is 40),
    // structure weight in hundredths (0.7 is 70), parallax one to one.
    EXPECT_EQ(ui.smoothness->value(), 40) << "the panel shows the preset";
    EXPECT_EQ(ui.structureWeight->value(), 70);
    EXPECT_EQ(ui.parallaxAmount->value(), 37) << "outside the preset's section";
    EXPECT_FLOAT_EQ(window.parameters().smoothness, 4.0f) << "the render kept the preset";
    EXPECT_FLOAT_EQ(window.parameters().structureWeight, 0.7f);
    EXPECT_FLOAT_EQ(window.parameters().parallaxAmount, 37.0f);
    const QImage shown = window.preview()->pixmapItem()->pixmap().toImage();
    EXPECT_NE(shown, adjusted) << "the preview was rendered with the preset";

    const QString project = dir.filePath("soft.qvproj");
    window.doSaveProject(project);
    // A second window has no state from the first, so what it shows can only come from the project
    // file.
    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    ScriptedAnswerer answers;
    reopened.loadProjectFile(project);
    EXPECT_EQ(reopened.controls().smoothness->value(), 40);
    EXPECT_EQ(reopened.controls().structureWeight->value(), 70);
    EXPECT_EQ(reopened.controls().parallaxAmount->value(), 37);
    EXPECT_FLOAT_EQ(reopened.parameters().smoothness, 4.0f);
    EXPECT_EQ(reopened.preview()->pixmapItem()->pixmap().toImage(), window.preview()->pixmapItem()->pixmap().toImage())
        << "the reopened project renders what was saved";
}

// Saving reads the panel first: a slider moved without a render yet, and a
// section switched on, are what the preset and the combined dialog hold.
TEST_F(Presets, SavingTakesThePanelAsItStandsNotTheLastRender) {
    MainWindow window;
    const ControlPanelWidgets& ui = window.controls();
    // The render timer is deliberately not fired after these two changes, so the parameters of the
    // last render do not contain them yet.
    ui.smoothness->setValue(55);
    ui.colorDepthGroup->setChecked(true);
    {
        ScriptedAnswerer answers;
        answers.push(Answer::file(userPresetsDir() + "/depth-now"));
        findAction(window.presetsSubmenu(), "Save current depth as...")->trigger();
    }
    QFile file(userPresetsDir() + "/depth-now.qvp");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qve::QVParams read;
    // Set to a value the file cannot contain, so that the 5.5 expected below, slider 55 in tenths,
    // must have been read from it.
    read.smoothness = 0.0f;
    ASSERT_TRUE(qvpreset::read(QString::fromUtf8(file.readAll()), read).ok);
    EXPECT_FLOAT_EQ(read.smoothness, 5.5f);
    EXPECT_FLOAT_EQ(read.structureWeight, 0.5f) << "the panel's start value, not the engine default";

    bool checkedColorDepth = false;
    // Looks at the box and then rejects the dialog, so no file dialog follows and no answer has to
    // be queued.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CombinedPresetDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Box 6 is Color depth, the section switched on in the panel above.
        checkedColorDepth = dialog->sectionBoxes()[6]->isChecked();
        dialog->reject();
    });
    ScriptedAnswerer answers;
    findAction(window.presetsSubmenu(), "Save combined preset...")->trigger();
    EXPECT_TRUE(checkedColorDepth);
}

}  // namespace
