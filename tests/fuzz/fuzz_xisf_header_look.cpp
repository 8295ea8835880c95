// Feeds arbitrary bytes to the header look of the XISF read report: it must
// come back with its signature line and never read past what is there.
#include "selftest/xisf_header_look.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QString text = describeXisfHeader(buffer);
    if (!text.startsWith(QStringLiteral("  signature            "))) __builtin_trap();
    return 0;
}
