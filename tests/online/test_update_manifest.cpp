// The manifest as the checker reads it once its signature verified: the
// defaults of every key, the refusals that keep a signed but hostile
// manifest from naming places outside the staging and installation folders,
// and the helpers of the update address and version.
#include "online/update_manifest.h"
#include "online/update_service.h"

#include "online_test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace qvupd;

namespace {

// Feeds literal JSON to parseManifest and checks the ManifestStatus it returns and the UpdateInfo
// it fills, then checks the helpers for versions, architecture names, error texts, base address
// and signatures at their edges. Most tests walk a table of cases, with SCOPED_TRACE or a streamed
// message naming the row that failed. The manifest tests share one digest, one binding and two
// builders, so a row differs from an acceptable manifest only in the point under test. The
// address, version and key tests change process-wide state (an environment variable, the
// application version, a setting), so the order of the steps inside them matters.
const QString kDigest = QString(64, QLatin1Char('a'));
// The os, arch and channel that the manifests are read for. Manifests without those keys are
// accepted under it, which lets the other tests leave them out.
const ManifestBinding kLinux{"linux", "x64", "stable"};

// Takes the array's contents as raw JSON, so a caller with several entries supplies the commas.
// The version is valid, which leaves the entries alone to decide the status.
QByteArray manifestWithFiles(const QByteArray& files)
{
    return "{\"version\":\"2.0.0\",\"files\":[" + files + "]}";
}

// The path comes with its own JSON quotes and escapes, so a case can send an escaped control
// character through the parser. The entry has no action and therefore counts as a replace, and its
// valid digest rules out Incomplete as the answer.
QByteArray fileEntry(const QByteArray& pathJson)
{
    return "{\"path\":" + pathJson + ",\"sha256\":\"" + kDigest.toLatin1() + "\"}";
}

}  // namespace

TEST(UpdateManifest, KeysAndDefaults)
{
    UpdateInfo info;
    // The literal is split so that the shared digest can be spliced into the last entry. That
    // entry needs one because its action "Delete" is not the exact word "delete" and so falls
    // under the replace rule.
    const QByteArray bytes = R"({"version":"1.4.0","minUpgradableFrom":"1.0","mandatory":true,
        "releaseNotesUrl":"https://x/notes","whatsNew":"plain","whatsNewHtml":"<b>rich</b>",
        "installerUrl":"https://x/setup","installerOnly":true,"unknown":{"a":1},
        "files":[{"path":"bin/a","sha256":"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789","size":12.9,"url":"f/a"},
                 {"path":"old.bin","action":"delete"},
                 {"sha256":"00"},
                 7,
                 {"path":"b","action":"Delete","sha256":")" + kDigest.toLatin1() + R"(","size":"5"}]})";
    ASSERT_EQ(parseManifest(bytes, kLinux, &info), ManifestStatus::Ok);
    EXPECT_EQ(info.version, "1.4.0");
    EXPECT_EQ(info.minUpgradableFrom, "1.0");
    EXPECT_TRUE(info.mandatory);
    EXPECT_EQ(info.releaseNotesUrl, "https://x/notes");
    EXPECT_EQ(info.whatsNew, "plain");
    EXPECT_EQ(info.whatsNewHtml, "<b>rich</b>");
    EXPECT_TRUE(info.installerOnly);
    EXPECT_EQ(info.installerUrl, "https://x/setup");
    // The input is kept byte for byte, line breaks and the unknown key included; a document
    // written out again from the parsed values would not compare equal.
    EXPECT_EQ(info.manifestBytes, bytes);
    // Five elements go in and three remain. The dropped entry without a path also has a two-digit
    // digest, yet the result is still Ok, so an entry that is dropped is not held to the digest
    // rule. The assertion stops the test here because the lines below index up to 2.
    ASSERT_EQ(info.files.size(), 3) << "the entry without a path and the non-object are dropped";
    EXPECT_EQ(info.files[0].path, "bin/a");
    EXPECT_EQ(info.files[0].action, "replace");
    // The digest was given in capitals and is stored in lower case.
    EXPECT_EQ(info.files[0].sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    // The fraction is cut off, not rounded: 12.9 gives 12, not 13.
    EXPECT_EQ(info.files[0].size, 12);
    EXPECT_EQ(info.files[0].url, "f/a");
    EXPECT_EQ(info.files[1].action, "delete");
    EXPECT_EQ(info.files[1].sha256, "");
    EXPECT_EQ(info.files[2].action, "Delete") << "kept as given; only the downloader decides what it means";
    EXPECT_EQ(info.files[2].size, 0) << "a size of another type reads 0";
}

