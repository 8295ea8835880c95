// "--selftest-xisfread" on the fixture files, on the same image written by
// the program, and on files damaged in the ways the report must show.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "files/xisf_reader.h"
#include "files/xisf_blocks.h"
#include "files/xisf_writer.h"
#include "astrometry/wcs_handle.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The fixtures' sample rule lives with the file tests; its fixture() helper
// wants their source folder, which is the fixtures' parent.
#ifndef QV_TEST_SOURCE_DIR
#define QV_TEST_SOURCE_DIR QV_FIXTURES "/.."
#endif
#include "tests/files/xisf_test_support.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The folder is compiled in through QV_FIXTURES, the same macro the fallback for
// QV_TEST_SOURCE_DIR builds on, so both ways of naming a fixture lead to one place.
const QString kFixtures = QStringLiteral(QV_FIXTURES);

// The path is joined as plain text and not normalised, because the tests compare it letter for
// letter with the title line of the report.
QString fixture(const char* name) { return kFixtures + "/" + name; }

// Gives the first line that begins with the label, or an empty string when there is none. Two
// reports that both lack the line therefore compare equal, so a test comparing such lines must
// first know that the report is a good one.
QString lineStarting(const QString& report, const QString& label) {
    for (const QString& line : report.split('\n'))
        if (line.startsWith(label)) return line;
    // An empty result doubles as "not found"; callers test it with isEmpty().
    return {};
}

// The report lines that describe the pixels, without the timing.
QStringList pixelLines(const QString& report) {
    // Lines are kept in report order, so comparing two lists also checks the order. The "decoded"
    // line stays out because its milliseconds differ from run to run.
    QStringList lines;
    for (const QString& line : report.split('\n'))
        if (line.startsWith("  channel ") || line.startsWith("  pixel hash") ||
            line.startsWith("  all finite"))
            lines << line;
    return lines;
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper but not the
// calling test, which goes on with no file written at the path.
void writeImage(const QString& path, const qve::Image& image) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeXisf(image, bytes));
    // The length is passed along with the pointer, so zero bytes inside the file do not end the
    // copy early.
    writeText(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

}  // namespace

