// Ed25519 key pairs made with libsodium at test time and presets signed
// with them, for tests that check how signed presets are treated. The
// program's own verification key stays a setting; tests point it at the
// public half of a pair made here.
#pragma once

#include "files/preset_signature.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <sodium.h>

namespace presettest {

struct KeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
};

inline KeyPair sodiumKeyPair() {
    EXPECT_GE(sodium_init(), 0);
    KeyPair k{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(k.publicKey.data()),
                        reinterpret_cast<unsigned char*>(k.secretKey.data()));
    return k;
}

// The text with a signature line over its canonical bytes appended.
inline QString signWithSodium(const QString& text, const KeyPair& key) {
    const QByteArray message = canonicalBytes(text);
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()), message.size(),
                         reinterpret_cast<const unsigned char*>(key.secretKey.constData()));
    return text + "preset.signature=" + QString::fromLatin1(signature.toBase64()) + "\n";
}

}  // namespace presettest
