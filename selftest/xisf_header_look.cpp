/*
 * Reads the fixed start of an XISF file and then its XML header, and turns what they declare into
 * aligned text lines. The Image element is cut out by plain text search, without an XML parser,
 * and its attributes are looked up in that piece. Damaged or short input does not raise an error;
 * the report ends with the lines gathered so far.
 */
#include "selftest/xisf_header_look.h"

#include <QIODevice>
#include <QStringList>

#include <cstdint>

namespace {

constexpr uint32_t kLargestHeader = (1u << 26) - 1;

// The value of name="..." inside an element, or "(absent)".
QString attributeValue(const QString& element, const QString& name) {
    const QString key = name + QStringLiteral("=\"");
    const int at = element.indexOf(key);
    if (at < 0) return QStringLiteral("(absent)");
    const int from = at + key.size();
    // Without a closing quote the value runs to the end of the element.
    const int to = element.indexOf(QLatin1Char('"'), from);
    return to < 0 ? element.mid(from) : element.mid(from, to - from);
}

}  // namespace

QString describeXisfHeader(QIODevice& file) {
    QString report;
    const QByteArray signature = file.read(8);
    const QByteArray lengthBytes = file.read(4);
    // Skips four bytes so that the next read starts at the header text, at byte 16.
    file.read(4);
    report += QStringLiteral("  signature            ") + QString::fromLatin1(signature) + QLatin1Char('\n');
    if (lengthBytes.size() != 4) return report;
    uint32_t length = 0;
    // The length is little-endian, so the loop runs from the last byte: 10 02 00 00 gives 0x210,
    // or 528. The cast keeps bytes from 0x80 up from being sign-extended.
    for (int i = 3; i >= 0; --i) length = (length << 8) | uint8_t(lengthBytes[i]);
    if (length < 1 || length > kLargestHeader) return report;
    // A damaged length can claim 64 MiB; never ask for more than is there.
    const QString header = QString::fromUtf8(file.read(qMin<qint64>(length, file.bytesAvailable())));
    const int start = header.indexOf(QStringLiteral("<Image"));
    if (start < 0) return report;
    // A header cut off inside the element still yields the attributes before the cut.
    const int end = header.indexOf(QLatin1Char('>'), start);
    const QString element = end < 0 ? header.mid(start) : header.mid(start, end - start + 1);
    for (const char* name : {"geometry", "sampleFormat", "colorSpace", "compression", "checksum"}) {
        report += QStringLiteral("  %1 %2\n")
                      .arg(QString::fromLatin1(name), -20)
                      .arg(attributeValue(element, QString::fromLatin1(name)));
    }
    if (!element.contains(QStringLiteral("subblocks=\""))) {
        report += QStringLiteral("  subblocks            (absent: one subblock)\n");
        return report;
    }
    const QString value = attributeValue(element, QStringLiteral("subblocks"));
    // Colons separate the subblocks: "10,40:40,40" has one colon and so two subblocks.
    report += QStringLiteral("  subblocks            %1 subblocks\n").arg(value.count(QLatin1Char(':')) + 1);
    int stored = 0;
    for (const QString& part : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QStringList sizes = part.split(QLatin1Char(','));
        // Equal sizes mark a subblock kept uncompressed; in "10,40:40,40" that is the second, so
        // stored becomes 1.
        if (sizes.size() == 2 && sizes[0].trimmed() == sizes[1].trimmed()) ++stored;
    }
    report += QStringLiteral("  stored (cs == us)    %1\n").arg(stored);
    return report;
}
