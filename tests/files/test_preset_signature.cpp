// Signatures are made outside the program (libsodium and openssl key pairs
// made at test time, and the committed fixture signed by qvpreset_sign.py
// with the maker's key, whose private half is not in the repository) and
// verified by it.
#include "files/preset_file.h"
#include "files/preset_signature.h"

#include "document_test_support.h"
#include "preset_signing.h"

#include <QCoreApplication>
#include <QSettings>


using namespace doctest;

namespace {

QString signedFixture()
{
    return QString::fromUtf8(fileBytes(QStringLiteral(QV_TEST_SOURCE_DIR "/fixtures/presets/signed_fixture.qvp")));
}

using presettest::KeyPair;
using presettest::signWithSodium;
using presettest::sodiumKeyPair;

// The edits below replace postHue=0 and Test by text search, so both must stay in this string or
// those edits would change nothing.
const QString kUnsigned = "preset.format=1\npreset.scope=look\npreset.author=Test\npostGamma=1.25\npostHue=0\n";

const bool kScratch = useScratchFolders();

// For the cases that depend on the verification key in the settings. Removing it afterwards puts
// the built-in key back in force for the next case; the plain cases pass their key explicitly.
class PresetSignatureSettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kScratch); }
    void TearDown() override { QSettings().remove(kPresetVerifyKeySetting); }
};

} // namespace

