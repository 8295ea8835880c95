// Ed25519 signatures of presets. A signature line "preset.signature=" holds
// the standard base64 of 64 signature bytes over the preset's canonical
// bytes, which survive line-ending conversion, trailing blanks and a missing
// final newline and leave the signature line out. Verification only reports
// a status; it never decides whether a preset loads. Pure functions except
// for the verification key, read from the settings on every call.
#pragma once

#include <QByteArray>
#include <QString>

// Signature status.
enum PresetSignatureStatus {
    PresetUnsigned = 0,
    PresetSigned = 1,
    PresetSignatureMismatch = 2,
    PresetSignatureDamaged = 3,
};

// The settings key holding the verification key (standard base64 of the
// 32-byte Ed25519 public key); absent or unusable, the built-in key applies.
inline constexpr const char* kPresetVerifyKeySetting = "presets/verifyKey";

QByteArray canonicalBytes(const QString& text);

// Status against the key of kPresetVerifyKeySetting (or the built-in one).
int verifyPresetSignature(const QString& text);

// Status against the given 32-byte public key (any other length: every
// signed preset reads as not matching).
int verifyPresetSignature(const QString& text, const QByteArray& publicKey);

QString signatureStatusText(int status);

// The 32-byte key the program ships with, and the key in force now.
QByteArray builtInPresetVerifyKey();
QByteArray presetVerifyKey();

// The one Ed25519 check of the program, shared with the update manifest:
// true only when both pointers are non-null, the signature is exactly 64
// bytes, the key exactly 32, and the signature verifies over the message
// (signed-message form opened with crypto_sign_open, opened bytes compared).
bool verifyEd25519Signature(const char* message, qsizetype messageLength, const char* signature,
                            qsizetype signatureLength, const QByteArray& publicKey);

// A 32-byte public key stored under settingsKey as standard base64 (strict
// decoding); fallback when the key is absent or unusable.
QByteArray ed25519KeyFromSetting(const char* settingsKey, const QByteArray& fallback);
