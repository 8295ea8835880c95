// The three update checks of the command line, run through the program's
// own option table: their reports and exit codes, the refusal of an
// existing report, the work folder of the staging check, and a whole update
// against a repository served on 127.0.0.1 with the real applier on a
// temporary installation.
#include "updater_test_support.h"

#include "selftest/check_options.h"

#include <optional>

using namespace updatertest;

namespace {

// Passes the words as a command line would, with the program name first. An empty result means
// that no check took the words; it becomes -99, which no test expects, so the caller's comparison
// fails as well. The codes seen below are 0 for passed, 1 for failed and 2 for refused before
// running.
int dispatch(const QStringList& parameters)
{
    const std::optional<int> code = dispatchCheck(QStringList{"QuarvelStudio"} + parameters);
    EXPECT_TRUE(code.has_value());
    return code.value_or(-99);
}

// The signature is a function because the key pair is made when the test runs. With manifestExists
// false neither the manifest nor the signature file is written.
struct SignatureCase {
    const char* name;
    QByteArray manifest;
    bool manifestExists;
    std::function<QByteArray(const QByteArray& manifest, const onlinetest::KeyPair&)> signature;
    const char* report;
    int code;
};

TEST(UpdateSignatureCheck, ReportsTable)
{
    const onlinetest::KeyPair key = onlinetest::makeKeyPair();
    // Has to be a named object: a temporary would be destroyed at the end of this statement,
    // before the first case runs.
    const onlinetest::TrustedKey trusted(key);
    // The line feed after the Base64 text must be tolerated by the check.
    const auto good = [](const QByteArray& m, const onlinetest::KeyPair& k) {
        return onlinetest::signDetached(m, k).toBase64() + "\n";
    };
    // In the failing cases tamper_rejected stays 1, since the altered manifest is refused along
    // with the original; verify_good alone turns the result into FAIL. The one-byte manifest is
    // the smallest that can be altered: "x" becomes "y". An empty one has no byte to flip and must
    // end in FAIL, not in a crash.
    const SignatureCase cases[] = {
        {"manifest and its signature", R"({"version":"1.3.0"})", true, good,
         "verify_good=1 tamper_rejected=1 version_compare=1\nALL PASS\n", 0},
        {"one-byte manifest: bit 0 of byte 0 flips", "x", true, good,
         "verify_good=1 tamper_rejected=1 version_compare=1\nALL PASS\n", 0},
        {"signature of another manifest", R"({"version":"1.3.0"})", true,
         [](const QByteArray&, const onlinetest::KeyPair& k) { return onlinetest::signDetached("other", k).toBase64(); },
         "verify_good=0 tamper_rejected=1 version_compare=1\nFAIL\n", 1},
        {"signature by a key not trusted", R"({"version":"1.3.0"})", true,
         [](const QByteArray& m, const onlinetest::KeyPair&) {
             // A new key pair, so the signature is correct in itself and is refused only for its
             // key.
             return onlinetest::signDetached(m, onlinetest::makeKeyPair()).toBase64();
         },
         "verify_good=0 tamper_rejected=1 version_compare=1\nFAIL\n", 1},
        {"empty manifest", "", true,
         [](const QByteArray&, const onlinetest::KeyPair& k) { return onlinetest::signDetached("x", k).toBase64(); },
         "verify_good=0 tamper_rejected=1 version_compare=1\nFAIL\n", 1},
        {"missing files read as empty", "", false, [](const QByteArray&, const onlinetest::KeyPair&) { return QByteArray(); },
         "verify_good=0 tamper_rejected=1 version_compare=1\nFAIL\n", 1},
        {"signature not 64 bytes", R"({"version":"1.3.0"})", true,
         [](const QByteArray& m, const onlinetest::KeyPair& k) { return onlinetest::signDetached(m, k).left(63).toBase64(); },
         "verify_good=0 tamper_rejected=1 version_compare=1\nFAIL\n", 1},
    };
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, because this check refuses a report file that already
        // exists.
        QTemporaryDir dir;
        const QString manifest = dir.filePath("manifest.json"), sig = dir.filePath("manifest.json.sig");
        if (c.manifestExists) {
            writeFile(manifest, c.manifest);
            writeFile(sig, c.signature(c.manifest, key));
        }
        const QString report = dir.filePath("report.txt");
        EXPECT_EQ(dispatch({"--selftest-update", manifest, sig, report}), c.code);
        // The report is compared as a whole, so a change of wording or of a line end shows up
        // here.
        EXPECT_EQ(readFile(report), c.report);
    }
}