// These are the bytes a signature covers. Signature lines are left out wherever they stand, even
// one without an equals sign, and blanks at line ends and empty lines at the end are cut. Leading
// blanks and inner empty lines stay, so changing those breaks a signature.
TEST(PresetSignature, CanonicalBytes)
{
    struct Case {
        const char* name;
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", "", "\n"},
        {"all blank", " \n\t\n\r\n", "\n"},
        {"CR LF and no final newline", "a=1\r\n  b=2 \t\r\nc=3", "a=1\n  b=2\nc=3\n"},
        {"signature lines anywhere", "  preset.signature=abc\na=1\npreset.signatureX\nb=2\n", "a=1\nb=2\n"},
        {"inner blank lines stay", "a=1\n\n\nb=2\n\n\n", "a=1\n\n\nb=2\n"},
        {"unicode spaces at line ends", QString::fromUtf8("a=1\xC2\xA0\xE2\x80\x83\nb=2"), "a=1\nb=2\n"},
        {"case matters", "Preset.Signature=x\n", "Preset.Signature=x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicalBytes(c.text), c.bytes);
    }
}

TEST(PresetSignature, StatusText)
{
    EXPECT_EQ(signatureStatusText(0), "");
    EXPECT_EQ(signatureStatusText(1), "signed");
    EXPECT_EQ(signatureStatusText(2), "signature does not match");
    EXPECT_EQ(signatureStatusText(3), "damaged signature");
    EXPECT_EQ(signatureStatusText(4), "");
}

// Status 0 means no signature line, 1 a match, 2 a well-formed signature that does not fit the
// text or key, and 3 a value that does not decode to 64 bytes. An empty value is 3, not 0, because
// the line itself is there.
TEST_F(PresetSignatureSettings, TheCommittedFixtureVerifiesWithTheBuiltInKey)
{
    const QString f = signedFixture();
    ASSERT_TRUE(f.contains("preset.signature="));
    EXPECT_EQ(presetVerifyKey(), builtInPresetVerifyKey());
    EXPECT_EQ(builtInPresetVerifyKey().size(), 32);

    struct Case {
        const char* name;
        QString text;
        int status;
    };
    QString noFinalNewline = f;
    while (noFinalNewline.endsWith('\n')) noFinalNewline.chop(1);
    // Everything ahead of the signature line, to which the damaged signatures are attached.
    const QString u0 = f.left(f.indexOf("preset.signature="));
    // An Ed25519 signature has 64 bytes, so 65 and 63 test the length from both sides with valid
    // base64.
    QString longSig = u0 + "preset.signature=" + QString::fromLatin1(QByteArray(65, 'x').toBase64()) + "\n";
    QString shortSig = u0 + "preset.signature=" + QString::fromLatin1(QByteArray(63, 'x').toBase64()) + "\n";
    const Case cases[] = {
        {"as committed", f, 1},
        {"CR LF", QString(f).replace("\n", "\r\n"), 1},
        {"no final newline", noFinalNewline, 1},
        {"trailing blanks", QString(f).replace("postHue=0", "postHue=0   "), 1},
        {"edited value", QString(f).replace("postGamma=1.25", "postGamma=1.26"), 2},
        {"edited author", QString(f).replace("Vostrel Labs", "Someone Else"), 2},
        {"edited scope", QString(f).replace("preset.scope=look", "preset.scope=look,stereo"), 2},
        {"blank line added", QString(f).replace("postTint=0\n", "postTint=0\n\n"), 2},
        {"leading blank added", QString(f).replace("postTint=0", " postTint=0"), 2},
        {"no signature line", u0, 0},
        {"not base64", u0 + "preset.signature=not base64 at all!!\n", 3},
        {"three bytes", u0 + "preset.signature=YWJj\n", 3},
        {"empty value", u0 + "preset.signature=\n", 3},
        {"63 bytes", shortSig, 3},
        {"65 bytes", longSig, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verifyPresetSignature(c.text), c.status);
    }
    QString other = f;
    // The XXXX goes in first; then the four characters after it are removed, so the signature
    // keeps its length and only its value differs.
    other.replace("preset.signature=", "preset.signature=XXXX").remove(other.indexOf("XXXX") + 4, 4);
    EXPECT_EQ(canonicalBytes(other), canonicalBytes(f));
    EXPECT_EQ(canonicalBytes(u0), canonicalBytes(f));
    EXPECT_FALSE(canonicalBytes(f).contains("preset.signature"));
}

// The status is information only: a text edited after signing gives 2, yet it loads and its new
// value is applied. peekHeader() reports the same status from a file.
TEST_F(PresetSignatureSettings, SignaturesNeverGateLoading)
{
    const QString f = signedFixture();
    qve::QVParams p;
    PresetReadResult r = qvpreset::read(f, p);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.signatureStatus, 1);
    EXPECT_FLOAT_EQ(p.postGamma, 1.25f);

    r = qvpreset::read(QString(f).replace("postGamma=1.25", "postGamma=1.4"), p);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.signatureStatus, 2);
    EXPECT_FLOAT_EQ(p.postGamma, 1.4f);

    QTemporaryDir dir;
    putFile(dir.filePath("f.qvp"), f.toUtf8());
    PresetHeader h;
    int status = -1;
    ASSERT_TRUE(qvpreset::peekHeader(dir.filePath("f.qvp"), h, nullptr, &status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(h.author, "Vostrel Labs");
}

TEST(PresetSignature, KeysMadeWithLibsodiumVerify)
{
    const KeyPair key = sodiumKeyPair();
    const QString text = signWithSodium(kUnsigned, key);
    EXPECT_EQ(verifyPresetSignature(text, key.publicKey), 1);
    EXPECT_EQ(verifyPresetSignature(QString(text).replace("postHue=0", "postHue=1"), key.publicKey), 2);
    EXPECT_EQ(verifyPresetSignature(text, sodiumKeyPair().publicKey), 2);
    // A key of 31 bytes is counted as a mismatch, status 2, and not as a damaged signature, which
    // concerns only the signature's own value.
    EXPECT_EQ(verifyPresetSignature(text, key.publicKey.left(31)), 2);
    // Signed once, the text may move the signature line and change line ends.
    const QString moved = "preset.signature=" + text.section("preset.signature=", 1).trimmed() + "\r\n" +
                          QString(kUnsigned).replace("\n", "\r\n");
    // The signature now stands on the first line and every line ends in CR LF, differences that
    // canonicalBytes() removes before the check.
    EXPECT_EQ(verifyPresetSignature(moved, key.publicKey), 1);
}

TEST(PresetSignature, KeysMadeWithOpensslVerify)
{
    if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    const QString key = dir.filePath("k.pem");
    ASSERT_EQ(runProgram("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key}).exitCode, 0);
    const ProgramResult pub = runProgram("openssl", {"pkey", "-in", key, "-pubout", "-outform", "DER"});
    ASSERT_EQ(pub.exitCode, 0);
    // The DER form of an Ed25519 public key is a 12-byte prefix followed by the 32 raw bytes that
    // the verifier takes.
    const QByteArray publicKey = pub.out.right(32);

    const QString message = dir.filePath("m.bin");
    // The canonical bytes are signed, not the text as it stands, since the verifier rebuilds the
    // same bytes. With -rawin openssl takes the message itself instead of a digest.
    putFile(message, canonicalBytes(kUnsigned));
    const ProgramResult sig = runProgram("openssl", {"pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", message});
    ASSERT_EQ(sig.exitCode, 0) << sig.err.toStdString();
    ASSERT_EQ(sig.out.size(), 64);
    const QString text = kUnsigned + "preset.signature=" + QString::fromLatin1(sig.out.toBase64()) + "\n";
    EXPECT_EQ(verifyPresetSignature(text, publicKey), 1);
    EXPECT_EQ(verifyPresetSignature(QString(text).replace("Test", "Tset"), publicKey), 2);
}

TEST_F(PresetSignatureSettings, TheVerificationKeyIsASetting)
{
    const KeyPair key = sodiumKeyPair();
    const QString mine = signWithSodium(kUnsigned, key);
    // No setting is stored yet, so the built-in key is tried and does not fit.
    EXPECT_EQ(verifyPresetSignature(mine), 2);

    QSettings().setValue(kPresetVerifyKeySetting, QString::fromLatin1(key.publicKey.toBase64()));
    EXPECT_EQ(presetVerifyKey(), key.publicKey);
    EXPECT_EQ(verifyPresetSignature(mine), 1);
    // The key in the settings replaces the built-in one and is not tried beside it, so the fixture
    // no longer verifies.
    EXPECT_EQ(verifyPresetSignature(signedFixture()), 2);

    // A value that is no 32-byte key leaves the built-in key in force.
    for (const char* bad : {"not a key", "YWJj", ""}) {
        SCOPED_TRACE(bad);
        QSettings().setValue(kPresetVerifyKeySetting, QString::fromLatin1(bad));
        // Both the key and a check made with it are tested, so the fallback is seen to reach
        // verification as well.
        EXPECT_EQ(presetVerifyKey(), builtInPresetVerifyKey());
        EXPECT_EQ(verifyPresetSignature(signedFixture()), 1);
    }
}

TEST(PresetSignature, TheSigningScriptAgreesWithTheProgram)
{
    if (!haveProgram("openssl") || !haveProgram("python3")) GTEST_SKIP() << "openssl or python3 is not installed";
    QTemporaryDir dir;
    const QString key = dir.filePath("k.pem");
    ASSERT_EQ(runProgram("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key}).exitCode, 0);
    const QString script = QStringLiteral(QV_TEST_SOURCE_DIR "/qvpreset_sign.py");
    const ProgramResult pub = runProgram("python3", {script, "--public", key});
    ASSERT_EQ(pub.exitCode, 0) << pub.err.toStdString();
    // The script prints the public key in base64, the same form in which the setting stores it.
    const QByteArray publicKey = QByteArray::fromBase64(pub.out.trimmed());
    ASSERT_EQ(publicKey.size(), 32);

    // Line ends, trailing blanks, a stale signature and blank lines at the
    // end must not matter to the script either.
    const QString preset = dir.filePath("p.qvp");
    putFile(preset, "preset.format=1\r\npreset.scope=look  \r\npreset.signature=stale\r\npostGamma=1.5\t\r\n\r\n\r\n");
    // The script signs the file in place, so the signed text is read back from the same path.
    const ProgramResult sign = runProgram("python3", {script, key, preset});
    ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
    const QString text = QString::fromUtf8(fileBytes(preset));
    // The stale line must have been replaced; a second one added beside it would make the count 2.
    EXPECT_EQ(text.count("preset.signature="), 1);
    EXPECT_EQ(verifyPresetSignature(text, publicKey), 1);
    EXPECT_EQ(verifyPresetSignature(QString(text).replace("1.5", "1.6"), publicKey), 2);
}
