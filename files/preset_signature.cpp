/*
 * Checks a preset's Ed25519 signature line against a public key and turns the outcome into a
 * status. The first signature line with a '=' supplies the signature, while the message is rebuilt
 * from the text by canonicalBytes, so a signer has to produce exactly the same bytes. The key
 * comes from the settings, with the built-in one as fallback, unless the caller passes its own.
 */
#include "files/preset_signature.h"

#include <QSettings>
#include <QStringList>

#include <sodium.h>

#include <cstring>
#include <vector>

namespace {

// Public half of the maker's preset signing key; the private half is kept
// with the signing process, never with the program.
constexpr char kBuiltInKeyBase64[] = "dmWQ3M2PkroliqZaziTxDMY0OCDkft4Z0KCB6MrKs0E=";

QString withoutTrailingSpace(const QString& line)
{
    qsizetype n = line.size();
    while (n > 0 && line.at(n - 1).isSpace()) --n;
    return line.left(n);
}

// Matches by prefix, leading blanks ignored, the same test verifyPresetSignature uses to find the
// line; the two have to agree, or the signature would become part of the bytes it signs.
bool isSignatureLine(const QString& line)
{
    return line.trimmed().startsWith(QLatin1String("preset.signature"));
}

} // namespace

// Example: "a=1 \r\n\r\n" splits into three lines, loses the blank, the carriage returns and the
// empty lines at the end, and comes back as "a=1\n". Empty lines between others are kept.
QByteArray canonicalBytes(const QString& text)
{
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (isSignatureLine(line)) continue;
        kept << withoutTrailingSpace(line);
    }
    while (!kept.isEmpty() && kept.last().isEmpty()) kept.removeLast();
    return (kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

int verifyPresetSignature(const QString& text, const QByteArray& publicKey)
{
    QString value;
    bool found = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("preset.signature"))) continue;
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        // A line without '=' is passed over and does not count as a signature, though
        // canonicalBytes still leaves it out.
        if (eq < 0) continue;
        value = trimmed.mid(eq + 1).trimmed();
        found = true;
        break;
    }
    if (!found) return PresetUnsigned;

    const auto decoded =
        QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters outside Latin-1 into '?', which the strict
    // decoder refuses, so no foreign character slips through.
    if (!decoded || decoded.decoded.size() != crypto_sign_BYTES) return PresetSignatureDamaged;
    // Tested after the signature's form, so a damaged signature is reported as damaged whatever
    // the key.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) return PresetSignatureMismatch;

    const QByteArray canonical = canonicalBytes(text);
    if (!verifyEd25519Signature(canonical.constData(), canonical.size(), decoded.decoded.constData(),
                                decoded.decoded.size(), publicKey))
        return PresetSignatureMismatch;
    return PresetSigned;
}

int verifyPresetSignature(const QString& text)
{
    return verifyPresetSignature(text, presetVerifyKey());
}

QString signatureStatusText(int status)
{
    switch (status) {
    case PresetSigned: return QStringLiteral("signed");
    case PresetSignatureMismatch: return QStringLiteral("signature does not match");
    case PresetSignatureDamaged: return QStringLiteral("damaged signature");
    // Unsigned and unknown values give an empty text.
    default: return {};
    }
}

QByteArray builtInPresetVerifyKey()
{
    return QByteArray::fromBase64(QByteArray(kBuiltInKeyBase64));
}

QByteArray presetVerifyKey()
{
    return ed25519KeyFromSetting(kPresetVerifyKeySetting, builtInPresetVerifyKey());
}

bool verifyEd25519Signature(const char* message, qsizetype messageLength, const char* signature,
                            qsizetype signatureLength, const QByteArray& publicKey)
{
    // sodium_init may be called repeatedly: it returns 1 when already initialised, and only a
    // negative result is a failure.
    if (!message || !signature || messageLength < 0 || signatureLength != crypto_sign_BYTES ||
        publicKey.size() != crypto_sign_PUBLICKEYBYTES || sodium_init() < 0)
        return false;
    // The signed-message form is the 64 signature bytes followed by the message, so a 100-byte
    // message gives a 164-byte buffer.
    std::vector<unsigned char> signedMessage(std::size_t(crypto_sign_BYTES + messageLength));
    std::memcpy(signedMessage.data(), signature, crypto_sign_BYTES);
    if (messageLength > 0) std::memcpy(signedMessage.data() + crypto_sign_BYTES, message, std::size_t(messageLength));
    std::vector<unsigned char> opened(signedMessage.size());
    unsigned long long openedLength = 0;
    const int rc = crypto_sign_open(opened.data(), &openedLength, signedMessage.data(), signedMessage.size(),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()));
    return rc == 0 && openedLength == static_cast<unsigned long long>(messageLength) &&
           (messageLength == 0 || std::memcmp(opened.data(), message, std::size_t(messageLength)) == 0);
}

QByteArray ed25519KeyFromSetting(const char* settingsKey, const QByteArray& fallback)
{
    const QSettings settings;
    const QByteArray stored = settings.value(QLatin1String(settingsKey)).toString().toLatin1();
    if (!stored.isEmpty()) {
        const auto decoded =
            QByteArray::fromBase64Encoding(stored, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == crypto_sign_PUBLICKEYBYTES) return decoded.decoded;
    }
    return fallback;
}
