// The preset check fed broken signature functions: each fault shows as the
// failure lines of the sections made for it, and the program's own functions
// pass every section.
#include "selftest/check_presets.h"

#include "engine/param_text.h"
#include "files/preset_signature.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Returns the text after each FAIL tab in report order, so a test can compare both which sections
// failed and in what sequence.
QStringList failLines(const QString& report) {
    QStringList lines;
    for (const QString& line : report.split('\n'))
        if (line.startsWith("FAIL\t")) lines << line.mid(5);
    return lines;
}

// Keeps what is neither a failure nor one of the two directory lines, so the remainder can be
// compared with one fixed string.
QStringList infoLines(const QString& report) {
    QStringList lines;
    // Empty parts are skipped because the piece after a final newline would otherwise add a stray
    // separator when the lines are joined.
    for (const QString& line : report.split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith("FAIL\t") && !line.startsWith("userDir\t") && !line.startsWith("bundledDir\t")) lines << line;
    return lines;
}

// Verification as the program does it, over the given canonical form.
std::function<int(const QString&)> verifyingOver(std::function<QByteArray(const QString&)> canonical) {
    // The closure holds its own copy of the canonical function, so it stays usable after the
    // caller's argument is gone.
    return [canonical](const QString& text) {
        const qsizetype at = text.indexOf("preset.signature=");
        if (at < 0) return int(PresetUnsigned);
        const qsizetype end = text.indexOf('\n', at);
        // "preset.signature=" is 17 characters long. With the key at 100 and the newline at 205,
        // the value starts at 117 and is 205 - 100 - 17 = 88 characters, the base64 length of 64
        // bytes. Without a newline, -1 takes the rest of the text. Trimming drops the carriage
        // return that a CRLF file leaves at the end.
        const QString value = text.mid(at + 17, end < 0 ? -1 : end - at - 17).trimmed();
        // The abort option makes a stray character a decoding error; the default would skip it and
        // could turn a damaged value into a plausible one.
        const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // An Ed25519 signature is 64 bytes. Checking the size here also ensures that the fixed
        // length of 64 passed below matches the buffer.
        if (!decoded || decoded.decoded.size() != 64) return int(PresetSignatureDamaged);
        // Held in a local so that the pointer given to the verifier stays valid during the call.
        const QByteArray message = canonical(text);
        return verifyEd25519Signature(message.constData(), message.size(), decoded.decoded.constData(), 64,
                                      builtInPresetVerifyKey())
                   ? int(PresetSigned)
                   : int(PresetSignatureMismatch);
    };
}

// Runs the check without a subject argument, so it uses its default one. The seven scope counts,
// 10 + 8 + 3 + 14 + 11 + 4 + 5, add up to the 55 of the keys line, so a parameter added to a scope
// changes two places in the expected text.
TEST(PresetsCheck, ProgramPassesEverySectionWithItsInformationLines) {
    QString report;
    EXPECT_EQ(presetsSelftest(&report), 0) << report.toStdString();
    EXPECT_EQ(infoLines(report).join('|').toStdString(),
              "scope\tlook\t10|scope\tdepth\t8|scope\tnarrowband\t3|scope\tstars\t14|scope\tstereo\t11|"
              "scope\tsynthstars\t4|scope\tcolordepth\t5|keys\t55|postGammaInRangeTable\tyes|"
              "bundleScopes\tlook,stars,stereo|sigFixture\tvalid");
    // The directory values are not compared, only that both lines are there. The leading newline
    // ties the match to the start of a line.
    EXPECT_TRUE(report.contains("\nuserDir\t")) << report.toStdString();
    EXPECT_TRUE(report.contains("\nbundledDir\t"));
}

// One faulty set of functions with the complete list of failure lines it must cause, in report
// order; an empty list means the check must pass.
struct BrokenSignature {
    const char* name;
    PresetSubject subject;
    QStringList lines;
};