TEST(XisfReadCheck, ReportsHeaderDecodeAndFingerprintOfEachFixture) {
    struct Case {
        const char* file;
        // Compared as a prefix. The plain files give the full text; the file with subblocks gives
        // the label and padding, which leaves its count open.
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
        // The program gets the report path as its last argument and also prints the report, so
        // both copies can be compared below.
        const CheckRun run = runProgram({"--selftest-xisfread", fixture(c.file), report});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        const QString text = readText(report);
        EXPECT_EQ(run.out, text);
        EXPECT_TRUE(text.startsWith("XISF read: " + fixture(c.file) + "\n\n"));
        EXPECT_EQ(lineStarting(text, "  signature"), "  signature            XISF0100");
        EXPECT_TRUE(lineStarting(text, "  subblocks").startsWith(c.subblocks));
        // Width, height and time are left open as digits; the channel count is the part that is
        // fixed for each case.
        EXPECT_TRUE(QRegularExpression(QString("  decoded              \\d+ x \\d+ x %1 in \\d+ ms")
                                           .arg(c.channels))
                        .match(text)
                        .hasMatch());
        // One line per channel, plus "all finite" and "pixel hash": 3 lines for a grey file, 5 for
        // RGB.
        EXPECT_EQ(pixelLines(text).size(), c.channels + 2);
        // A 64-bit hash fills 16 hex digits, leading zeros included, so a small value must not
        // shorten the line.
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
    // Fatal, because the decoded image is the source of both files written below.
    ASSERT_TRUE(loadXisf(source.toStdString(), image, wcs, nullptr));
    const QString copy = dir.filePath("copy.xisf");
    writeImage(copy, image);
    // These two reports are made inside the test process; the program is run on the copy further
    // down, so both routes to the report are compared.
    const QString original = xisfReadReport(source);
    const QString rewritten = xisfReadReport(copy);
    // Without this check two failed reports would both give empty pixel lines, and the comparison
    // below would pass on nothing.
    ASSERT_TRUE(original.endsWith("ALL PASS\n"));
    EXPECT_EQ(pixelLines(original), pixelLines(rewritten));

    const CheckRun run = runProgram({"--selftest-xisfread", copy, dir.filePath("r.txt")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(pixelLines(run.out), pixelLines(original));

    // Moves the middle sample to the next float towards 2. Near 0.5 that step is about 6e-8, too
    // small to count on in statistics printed with six decimals, so the comparison below looks at
    // the hash line.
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
    // The last 100 bytes go and the start of the file stays as it was, so the signature is still
    // in place and the failure must come from the loader's own line.
    writeText(cut, whole.left(whole.size() - 100));

    qve::Image uniform(40, 30, 1, 0);
    // One value throughout, and a finite one: the file loads and passes the finite check, so the
    // uniform verdict is the one left to fail it.
    for (float& v : uniform.samples) v = 0.25f;
    const QString flat = dir.filePath("flat.xisf");
    writeImage(flat, uniform);

    struct Case {
        // The two load failures end in a bare FAILED after a blank line, while the uniform image
        // names its reason. The extra line shows how far the run came: "all finite yes" means the
        // flat file was decoded before it was refused.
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
        // The counter gives each run a fresh report name, since the program refuses to write over
        // an existing report and would exit with 2 instead of 1.
        const QString report = dir.filePath(QString("report%1.txt").arg(n++));
        const CheckRun run = runProgram({"--selftest-xisfread", c.file, report});
        EXPECT_EQ(run.exitCode, 1);
        const QString text = readText(report);
        EXPECT_TRUE(text.endsWith(c.ending)) << text.toStdString();
        EXPECT_FALSE(lineStarting(text, c.line).isEmpty()) << text.toStdString();
    }
    const QString absent = dir.filePath("absent.xisf");
    // The whole text is fixed here. With no file there is no header part, so the newline ending
    // the title is followed by the blank line and then by the newline that stands before the
    // loader's message.
    EXPECT_EQ(xisfReadReport(absent),
              "XISF read: " + absent + "\n\n\n  loadXisf FAILED: cannot open file: " + absent + "\n\nFAILED\n");
}

// Calls the describing function directly with an image in memory, so neither a file nor the reader
// has a part in the result.
TEST(XisfReadCheck, ANonFiniteSampleFailsTheDecodedImage) {
    qve::Image holed(40, 30, 1, 0);
    // A ramp from 0 to 6/7 keeps the image from being uniform, so the verdict can be put down to
    // the one NaN set next.
    for (size_t i = 0; i < holed.samples.size(); ++i) holed.samples[i] = float(i % 7) / 7.0f;
    holed.samples[77] = std::numeric_limits<float>::quiet_NaN();
    // The 3 is the decode time in milliseconds and comes back in the text as "in 3 ms"; a default
    // Wcs is reported as "plate solution no".
    const QString text = describeDecodedXisf(holed, qve::Wcs{}, 3);
    EXPECT_TRUE(text.contains("  all finite           NO\n"));
    EXPECT_TRUE(text.endsWith("\nFAILED: non-finite samples\n")) << text.toStdString();
    EXPECT_TRUE(text.startsWith("  decoded              40 x 30 x 1 in 3 ms\n  plate solution       no\n"));
}

// Statistics and fingerprint recomputed from the rule the outside tool made
// the fixtures with: 24 x 16, ramp planes and a hashed third plane, read as
// the engine's 0..1 floats; FNV-1a over each float's bytes, low byte first.
TEST(XisfReadCheck, StatisticsAndHashFollowTheFixtureRule) {
    struct Case {
        const char* file;
        const char* format;
        int channels;
    };
    // The expected text depends on format and channel count alone. The little-endian and
    // big-endian UInt16 files must therefore give the same lines, and compression must leave no
    // trace in them either.
    const std::vector<Case> cases = {
        {"u8_gray_plain.xisf", "UInt8", 1},         {"u16_rgb_plain_le.xisf", "UInt16", 3},
        {"u16_rgb_plain_be.xisf", "UInt16", 3},     {"f32_rgb_zstd.xisf", "Float32", 3},
        {"u32_rgb_lz4hc_sh.xisf", "UInt32", 3},     {"f32_gray_lz4_sh_sub.xisf", "Float32", 1},
    };
    const int width = 24, height = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The FNV-1a starting value. It is set once per file, outside the plane loop, so one hash
        // runs through the planes in order: 3 x 384 samples of 4 bytes for an RGB file.
        uint64_t hash = 14695981039346656037ull;
        QStringList expected;
        for (int plane = 0; plane < c.channels; ++plane) {
            // Both limits start far outside the sample range, so the first sample replaces them.
            double lo = 1e300, hi = -1e300, sum = 0;
            for (int i = 0; i < width * height; ++i) {
                // The sample index runs on from plane to plane: with 24 x 16 = 384 samples each,
                // plane 1 starts at 384 and plane 2 at 768. Restarting it at 0 would ask the rule
                // for other samples.
                const float v = xisftest::unitValue(
                    c.format, xisftest::fixtureRaw(c.format, uint64_t(plane) * width * height + i, plane));
                uint32_t bits;
                // Copying the bytes gets at the float's bit pattern without the undefined
                // behaviour of a pointer cast.
                std::memcpy(&bits, &v, 4);
                // Shifting picks the low byte first whatever the byte order of the machine. The
                // XOR comes before the multiplication, as FNV-1a requires, and the product wraps
                // at 64 bits by design of unsigned arithmetic.
                for (int b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
                lo = std::min(lo, double(v));
                hi = std::max(hi, double(v));
                sum += v;
            }
            // The minimum, maximum and mean are taken in double and rounded to six decimals only
            // here, so rounding does not build up in the sum.
            expected << QString("  channel %1            min %2  max %3  mean %4")
                            .arg(plane)
                            .arg(lo, 0, 'f', 6)
                            .arg(hi, 0, 'f', 6)
                            .arg(sum / (width * height), 0, 'f', 6);
        }
        expected << "  all finite           yes"
                 << QString("  pixel hash           %1").arg(hash, 16, 16, QLatin1Char('0'));
        const QString text = xisfReadReport(fixture(c.file));
        EXPECT_EQ(pixelLines(text), expected) << text.toStdString();
        // Fixes the end of the report too: the hash is the last pixel line, then a blank line,
        // then the verdict.
        EXPECT_TRUE(text.endsWith("  pixel hash           " + QString("%1").arg(hash, 16, 16, QLatin1Char('0')) +
                                  "\n\nALL PASS\n"));
    }
}

// Damaged or cut files: the header part shows what it can, the reader's own
// message follows after a blank line, and the run is a report, not a crash.
TEST(XisfReadCheck, DamagedHeadersGiveAShortHeaderPartAndTheReadersMessage) {
    QTemporaryDir dir;
    // Builds signature, four length bytes (low byte first), four zero bytes and the text. The
    // length is a separate argument so that it can disagree with the text: 0x4000000 is written as
    // 00 00 00 04 however short the text is.
    const auto withLength = [](uint32_t length, const std::string& text) {
        std::vector<uint8_t> out = xisftest::bytesOf("XISF0100");
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(length >> (8 * i)));
        out.insert(out.end(), 4, 0);
        out.insert(out.end(), text.begin(), text.end());
        return out;
    };
    // A header that can be read but not loaded: sampleFormat is present and empty, other
    // attributes are left out, and the data position 9999 lies past the end of the file.
    const std::string image = "<xisf version=\"1.0\"><Image geometry=\"2:2:1\" sampleFormat=\"\" "
                              "location=\"attachment:9999:16\"/></xisf>";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* header;  // everything the report holds before the loader's line
    };
    // Ordered by how far the header can be read. "length cut short" has two of the four length
    // bytes. In "no Image element" the 20 is the true length of its text, so the missing element
    // is what stops it. The last case shows an empty value as blank and a missing one as
    // "(absent)".
    const std::vector<Case> cases = {
        {"six bytes", xisftest::bytesOf("XISF01"), "  signature            XISF01\n"},
        {"length cut short", xisftest::bytesOf("XISF0100\x10\x01"), "  signature            XISF0100\n"},
        {"length zero", withLength(0, image), "  signature            XISF0100\n"},
        {"length past the bound", withLength(0x4000000u, image), "  signature            XISF0100\n"},
        {"no Image element", withLength(20, "<xisf version=\"1.0\">"), "  signature            XISF0100\n"},
        {"empty and absent attributes", withLength(uint32_t(image.size()), image),
         "  signature            XISF0100\n"
         "  geometry             2:2:1\n"
         "  sampleFormat         \n"
         "  colorSpace           (absent)\n"
         "  compression          (absent)\n"
         "  checksum             (absent)\n"
         "  subblocks            (absent: one subblock)\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString("damaged%1.xisf").arg(n));
        writeText(path, QByteArray(reinterpret_cast<const char*>(c.bytes.data()), qsizetype(c.bytes.size())));
        // The counter moves on here, after both names are made, so a damaged file and its report
        // carry the same number.
        const QString report = dir.filePath(QString("damaged%1.txt").arg(n++));
        const CheckRun run = runProgram({"--selftest-xisfread", path, report});
        EXPECT_EQ(run.exitCode, 1);
        const QString text = readText(report);
        // The loader's line is part of the expected start, directly after the header part, so an
        // extra or missing header line fails the comparison.
        const QString head = "XISF read: " + path + "\n\n" + QString::fromUtf8(c.header) + "\n  loadXisf FAILED: ";
        EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
        EXPECT_TRUE(text.endsWith("\n\nFAILED\n"));
        // The loader's message must appear once; the header part must not add a second one.
        EXPECT_EQ(text.count("loadXisf FAILED"), 1);
    }
}

TEST(XisfReadCheck, RefusesAnExistingReportAndReportsALostOne) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.txt");
    writeText(existing, "old");
    // The input is a good fixture, so exit code 2 can only be due to the report path. The old text
    // is read back afterwards to show it was left alone.
    const CheckRun refused = runProgram({"--selftest-xisfread", fixture("u8_gray_plain.xisf"), existing});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith("xisfread: " + existing + " already exists"));
    EXPECT_EQ(readText(existing), "old");

    // The parent folders do not exist, so the report cannot be created. The check itself passes,
    // yet the exit code is 1, because a report that was not kept counts as a failure.
    const QString lost = dir.filePath("no/such/folder/r.txt");
    const CheckRun unwritten = runProgram({"--selftest-xisfread", fixture("u8_gray_plain.xisf"), lost});
    EXPECT_EQ(unwritten.exitCode, 1);
    EXPECT_TRUE(isWriteFailure(unwritten.err, lost)) << unwritten.err.toStdString();
    EXPECT_TRUE(unwritten.out.endsWith("\nALL PASS\n"));  // still shown, though not kept
}