TEST(UpdateChecks, ExistingReportIsRefusedByUpdateAndDownloadAndOverwrittenByFullUpdate)
{
    QTemporaryDir dir;
    const QString report = dir.filePath("report.txt");
    // Stands for a file named by mistake where the report belongs; it must survive both refusals.
    writeFile(report, "an input given in the wrong place");
    EXPECT_EQ(dispatch({"--selftest-update", dir.filePath("m"), dir.filePath("s"), report}), 2);
    EXPECT_EQ(dispatch({"--selftest-download", dir.filePath("work"), report}), 2);
    // The refusal comes before any work: the work folder has not even been made.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("work")));
    EXPECT_EQ(readFile(report), "an input given in the wrong place");
    // A repository that has no manifest: the check runs and overwrites.
    onlinetest::ScriptedServer server;
    // Unlike the two checks above, this one replaces an existing report, and its failure is 1, not
    // 2.
    EXPECT_EQ(dispatch({"--selftest-fullupdate", server.base(), dir.filePath("i"), dir.filePath("s"),
                        dir.filePath("u"), report}),
              1);
    const QByteArray written = readFile(report);
    // The error text between the two ends is left open. An applyRc of -1 means that the applier
    // was not started, and the content is empty because the installation folder does not exist.
    EXPECT_TRUE(written.startsWith("haveInfo=0 version= checkErr=")) << written.constData();
    EXPECT_TRUE(written.endsWith(" dlOk=0 applyRc=-1 installContent=\"\"\nFAIL\n")) << written.constData();
}

TEST(UpdateStagingCheck, WorksOnlyInAFolderItMade)
{
    // The line covers both sides of staging: a new file is fetched, one that is already current is
    // skipped, and the plan holds a replacement and a deletion.
    const QByteArray pass = "ok=1 stagedNew=1 skippedCurrent=1 planReplace=1 planDelete=1\nALL PASS\n";
    QTemporaryDir dir;
    const QString work = dir.filePath("work");
    EXPECT_EQ(dispatch({"--selftest-download", work, dir.filePath("r1.txt")}), 0);
    EXPECT_EQ(readFile(dir.filePath("r1.txt")), pass);
    // Lies in a subfolder, so the staging has to create folders below the version folder.
    EXPECT_TRUE(QFileInfo::exists(work + "/staging/1.0.0/sub/newfile.bin"));
    EXPECT_FALSE(QFileInfo::exists(work + "/staging/1.0.0/current.bin"));
    EXPECT_EQ(readFile(work + "/install/old.bin"), "REMOVE ME");  // staging never touches the installation

    // Run again on its own folder: the same report.
    EXPECT_EQ(dispatch({"--selftest-download", work, dir.filePath("r2.txt")}), 0);
    EXPECT_EQ(readFile(dir.filePath("r2.txt")), pass);

    // An empty folder is taken; one with anything else in it is refused and
    // left exactly as it was.
    QDir().mkpath(dir.filePath("empty"));
    EXPECT_EQ(dispatch({"--selftest-download", dir.filePath("empty"), dir.filePath("r3.txt")}), 0);
    // One foreign file, even inside a subfolder, is enough for the whole folder to be refused.
    writeFile(dir.filePath("mine/repo/precious.txt"), "keep");
    // Taken before the call, so that a file added, changed or removed in the folder would be
    // noticed.
    const auto before = snapshot(dir.filePath("mine"));
    EXPECT_EQ(dispatch({"--selftest-download", dir.filePath("mine"), dir.filePath("r4.txt")}), 2);
    EXPECT_TRUE(snapshot(dir.filePath("mine")) == before);
    // A refusal is told by the exit code only; no report is written.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("r4.txt")));
}

// A repository as the update service lays it out, served from a folder.
class Repository {
public:
    Repository(const onlinetest::KeyPair& key, const QString& version, const QList<ManifestFile>& files)
    {
        QJsonArray array;
        for (const ManifestFile& f : files) {
            // The address of a file in the manifest and the place it is written to below are built
            // from the same parts and have to stay alike, or the download would not find it.
            array.append(manifestEntry(f, "files/" + version + "/" + f.path));
            // A deletion has no content, so there is nothing to serve for it.
            if (f.action == "replace") writeFile(dir.filePath("files/" + version + "/" + f.path), f.content);
        }
        QJsonObject root;
        root.insert("version", version);
        root.insert("files", array);
        // The same bytes are written and signed. Serialising the object a second time for the
        // signature would rely on both texts being identical.
        const QByteArray manifest = QJsonDocument(root).toJson();
        writeFile(dir.filePath("stable/linux-x64/manifest.json"), manifest);
        writeFile(dir.filePath("stable/linux-x64/manifest.json.sig"), onlinetest::signDetached(manifest, key).toBase64());
        // Started last, when the files it serves are in place.
        server = std::make_unique<onlinetest::PythonServer>(dir.path());
    }
    QString base() const { return server->base(); }

private:
    // Declared before the server and therefore destroyed after it, so the folder is still there
    // for as long as the server runs.
    QTemporaryDir dir;
    std::unique_ptr<onlinetest::PythonServer> server;
};

