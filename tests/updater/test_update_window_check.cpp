// --selftest-updatecheck run as the program, against repositories that
// Python's http.server serves on 127.0.0.1 from folders signed with a key
// made for the test (written into the program's private settings): the
// verdict, the report lines and the exit code of each kind of repository,
// and a repository that accepts the connection and never answers. Then in
// process: a real main window's muted prompts against each kind, and faults
// of what the window leaves for the user.
#include "tests/selftest/run_program.h"

#include "online/update_service.h"
#include "tests/online/online_test_support.h"

#include <QDir>
#include <QHostAddress>
#include <QSettings>
#include <QTcpServer>

namespace {

const QString kVerdict = QStringLiteral("updatecheck: fetch / verify / compare / report %1\n");

// A repository folder in the layout the checker asks for, with the manifest
// signed by `signer` (another key than the trusted one makes a bad signature).
QString writeRepository(const QString& root, const QByteArray& manifest, const onlinetest::KeyPair& signer) {
    const QString folder = root + "/QuarvelStudio/stable/linux-" + qvupd::updateArch();
    QDir().mkpath(folder);
    writeBytes(folder + "/manifest.json", manifest);
    writeBytes(folder + "/manifest.json.sig", onlinetest::signDetached(manifest, signer).toBase64() + "\n");
    return root + "/QuarvelStudio";
}

void trustInProgram(const CheckProgram& program, const onlinetest::KeyPair& key) {
    QSettings settings(program.configDir() + "/Vostrel Labs/Quarvel Studio.conf", QSettings::IniFormat);
    settings.setValue("update/publicKey", QString::fromLatin1(key.publicKey.toBase64()));
}

struct RepositoryCase {
    const char* name;
    QByteArray manifest;
    bool signedByTrustedKey;
    int exitCode;
    std::vector<const char*> lines;   // each must be in the report
    std::vector<const char*> absent;  // none of these may be
};

TEST(UpdateWindowCheck, EachKindOfRepository) {
    const onlinetest::KeyPair trusted = onlinetest::makeKeyPair();
    const onlinetest::KeyPair stranger = onlinetest::makeKeyPair();
    const RepositoryCase cases[] = {
        // An older manifest than the running build: up to date.
        {"up to date", R"({"version":"0.0.1"})", true, 0, {"is the latest version."}, {"the answer does not name"}},
        {"newer with notes", R"({"version":"99.1.0","whatsNew":"99.1.0 brings faster renders",)"
                             R"("whatsNewHtml":"<p><b>99.1.0</b> brings faster renders</p>"})",
         true, 0, {"[outcome] Quarvel Studio 99.1.0 is available.", "[whatsNew] ",
                   "[installerOnly] no url="}, {}},
        {"notes with an image", R"({"version":"99.1.0","whatsNew":"99.1.0 notes",)"
                                R"("whatsNewHtml":"<p>99.1.0 <IMG src=\"x.png\"></p>"})",
         true, 1, {"  the rich-text notes reference a remote resource\n"}, {"the check failed"}},
        {"notes naming another version", R"({"version":"99.1.0","whatsNew":"new things"})", true, 1,
         {"  the notes never name the version being offered (99.1.0)\n"}, {}},
        {"bad signature", R"({"version":"99.1.0","whatsNew":"99.1.0"})", false, 1,
         {"[outcome] Could not check for updates. ", "  the check failed against this repo\n"}, {"[whatsNew]"}},
    };
    for (const RepositoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckProgram program;
        trustInProgram(program, trusted);
        QTemporaryDir root;
        QString base = writeRepository(root.path(), c.manifest, c.signedByTrustedKey ? trusted : stranger);
        onlinetest::PythonServer server(root.path());
        const ProgramResult result =
            program.run({"--selftest-updatecheck", base.replace(root.path(), server.base())});
        ASSERT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out.toStdString() << result.err.toStdString();
        // The report goes to standard error when the check failed.
        const QString report = c.exitCode == 0 ? result.out : result.err;
        for (const char* line : c.lines) EXPECT_TRUE(report.contains(QString::fromUtf8(line))) << report.toStdString();
        for (const char* line : c.absent) EXPECT_FALSE(report.contains(QString::fromUtf8(line))) << report.toStdString();
        EXPECT_TRUE(result.out.endsWith(kVerdict.arg(c.exitCode == 0 ? "OK" : "FAILED"))) << result.out.toStdString();
    }
}