TEST(XisfReadCheck, CountsStoredSubblocksFromTheHeader) {
    QTemporaryDir dir;
    // 3 x 2 samples of 4 bytes make the 24 bytes that "zlib:24" states.
    const std::vector<uint8_t> block(3 * 2 * 4, 0);
    // Not decodable as given, but the header look runs before the decode.
    const std::vector<uint8_t> bytes = buildXisfTestFile(3, 2, 1, block, "zlib:24", "100,100:80,120");
    const QString path = dir.filePath("sub.xisf");
    writeText(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    const QString text = xisfReadReport(path);
    // In "100,100:80,120" the colon separates two subblocks. The first pair has equal sizes and
    // counts as stored, the second does not, hence 2 and 1.
    EXPECT_TRUE(text.contains("  subblocks            2 subblocks\n  stored (cs == us)    1\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("  compression          zlib:24\n"));
    EXPECT_TRUE(text.contains("  checksum             (absent)\n"));

    // A trailing ":" counts one more subblock but adds no item.
    const std::vector<uint8_t> trailing = buildXisfTestFile(3, 2, 1, block, "zlib:24", "100,100:80,120:");
    const QString trailingPath = dir.filePath("trailing.xisf");
    writeText(trailingPath, QByteArray(reinterpret_cast<const char*>(trailing.data()), qsizetype(trailing.size())));
    EXPECT_TRUE(xisfReadReport(trailingPath).contains("  subblocks            3 subblocks\n  stored (cs == us)    1\n"));
}

namespace {

// Float32 samples in the given byte order, a ramp with one odd sample.
std::vector<uint8_t> floatSamples(int count, int odd, float oddValue, bool bigEndian) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        // The sample at index odd replaces the ramp value there; the ramp itself runs from 0 to
        // 8/9, so the image is not uniform without it.
        const float v = i == odd ? oddValue : float(i % 9) / 9.0f;
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        // Shifts choose the byte order independently of the machine. For 0.5, bit pattern
        // 3f000000, big-endian gives 3f 00 00 00 and little-endian 00 00 00 3f.
        for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(bits >> (8 * (bigEndian ? 3 - b : b))));
    }
    return bytes;
}

}  // namespace

