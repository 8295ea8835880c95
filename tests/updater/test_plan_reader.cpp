// The plan reader and the small helpers of QuarvelUpdater, case by case:
// what a plan may hold, what makes it invalid as a whole, and the path and
// digest rules the apply step relies on.
#include "updater/plan_reader.h"
#include "updater/plan_trust.h"
#include "updater/update_paths.h"
#include "updater/updater_entry.h"

#include "app/settings.h"
#include "online/apply_plan.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using namespace qvapply;

namespace {

// Well formed but matching no content used here. The parser checks only the form of an action's
// digest, so this value serves in valid records, and as a wrong digest in an end record.
const std::string kDigest(64, 'a');

// The body with its "end" record: the count of records and the digest of
// every byte before it.
std::string sealed(const std::string& body)
{
    // Counts as the reader does: empty lines and lines of only CR are no records, while ignored
    // records do count. The CR LF plan below has six lines and five records.
    std::size_t records = 0, start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        // A last line without a line feed is still counted.
        if (end == std::string::npos) end = body.size();
        const std::string line = body.substr(start, end - start);
        if (line.find_first_not_of('\r') != std::string::npos) ++records;
        start = end + 1;
    }
    // The digest covers the body with its last line feed. The body has to end in one, or the end
    // record would run on from the line before it.
    return body + "end\t" + std::to_string(records) + "\t" + sha256Hex(body.data(), body.size()) + "\n";
}

// Three records, which is why the end records written by hand below say 3, and why 4 is a wrong
// count.
const std::string kHead = "version\t1.3.0\ninstall\t/opt/q\nstaging\t/tmp/s/1.3.0\n";

// For a status other than Ok the number of actions is not looked at and stands as 0.
struct PlanCase {
    const char* name;
    std::string text;
    PlanStatus status;
    std::size_t actions;  // when Ok
};

