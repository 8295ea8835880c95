// The dialog-folder and linked-zoom checks with rules and previews handed
// in: a wrong rule fails exactly its items, the user's work folder comes
// back on every way out, and a preview that zooms one half fails the items
// of the other half.
#include "selftest/check_shell_services.h"

#include "app/preview_view.h"
#include "app/settings.h"
#include "tests/app/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPaintEvent>
#include <QSettings>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

std::string failedItems(const QString& report) {
    QStringList failed;
    for (const QString& line : report.split('\n'))
        if (line.endsWith("\t0")) failed << line.chopped(2);
    return failed.join(' ').toStdString();
}

// The program's rule with one fault: a remembered path wins over the
// suggested document (a plain open or save beside it, mode 0).
QString rememberedFirst(const QString& key, const QString& suggested, int mode) {
    const QString last = QSettings().value(key).toString();
    if (mode == 0 && !last.isEmpty() && QFileInfo::exists(QFileInfo(last).absolutePath())) return last;
    return dialogStartPath(key, suggested, mode);
}

class DialogFolders : public testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        QDir().mkpath(userWork.path());
        setDefaultWorkFolder(userWork.path());
    }
    void TearDown() override { clearSettings(); }
    void expectUserSettingsBack() {
        EXPECT_EQ(defaultWorkFolder(), userWork.path());
        EXPECT_FALSE(QSettings().contains("selftest/dlgdirs"));
    }
    QTemporaryDir userWork;
};

TEST_F(DialogFolders, WrongRulesFailExactlyTheirItems) {
    struct Case {
        const char* name;
        DialogStartRule rule;
        QStringList failed;
    };
    const Case cases[] = {
        {"the program's rule", programDialogStartRule(), {}},
        {"remembered before the document", rememberedFirst, {"preferredBeatsRemembered", "documentBeatsWorkFolder"}},
        {"never the work folder",
         [](const QString& k, const QString& s, int) { return dialogStartPath(k, s, 0); },
         {"workFolderBeatsSuggestion"}},
        {"always empty", [](const QString&, const QString&, int) { return QString(); },
         {"fallsBackToWorkFolder", "rememberedBeatsWorkFolder", "preferredBeatsRemembered", "deadPreferredIgnored",
          "workFolderBeatsSuggestion", "documentBeatsWorkFolder", "suggestionUsedWithoutWorkFolder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        const int failures = dialogFolderItems(&report, c.rule);
        EXPECT_EQ(failures, c.failed.size());
        EXPECT_EQ(failedItems(report), c.failed.join(' ').toStdString()) << report.toStdString();
        EXPECT_EQ(report.count('\n'), 10);
        expectUserSettingsBack();
    }
}

TEST_F(DialogFolders, WorkFolderComesBackWhenTheCheckEndsEarly) {
    // A rule that throws leaves the check half way.
    EXPECT_THROW(dialogFolderItems(nullptr, [](const QString&, const QString&, int) -> QString {
                     throw std::runtime_error("broken");
                 }),
                 std::runtime_error);
    expectUserSettingsBack();

    // No private temporary folders can be made: the single tempDirs item.
    // (The temporary folder is a plain file, in which nothing can be made.)
    QTemporaryDir reportDir(userWork.path() + "/r-XXXXXX");
    QFile notAFolder(reportDir.filePath("tmp-file"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(notAFolder.fileName()));
    const QString path = reportDir.filePath("d.txt");
    const int code = runDlgDirsCheck(path);
    qputenv("TMPDIR", tmp);
    EXPECT_EQ(code, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "tempDirs\t0\nresult\tFAILURES\n");
    expectUserSettingsBack();
}

// A preview whose linked zoom shows the left eye only: the right half
// stays dark.
class OneHalfPreview : public PreviewView {
protected:
    void paintEvent(QPaintEvent* event) override {
        PreviewView::paintEvent(event);
        if (!linkedZoom()) return;
        QPainter p(viewport());
        p.fillRect(QRect(viewport()->width() / 2, 0, viewport()->width() / 2, viewport()->height()), QColor(8, 8, 12));
    }
};

TEST(CheckSbsLink, RealPreviewPassesAndAOneHalfZoomFailsTheOtherHalf) {
    QString report;
    EXPECT_EQ(sideBySideLinkItems(&report), 0) << report.toStdString();
    EXPECT_EQ(report.count('\n'), 10);

    OneHalfPreview broken;
    report.clear();
    EXPECT_EQ(sideBySideLinkItems(&report, &broken), 3) << report.toStdString();
    EXPECT_EQ(failedItems(report), "linkGreenCenterRight linkHalvesAgree panGreenFollows");
}

TEST(CheckSbsLink, FailureCountIsTheExitCode) {
    QTemporaryDir dir;
    OneHalfPreview broken;
    EXPECT_EQ(runSbsLinkCheck(dir.filePath("s.txt"), &broken), 3);
    QFile file(dir.filePath("s.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().endsWith("panOldSpotEmpty\t1\nresult\tFAILURES\n"));
}

}  // namespace