// The reader gives the engine 0 for a stored NaN or infinity, so only the
// stored samples can show one: each form of a file holding one fails with
// "non-finite samples" and "all finite NO"; the same file without it passes.
TEST(XisfReadCheck, AStoredNonFiniteSampleFailsInEveryStoredForm) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        float odd;
        bool bigEndian;
        const char* codec;  // empty: stored plain
        bool fails;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The finite cases have 0.5 at the same place and go through the same steps, which ties the
    // failures to the value and not to the way the file is built.
    const Case cases[] = {
        {"plain NaN", nan, false, "", true},
        {"plain infinity", -inf, false, "", true},
        {"big-endian NaN", nan, true, "", true},
        {"zlib shuffled NaN", nan, false, "zlib", true},
        {"zstd shuffled infinity", inf, false, "zstd", true},
        {"plain finite", 0.5f, false, "", false},
        {"zlib shuffled finite", 0.5f, false, "zlib", false},
    };
    const int width = 24, height = 10;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> raw = floatSamples(width * height, 77, c.odd, c.bigEndian);
        // The geometry is written out as text and must be kept in step with width and height
        // above, which decide how many samples are made.
        std::string attrs = "geometry=\"24:10:1\" sampleFormat=\"Float32\" colorSpace=\"Gray\"";
        if (c.bigEndian) attrs += " byteOrder=\"big\"";
        std::vector<uint8_t> payload = raw;
        if (*c.codec) {
            // The bytes are shuffled in items of 4, the size of a float, and then compressed. The
            // attribute must state the same codec, the size before compression and the item size:
            // "zlib+sh:960:4" for 24 x 10 samples.
            payload = compressXisfBlock(c.codec, xisftest::shuffle(raw, 4).data(), raw.size());
            ASSERT_FALSE(payload.empty());
            attrs += " compression=\"" + std::string(c.codec) + "+sh:" + std::to_string(raw.size()) + ":4\"";
        }
        const std::vector<uint8_t> file = xisftest::imageStream(attrs, payload);
        const QString path = dir.filePath(QStringLiteral("odd%1.xisf").arg(n));
        writeText(path, QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size())));
        const QString report = dir.filePath(QStringLiteral("odd%1.txt").arg(n++));
        const CheckRun run = runProgram({"--selftest-xisfread", path, report});
        const QString text = readText(report);
        // The file must have been decoded. A loader failure would also exit with 1 and could pass
        // for the non-finite verdict that is wanted here.
        ASSERT_FALSE(lineStarting(text, "  decoded").isEmpty()) << text.toStdString();
        EXPECT_EQ(run.exitCode, c.fails ? 1 : 0) << text.toStdString();
        EXPECT_EQ(lineStarting(text, "  all finite"), c.fails ? "  all finite           NO" : "  all finite           yes");
        EXPECT_TRUE(text.endsWith(c.fails ? "\nFAILED: non-finite samples\n" : "\nALL PASS\n")) << text.toStdString();
    }
}

// A JPEG is no XISF: its signature bytes (a NUL among them) are shown as
// they are, and the console copy is the report whole, down to its verdict.
TEST(XisfReadCheck, AJpegIsReportedWholeOnTheConsole) {
    QTemporaryDir dir;
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(QColor(90, 30, 200));
    const QString jpeg = dir.filePath("photo.jpg");
    ASSERT_TRUE(picture.save(jpeg, "JPEG"));
    const QString report = dir.filePath("r.txt");
    const CheckRun run = runProgram({"--selftest-xisfread", jpeg, report});
    EXPECT_EQ(run.exitCode, 1);
    const QString file = readText(report);
    // A JPEG file has a zero byte soon after its opening markers, within the eight signature
    // bytes, so the report text itself contains a NUL.
    EXPECT_TRUE(file.contains(QChar(0))) << "the signature holds the JPEG's own bytes";
    EXPECT_TRUE(file.endsWith("\n\nFAILED\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("  loadXisf FAILED: ")) << file.toStdString();
    // Code that treated the text as a C string would stop at that NUL and lose the verdict from
    // the console copy; comparing with the whole file catches this.
    EXPECT_EQ(run.out, file);
}