TEST(PlanReader, CasesOfOnePlanTable)
{
    // The CR must not become part of a field: left on the digest it would make 65 characters, and
    // left on a folder it would change the path.
    const std::string crlf = "version\t1.3.0\r\ninstall\t/opt/q\r\nstaging\t/tmp/s/1.3.0\r\nreplace\ta\ta\t" + kDigest +
                             "\r\n\r\ndelete\tb\r\n";
    std::string most = kHead, tooMany = kHead;
    // Different names, since a repeated one would be reported as a duplicate target before the
    // limit is reached.
    for (std::size_t i = 0; i < kMaxPlanActions; ++i) most += "delete\tf" + std::to_string(i) + "\n";
    tooMany = most + "delete\tone-more\n";
    // Most plans are sealed, so that the named defect is the only one and an expected status
    // cannot come from a bad end record. The cases about the end record build it by hand. There
    // "end" with two fields is not taken as an end record at all, giving MissingEnd, while three
    // fields with an empty digest give BadEnd. With a byte-order mark the first keyword is unknown
    // and ignored; the plan stays Ok because a version is not required, unlike the two folders.
    const PlanCase cases[] = {
        {"no actions", sealed(kHead), PlanStatus::Ok, 0},
        {"as many actions as a plan may hold", sealed(most), PlanStatus::Ok, kMaxPlanActions},
        {"one action more", sealed(tooMany), PlanStatus::TooManyActions, 0},
        {"replace and delete", sealed(kHead + "replace\tsub/a.bin\tsub/a.bin\t" + kDigest + "\ndelete\told.bin\n"),
         PlanStatus::Ok, 2},
        {"CR LF line ends and a line of only CR", sealed(crlf), PlanStatus::Ok, 2},
        {"replace with three fields is ignored", sealed(kHead + "replace\ta\ta\n"), PlanStatus::Ok, 0},
        {"replace with five fields uses four", sealed(kHead + "replace\ta\ta\t" + kDigest + "\textra\n"),
         PlanStatus::Ok, 1},
        {"unknown keyword is ignored", sealed(kHead + "rename\ta\tb\n"), PlanStatus::Ok, 0},
        {"trailing slash of a folder", sealed("version\t1\ninstall\t/opt/q/\nstaging\t/s/\n"), PlanStatus::Ok, 0},
        {"empty digest", sealed(kHead + "replace\ta\ta\t\n"), PlanStatus::BadDigest, 0},
        {"short digest", sealed(kHead + "replace\ta\ta\tabc\n"), PlanStatus::BadDigest, 0},
        {"digest with a non-hex digit", sealed(kHead + "replace\ta\ta\t" + std::string(63, 'a') + "g\n"),
         PlanStatus::BadDigest, 0},
        {"second install record", sealed(kHead + "install\t/elsewhere\n"), PlanStatus::RepeatedRecord, 0},
        {"second staging record", sealed(kHead + "staging\t/elsewhere\n"), PlanStatus::RepeatedRecord, 0},
        {"second version record", sealed(kHead + "version\t9.9.9\n"), PlanStatus::RepeatedRecord, 0},
        {"duplicate target", sealed(kHead + "replace\ta\ta\t" + kDigest + "\ndelete\ta\n"),
         PlanStatus::DuplicateTarget, 0},
        {"no end record", kHead + "delete\ta\n", PlanStatus::MissingEnd, 0},
        {"end record cut short", kHead + "end\t3\t", PlanStatus::BadEnd, 0},
        {"end record without its digest", kHead + "end\t3\n", PlanStatus::MissingEnd, 0},
        {"end counts wrong", kHead + "end\t4\t" + sha256Hex(kHead.data(), kHead.size()) + "\n", PlanStatus::BadEnd, 0},
        {"end digest of other bytes", kHead + "end\t3\t" + kDigest + "\n", PlanStatus::BadEnd, 0},
        {"record appended after end", sealed(kHead) + "delete\tx\n", PlanStatus::AfterEnd, 0},
        {"second end record", sealed(kHead) + "end\t3\t" + kDigest + "\n", PlanStatus::AfterEnd, 0},
        {"missing install", sealed("version\t1\nstaging\t/s\n"), PlanStatus::MissingFolder, 0},
        {"empty staging", sealed("version\t1\ninstall\t/opt/q\nstaging\t\n"), PlanStatus::MissingFolder, 0},
        {"relative install", sealed("version\t1\ninstall\topt/q\nstaging\t/s\n"), PlanStatus::MissingFolder, 0},
        {"byte-order mark hides the version", sealed("\xEF\xBB\xBFversion\t1\ninstall\t/q\nstaging\t/s\n"),
         PlanStatus::Ok, 0},
        {"absolute target", sealed(kHead + "delete\t/etc/passwd\n"), PlanStatus::BadName, 0},
        {"dot-dot target", sealed(kHead + "delete\tsub/../../x\n"), PlanStatus::BadName, 0},
        {"colon in a name", sealed(kHead + "delete\tc:x\n"), PlanStatus::BadName, 0},
        {"backslash in a name", sealed(kHead + "delete\t\\x\n"), PlanStatus::BadName, 0},
        {"dot-dot staged name", sealed(kHead + "replace\ta\t../a\t" + kDigest + "\n"), PlanStatus::BadName, 0},
        {"a backup as target", sealed(kHead + "delete\ta.qvold\n"), PlanStatus::BadName, 0},
        {"the journal as target", sealed(kHead + "delete\t.qvupd-journal\n"), PlanStatus::BadName, 0},
        {"empty segment", sealed(kHead + "delete\ta//b\n"), PlanStatus::BadName, 0},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPlan plan;
        // The second call only supplies the status name for a failure message; a null plan is
        // accepted when just the status is wanted.
        EXPECT_EQ(parseApplyPlan(c.text, &plan), c.status) << planStatusName(parseApplyPlan(c.text, nullptr));
        if (c.status == PlanStatus::Ok) {
            EXPECT_EQ(plan.actions.size(), c.actions);
        }
    }
}

