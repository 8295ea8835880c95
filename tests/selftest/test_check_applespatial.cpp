// The Apple spatial check's test movie, and the check judging injectors
// that get the boxes wrong.
#include "selftest/check_applespatial.h"

#include "files/stereo_mp4_metadata.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

// Pins the byte layout of the generated movie, then runs the self-test with a correct injector and
// with faulty ones to show that its exit code and report tell them apart. Box sizes are read as
// big-endian 32-bit values. Each injector case writes under its own base path in a temporary
// folder, and the report is read back line by line from the text file beside it.
uint32_t be32(const QByteArray& b, qsizetype at) {
    uint32_t v = 0;
    // Without the cast a signed char would spread its sign bit: in 451 (0x01C3) the byte 0xC3
    // would turn the result into 0xFFFFFFC3.
    for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(b[at + i]);
    return v;
}

TEST(CheckAppleSpatial, MinimalMovieHasTheBoxTable) {
    const QByteArray movie = minimalHevcMovie();
    ASSERT_EQ(movie.size(), 471);
    struct Row {
        const char* type;
        qsizetype at;
        // Counts the 8-byte header and all nested boxes, so moov at 20 with size 451 ends at 471,
        // the end of the movie.
        uint32_t size;
    };
    // Offsets follow from the sizes and the nesting of the table.
    const Row rows[] = {{"ftyp", 0, 20},   {"moov", 20, 451},  {"mvhd", 28, 108}, {"trak", 136, 335},
                        {"tkhd", 144, 92}, {"mdia", 236, 235}, {"mdhd", 244, 32}, {"hdlr", 276, 33},
                        {"minf", 309, 162}, {"vmhd", 317, 20}, {"dinf", 337, 24}, {"dref", 345, 16},
                        {"stbl", 361, 110}, {"stsd", 369, 102}, {"hvc1", 385, 86}};
    for (const Row& r : rows) {
        EXPECT_EQ(movie.mid(r.at + 4, 4), QByteArray(r.type)) << r.type;
        EXPECT_EQ(be32(movie, r.at), r.size) << r.type;
    }
    EXPECT_EQ(movie.mid(276 + 8 + 8, 4), "vide");       // handler type
    EXPECT_EQ(be32(movie, 369 + 12), 1u);               // one sample entry
    // The length is given because the bytes hold zeros, at which a plain C string would end.
    EXPECT_EQ(movie.mid(8, 12), QByteArray("isom\0\0\0\0isom", 12));
    // The literal is split so that the hex escape stops at 0a instead of taking in the letters
    // after it. Ten is the 8-byte header plus two payload bytes.
    EXPECT_EQ(writeMp4Box("abcd", "xy"), QByteArray("\0\0\0\x0a" "abcdxy", 10));
}

// A report that cannot be opened reads as empty, which splits into one empty line and so fails the
// line count below.
QString readReport(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(CheckAppleSpatial, WritersThatGetTheBoxesWrongFail) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        SpatialInjector inject;
        int code;
        QStringList lines;  // exact lines of the report, or their start when ending in "*"
    };
    const auto real = programSpatialInjector();
    // The faulty writers change one argument or do nothing. Dividing by 1000 turns 104 into 0.104
    // and fails only the value line. Without the packing boxes the report ends before the packing
    // and value lines. A failed injection does not stop the box scan, so it counts two failures,
    // yet the exit code stays 1.
    const Case cases[] = {
        {"the program's writer", real, 0,
         {"inject (packed side-by-side): OK", "boxes found: hfov=*", "pkin view_packing_kind=side  OK",
          "hfov=104.000 (want 104.000)  baseline=63.123mm (want 63.123)  striFlags=0x3  OK", "ALL PASS"}},
        {"field of view in whole degrees",
         [](const std::string& p, double fov, double b, bool sbs) { return injectAppleSpatialMetadata(p, fov / 1000.0, b, sbs); },
         1,
         {"inject (packed side-by-side): OK", "boxes found: hfov=*", "pkin view_packing_kind=side  OK",
          "hfov=0.104 (want 104.000)  baseline=63.123mm (want 63.123)  striFlags=0x3  FAIL", "1 FAILURES"}},
        {"no side-by-side flag",
         [](const std::string& p, double fov, double b, bool) { return injectAppleSpatialMetadata(p, fov, b, false); },
         1,
         {"inject (packed side-by-side): OK", "boxes found: hfov=*pack=-1 pkin=-1  FAIL", "1 FAILURES"}},
        {"a writer that fails", [](const std::string&, double, double, bool) { return false; }, 1,
         {"inject (packed side-by-side): FAIL",
          "boxes found: hfov=-1 vexu=-1 eyes=-1 stri=-1 cams=-1 blin=-1 pack=-1 pkin=-1  FAIL", "2 FAILURES"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = dir.filePath(QStringLiteral("m%1").arg(n++));
        EXPECT_EQ(runAppleSpatialSelfTest(base, c.inject), c.code);
        const QStringList lines = readReport(base + ".txt").split('\n');
        // The extra element is the empty string after the final newline. Stopping here on a
        // mismatch also keeps the indexing below in range.
        ASSERT_EQ(lines.size(), c.lines.size() + 1) << readReport(base + ".txt").toStdString();
        for (int i = 0; i < c.lines.size(); ++i) {
            const QString& want = c.lines[i];
            if (want.contains('*')) {
                // One star per pattern is assumed: the text before it must start the line and the
                // text after it must end it. With nothing after the star, any ending passes.
                const QStringList parts = want.split('*');
                EXPECT_TRUE(lines[i].startsWith(parts[0]) && lines[i].endsWith(parts[1])) << lines[i].toStdString();
            } else {
                EXPECT_EQ(lines[i], want);
            }
        }
    }
}

TEST(CheckAppleSpatial, BaseInAMissingFolderFails) {
    QTemporaryDir dir;
    testing::internal::CaptureStderr();
    // The folder is never created, so both the movie and the report fail to be written, and each
    // failure must be named on stderr.
    EXPECT_EQ(runAppleSpatialSelfTest(dir.filePath("none/m"), programSpatialInjector()), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not write " + dir.filePath("none/m.mp4").toStdString()), std::string::npos);
    EXPECT_NE(err.find("could not write " + dir.filePath("none/m.txt").toStdString()), std::string::npos);
}

}  // namespace