// Each row swaps in one faulty function and expects exactly the sections that depend on it to
// fail, which shows both that a section notices its fault and that the others do not react to it.
TEST(PresetsCheck, EachBrokenSignatureFunctionFailsItsSections) {
    const auto programCanonical = [](const QString& text) { return canonicalBytes(text); };
    // The canonical form with the signature line kept in what it signs.
    const auto withSignatureLine = [](const QString& text) {
        // Begins with the real canonical form, so unsigned text gives unchanged bytes. With a
        // signature present the message contains the signature itself, which is why even the
        // untouched fixture stops verifying.
        QByteArray bytes = canonicalBytes(text);
        const qsizetype at = text.indexOf("preset.signature=");
        // Takes the text up to the first newline, trims it and adds a single newline, so line ends
        // and trailing blanks add no difference of their own.
        if (at >= 0) bytes += text.mid(at).section('\n', 0, 0).trimmed().toUtf8() + '\n';
        return bytes;
    };
    // The file bytes as they are, up to the signature line: no line-end or
    // blank folding (a lost final newline, after the signature, goes unseen).
    const auto fileBytes = [](const QString& text) {
        // An untouched fixture still verifies over these bytes, so this row expects only the CRLF
        // and trailing whitespace failures. Text without a signature is returned whole.
        const qsizetype at = text.indexOf("preset.signature=");
        return (at < 0 ? text : text.left(at)).toUtf8();
    };
    // Turns "damaged" into "mismatch", except for text containing "not base64", which keeps its
    // status. That exception confines the fault to the wrong-length section, so one line is
    // expected.
    const auto lengthIsMismatch = [programCanonical](const QString& text) {
        const int status = verifyingOver(programCanonical)(text);
        return status == PresetSignatureDamaged && !text.contains("not base64") ? int(PresetSignatureMismatch) : status;
    };
    // The first row is the control: it shows that verifyingOver agrees with the program on every
    // section, so failures in later rows come from the altered function. A changed canonical form
    // is given both as the subject's own function and to the verifier, keeping the two consistent.
    const BrokenSignature cases[] = {
        {"the program's canonical form through a plain verifier", {programCanonical, verifyingOver(programCanonical), qvpreset::read}, {}},
        {"a canonical form that includes the signature line",
         {withSignatureLine, verifyingOver(withSignatureLine), qvpreset::read},
         {"a preset signed by qvpreset_sign.py does not verify - the canonical form has drifted",
          "a signed preset stopped verifying after a CRLF round trip",
          "a signed preset stopped verifying without its final newline",
          "a signed preset stopped verifying after trailing whitespace was added",
          "the signature line is being included in the bytes it signs", "canonicalBytes kept a preset.signature line"}},
        {"a canonical form of the raw file bytes",
         {fileBytes, verifyingOver(fileBytes), qvpreset::read},
         {"a signed preset stopped verifying after a CRLF round trip",
          "a signed preset stopped verifying after trailing whitespace was added"}},
        {"a verifier that calls a short signature a mismatch",
         {programCanonical, lengthIsMismatch, qvpreset::read},
         {"a signature of the wrong length was not reported as malformed"}},
    };
    for (const BrokenSignature& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        const int failures = presetsSelftest(&report, c.subject);
        // Compares the whole list, so an extra, missing or reordered failure line is caught.
        EXPECT_EQ(failLines(report).join('|').toStdString(), c.lines.join('|').toStdString());
        EXPECT_EQ(failures, c.lines.size());
        // The empty test comes first because front() must not be called on an empty list. Only a
        // row whose first line names qvpreset_sign expects BROKEN, since there the signed fixture
        // itself does not verify.
        EXPECT_TRUE(report.contains(c.lines.isEmpty() || !c.lines.front().contains("qvpreset_sign") ? "sigFixture\tvalid\n"
                                                                                                  : "sigFixture\tBROKEN\n"));
    }
}

using Reader = std::function<PresetReadResult(const QString&, qve::QVParams&)>;