// The state of the installation is given apart from the exit code, and both are checked: a failed
// update must also leave the files as they were.
struct FullCase {
    const char* name;
    QString version;
    QList<ManifestFile> files;
    const char* report;
    int code;
    bool installed;  // the installation holds the new version afterwards
};

// A check of a given address never talks to another: an address that may
// not stand in for the built-in one is refused before anything runs.
TEST(FullUpdateCheck, AnAddressItCannotUseIsRefusedWithExitTwo)
{
    onlinetest::ScriptedServer server;  // where a run that went on would go
    const QByteArray before = (server.base() + "/QuarvelStudio").toUtf8();
    // Set to a server that records requests. If the check fell back to this address instead of
    // refusing, its requests would show up there.
    qputenv("QVS_UPDATE_BASEURL", before);
    QTemporaryDir dir;
    // A local file, plain HTTP to another machine, a foreign scheme even on the local machine, and
    // text that is no address. HTTP to the local machine is what the other tests use.
    for (const char* address : {"file:///tmp/repository", "http://192.0.2.7/QuarvelStudio", "ftp://127.0.0.1/x",
                                "no address at all"}) {
        SCOPED_TRACE(address);
        const QString report = dir.filePath("report.txt");
        EXPECT_EQ(dispatch({"--selftest-fullupdate", address, dir.filePath("i"), dir.filePath("s"), dir.filePath("u"),
                            report}),
                  2);
        EXPECT_FALSE(QFileInfo::exists(report));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("s")));
        // A refused address must not be left behind in the environment either.
        EXPECT_EQ(qgetenv("QVS_UPDATE_BASEURL"), before);
    }
    // Lets pending events run, so that a request still under way could arrive before the list is
    // found empty.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests.isEmpty());
    // The environment belongs to the whole process, and later tests would otherwise inherit the
    // address. Only EXPECT checks stand above, so a failure does not skip this line.
    qunsetenv("QVS_UPDATE_BASEURL");
}

TEST(FullUpdateCheck, WholeRoadAgainstALocalRepository)
{
    // The first case covers a changed file, a new file in a new folder and a deletion. In the
    // second, "blocker" is a file where x.so needs a folder, so that action cannot succeed, and
    // the other changes must not remain. In the third nothing is newer, so nothing is downloaded
    // and applyRc stays at -1.
    const FullCase cases[] = {
        {"a newer version is installed",
         "9.0.0",
         {{"payload.txt", "replace", "UPDATED CONTENT"}, {"lib/new.so", "replace", "NEW LIB"}, {"gone.bin", "delete", {}}},
         "haveInfo=1 version=9.0.0 checkErr= dlOk=1 applyRc=0 installContent=\"UPDATED CONTENT\"\nALL PASS\n",
         0,
         true},
        {"a failing action leaves the old installation",
         "9.0.0",
         {{"payload.txt", "replace", "UPDATED CONTENT"}, {"gone.bin", "delete", {}}, {"blocker/x.so", "replace", "X"}},
         "haveInfo=1 version=9.0.0 checkErr= dlOk=1 applyRc=1 installContent=\"OLD CONTENT\"\nFAIL\n",
         1,
         false},
        {"the repository offers the running version",
         "0.0.0",
         {{"payload.txt", "replace", "UPDATED CONTENT"}},
         "haveInfo=0 version= checkErr=upToDate(unexpected) dlOk=0 applyRc=-1 installContent=\"OLD CONTENT\"\nFAIL\n",
         1,
         false},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new installation and key for each case, so one update cannot influence the next.
        UpdateFixture f;
        f.installFile("payload.txt", "OLD CONTENT");
        f.installFile("gone.bin", "GONE");
        f.installFile("blocker", "a file where a folder would be needed");
        const Repository repository(f.key, c.version, c.files);
        // Taken after the files are installed and before the check runs; it is the basis for the
        // expected state.
        const auto before = snapshot(f.install);
        const QString stagingRoot = f.root.filePath("staging-root");
        const QString report = f.root.filePath("report.txt");
        writeFile(report, "overwritten");
        EXPECT_EQ(dispatch({"--selftest-fullupdate", repository.base(), f.install, stagingRoot, f.applier, report}),
                  c.code);
        EXPECT_EQ(readFile(report), c.report);
        // Starts from the old state and changes only what the manifest names, so unrelated files
        // such as "blocker" have to stay the same.
        auto expected = before;
        if (c.installed) {
            // A snapshot entry holds the file mode before the content, so wrong permissions fail
            // the comparison too.
            expected.insert("payload.txt", "644 UPDATED CONTENT");
            expected.insert("lib", "<dir>");
            expected.insert("lib/new.so", "644 NEW LIB");
            expected.remove("gone.bin");
        }
        const auto after = snapshot(f.install);
        // Compares the complete trees: a backup or temporary file left in the installation would
        // be an extra entry and fail.
        EXPECT_TRUE(after == expected) << describe(after).toStdString();
    }
}

}  // namespace
