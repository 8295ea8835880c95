// "--selftest-xisfread": what a file's header declares for its image, then
// what the reader makes of it, down to a fingerprint of every sample, so two
// readers, versions or files compare line by line.
#include "selftest/check_harness.h"
#include "selftest/psubsystem_checks.h"
#include "selftest/subsystem_checks.h"

#include "astrometry/wcs_handle.h"
#include "files/xisf_reader.h"

#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kLargestHeader = (1u << 26) - 1;

// The value of name="..." inside an element, or "(absent)".
QString attributeValue(const QString& element, const QString& name) {
    const QString key = name + QStringLiteral("=\"");
    const int at = element.indexOf(key);
    if (at < 0) return QStringLiteral("(absent)");
    const int from = at + key.size();
    const int to = element.indexOf(QLatin1Char('"'), from);
    return to < 0 ? element.mid(from) : element.mid(from, to - from);
}

void appendHeaderLook(QFile& file, QString& report) {
    const QByteArray signature = file.read(8);
    const QByteArray lengthBytes = file.read(4);
    file.read(4);
    report += QStringLiteral("  signature            ") + QString::fromLatin1(signature) + QLatin1Char('\n');
    if (lengthBytes.size() != 4) return;
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | uint8_t(lengthBytes[i]);
    if (length < 1 || length > kLargestHeader) return;
    const QString header = QString::fromUtf8(file.read(length));
    const int start = header.indexOf(QStringLiteral("<Image"));
    if (start < 0) return;
    const int end = header.indexOf(QLatin1Char('>'), start);
    const QString element = end < 0 ? header.mid(start) : header.mid(start, end - start + 1);
    for (const char* name : {"geometry", "sampleFormat", "colorSpace", "compression", "checksum"}) {
        report += QStringLiteral("  %1 %2\n")
                      .arg(QString::fromLatin1(name), -20)
                      .arg(attributeValue(element, QString::fromLatin1(name)));
    }
    if (!element.contains(QStringLiteral("subblocks=\""))) {
        report += QStringLiteral("  subblocks            (absent: one subblock)\n");
        return;
    }
    const QString value = attributeValue(element, QStringLiteral("subblocks"));
    report += QStringLiteral("  subblocks            %1 subblocks\n").arg(value.count(QLatin1Char(':')) + 1);
    int stored = 0;
    for (const QString& part : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QStringList sizes = part.split(QLatin1Char(','));
        if (sizes.size() == 2 && sizes[0].trimmed() == sizes[1].trimmed()) ++stored;
    }
    report += QStringLiteral("  stored (cs == us)    %1\n").arg(stored);
}

}  // namespace

QString describeDecodedXisf(const qve::Image& image, const qve::Wcs& wcs, qint64 ms) {
    QString report = QStringLiteral("\n");
    report += QStringLiteral("  decoded              %1 x %2 x %3 in %4 ms\n")
                  .arg(image.width).arg(image.height).arg(image.channels).arg(ms);
    report += QStringLiteral("  plate solution       %1\n")
                  .arg(wcs.valid ? QStringLiteral("yes, %1\"/px").arg(wcs.resolutionArcsec, 0, 'f', 3)
                                 : QStringLiteral("no"));
    uint64_t hash = 0x14650fb0739d0383ull;
    bool allFinite = true;
    double smallestMin = std::numeric_limits<double>::infinity();
    double largestMax = -std::numeric_limits<double>::infinity();
    const std::size_t plane = image.planeSize();
    for (int c = 0; c < image.channels; ++c) {
        const float* samples = image.plane(c);
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        double sum = 0.0;
        for (std::size_t i = 0; i < plane; ++i) {
            uint32_t bits = 0;
            std::memcpy(&bits, &samples[i], 4);
            for (int b = 0; b < 4; ++b) {
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 0x100000001b3ull;
            }
            const double v = samples[i];
            if (!std::isfinite(v)) allFinite = false;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
        smallestMin = std::min(smallestMin, lo);
        largestMax = std::max(largestMax, hi);
        report += QStringLiteral("  channel %1            min %2  max %3  mean %4\n")
                      .arg(c)
                      .arg(lo, 0, 'f', 6)
                      .arg(hi, 0, 'f', 6)
                      .arg(sum / double(plane), 0, 'f', 6);
    }
    report += QStringLiteral("  all finite           %1\n").arg(allFinite ? "yes" : "NO");
    report += QStringLiteral("  pixel hash           %1\n").arg(hash, 16, 16, QLatin1Char('0'));
    report += QLatin1Char('\n');
    if (!allFinite)
        report += QStringLiteral("FAILED: non-finite samples\n");
    else if (!(smallestMin < largestMax))
        report += QStringLiteral("FAILED: the image is uniform\n");
    else
        report += QStringLiteral("ALL PASS\n");
    return report;
}

QString xisfReadReport(const QString& inputPath) {
    QString report = QStringLiteral("XISF read: ") + inputPath + QStringLiteral("\n\n");
    {
        QFile file(inputPath);
        if (file.open(QIODevice::ReadOnly)) appendHeaderLook(file, report);
    }
    qve::Image image;
    qve::Wcs wcs;
    std::string error;
    QElapsedTimer clock;
    clock.start();
    const bool loaded = loadXisf(inputPath.toStdString(), image, wcs, &error);
    const qint64 ms = clock.elapsed();
    if (!loaded) {
        report += QStringLiteral("  loadXisf FAILED: ") + QString::fromStdString(error) +
                  QStringLiteral("\n\nFAILED\n");
        return report;
    }
    return report + describeDecodedXisf(image, wcs, ms);
}

int runXisfReadCheck(const QStringList& arguments) {
    const QString reportPath = arguments.at(3);
    if (!refuseExistingReport(reportPath, "xisfread")) return 2;
    const QString report = xisfReadReport(arguments.at(2));
    if (!writeReportOrComplain(reportPath, report, "xisfread")) return kLostReportExit;
    printToStdout(report);
    return report.contains(QStringLiteral("ALL PASS")) ? 0 : 1;
}