TEST(PlanReader, FieldsOfAPlanWrittenByTheStaging)
{
    // Two types share the name ApplyPlan: the qualified one is filled by the program that stages
    // an update, the plain one is what the updater reads. The test holds writer and reader to one
    // format.
    qvupd::ApplyPlan written;
    written.version = "1.3.0";
    written.installDir = "/opt/Quarvel Studio";
    // The slash at the end is there to be removed: the reader returns the folder without it.
    written.stagingDir = "/home/u/.cache/q/1.3.0/";
    // Upper-case hex digits are accepted and come back unchanged, not lowered. The name outside
    // ASCII has to survive as UTF-8.
    written.replaces.append({"sub/ä.bin", "sub/ä.bin", QString(64, 'B')});
    written.deletes.append("old.bin");
    const QByteArray text = qvupd::applyPlanText(written);
    ApplyPlan plan;
    ASSERT_EQ(parseApplyPlan(text.toStdString(), &plan), PlanStatus::Ok);
    EXPECT_EQ(plan.version, "1.3.0");
    EXPECT_EQ(plan.installDir, "/opt/Quarvel Studio");
    EXPECT_EQ(plan.stagingDir, "/home/u/.cache/q/1.3.0");
    // Stops before the indexing below. Replacements come before deletions.
    ASSERT_EQ(plan.actions.size(), 2u);
    EXPECT_EQ(plan.actions[0].kind, PlanAction::Kind::Replace);
    EXPECT_EQ(plan.actions[0].path, "sub/ä.bin");
    EXPECT_EQ(plan.actions[0].staged, "sub/ä.bin");
    EXPECT_EQ(plan.actions[0].sha256, std::string(64, 'B'));
    EXPECT_EQ(plan.actions[1].kind, PlanAction::Kind::Delete);
    EXPECT_EQ(plan.actions[1].path, "old.bin");
    // One byte changed anywhere before the end record breaks it.
    QByteArray altered = text;
    // Flipping the lowest bit always changes the byte, so the digest in the end record no longer
    // matches. Only "not Ok" is asked for, since the exact status depends on which character is
    // hit.
    altered[20] = altered[20] ^ 1;
    EXPECT_NE(parseApplyPlan(altered.toStdString(), nullptr), PlanStatus::Ok);
}

TEST(PlanReader, InvalidUtf8BecomesTheReplacementCharacter)
{
    ApplyPlan plan;
    // The byte FF cannot occur in UTF-8. The seal is made over the raw bytes and still matches, so
    // the digest is checked against the text as read and not after the replacement. In C++ a hex
    // escape takes in any hex digits that follow; the "y" ends it here, where a letter such as "a"
    // would be swallowed.
    ASSERT_EQ(parseApplyPlan(sealed(kHead + "delete\tx\xFFy\n"), &plan), PlanStatus::Ok);
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].path, "x\xEF\xBF\xBDy");
}

TEST(PlanReader, MissingFileLinkFifoFolderAndTooLargeAreUnreadable)
{
    QTemporaryDir dir;
    const std::string plan = dir.filePath("apply-plan.txt").toStdString();
    // Nothing has been written yet, so this is the missing file.
    EXPECT_EQ(readApplyPlanFile(plan, nullptr), PlanStatus::Unreadable);
    QFile f(QString::fromStdString(plan));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(sealed(kHead)));
    // Closing flushes the text; the reader opens the file by name on its own.
    f.close();
    // Shows that the content is good, so the refusal of the link below can only come from its
    // being a link.
    EXPECT_EQ(readApplyPlanFile(plan, nullptr), PlanStatus::Ok);
    ASSERT_TRUE(QFile::link(QString::fromStdString(plan), dir.filePath("link.txt")));
    EXPECT_EQ(readApplyPlanFile(dir.filePath("link.txt").toStdString(), nullptr), PlanStatus::Unreadable);
    // Never waited on: a FIFO with no writer, and a folder.
    const std::string fifo = dir.filePath("fifo.txt").toStdString();
    // Opening a FIFO for reading normally blocks until a writer comes. A reader that did so would
    // hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readApplyPlanFile(fifo, nullptr), PlanStatus::Unreadable);
    EXPECT_EQ(readApplyPlanFile(dir.path().toStdString(), nullptr), PlanStatus::Unreadable);
    // Above the bound, as a sparse file: refused unread.
    QFile big(QString::fromStdString(plan));
    // Opened without truncation, then extended to one byte more than the bound.
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    ASSERT_TRUE(big.resize(qint64(kMaxPlanBytes) + 1));
    big.close();
    EXPECT_EQ(readApplyPlanFile(plan, nullptr), PlanStatus::Unreadable);
}

