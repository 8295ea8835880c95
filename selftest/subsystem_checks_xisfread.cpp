// "--selftest-xisfread": what a file's header declares for its image, then
// what the reader makes of it, down to a fingerprint of every sample, so two
// readers, versions or files compare line by line.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"
#include "selftest/xisf_header_look.h"
#include "selftest/xisf_stored_samples.h"

#include "astrometry/wcs_handle.h"
#include "files/xisf_format.h"
#include "files/xisf_reader.h"

#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

// Opens the path as a named input stream and hands it to the stream overload. An empty result
// means the question could not be answered, which is a different outcome from false.
std::optional<bool> storedXisfSamplesFinite(const QString& path) {
    const std::unique_ptr<std::istream> in =
        openNamedInputStream(QFile::encodeName(path).toStdString(), kXisfFileKind, nullptr);
    if (!in) return std::nullopt;
    return storedXisfSamplesFinite(*in);
}

QString describeDecodedXisf(const qve::Image& image, const qve::Wcs& wcs, qint64 ms, bool storedFinite) {
    QString report = QStringLiteral("  decoded              %1 x %2 x %3 in %4 ms\n")
                  .arg(image.width).arg(image.height).arg(image.channels).arg(ms);
    report += QStringLiteral("  plate solution       %1\n")
                  .arg(wcs.valid ? QStringLiteral("yes, %1\"/px").arg(wcs.resolutionArcsec, 0, 'f', 3)
                                 : QStringLiteral("no"));
    // 64-bit FNV-1a: its standard offset basis and prime.
    uint64_t hash = 14695981039346656037ull;
    // Starts from the verdict on the stored samples, so a file holding NaN or infinity still fails
    // when the decoded plane looks finite.
    bool allFinite = storedFinite;
    // The start values lie outside the float range (about 3.4e38), so the first finite sample
    // replaces both. With no channels they stay crossed, 1e300 against -1e300, and the image
    // counts as uniform.
    double smallestMin = 1e300;
    double largestMax = -1e300;
    const std::size_t plane = image.planeSize();
    for (int c = 0; c < image.channels; ++c) {
        const float* samples = image.plane(c);
        double lo = 1e300;
        double hi = -1e300;
        double sum = 0.0;
        for (std::size_t i = 0; i < plane; ++i) {
            uint32_t bits = 0;
            std::memcpy(&bits, &samples[i], 4);
            // Feeds the low byte first, taken by shifting, so the hash does not depend on the
            // machine's byte order: 1.0f is 0x3f800000 and enters as 00, 00, 80, 3f.
            for (int b = 0; b < 4; ++b) {
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 0x100000001b3ull;
            }
            const double v = samples[i];
            if (!std::isfinite(v)) allFinite = false;
            // A NaN fails both comparisons and leaves lo and hi alone, but it turns the sum, and
            // so the printed mean, into NaN.
            if (v < lo) lo = v;
            if (v > hi) hi = v;
            sum += v;
        }
        // The uniform test spans all channels: flat planes of 0.1 and 0.2 give 0.1 < 0.2 and do
        // not count as uniform.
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
        // The inner scope closes this handle before loadXisf opens the path itself. If opening
        // fails here, the header part is left out and the report goes on to the load.
        QFile file(inputPath);
        if (openNamedFile(file, kXisfFileKind, nullptr)) report += describeXisfHeader(file);
    }
    qve::Image image;
    qve::Wcs wcs;
    std::string error;
    QElapsedTimer clock;
    // Times loadXisf alone; the header look and the second pass over the stored samples stay
    // outside the figure.
    clock.start();
    const bool loaded = loadXisf(inputPath.toStdString(), image, wcs, &error);
    const qint64 ms = clock.elapsed();
    report += QLatin1Char('\n');
    if (!loaded) {
        report += QStringLiteral("  loadXisf FAILED: ") + QString::fromStdString(error) +
                  QStringLiteral("\n\nFAILED\n");
        return report;
    }
    // The reader keeps NaN and infinities from the engine, so the decoded
    // samples cannot show them; the stored ones can.
    const std::optional<bool> storedFinite = storedXisfSamplesFinite(inputPath);
    // An unknown stored verdict counts as finite, so then the decoded samples alone decide.
    return report + describeDecodedXisf(image, wcs, ms, storedFinite.value_or(true));
}

int runXisfReadCheck(const QStringList& arguments) {
    const QString input = arguments.at(2);
    return runReturnedReportCheck(arguments.at(3), "xisfread", [&] { return xisfReadReport(input); });
}
