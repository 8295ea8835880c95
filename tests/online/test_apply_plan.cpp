// The two plan files byte for byte, and the plan step of a staging: folders
// made absolute, fields that would break the record layout, a plan that
// cannot be written.
#include "online/apply_plan.h"
#include "online/update_downloader.h"

#include "online_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace qvupd;
using onlinetest::sha256Hex;

namespace {

// Has the 64 hex digits of a SHA-256 but is not the digest of any file here; the plan writers only
// copy it, so the expected texts can hold it verbatim.
const QString kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One replace and one delete, so both kinds of action appear in each format. The expected bytes in
// TextRecords and JsonDocument repeat these values and must change with them, and the field cases
// edit replaces[0] and deletes[0], so neither list may become empty.
ApplyPlan samplePlan()
{
    ApplyPlan plan;
    plan.version = "1.3.0";
    plan.installDir = "/opt/Quarvel Studio";
    plan.stagingDir = "/home/u/.local/share/q/update-staging/1.3.0";
    plan.replaces = {{"sub/newfile.bin", "sub/newfile.bin", kDigest}};
    plan.deletes = {"old.bin"};
    return plan;
}

// Runs one staging to its end and returns what finished carried: true with the path of the JSON
// plan, or false with the error message. If nothing arrives within 20 seconds the result stays
// false with an empty text, which tells a timeout from a reported failure.
std::pair<bool, QString> stage(UpdateDownloader& downloader, const UpdateInfo& info, const QString& base,
                               const QString& install, const QString& root)
{
    std::pair<bool, QString> result{false, QString()};
    QEventLoop loop;
    // Connected before start, so that even an early signal is recorded. The loop is the context
    // object: the connection ends with it, and the captured locals cannot be reached after the
    // return.
    QObject::connect(&downloader, &UpdateDownloader::finished, &loop, [&](bool ok, const QString& text) {
        result = {ok, text};
        loop.quit();
    });
    downloader.start(info, base, install, root);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}

// A missing file and an empty one both give an empty array, so a caller's content check fails in
// either case.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(ApplyPlan, TextRecords)
{
    const QByteArray body = "version\t1.3.0\n"
                            "install\t/opt/Quarvel Studio\n"
                            "staging\t/home/u/.local/share/q/update-staging/1.3.0\n"
                            "replace\tsub/newfile.bin\tsub/newfile.bin\t" + kDigest.toLatin1() + "\n"
                            "delete\told.bin\n";
    // The end record holds the number of records before it and the SHA-256 of all bytes before it,
    // the last newline included; it neither counts nor hashes itself. Here that is three header
    // records plus two actions, 5.
    EXPECT_EQ(applyPlanText(samplePlan()), body + "end\t5\t" + sha256Hex(body).toLatin1() + "\n");

    ApplyPlan empty = samplePlan();
    empty.replaces.clear();
    empty.deletes.clear();
    const QByteArray three = "version\t1.3.0\ninstall\t/opt/Quarvel Studio\n"
                             "staging\t/home/u/.local/share/q/update-staging/1.3.0\n";
    EXPECT_EQ(applyPlanText(empty), three + "end\t3\t" + sha256Hex(three).toLatin1() + "\n");

    ApplyPlan unicode = empty;
    // The two escaped bytes are one character in UTF-8. The escape stops at the "r" only because
    // that is no hex digit; a letter from a to f there would be read as part of it.
    unicode.installDir = QString::fromUtf8("/opt/Qu\xC3\xA4rvel");
    EXPECT_TRUE(applyPlanText(unicode).contains("install\t/opt/Qu\xC3\xA4rvel\n")) << "UTF-8, no byte-order mark";
}

TEST(ApplyPlan, JsonDocument)
{
    // Compared as bytes, so this also fixes the four-space indent, the alphabetical order of keys
    // that QJsonObject gives, and replace actions before delete actions.
    const QByteArray expected = "{\n"
                                "    \"actions\": [\n"
                                "        {\n"
                                "            \"action\": \"replace\",\n"
                                "            \"path\": \"sub/newfile.bin\",\n"
                                "            \"sha256\": \"" + kDigest.toLatin1() + "\",\n"
                                "            \"staged\": \"sub/newfile.bin\"\n"
                                "        },\n"
                                "        {\n"
                                "            \"action\": \"delete\",\n"
                                "            \"path\": \"old.bin\"\n"
                                "        }\n"
                                "    ],\n"
                                "    \"installDir\": \"/opt/Quarvel Studio\",\n"
                                "    \"stagingDir\": \"/home/u/.local/share/q/update-staging/1.3.0\",\n"
                                "    \"version\": \"1.3.0\"\n"
                                "}\n";
    EXPECT_EQ(applyPlanJson(samplePlan()), expected);

    ApplyPlan empty = samplePlan();
    empty.replaces.clear();
    empty.deletes.clear();
    // Without actions the key must remain as an empty array; a missing key would read as undefined
    // and fail isArray.
    const QJsonObject root = QJsonDocument::fromJson(applyPlanJson(empty)).object();
    EXPECT_TRUE(root.value("actions").isArray());
    EXPECT_TRUE(root.value("actions").toArray().isEmpty());
}

// TAB separates fields and a line break ends a record, so a value containing one would be read
// back as different fields or records.
TEST(ApplyPlan, FieldsThatWouldBreakRecords)
{
    const struct {
        const char* name;
        void (*edit)(ApplyPlan&);
        bool fits;
    } cases[] = {
        {"as it is", [](ApplyPlan&) {}, true},
        {"TAB in the installation folder", [](ApplyPlan& p) { p.installDir += "\tx"; }, false},
        {"LF in the staging folder", [](ApplyPlan& p) { p.stagingDir += "\nx"; }, false},
        {"CR in a delete path", [](ApplyPlan& p) { p.deletes[0] += "\r"; }, false},
        {"TAB in a staged path", [](ApplyPlan& p) { p.replaces[0].staged += "\t"; }, false},
        {"spaces are fine", [](ApplyPlan& p) { p.deletes[0] = "a b/c d"; }, true},
    };
    for (const auto& c : cases) {
        // A fresh plan for each case, so that one edit cannot decide the result of the next.
        ApplyPlan plan = samplePlan();
        c.edit(plan);
        EXPECT_EQ(planFieldsFit(plan), c.fits) << c.name;
    }
}

class PlanStep : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    QTemporaryDir temp;
};