TEST(UpdaterHelpers, PathRules)
{
    // Joining puts exactly one slash between the parts, whether or not the folder already ends in
    // one.
    EXPECT_EQ(joinPath("/stage", "bin/app.so"), "/stage/bin/app.so");
    EXPECT_EQ(joinPath("/stage/", "x"), "/stage/x");
    EXPECT_EQ(parentFolder("/a/b/c.so"), "/a/b");
    // A bare name has no parent, which is reported as an empty string and not as "." or "/".
    EXPECT_EQ(parentFolder("c.so"), "");
    EXPECT_TRUE(samePath("/Apps/X/", "/Apps/X"));
    EXPECT_FALSE(samePath("/Apps/X", "/apps/x"));  // Linux names are case-sensitive
    // One path being the beginning of the other is not enough.
    EXPECT_FALSE(samePath("/Apps/X", "/Apps/X2"));
    EXPECT_TRUE(isPlanName("sub/dir/file.bin"));
    // A plan name is relative, with no empty, "." or ".." segment, and without a backslash, a
    // colon or a tab, the tab being the field separator of the plan. The last three are names the
    // updater keeps for its own temporary files, backups and write test; the backup name is
    // refused as a folder within the path too.
    for (const char* bad : {"", "/a", "a/", "./a", "a/./b", "..", "a\\b", "a:b", "a\tb", "x.qvtmp", "d.qvold-2/x",
                            ".qvupd_write_test.tmp"})
        EXPECT_FALSE(isPlanName(bad)) << bad;
}

TEST(UpdaterHelpers, FileDigestOfMissingEmptyAndUnreadable)
{
    QTemporaryDir dir;
    // An empty string is the answer for failure. It cannot be mistaken for a digest, which has 64
    // digits even for an empty file.
    EXPECT_EQ(sha256FileHex(dir.filePath("missing").toStdString()), "");
    QFile empty(dir.filePath("empty"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_EQ(sha256FileHex(dir.filePath("empty").toStdString()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A folder opens but cannot be read: no digest, not the digest of no bytes.
    EXPECT_EQ(sha256FileHex(dir.path().toStdString()), "");
}

TEST(UpdaterHelpers, BuiltInKeyIsTheProgramsOwn)
{
    // Both programs carry the key, and the two must agree, or a signature accepted by one would be
    // refused by the other. The leading "::" is needed: with the using directive above, the plain
    // name would be ambiguous.
    EXPECT_EQ(QByteArray::fromStdString(qvapply::builtInUpdatePublicKey()), ::builtInUpdatePublicKey());
}

TEST(UpdaterArgumentsTable, CommandLines)
{
    // A pid of 0 means that there is no process to wait for.
    struct Case {
        std::vector<std::string> words;
        bool ok;
        pid_t pid;
        std::string relaunch;
        bool elevated;
    };
    // The first word is the program and the second the plan, the only one required. The number is
    // read leniently: "  +42x" gives 42, whereas text without digits, a negative number or one too
    // large gives 0. An option takes the next word as its value whatever it is, so "--elevated"
    // after "--relaunch" becomes the target and sets no flag. Option names are case-sensitive,
    // unknown words are skipped, and of a repeated option the last one holds.
    const Case cases[] = {
        {{"u"}, false, 0, "", false},
        {{"u", "plan"}, true, 0, "", false},
        {{"u", "plan", "--wait-pid", "123", "--relaunch", "/opt/q/QuarvelStudio"}, true, 123, "/opt/q/QuarvelStudio", false},
        {{"u", "plan", "--wait-pid"}, true, 0, "", false},
        {{"u", "plan", "--wait-pid", "abc"}, true, 0, "", false},
        {{"u", "plan", "--wait-pid", "  +42x"}, true, 42, "", false},
        {{"u", "plan", "--wait-pid", "-1"}, true, 0, "", false},
        {{"u", "plan", "--wait-pid", "99999999999"}, true, 0, "", false},
        {{"u", "plan", "--relaunch", "--elevated"}, true, 0, "--elevated", false},
        {{"u", "plan", "--elevated", "--WAIT-PID", "5", "x"}, true, 0, "", true},
        {{"u", "plan", "--wait-pid", "1", "--wait-pid", "2"}, true, 2, "", false},
    };
    for (const Case& c : cases) {
        UpdaterArguments args;
        SCOPED_TRACE(c.words.size());
        ASSERT_EQ(parseUpdaterArguments(c.words, &args), c.ok);
        // After a refused command line the fields are not examined.
        if (!c.ok) continue;
        EXPECT_EQ(args.planPath, "plan");
        EXPECT_EQ(args.waitPid, c.pid);
        EXPECT_EQ(args.relaunchTarget, c.relaunch);
        EXPECT_EQ(args.elevated, c.elevated);
    }
}

}  // namespace
