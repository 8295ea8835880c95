/*
 * Checks that files named by the user are opened and read under one set of rules, first through
 * the functions of named_file.h and then through the loaders of the separate file formats. Each
 * way in is wrapped as a Reader whose lambda returns just the error text, and expectEveryCase()
 * runs it against a pipe, a device, a folder and a file past the bound, and for most also one
 * exactly at it. The error text carries the distinction the tests depend on: a refused file gets a
 * full sentence, while a name that cannot be opened leaves it empty. The other tests cover
 * successful reads, the wording of bounds and files that state no size.
 */
#include "files/named_file.h"

#include "astrometry/star_catalog.h"
#include "files/color_depth_profile.h"
#include "files/pmedia_rewrite.h"
#include "files/preset_file.h"
#include "files/project_file.h"
#include "files/stereo_mp4_metadata.h"
#include "files/wcs_from_xisf.h"
#include "files/xisf_format.h"
#include "files/xisf_reader.h"

#include "astrometry/wcs_handle.h"
#include "named_file_cases.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// A short write counts as failure, so a test never goes on with a truncated file.
bool putFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Ten bytes is small enough to reach exactly with a literal, and to be exceeded by one byte or by
// a short kernel file.
constexpr NamedFileKind kSmall{"a small test file", 10};

TEST(NamedFile, BoundsAreWrittenInTheLargestWholeUnit) {
    // A unit is used only when it divides the size evenly: 4 * 1024 * 1024 is "4 MiB", not "4096
    // KiB", but 1536 is one and a half KiB and so stays in bytes. The casts make the shifts
    // 64-bit, since 64 << 30 is 2^36 and does not fit a 32-bit int.
    const std::pair<std::int64_t, const char*> cases[] = {
        {10, "10 bytes"},         {1024, "1 KiB"},        {65536, "64 KiB"},
        {4 * 1024 * 1024, "4 MiB"}, {1536, "1536 bytes"}, {std::int64_t(64) << 30, "64 GiB"},
        {std::int64_t(1) << 40, "1 TiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(namedFileBoundText(bytes), text) << bytes;
}

// The facility's own ways in, all held to one small kind.
TEST(NamedFile, EveryWayInRefusesWhatIsNoRegularFileOrTooLarge) {
    // The lambdas drop the return values because expectEveryCase() judges by the error text alone.
    // All five ways in must give the same sentences, whether the error is a std::string or a
    // QString.
    const namedfiletest::Reader readers[] = {
        {"bytes by std::string", kSmall, ".bin",
         [](const QString& path) {
             std::string bytes, error;
             readNamedFile(QFile::encodeName(path).toStdString(), kSmall, bytes, &error);
             return fromStd(error);
         }},
        {"bytes by QString", kSmall, ".bin",
         [](const QString& path) {
             QByteArray bytes;
             QString error;
             readNamedFile(path, kSmall, bytes, &error);
             return error;
         }},
        {"QFile", kSmall, ".bin",
         [](const QString& path) {
             QFile file(path);
             QString error;
             openNamedFile(file, kSmall, &error);
             return error;
         }},
        {"C stream", kSmall, ".bin",
         [](const QString& path) {
             std::string error;
             openNamedFileStream(QFile::encodeName(path).toStdString(), kSmall, &error);
             return fromStd(error);
         }},
        {"istream", kSmall, ".bin",
         [](const QString& path) {
             std::string error;
             openNamedInputStream(QFile::encodeName(path).toStdString(), kSmall, &error);
             return fromStd(error);
         }},
    };
    for (const auto& reader : readers) namedfiletest::expectEveryCase(reader);
}

TEST(NamedFile, ReadsARegularFileWholeAndEachWayInSeesItsBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ten.txt");
    ASSERT_TRUE(putFile(path, "ab\r\ncd\r\nef"));  // exactly the bound
    const std::string local = QFile::encodeName(path).toStdString();

    std::string bytes, error = "stale";
    ASSERT_TRUE(readNamedFile(local, kSmall, bytes, &error));
    EXPECT_EQ(bytes, "ab\r\ncd\r\nef");

    QByteArray qbytes;
    QString qerror;
    ASSERT_TRUE(readNamedFile(path, kSmall, qbytes, &qerror));
    EXPECT_EQ(qbytes, "ab\r\ncd\r\nef");
    // The last argument asks for text reading: each CR LF becomes LF, so the 10 bytes on disk
    // arrive as 8.
    ASSERT_TRUE(readNamedFile(path, kSmall, qbytes, &qerror, true));
    EXPECT_EQ(qbytes, "ab\ncd\nef");  // as QIODevice::Text reads it

    QFile file(path);
    ASSERT_TRUE(openNamedFile(file, kSmall, &qerror));
    EXPECT_EQ(file.size(), 10);
    // The start read by hand counts towards the bound with the rest.
    QByteArray whole = file.read(4);
    // The array comes in holding the first 4 bytes and the remaining 6 are appended, which makes
    // 10 and just fits.
    ASSERT_TRUE(readOpenedNamedFile(file, path, kSmall, whole, &qerror));
    EXPECT_EQ(whole, "ab\r\ncd\r\nef");
    QFile again(path);
    ASSERT_TRUE(openNamedFile(again, kSmall, &qerror));
    // One extra byte in front makes 5 already held; with the 6 still to come that is 11, so the
    // read is refused although the file itself is within the bound.
    QByteArray longer = "x" + again.read(4);
    EXPECT_FALSE(readOpenedNamedFile(again, path, kSmall, longer, &qerror));
    EXPECT_EQ(qerror, path + " is larger than 10 bytes, the most a small test file can hold.");

    const auto stream = openNamedFileStream(local, kSmall, &error);
    ASSERT_TRUE(stream);
    // The buffer is larger than the file, so a count of 10 shows that the stream ended there and
    // was not cut off by the buffer.
    char got[16] = {};
    EXPECT_EQ(std::fread(got, 1, sizeof got, stream.get()), 10u);

    // Readers that seek find the end where fstat put it.
    const auto in = openNamedInputStream(local, kSmall, &error);
    ASSERT_TRUE(in);
    in->seekg(0, std::ios::end);
    EXPECT_EQ(std::streamoff(in->tellg()), 10);
    // Offset 4 lies just past "ab" and its CR LF, so reading 'c' shows that the stream counts raw
    // bytes and does not convert line ends.
    in->seekg(4);
    EXPECT_EQ(in->get(), 'c');

    EXPECT_TRUE(namedFileReadable(local, kSmall, &error));
}

TEST(NamedFile, ANameThatCannotBeOpenedLeavesTheWordsToTheCaller) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.bin");
    // Starts with old text to prove that the call clears it. A caller tells "could not be opened"
    // from "refused" by the empty error, so text left from an earlier call would be taken for a
    // refusal.
    std::string bytes, error = "stale";
    EXPECT_FALSE(readNamedFile(QFile::encodeName(missing).toStdString(), kSmall, bytes, &error));
    EXPECT_EQ(error, "");
    QByteArray qbytes;
    QString qerror = "stale";
    EXPECT_FALSE(readNamedFile(missing, kSmall, qbytes, &qerror));
    EXPECT_EQ(qerror, "");
    // This overload returns a file descriptor, so its failure value is -1 and not false.
    EXPECT_EQ(openNamedFile(QFile::encodeName(missing).toStdString(), kSmall, &error), -1);
    EXPECT_EQ(error, "");
}

// The kernel's own files state no size: the bound holds on what is read.
TEST(NamedFile, AFileThatStatesNoSizeIsHeldToTheBoundByWhatItHolds) {
    std::string bytes, error;
    // A check of the stated size alone would let this file through, as fstat gives 0 for it. The
    // refusal has to come while reading, once more than 10 bytes have arrived.
    EXPECT_FALSE(readNamedFile("/proc/self/status", kSmall, bytes, &error));
    EXPECT_EQ(error, "/proc/self/status is larger than 10 bytes, the most a small test file can hold.");
    // With a bound of 1 MiB the same file is read in full, which shows that a stated size of 0 is
    // not taken to mean an empty file.
    ASSERT_TRUE(readNamedFile("/proc/self/status", NamedFileKind{"the status", 1 << 20}, bytes, &error));
    EXPECT_NE(bytes.find("Name:"), std::string::npos);
}

// Every reader of a named file in this layer and below, through its public
// function.
TEST(NamedFile, EveryReaderOfANamedFileTakesTheSameCases) {
    // Each entry must name the kind its loader really applies, because the expected sentence is
    // built from that kind's bound and noun. The files are sparse, so even a large bound takes up
    // almost no disk space. A file at the bound holds only zeros and may well be rejected for its
    // content; the test fails only if the error speaks of its size or its type.
    const namedfiletest::Reader readers[] = {
        {"loadXisf", kXisfFileKind, ".xisf",
         [](const QString& path) {
             qve::Image image;
             qve::Wcs wcs;
             std::string error;
             loadXisf(path.toStdString(), image, wcs, &error);
             return fromStd(error);
         }},
        {"loadXisfWcs", kXisfFileKind, ".xisf",
         [](const QString& path) {
             qve::Wcs wcs;
             std::string error;
             qve::loadXisfWcs(path.toStdString(), wcs, &error);
             return fromStd(error);
         }},
        {"readProjectFile", kProjectFileKind, ".qvproj",
         [](const QString& path) {
             ProjectData data;
             QString error;
             readProjectFile(path, data, &error);
             return error;
         }},
        {"peekHeader", qvpreset::presetFileKind(), ".qvp",
         [](const QString& path) {
             qvpreset::PresetHeader header;
             QString error;
             qvpreset::peekHeader(path, header, &error, nullptr);
             return error;
         }},
        {"readColorDepthProfile", kColorDepthProfileKind, ".qvcol",
         [](const QString& path) {
             qve::QVParams params;
             QString error;
             readColorDepthProfile(path, &params, &error);
             return error;
         }},
        {"openCatalog", qve::kStarCatalogKind, ".cat",
         [](const QString& path) {
             qve::StarCatalog catalog;
             std::string error;
             qve::openCatalog(catalog, path.toStdString(), &error);
             return fromStd(error);
         }},
        // An export is read whole to be rewritten: at its bound it would be.
        {"injectVr180Metadata", kMediaFileKind, ".mp4",
         [](const QString& path) {
             std::string error;
             injectVr180Metadata(path.toStdString(), &error);
             return fromStd(error);
         },
         false},
    };
    // A failed ASSERT inside expectEveryCase() returns from that call only, so the remaining
    // readers are still tested, and its trace names the reader that failed.
    for (const auto& reader : readers) namedfiletest::expectEveryCase(reader);
}

}  // namespace