TEST_F(PlanStep, RelativeInstallationFolderIsWrittenAbsolute)
{
    QDir().mkpath(temp.path() + "/inst");
    // The current folder belongs to the whole process. It is put back before the first assertion
    // on the result, since a failing ASSERT leaves the test at once.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(temp.path()));
    UpdateInfo info;
    info.version = "1.1";
    UpdateDownloader downloader;
    const auto [ok, text] = stage(downloader, info, "http://127.0.0.1:1", "inst", "staging-root");
    QDir::setCurrent(saved);
    ASSERT_TRUE(ok) << text.toStdString();
    const QString root = QDir(temp.path()).absolutePath();
    EXPECT_EQ(text, root + "/staging-root/1.1/apply-plan.json");
    const QByteArray plan = readFile(root + "/staging-root/1.1/apply-plan.txt");
    // Only the start is compared, because the digest after it depends on the temporary path. The
    // count of 3 shows that no action was recorded.
    EXPECT_TRUE(plan.startsWith("version\t1.1\ninstall\t" + root.toUtf8() + "/inst\nstaging\t" + root.toUtf8() +
                                "/staging-root/1.1\nend\t3\t"))
        << plan.constData();
}

TEST_F(PlanStep, PlanThatCannotBeWritten)
{
    const QByteArray content = "file";
    QDir().mkpath(temp.path() + "/repo");
    QFile f(temp.path() + "/repo/f.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    UpdateInfo info;
    info.version = "1.2";
    // Digest and size are taken from the real content, so the file passes its checks and the plan
    // step is what fails.
    info.files = {UpdateFile{"f.bin", "replace", sha256Hex(content), content.size(), "f.bin"}};
    const QString root = temp.path() + "/staging";
    // The handler below makes a folder under the plan's name while the staging runs; its child x
    // keeps it from being empty, so a plain file cannot be renamed over it.
    UpdateDownloader downloader;
    // Something that is not a file already stands where the text plan goes.
    QObject::connect(&downloader, &UpdateDownloader::statusText, &downloader,
                     [&] { QDir().mkpath(root + "/1.2/apply-plan.txt/x"); });
    const auto [ok, text] = stage(downloader, info, QUrl::fromLocalFile(temp.path() + "/repo").toString(),
                                  temp.path() + "/inst", root);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "Could not write the apply plan.");
    EXPECT_TRUE(QFileInfo(root + "/1.2/f.bin").isFile()) << "the staged file stays";

    // A staging folder whose name would break the records.
    UpdateInfo nothing;
    // No files to fetch, which leaves the TAB in the staging root as the cause of the failure. It
    // gives the same message as a failed write, and no text plan may be left behind.
    nothing.version = "1.3";
    UpdateDownloader second;
    const auto [ok2, text2] = stage(second, nothing, "http://127.0.0.1:1", temp.path() + "/inst", temp.path() + "/a\tb");
    EXPECT_FALSE(ok2);
    EXPECT_EQ(text2, "Could not write the apply plan.");
    EXPECT_FALSE(QFileInfo::exists(temp.path() + "/a\tb/1.3/apply-plan.txt"));
}