// The one wait a person would notice: a server that takes the connection
// and never says a word ends the check after its 30 s with one line.
TEST(UpdateWindowCheck, SilenceNeverFinishes) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    CheckProgram program;
    trustInProgram(program, onlinetest::makeKeyPair());
    const ProgramResult result = program.run(
        {"--selftest-updatecheck", QStringLiteral("http://127.0.0.1:%1/QuarvelStudio").arg(silent.serverPort())});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.endsWith("  the check never finished\n")) << result.err.toStdString();
    EXPECT_EQ(result.err.count("  "), 1);
    EXPECT_EQ(result.out, kVerdict.arg("FAILED"));
}

TEST(UpdateWindowCheck, AnAddressOffThisMachineIsRefused) {
    CheckProgram program;
    for (const char* address : {"http://192.0.2.1/QuarvelStudio", "ftp://127.0.0.1/QuarvelStudio"}) {
        SCOPED_TRACE(address);
        const ProgramResult result = program.run({"--selftest-updatecheck", address});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains("refused")) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
    }
}

}  // namespace

#include "online/update_checker.h"
#include "selftest/check_update_window.h"

namespace {

// A view with the faults a window's update prompts could have: it tells
// the user nothing, or a wrong version, and leaves the status line on
// "Checking".
class FaultyView : public UpdateOutcomeView {
public:
    explicit FaultyView(QString outcome) : outcome_(std::move(outcome)) {}
    void startManualCheck() override { checker_.check(true); }
    UpdateChecker* checker() override { return &checker_; }
    QString outcomeText() const override { return outcome_; }
    QString statusMessage() const override { return QStringLiteral("Checking for updates..."); }

private:
    UpdateChecker checker_;
    QString outcome_;
};

TEST(UpdateWindowCheck, FaultsOfTheOutcomeTextsAreFound) {
    QCoreApplication::setApplicationVersion("1.2.0");  // what the program's entry sets
    const onlinetest::KeyPair key = onlinetest::makeKeyPair();
    const onlinetest::TrustedKey trusted(key);
    QTemporaryDir root;
    const QByteArray manifest = R"({"version":"0.0.1"})";
    const QString base = writeRepository(root.path(), manifest, key);
    onlinetest::PythonServer server(root.path());
    const QString address = QString(base).replace(root.path(), server.base());
    struct Case {
        const char* outcome;
        int problems;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"", 3,
         {"  a manual check ended without telling the user anything\n", "  the answer does not name ",
          "  the status bar is still stuck on Checking for updates\n"}},
        {"Quarvel Studio 0.0.1 is the latest version.", 2,
         {"  the answer does not name ", "  the status bar is still stuck on Checking for updates\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        FaultyView view{QString::fromUtf8(c.outcome)};
        QString report;
        EXPECT_EQ(runUpdateWindowCheck(address, view, &report), c.problems) << report.toStdString();
        for (const char* line : c.lines) EXPECT_TRUE(report.contains(line)) << line << report.toStdString();
        EXPECT_FALSE(qEnvironmentVariableIsSet("QVS_UPDATE_BASEURL"));
    }
}

}  // namespace

#include "app/dialogs.h"
#include "mainwindow/main_window.h"

#include <QStatusBar>

#include <functional>
#include <memory>

namespace {

// One repository on 127.0.0.1, signed by the key in force (or by another).
struct LocalRepository {
    QTemporaryDir root;
    std::unique_ptr<onlinetest::PythonServer> server;
    QString address;
    LocalRepository(const QByteArray& manifest, const onlinetest::KeyPair& signer) {
        const QString base = writeRepository(root.path(), manifest, signer);
        server = std::make_unique<onlinetest::PythonServer>(root.path());
        address = QString(base).replace(root.path(), server->base());
    }
};

// A real window, never shown, checked through its own prompts: the outcome
// the window records for each kind of repository, and no box asked for
// (the failure and up-to-date boxes go through the dialog seam, so an
// unmuted window would show up in `asked`).
TEST(UpdateWindowCheck, TheWindowsOwnPromptsRecordEachOutcome) {
    QCoreApplication::setApplicationVersion("1.2.0");
    const onlinetest::KeyPair key = onlinetest::makeKeyPair();
    const onlinetest::KeyPair stranger = onlinetest::makeKeyPair();
    const onlinetest::TrustedKey trusted(key);
    struct Case {
        const char* name;
        QByteArray manifest;
        bool trustedSigner;
        int problems;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"up to date", R"({"version":"0.0.1"})", true, 0,
         {"  [outcome] Quarvel Studio 1.2.0 is the latest version.\n"}},
        // A failure names no version either.
        {"bad signature", R"({"version":"99.1.0","whatsNew":"99.1.0"})", false, 2,
         {"  [outcome] Could not check for updates. ", "  the check failed against this repo\n",
          "  the answer does not name 1.2.0 (running 1.2.0)\n"}},
        {"notes with an image", R"({"version":"99.1.0","whatsNew":"99.1.0 notes",)"
                                R"("whatsNewHtml":"<p>99.1.0 <img src=\"x.png\"></p>"})",
         true, 1,
         {"  [outcome] Quarvel Studio 99.1.0 is available.\n", "  the rich-text notes reference a remote resource\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalRepository repository(c.manifest, c.trustedSigner ? key : stranger);
        MainWindow window;
        Dialogs::ScriptedAnswerer answers;
        QString report;
        int problems = -1;
        {
            MainWindowUpdateView view(window);
            EXPECT_TRUE(window.updatePromptsMuted);
            problems = runUpdateWindowCheck(repository.address, view, &report);
        }
        EXPECT_EQ(problems, c.problems) << report.toStdString();
        for (const char* line : c.lines) EXPECT_TRUE(report.contains(line)) << line << report.toStdString();
        EXPECT_TRUE(answers.asked().isEmpty()) << answers.asked().first().title.toStdString();
        EXPECT_FALSE(window.updatePromptsMuted);
        EXPECT_EQ(window.updateOutcomeText, report.section("[outcome] ", 1).section('\n', 0, 0));
        EXPECT_FALSE(qEnvironmentVariableIsSet("QVS_UPDATE_BASEURL"));
    }
}

// Faults of the window's prompts, wired in after the window's own handlers
// on its real checker: each is found with its line.
TEST(UpdateWindowCheck, FaultsOfTheWindowsPromptsAreFound) {
    QCoreApplication::setApplicationVersion("1.2.0");
    const onlinetest::KeyPair key = onlinetest::makeKeyPair();
    const onlinetest::TrustedKey trusted(key);
    LocalRepository repository(R"({"version":"0.0.1"})", key);
    struct Fault {
        const char* name;
        std::function<void(MainWindow&)> afterOutcome;
        int problems;
        std::vector<const char*> lines;
    };
    const Fault faults[] = {
        {"the outcome is lost", [](MainWindow& w) { w.updateOutcomeText.clear(); }, 2,
         {"  a manual check ended without telling the user anything\n",
          "  the answer does not name 1.2.0 (running 1.2.0)\n"}},
        {"another version named",
         [](MainWindow& w) { w.updateOutcomeText = "Quarvel Studio 0.0.1 is the latest version."; }, 1,
         {"  the answer does not name 1.2.0 (running 1.2.0)\n"}},
        {"the status line stays on Checking",
         [](MainWindow& w) { w.statusBar()->showMessage("Checking for updates..."); }, 1,
         {"  the status bar is still stuck on Checking for updates\n"}},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        MainWindow window;
        Dialogs::ScriptedAnswerer answers;
        // A first, automatic check makes the window's checker (and tells
        // the user nothing when the program is up to date).
        qputenv("QVS_UPDATE_BASEURL", repository.address.toUtf8());
        window.checkForUpdates(false);
        UpdateChecker* checker = window.updateCheckerObject();
        ASSERT_NE(checker, nullptr);
        {
            QObject scope;
            bool ended = false;
            QObject::connect(checker, &UpdateChecker::upToDate, &scope, [&] { ended = true; });
            QObject::connect(checker, &UpdateChecker::checkFailed, &scope, [&] { ended = true; });
            ASSERT_TRUE(onlinetest::spinUntil([&] { return ended; }));
        }
        qunsetenv("QVS_UPDATE_BASEURL");
        EXPECT_TRUE(window.updateOutcomeText.isEmpty());
        QObject::connect(checker, &UpdateChecker::upToDate, &window, [&window, &fault] { fault.afterOutcome(window); });
        MainWindowUpdateView view(window);
        QString report;
        EXPECT_EQ(runUpdateWindowCheck(repository.address, view, &report), fault.problems) << report.toStdString();
        for (const char* line : fault.lines) EXPECT_TRUE(report.contains(line)) << line << report.toStdString();
        EXPECT_TRUE(answers.asked().isEmpty());
    }
}

}  // namespace