// Swaps the reader alone; the canonical form and the verifier stay the program's own.
struct BrokenReader {
    const char* name;
    Reader read;
    QStringList lines;  // failure lines that must be among those written
};

TEST(PresetsCheck, EachBrokenReaderFailsItsSections) {
    // Refuses what its signature does not cover, as a reader must not.
    const Reader gatesOnSignature = [](const QString& text, qve::QVParams& params) {
        // Reads into a copy, so a preset refused for its signature leaves the caller's parameters
        // as they were, and the refusal is the sole fault on show.
        qve::QVParams copy = params;
        PresetReadResult r = qvpreset::read(text, copy);
        // Only a mismatch is refused; unsigned and damaged signatures pass through with the real
        // reader's result.
        if (r.ok && r.signatureStatus == PresetSignatureMismatch) {
            r.ok = false;
            r.error = "the signature does not match";
            return r;
        }
        params = copy;
        return r;
    };
    // Applies every line it knows before it looks at the header.
    const Reader appliesFirst = [](const QString& text, qve::QVParams& params) {
        for (const QString& line : text.split('\n')) {
            // For "parallaxAmount=77" this is 14: the key is the first 14 characters and the value
            // starts at 15. Requiring more than 0 skips lines without an equals sign, which give
            // -1, and lines with an empty key.
            const qsizetype eq = line.indexOf('=');
            if (eq > 0 && !line.startsWith("preset.")) setKnown(params, line.left(eq), line.mid(eq + 1));
        }
        // The real reader still decides the result, so a refusal or a scope rejection is reported
        // correctly, but only after the loop has already changed the parameters.
        return qvpreset::read(text, params);
    };
    // The values are still clamped by the real reader; just the list that tells the caller about
    // it is emptied.
    const Reader forgetsClamps = [](const QString& text, qve::QVParams& params) {
        PresetReadResult r = qvpreset::read(text, params);
        r.clampedKeys.clear();
        return r;
    };
    // Here too only the report is lost: the real reader has already dealt with the foreign keys
    // before the list is cleared.
    const Reader forgetsOutsideKeys = [](const QString& text, qve::QVParams& params) {
        PresetReadResult r = qvpreset::read(text, params);
        r.outsideScopeKeys.clear();
        return r;
    };
    const BrokenReader cases[] = {
        {"a reader that refuses a mismatched signature", gatesOnSignature,
         {"a preset with a bad signature was REFUSED - it should load and be reported"}},
        {"a reader that applies lines before checking the header", appliesFirst,
         {"a refused preset still changed a parameter", "out-of-scope starPlane was applied anyway",
          "applying look changed out-of-scope key parallaxAmount (33 -> 77)",
          "a key outside every declared scope was applied anyway"}},
        {"a reader that does not report clamped keys", forgetsClamps, {"postGamma=999 was not reported as clamped"}},
        {"a reader that does not report keys outside its scopes", forgetsOutsideKeys,
         {"look: a spliced out-of-scope key was not rejected", "colordepth: a spliced out-of-scope key was not rejected",
          "out-of-scope starPlane was not reported as rejected", "a key outside every declared scope was not rejected"}},
    };
    for (const BrokenReader& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the program's own functions and replaces one, so any failure is due to the
        // reader.
        PresetSubject subject = programPresetSubject();
        subject.read = c.read;
        QString report;
        const int failures = presetsSelftest(&report, subject);
        const QStringList failed = failLines(report);
        // The returned number must equal the FAIL lines written, including those a row does not
        // list.
        EXPECT_EQ(failures, failed.size());
        for (const QString& line : c.lines) EXPECT_TRUE(failed.contains(line)) << line.toStdString() << "\n" << report.toStdString();
    }
    // Exactly one line for the signature gate: nothing else depends on it.
    PresetSubject subject = programPresetSubject();
    // The loop above accepts additional failures, so the signature gate is run again with the
    // total pinned to one.
    subject.read = gatesOnSignature;
    QString report;
    EXPECT_EQ(presetsSelftest(&report, subject), 1) << report.toStdString();
}

}  // namespace