// The flag survives only if it is a JSON true and the address has something besides white space;
// the string "true" does not count. An unmet condition just clears the flag, and the manifest
// itself still reads as Ok.
TEST(UpdateManifest, InstallerOnlyNeedsAnAddress)
{
    const struct {
        const char* json;
        bool installerOnly;
    } cases[] = {
        {R"({"version":"1","installerOnly":true})", false},
        {R"({"version":"1","installerOnly":true,"installerUrl":"  \t"})", false},
        {R"({"version":"1","installerOnly":"true","installerUrl":"https://x"})", false},
        {R"({"version":"1","installerOnly":true,"installerUrl":" https://x "})", true},
        {R"({"version":"1","installerOnly":false,"installerUrl":"https://x"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        UpdateInfo info;
        ASSERT_EQ(parseManifest(c.json, kLinux, &info), ManifestStatus::Ok);
        EXPECT_EQ(info.installerOnly, c.installerOnly);
    }
}

TEST(UpdateManifest, StatusOfWholeDocuments)
{
    // Unreadable stands for bytes that are not a complete JSON object, Incomplete for an object
    // lacking a usable version or a digest that a replace needs. A version given as the number 2
    // counts as lacking, while a "files" of the wrong type counts as no files. The digest must be
    // exactly 64 hexadecimal digits, so one row has 63 and another has 64 ending in "g".
    const struct {
        const char* name;
        QByteArray json;
        ManifestStatus status;
    } cases[] = {
        {"not JSON", "version=2", ManifestStatus::Unreadable},
        {"an array", "[{\"version\":\"2\"}]", ManifestStatus::Unreadable},
        {"cut short", "{\"version\":\"2\"", ManifestStatus::Unreadable},
        {"no version", "{\"files\":[]}", ManifestStatus::Incomplete},
        {"empty version", "{\"version\":\"\"}", ManifestStatus::Incomplete},
        {"version not a string", "{\"version\":2}", ManifestStatus::Incomplete},
        {"no files", "{\"version\":\"2.0\"}", ManifestStatus::Ok},
        {"files not an array", "{\"version\":\"2.0\",\"files\":{}}", ManifestStatus::Ok},
        {"replace without digest", manifestWithFiles("{\"path\":\"a\"}"), ManifestStatus::Incomplete},
        {"replace with empty digest", manifestWithFiles("{\"path\":\"a\",\"sha256\":\"\"}"), ManifestStatus::Incomplete},
        {"digest of 63 digits", manifestWithFiles("{\"path\":\"a\",\"sha256\":\"" + QByteArray(63, 'a') + "\"}"),
         ManifestStatus::Incomplete},
        {"digest not hexadecimal",
         manifestWithFiles("{\"path\":\"a\",\"sha256\":\"" + QByteArray(63, 'a') + "g\"}"), ManifestStatus::Incomplete},
        {"digest of another action counts as replace",
         manifestWithFiles("{\"path\":\"a\",\"action\":\"DELETE\"}"), ManifestStatus::Incomplete},
        {"delete needs no digest", manifestWithFiles("{\"path\":\"a\",\"action\":\"delete\"}"), ManifestStatus::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInfo info;
        EXPECT_EQ(parseManifest(c.json, kLinux, &info), c.status);
    }
}

// A signed manifest that would make the staging delete or write outside its
// folders is refused whole.
TEST(UpdateManifest, HostileManifestsAreRefused)
{
    // Control characters are written as JSON escapes: "a\\tb" in the source reaches the parser as
    // a backslash and a t, and becomes a TAB only after decoding. A raw TAB would be invalid JSON
    // and give the same status without ever reaching the path check. The signature copy's row uses
    // delete, which shows that the reserved names are closed to both actions.
    const struct {
        const char* name;
        QByteArray json;
    } cases[] = {
        {"parent path", manifestWithFiles(fileEntry("\"../x\""))},
        {"parent segment inside", manifestWithFiles(fileEntry("\"a/../../x\""))},
        {"absolute path", manifestWithFiles(fileEntry("\"/abs\""))},
        {"empty segment", manifestWithFiles(fileEntry("\"a//b\""))},
        {"trailing slash", manifestWithFiles(fileEntry("\"a/\""))},
        {"dot segment", manifestWithFiles(fileEntry("\"./a\""))},
        {"drive letter", manifestWithFiles(fileEntry("\"C:x\""))},
        {"backslash", manifestWithFiles(fileEntry("\"a\\\\..\\\\b\""))},
        {"TAB in a path", manifestWithFiles(fileEntry("\"a\\tb\""))},
        {"LF in a path", manifestWithFiles(fileEntry("\"a\\nb\""))},
        {"CR in a path", manifestWithFiles(fileEntry("\"a\\rb\""))},
        {"C1 control in a path", manifestWithFiles(fileEntry("\"a\\u0085b\""))},
        {"duplicate path", manifestWithFiles(fileEntry("\"bin/a\"") + "," + fileEntry("\"bin/a\""))},
        {"replace and delete of one path",
         manifestWithFiles(fileEntry("\"bin/a\"") + ",{\"path\":\"bin/a\",\"action\":\"delete\"}")},
        {"the text plan's name", manifestWithFiles(fileEntry("\"apply-plan.txt\""))},
        {"the JSON plan's name", manifestWithFiles(fileEntry("\"apply-plan.json\""))},
        {"the manifest copy's name", manifestWithFiles(fileEntry("\"manifest.json\""))},
        {"the signature copy's name", manifestWithFiles("{\"path\":\"manifest.json.sig\",\"action\":\"delete\"}")},
        {"the apply log's name", manifestWithFiles(fileEntry("\"apply-log.txt\""))},
        {"version ../..", "{\"version\":\"../..\"}"},
        {"version with a slash", "{\"version\":\"2.0/x\"}"},
        {"version 2.0-../x", "{\"version\":\"2.0-../x\"}"},
        {"version with a letter first", "{\"version\":\"v2.0\"}"},
        {"version ending in a dot", "{\"version\":\"2.\"}"},
        {"version with a space", "{\"version\":\"2.0 beta\"}"},
        {"version with a TAB", "{\"version\":\"2.0\\t\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInfo info;
        EXPECT_EQ(parseManifest(c.json, kLinux, &info), ManifestStatus::Unreadable);
    }
}

TEST(UpdateManifest, PlainPathsAndVersionsPass)
{
    // Only whole segments of one or two dots are refused, so ".hidden" and the three dots in
    // "a/..." are ordinary names. A plan's file name is accepted inside a subfolder, unlike at the
    // top level.
    for (const char* path : {"a", "bin/QuarvelStudio", "lib/qt6/plugins/libq.so.6", ".hidden", "a/...", "sub/apply-plan.txt",
                             "n\xC3\xA4me"})
        EXPECT_TRUE(isSafeRelativePath(QString::fromUtf8(path))) << path;
    // After the dotted numbers a suffix may follow a hyphen or a plus sign, and may itself hold
    // dots and further hyphens.
    for (const char* version : {"1", "1.2.0", "10.0.0-beta.2", "1.2+build.5", "1.2.0-rc1-x"})
        EXPECT_TRUE(isPlainVersionText(QString::fromLatin1(version))) << version;
}

// Our repository names the platform and channel in the manifest; a manifest
// signed for another build is refused where those keys say so.
TEST(UpdateManifest, BindingToThisBuild)
{
    // Each key is checked only if present, and must then be a string equal to the binding, letter
    // case included. A null is refused, not taken as absent. A mismatch gives the same status as
    // broken JSON, so a caller cannot tell the two apart by it.
    const struct {
        const char* name;
        QByteArray json;
        ManifestStatus status;
    } cases[] = {
        {"no binding keys", R"({"version":"2"})", ManifestStatus::Ok},
        {"all three match", R"({"version":"2","os":"linux","arch":"x64","channel":"stable"})", ManifestStatus::Ok},
        {"another os", R"({"version":"2","os":"win"})", ManifestStatus::Unreadable},
        {"another arch", R"({"version":"2","arch":"arm64"})", ManifestStatus::Unreadable},
        {"another channel", R"({"version":"2","channel":"beta"})", ManifestStatus::Unreadable},
        {"case matters", R"({"version":"2","os":"Linux"})", ManifestStatus::Unreadable},
        {"not a string", R"({"version":"2","os":null})", ManifestStatus::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInfo info;
        EXPECT_EQ(parseManifest(c.json, kLinux, &info), c.status);
    }
}

TEST(UpdateService, CompareVersions)
{
    // Parts compare as numbers, so 1.10 is above 1.9.5 because 10 > 9, and missing or empty parts
    // count as 0, which makes "1..2" equal to "1.0.2". Text after the digits carries no weight
    // here: a beta equals its release, and "beta" alone equals "0". The fourteen nines check that
    // a part too large for 32 bits still ranks above 1.
    const struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.2", "1.2.0", 0},      {"1.10", "1.9.5", 1},      {"1.9.9", "1.10.0", -1},
        {"1.2.0-beta", "1.2.0", 0}, {"10rc1", "10", 0},       {"beta", "0", 0},
        {"1..2", "1.0.2", 0},     {"", "0.0", 0},            {"2", "1.99.99", 1},
        {"1.2.3", "1.2.4", -1},   {"99999999999999", "1", 1}, {"1.0.0.1", "1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(c.a, c.b), c.result);
        // Swapping the arguments must negate the result, which also covers the "less than" side of
        // rows listed only as 1.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.result);
    }
}

TEST(UpdateService, ArchitectureWord)
{
    // Matching ignores letter case, and a name without a mapping comes back in lower case, as
    // "RISCV64" does.
    const struct {
        const char* cpu;
        const char* word;
    } cases[] = {
        {"x86_64", "x64"}, {"AMD64", "x64"}, {"arm64", "arm64"}, {"aarch64", "arm64"},
        {"ARM64EC", "arm64"}, {"i386", "i386"}, {"RISCV64", "riscv64"},
    };
    for (const auto& c : cases) EXPECT_EQ(updateArchFor(c.cpu), c.word) << c.cpu;
    // Qt reports the architecture of the running machine here, which can differ from the one the
    // program was built for.
    EXPECT_EQ(updateArch(), updateArchFor(QSysInfo::currentCpuArchitecture()));
}

TEST(UpdateService, NetworkErrorText)
{
    // With the exact prefix "Error transferring", only the trimmed text after " - " is kept, or a
    // fixed sentence if there is no such separator. Other texts pass unchanged, even one that
    // contains " - ", as the lower-case row shows.
    const struct {
        const char* error;
        const char* text;
    } cases[] = {
        {"Error transferring http://127.0.0.1:1/x - server replied: Not Found", "server replied: Not Found"},
        {"Error transferring http://h/x -  spaced reason  ", "spaced reason"},
        {"Error transferring http://h/x", "the server could not be reached"},
        {"Error transferring - first dash", "first dash"},
        {"Connection refused", "Connection refused"},
        {"error transferring x - y", "error transferring x - y"},
    };
    for (const auto& c : cases) EXPECT_EQ(networkErrorText(c.error), c.text) << c.error;
}

TEST(UpdateService, BaseAddressOverride)
{
    const struct {
        const char* value;
        bool used;
    } cases[] = {
        {"https://mirror.example.org/QuarvelStudio", true},
        {"http://127.0.0.1:8080/QuarvelStudio", true},
        {"http://127.5.6.7:8080", true},
        {"http://localhost:9000", true},
        {"http://[::1]:9000/q", true},
        {"http://updates.example.org/QuarvelStudio", false},
        {"http://127.0.0.1.example.org/", false},
        {"http://10.0.0.1/", false},
        {"file:///tmp/repo", false},
        {"ftp://127.0.0.1/", false},
        {"not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("QVS_UPDATE_BASEURL", c.value);
        EXPECT_EQ(updateBaseUrl(), c.used ? QString::fromLatin1(c.value) : builtInUpdateBaseUrl());
    }
    // The variable belongs to the whole process; left set, it would redirect updateBaseUrl in
    // whatever runs next and fail the comparison below.
    qunsetenv("QVS_UPDATE_BASEURL");
    EXPECT_EQ(updateBaseUrl(), builtInUpdateBaseUrl());
    EXPECT_TRUE(builtInUpdateBaseUrl().startsWith("https://"));
    EXPECT_TRUE(builtInUpdateBaseUrl().endsWith("/QuarvelStudio"));
}

TEST(UpdateService, CurrentVersion)
{
    // The application version is global to the process, so it is saved here and put back at the
    // end.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(currentVersion(), "0.0.0");
    QCoreApplication::setApplicationVersion("1.2.0");
    EXPECT_EQ(currentVersion(), "1.2.0");
    QCoreApplication::setApplicationVersion(saved);
}

TEST(UpdateService, SignatureUnderTheKeyInForce)
{
    const onlinetest::KeyPair key = onlinetest::makeKeyPair();
    const QByteArray message = "{\"version\":\"2.0\"}";
    const QByteArray signature = onlinetest::signDetached(message, key);
    QByteArray flipped = message;
    // Changes the lowest bit of one byte, turning the "e" of "version" into "d". The length stays
    // the same, so only the content can make verification fail.
    flipped[3] = char(flipped[3] ^ 1);

    // The built-in key has to be checked before the test's key is put in force below.
    EXPECT_EQ(updatePublicKey(), builtInUpdatePublicKey());
    EXPECT_EQ(builtInUpdatePublicKey().size(), 32);
    EXPECT_FALSE(verifyManifestSignature(message.constData(), message.size(), signature.constData(), 64))
        << "the built-in key is not the test's";

    const onlinetest::TrustedKey trusted(key);
    EXPECT_EQ(updatePublicKey(), key.publicKey);
    EXPECT_TRUE(verifyManifestSignature(message.constData(), message.size(), signature.constData(), 64));
    EXPECT_FALSE(verifyManifestSignature(flipped.constData(), flipped.size(), signature.constData(), 64));
    EXPECT_FALSE(verifyManifestSignature(message.constData(), message.size(), signature.constData(), 63));
    // The first 64 bytes are the valid signature, so this fails only if the length must be exactly
    // 64 and surplus bytes are not ignored.
    const QByteArray longer = signature + "x";
    EXPECT_FALSE(verifyManifestSignature(message.constData(), message.size(), longer.constData(), 65));
    EXPECT_FALSE(verifyManifestSignature(nullptr, 0, signature.constData(), 64));
    EXPECT_FALSE(verifyManifestSignature(message.constData(), message.size(), nullptr, 64));

    // Overwrites the setting while the test's key is in force, so the fallback is shown to go to
    // the built-in key and not to the last usable one.
    QSettings().setValue(QLatin1String(kUpdatePublicKeySetting), "not base64 of 32 bytes!");
    EXPECT_EQ(updatePublicKey(), builtInUpdatePublicKey()) << "an unusable setting falls back to the built-in key";
}
