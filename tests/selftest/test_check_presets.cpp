// The preset check fed broken signature pieces: each fault shows as the
// failure lines of the sections made for it, and the program's own pieces
// pass every section.
#include "selftest/check_presets.h"

#include "files/preset_signature.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

QStringList failLines(const QString& report) {
    QStringList lines;
    for (const QString& line : report.split('\n'))
        if (line.startsWith("FAIL\t")) lines << line.mid(5);
    return lines;
}

QStringList infoLines(const QString& report) {
    QStringList lines;
    for (const QString& line : report.split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith("FAIL\t") && !line.startsWith("userDir\t") && !line.startsWith("bundledDir\t")) lines << line;
    return lines;
}

// Verification as the program does it, over the given canonical form.
std::function<int(const QString&)> verifyingOver(std::function<QByteArray(const QString&)> canonical) {
    return [canonical](const QString& text) {
        const qsizetype at = text.indexOf("preset.signature=");
        if (at < 0) return int(PresetUnsigned);
        const qsizetype end = text.indexOf('\n', at);
        const QString value = text.mid(at + 17, end < 0 ? -1 : end - at - 17).trimmed();
        const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != 64) return int(PresetSignatureDamaged);
        const QByteArray message = canonical(text);
        return verifyEd25519Signature(message.constData(), message.size(), decoded.decoded.constData(), 64,
                                      builtInPresetVerifyKey())
                   ? int(PresetSigned)
                   : int(PresetSignatureMismatch);
    };
}

TEST(PresetsCheck, ProgramPassesEverySectionWithItsInformationLines) {
    QString report;
    EXPECT_EQ(presetsSelftest(&report), 0) << report.toStdString();
    EXPECT_EQ(infoLines(report).join('|').toStdString(),
              "scope\tlook\t10|scope\tdepth\t8|scope\tnarrowband\t3|scope\tstars\t14|scope\tstereo\t11|"
              "scope\tsynthstars\t4|scope\tcolordepth\t5|keys\t55|postGammaInRangeTable\tyes|"
              "bundleScopes\tlook,stars,stereo|sigFixture\tvalid");
    EXPECT_TRUE(report.contains("\nuserDir\t")) << report.toStdString();
    EXPECT_TRUE(report.contains("\nbundledDir\t"));
}

struct BrokenSignature {
    const char* name;
    PresetSignatureSubject subject;
    QStringList lines;
};

TEST(PresetsCheck, EachBrokenSignaturePieceFailsItsSections) {
    const auto programCanonical = [](const QString& text) { return canonicalBytes(text); };
    // The canonical form with the signature line kept in what it signs.
    const auto withSignatureLine = [](const QString& text) {
        QByteArray bytes = canonicalBytes(text);
        const qsizetype at = text.indexOf("preset.signature=");
        if (at >= 0) bytes += text.mid(at).section('\n', 0, 0).trimmed().toUtf8() + '\n';
        return bytes;
    };
    // The file bytes as they are, up to the signature line: no line-end or
    // blank folding (a lost final newline, after the signature, goes unseen).
    const auto fileBytes = [](const QString& text) {
        const qsizetype at = text.indexOf("preset.signature=");
        return (at < 0 ? text : text.left(at)).toUtf8();
    };
    const auto lengthIsMismatch = [programCanonical](const QString& text) {
        const int status = verifyingOver(programCanonical)(text);
        return status == PresetSignatureDamaged && !text.contains("not base64") ? int(PresetSignatureMismatch) : status;
    };
    const BrokenSignature cases[] = {
        {"the program's canonical form through a plain verifier", {programCanonical, verifyingOver(programCanonical)}, {}},
        {"a canonical form that includes the signature line",
         {withSignatureLine, verifyingOver(withSignatureLine)},
         {"a preset signed by qvpreset_sign.py does not verify - the canonical form has drifted",
          "a signed preset stopped verifying after a CRLF round trip",
          "a signed preset stopped verifying without its final newline",
          "a signed preset stopped verifying after trailing whitespace was added",
          "the signature line is being included in the bytes it signs", "canonicalBytes kept a preset.signature line"}},
        {"a canonical form of the raw file bytes",
         {fileBytes, verifyingOver(fileBytes)},
         {"a signed preset stopped verifying after a CRLF round trip",
          "a signed preset stopped verifying after trailing whitespace was added"}},
        {"a verifier that calls a short signature a mismatch",
         {programCanonical, lengthIsMismatch},
         {"a signature of the wrong length was not reported as malformed"}},
    };
    for (const BrokenSignature& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        const int failures = presetsSelftest(&report, c.subject);
        EXPECT_EQ(failLines(report).join('|').toStdString(), c.lines.join('|').toStdString());
        EXPECT_EQ(failures, c.lines.size());
        EXPECT_TRUE(report.contains(c.lines.isEmpty() || !c.lines.front().contains("qvpreset_sign") ? "sigFixture\tvalid\n"
                                                                                                  : "sigFixture\tBROKEN\n"));
    }
}

}  // namespace
