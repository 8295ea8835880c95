// The recent-files check with filing rules handed in, and what it leaves
// behind: the user's settings untouched, the application name restored.
#include "selftest/check_recent.h"

#include "mainwindow/recent_files.h"
#include "tests/app/app_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

namespace {

// Hands out the entry in recentKinds() itself, not a copy. The index is not checked, so it must be
// one of the kind constants.
const RecentKind& kindOf(int index) { return recentKinds()[size_t(index)]; }

TEST(CheckRecent, ProgramRulesPassAndLeaveTheUsersListsAlone) {
    clearSettings();
    {
        // The inner block destroys this QSettings before the check starts, which writes the values
        // out to the store.
        QSettings user;
        user.setValue("recent/images", QStringList{"/photos/m31.png"});
        user.setValue("recentFiles", QStringList{"/old.qvproj"});
    }
    const QString name = QCoreApplication::applicationName();
    QString report;
    EXPECT_EQ(selftestRecent(&report), 0) << report.toStdString();
    EXPECT_EQ(report, "");
    EXPECT_EQ(QCoreApplication::applicationName(), name);
    // A default QSettings picks its store by the application name, so the user's lists are found
    // here because the name was restored.
    QSettings user;
    EXPECT_EQ(user.value("recent/images").toStringList(), QStringList{"/photos/m31.png"});
    EXPECT_EQ(user.value("recentFiles").toStringList(), QStringList{"/old.qvproj"});
    // Two keys went in and two must remain, so a key the check left behind would show up even
    // under an unexpected name.
    EXPECT_EQ(user.allKeys().size(), 2);
    clearSettings();
}

TEST(CheckRecent, WrongFilingRulesAreFound) {
    struct Case {
        const char* name;
        RecentFiling filing;
        QStringList lines;  // lines that must be in the report
        // A lower bound, because one wrong rule can cause further findings that are not listed in
        // the case.
        int atLeast;
    };
    // The lambdas below capture this by reference, so it has to outlive the cases.
    const RecentFiling program = programRecentFiling();
    const Case cases[] = {
        {"case-sensitive suffixes",
         [&](const QString& p) -> const RecentKind& {
             // QString::endsWith is case-sensitive by default, so a.PNG goes to the wrong kind
             // while a.png still follows the program's rule. The explicit return type matters: a
             // deduced one would return a copy instead of the table's entry.
             return p.endsWith("PNG") ? kindOf(RecentOther) : program(p);
         },
         {"  C:/x/a.PNG filed under recent/other, expected recent/images"}, 1},
        {"txt is no script",
         [&](const QString& p) -> const RecentKind& {
             return p.endsWith(".txt") ? kindOf(RecentOther) : program(p);
         },
         {"  C:/x/a.txt filed under recent/other, expected recent/scripts"}, 1},
        {"everything is other", [](const QString&) -> const RecentKind& { return kindOf(RecentOther); },
         {"  C:/x/a.qvproj filed under recent/other, expected recent/projects",
          "  supported image type .xisf is not filed under images", "  images list holds 0, expected 20"},
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        const int failures = selftestRecent(&report, c.filing);
        EXPECT_GE(failures, c.atLeast);
        EXPECT_EQ(report.count('\n'), failures);  // one line per finding
        // The added line break stops a match on the start of a longer line, such as "expected 20"
        // within "expected 200".
        for (const QString& line : c.lines) EXPECT_TRUE(report.contains(line + '\n')) << report.toStdString();
    }
}

TEST(CheckRecent, PrintedLinesPassingAndFailing) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The same rule gives at least 16 findings in the test above, but here the result is 1: this
    // function returns pass or fail, not a count. The findings go to stderr, the summary to
    // stdout.
    EXPECT_EQ(runRecentCheck([](const QString&) -> const RecentKind& { return kindOf(RecentOther); }), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  C:/x/a.png filed under recent/other, expected recent/images\n"), std::string::npos);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a starts-with test.
    EXPECT_EQ(out.rfind("recent: image types = xisf ", 0), 0u);
    EXPECT_NE(out.find("\nrecent: categories / cap / migration FAILED\n"), std::string::npos);

    // Reading the captured text ended the first capture, so the passing run needs a new one.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runRecentCheck(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\nrecent: categories / cap / migration OK\n"),
              std::string::npos);
}

}  // namespace
