// "--selftest-xisfread": what a file's header declares for its image, then
// what the reader makes of it, down to a fingerprint of every sample, so two
// readers, versions or files compare line by line.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"
#include "selftest/xisf_header_look.h"

#include "astrometry/wcs_handle.h"
#include "files/xisf_blocks.h"
#include "files/xisf_reader.h"

#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

namespace {

uint64_t decimalPrefix(const std::string& text) {
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) break;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// The stored bytes of the file's pixel block, decompressed and unshuffled;
// false when they cannot be read.
bool readStoredPixelBlock(std::ifstream& in, const XisfImageInfo& info, uint64_t expected,
                          std::vector<uint8_t>& out) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t colon = info.location.find(':', start);
        fields.push_back(info.location.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (fields.size() < 3 || fields[0] != "attachment") return false;
    const uint64_t offset = decimalPrefix(fields[1]);
    const uint64_t length = decimalPrefix(fields[2]);
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = uint64_t(std::streamoff(in.tellg()));
    if (offset > fileSize || length > fileSize - offset) return false;
    std::vector<uint8_t> stored(std::size_t(info.compression.empty() ? std::min(length, expected) : length));
    in.clear();
    in.seekg(std::streamoff(offset), std::ios::beg);
    if (!in.read(reinterpret_cast<char*>(stored.data()), std::streamsize(stored.size()))) return false;
    if (info.compression.empty()) {
        out.swap(stored);
        return out.size() == expected;
    }
    // "<codec>[+sh]:<uncompressed size>[:<item size>]"
    std::string codec = info.compression.substr(0, info.compression.find(':'));
    const std::size_t first = info.compression.find(':');
    const std::size_t second = first == std::string::npos ? first : info.compression.find(':', first + 1);
    if (first == std::string::npos) return false;
    const uint64_t uncompressed = decimalPrefix(info.compression.substr(first + 1));
    const uint64_t item = second == std::string::npos ? 0 : decimalPrefix(info.compression.substr(second + 1));
    const std::size_t shuffle = codec.find("+sh");
    const bool shuffled = shuffle != std::string::npos;
    if (shuffled) codec.resize(shuffle);
    if (uncompressed != expected) return false;
    std::vector<XisfSubblock> table;
    if (!parseXisfSubblocks(codec, info.subblocks, length, uncompressed, table, nullptr)) return false;
    out.resize(std::size_t(uncompressed));
    return decodeXisfBlockInto(codec, stored.data(), table, out.data(), uncompressed,
                               shuffled && item >= 2 ? std::size_t(item) : 0, nullptr);
}

}  // namespace

std::optional<bool> storedXisfSamplesFinite(const QString& path) {
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    XisfImageInfo info;
    std::string header;
    if (!in || !readXisfHeader(in, info, header, nullptr)) return std::nullopt;
    // Integer samples have no value that is not finite.
    if (info.sampleFormat != "Float32") return true;
    const uint64_t expected = uint64_t(info.width) * uint64_t(info.height) * uint64_t(info.channels) * 4u;
    std::vector<uint8_t> bytes;
    try {
        if (!readStoredPixelBlock(in, info, expected, bytes)) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    // Exponent bits all set (an infinity or a NaN), in either byte order.
    const int high = info.bigEndian ? 0 : 3, next = info.bigEndian ? 1 : 2;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        if ((bytes[i + high] & 0x7f) == 0x7f && (bytes[i + next] & 0x80) == 0x80) return false;
    return true;
}

QString describeDecodedXisf(const qve::Image& image, const qve::Wcs& wcs, qint64 ms, bool storedFinite) {
    QString report = QStringLiteral("  decoded              %1 x %2 x %3 in %4 ms\n")
                  .arg(image.width).arg(image.height).arg(image.channels).arg(ms);
    report += QStringLiteral("  plate solution       %1\n")
                  .arg(wcs.valid ? QStringLiteral("yes, %1\"/px").arg(wcs.resolutionArcsec, 0, 'f', 3)
                                 : QStringLiteral("no"));
    // 64-bit FNV-1a: its standard offset basis and prime.
    uint64_t hash = 14695981039346656037ull;
    bool allFinite = storedFinite;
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
            for (int b = 0; b < 4; ++b) {
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 0x100000001b3ull;
            }
            const double v = samples[i];
            if (!std::isfinite(v)) allFinite = false;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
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
        if (file.open(QIODevice::ReadOnly)) report += describeXisfHeader(file);
    }
    qve::Image image;
    qve::Wcs wcs;
    std::string error;
    QElapsedTimer clock;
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
    return report + describeDecodedXisf(image, wcs, ms, storedFinite.value_or(true));
}

int runXisfReadCheck(const QStringList& arguments) {
    const QString input = arguments.at(2);
    return runReturnedReportCheck(arguments.at(3), "xisfread", [&] { return xisfReadReport(input); });
}
