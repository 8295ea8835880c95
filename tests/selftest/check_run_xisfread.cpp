// "--selftest-xisfread" on the fixture files, on the same image written by
// the program, and on files damaged in the ways the report must show.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "files/xisf_reader.h"
#include "files/xisf_writer.h"
#include "astrometry/wcs_handle.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const QString kFixtures = QStringLiteral(QV_FIXTURES);

QString fixture(const char* name) { return kFixtures + "/" + name; }

QString lineStarting(const QString& report, const QString& label) {
    for (const QString& line : report.split('\n'))
        if (line.startsWith(label)) return line;
    return {};
}

// The report lines that describe the pixels, without the timing.
QStringList pixelLines(const QString& report) {
    QStringList lines;
    for (const QString& line : report.split('\n'))
        if (line.startsWith("  channel ") || line.startsWith("  pixel hash") ||
            line.startsWith("  all finite"))
            lines << line;
    return lines;
}

void writeImage(const QString& path, const qve::Image& image) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeXisf(image, bytes));
    writeText(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

}  // namespace

TEST(XisfReadCheck, ReportsHeaderDecodeAndFingerprintOfEachFixture) {
    struct Case {
        const char* file;
        const char* subblocks;  // the header's subblock line
        int channels;
    };
    const std::vector<Case> cases = {
        {"u8_gray_plain.xisf", "  subblocks            (absent: one subblock)", 1},
        {"f32_rgb_zlib_sub.xisf", "  subblocks            ", 3},
        {"u16_rgb_plain_le.xisf", "  subblocks            (absent: one subblock)", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir dir;
        const QString report = dir.filePath("read.txt");
        const CheckRun run = runProgram({"--selftest-xisfread", fixture(c.file), report});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        const QString text = readText(report);
        EXPECT_EQ(run.out, text);
        EXPECT_TRUE(text.startsWith("XISF read: " + fixture(c.file) + "\n\n"));
        EXPECT_EQ(lineStarting(text, "  signature"), "  signature            XISF0100");
        EXPECT_TRUE(lineStarting(text, "  subblocks").startsWith(c.subblocks));
        EXPECT_TRUE(QRegularExpression(QString("  decoded              \\d+ x \\d+ x %1 in \\d+ ms")
                                           .arg(c.channels))
                        .match(text)
                        .hasMatch());
        EXPECT_EQ(pixelLines(text).size(), c.channels + 2);
        EXPECT_TRUE(QRegularExpression("  pixel hash           [0-9a-f]{16}\n").match(text).hasMatch());
        EXPECT_TRUE(text.endsWith("\nALL PASS\n"));
    }
}

// The fingerprint belongs to the samples: the program's own writing of the
// decoded image reads back with the same statistics and hash, and one bit
// changed in one sample changes the hash.
TEST(XisfReadCheck, AnImageWrittenByTheProgramReadsBackWithTheSameFingerprint) {
    QTemporaryDir dir;
    const QString source = fixture("f32_rgb_zstd.xisf");
    qve::Image image;
    qve::Wcs wcs;
    ASSERT_TRUE(loadXisf(source.toStdString(), image, wcs, nullptr));
    const QString copy = dir.filePath("copy.xisf");
    writeImage(copy, image);
    const QString original = xisfReadReport(source);
    const QString rewritten = xisfReadReport(copy);
    ASSERT_TRUE(original.endsWith("ALL PASS\n"));
    EXPECT_EQ(pixelLines(original), pixelLines(rewritten));

    const CheckRun run = runProgram({"--selftest-xisfread", copy, dir.filePath("r.txt")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(pixelLines(run.out), pixelLines(original));

    image.samples[image.samples.size() / 2] = std::nextafter(image.samples[image.samples.size() / 2], 2.0f);
    const QString nudged = dir.filePath("nudged.xisf");
    writeImage(nudged, image);
    EXPECT_NE(lineStarting(xisfReadReport(nudged), "  pixel hash"),
              lineStarting(original, "  pixel hash"));
}

TEST(XisfReadCheck, FailsOnDamagedMissingAndUniformFiles) {
    QTemporaryDir dir;
    QFile in(fixture("u16_rgb_plain_le.xisf"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray whole = in.readAll();
    const QString cut = dir.filePath("cut.xisf");
    writeText(cut, whole.left(whole.size() - 100));

    qve::Image uniform(40, 30, 1, 0);
    for (float& v : uniform.samples) v = 0.25f;
    const QString flat = dir.filePath("flat.xisf");
    writeImage(flat, uniform);

    struct Case {
        QString file;
        const char* ending;
        const char* line;
    };
    const std::vector<Case> cases = {
        {cut, "\n\nFAILED\n", "  loadXisf FAILED: "},
        {dir.filePath("absent.xisf"), "\n\nFAILED\n", "  loadXisf FAILED: "},
        {flat, "\nFAILED: the image is uniform\n", "  all finite           yes"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString report = dir.filePath(QString("report%1.txt").arg(n++));
        const CheckRun run = runProgram({"--selftest-xisfread", c.file, report});
        EXPECT_EQ(run.exitCode, 1);
        const QString text = readText(report);
        EXPECT_TRUE(text.endsWith(c.ending)) << text.toStdString();
        EXPECT_FALSE(lineStarting(text, c.line).isEmpty()) << text.toStdString();
    }
}

TEST(XisfReadCheck, ANonFiniteSampleFailsTheDecodedImage) {
    qve::Image holed(40, 30, 1, 0);
    for (size_t i = 0; i < holed.samples.size(); ++i) holed.samples[i] = float(i % 7) / 7.0f;
    holed.samples[77] = std::numeric_limits<float>::quiet_NaN();
    const QString text = describeDecodedXisf(holed, qve::Wcs{}, 3);
    EXPECT_TRUE(text.contains("  all finite           NO\n"));
    EXPECT_TRUE(text.endsWith("\nFAILED: non-finite samples\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("  decoded              40 x 30 x 1 in 3 ms\n  plate solution       no\n"));
}

TEST(XisfReadCheck, RefusesAnExistingReportAndReportsALostOne) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.txt");
    writeText(existing, "old");
    const CheckRun refused = runProgram({"--selftest-xisfread", fixture("u8_gray_plain.xisf"), existing});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith("xisfread: " + existing + " already exists"));
    EXPECT_EQ(readText(existing), "old");

    const QString lost = dir.filePath("no/such/folder/r.txt");
    const CheckRun unwritten = runProgram({"--selftest-xisfread", fixture("u8_gray_plain.xisf"), lost});
    EXPECT_EQ(unwritten.exitCode, 2);
    EXPECT_TRUE(isWriteFailure(unwritten.err, lost)) << unwritten.err.toStdString();
    EXPECT_TRUE(unwritten.out.endsWith("\nALL PASS\n"));  // still shown, though not kept
}

TEST(XisfReadCheck, CountsStoredSubblocksFromTheHeader) {
    QTemporaryDir dir;
    const std::vector<uint8_t> block(3 * 2 * 4, 0);
    // Not decodable as given, but the header look runs before the decode.
    const std::vector<uint8_t> bytes = buildXisfTestFile(3, 2, 1, block, "zlib:24", "100,100:80,120");
    const QString path = dir.filePath("sub.xisf");
    writeText(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    const QString text = xisfReadReport(path);
    EXPECT_TRUE(text.contains("  subblocks            2 subblocks\n  stored (cs == us)    1\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("  compression          zlib:24\n"));
    EXPECT_TRUE(text.contains("  checksum             (absent)\n"));
}
