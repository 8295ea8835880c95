// The compressed-block check fed broken decoders and readers: each fault
// must show as the failing line of the case made for it, and the check's
// files stay inside a folder of its own that is gone after the run.
#include "selftest/check_xisfsub.h"

#include "files/xisf_blocks.h"
#include "files/xisf_format.h"
#include "files/xisf_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using Decompress = decltype(XisfSubblockSubject::decompress);

// A reader of the check's own files (one Float32 attachment after the
// header) that decodes the block with the given decoder, so that a decoder
// can be judged through the files the check writes.
XisfSubblockSubject readingWith(Decompress decompress) {
    // Both members use the same decoder, so a fault shows in the cases that decode in memory and
    // in those that go through a file.
    XisfSubblockSubject subject;
    subject.decompress = decompress;
    subject.load = [decompress](const std::string& path, qve::Image& image, std::string* error) {
        std::ifstream in(path, std::ios::binary);
        XisfImageInfo info;
        std::string header;
        if (!readXisfHeader(in, info, header, error)) return false;
        std::vector<std::string> location, compression;
        splitString(info.location, ':', location);
        splitString(info.compression, ':', compression);
        // Both attributes must have three fields before they are indexed below. The third
        // compression field is not used, as the samples are known to be 4 bytes wide.
        if (location.size() != 3 || compression.size() != 3) {
            *error = "test reader: unexpected attributes";
            return false;
        }
        const uint64_t at = std::stoull(location[1]), length = std::stoull(location[2]);
        std::vector<uint8_t> stored(length);
        // The position counts from the start of the file, not from where reading the header
        // stopped.
        in.seekg(std::streamoff(at));
        in.read(reinterpret_cast<char*>(stored.data()), std::streamsize(length));
        std::string codec = compression[0];
        // The size test keeps substr in range. For "zlib+sh" the last three characters match and
        // the name is cut to "zlib", which is what the decoder expects.
        const bool shuffled = codec.size() > 3 && codec.substr(codec.size() - 3) == "+sh";
        if (shuffled) codec.resize(codec.size() - 3);
        std::vector<uint8_t> out;
        if (!decompress(codec, stored.data(), length, out, std::stoull(compression[1]), info.subblocks, error))
            return false;
        // Shuffling was applied before compression, so it is undone after decoding, over 4-byte
        // Float32 samples.
        if (shuffled) unshuffleBytes(out, 4);
        qve::Image decoded(info.width, info.height, info.channels, 1);
        // The copy below takes its length from the decoded bytes, so they must fill the image
        // exactly.
        if (out.size() != decoded.samples.size() * 4) {
            *error = "test reader: wrong size";
            return false;
        }
        std::memcpy(decoded.samples.data(), out.data(), out.size());
        // Assigned only at the end, so a refused file leaves the caller's image as it was.
        image = decoded;
        return true;
    };
    return subject;
}

// The lines of the named cases; each must exist once.
QString lineOf(const std::string& report, const std::string& name) {
    QString found;
    for (const QString& line : QString::fromStdString(report).split('\n')) {
        // The two leading spaces and the space after the name tie the match to the start of a case
        // line and to a whole last word.
        if (line.startsWith(QString::fromStdString("  " + name + " "))) {
            EXPECT_TRUE(found.isEmpty()) << name;
            found = line;
        }
    }
    EXPECT_FALSE(found.isEmpty()) << "no line for " << name;
    return found;
}

int failedLines(const std::string& report) {
    // The space before FAIL and the two spaces or line end after it keep the summary line "FAILED
    // 30  (52 cases)" out of the count.
    return int(QString::fromStdString(report).count(QRegularExpression(QStringLiteral(" FAIL(  |\\n)"))));
}

// The files stay inside a folder of the run's own, gone afterwards: names
// the check once used in the shared folder, placed there as links to a
// file of the user's, lead nowhere.
TEST(XisfSubblockCheck, ProgramPassesEveryCaseInAPrivateFolder) {
    QTemporaryDir temp;
    const QString victim = temp.filePath("victim");
    ASSERT_TRUE(QFile(victim).open(QIODevice::WriteOnly));
    // A write to one of these names would follow the link and make the empty victim grow, which
    // the size test below would show.
    for (const char* name : {"qv_xisfsub_0.xisf", "qv_xisfsub_bad_33.xisf"})
        ASSERT_TRUE(QFile::link(victim, temp.filePath(name)));
    const std::string report = runXisfSubblockSelfTest(temp.path().toStdString());
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    // The victim and the two links are the three entries; a file or folder left behind by the run
    // would raise the number.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 3);
    EXPECT_NE(report.find("\nALL PASS  (52 cases)\n"), std::string::npos) << report;
    EXPECT_EQ(failedLines(report), 0) << report;
    struct Expected {
        const char* name;
        const char* tail;
    };
    const Expected cases[] = {
        {"zstd  6 subblocks, all forced uncompressed", "OK  [6 sub, 6 stored raw]"},
        {"lz4  monolithic, stored uncompressed", "OK  [1 sub, 1 stored raw]"},
        {"unparsable subblock table", "OK  refused: malformed XISF subblocks attribute."},
        {"subblock of zero stored length", "OK  refused: invalid XISF subblock lengths."},
        {"table whose lengths wrap to the right totals",
         "OK  refused: XISF subblock lengths exceed the block they describe."},
        {"zlib block with bytes past the end of the stream", "OK  refused: zlib: decompress failed."},
        {"table accounts for less than the stored block",
         "OK  refused: XISF subblocks do not add up to the stored block length."},
        {"lz4 subblock boundary moved off its stream", "OK  refused: lz4: decompress failed."},
    };
    for (const Expected& c : cases) EXPECT_TRUE(lineOf(report, c.name).endsWith(c.tail)) << lineOf(report, c.name).toStdString();
    // Every case line is cut from one 320-byte buffer and padded to 52.
    EXPECT_TRUE(lineOf(report, "zstd  monolithic, no subblocks attribute")
                    .startsWith("  zstd  monolithic, no subblocks attribute             OK"));
}

TEST(XisfSubblockCheck, UnwritableFolderFailsEveryFileCase) {
    QTemporaryDir temp;
    const std::string report = runXisfSubblockSelfTest(temp.filePath("missing").toStdString());
    // 52 - 49 = 3 cases still pass, as they decode in memory and need no file.
    EXPECT_NE(report.find("\nFAILED 49  (52 cases)\n"), std::string::npos) << report;
    EXPECT_TRUE(lineOf(report, "zlib  shuffled, monolithic").endsWith("FAIL  could not write the test file"));
    EXPECT_TRUE(lineOf(report, "zstd  equal lengths but genuinely compressed").contains("OK  [128 bytes both ways]"));
}

// An empty failing list means the subject must pass every case.
struct BrokenSubject {
    const char* name;
    XisfSubblockSubject subject;
    std::vector<std::pair<const char*, const char*>> failing;  // case name, its failure detail
};

TEST(XisfSubblockCheck, EachBrokenSubjectFailsItsOwnCases) {
    const Decompress real = decompressXisfBlock;
    // Takes the first prefix that inflates: bytes after the stream go unseen.
    const Decompress ignoresTrailing = [real](const std::string& codec, const uint8_t* stored, uint64_t length,
                                              std::vector<uint8_t>& out, uint64_t n, const std::string& sub,
                                              std::string* error) {
        // Only zlib blocks without a subblock table are treated differently; the rest goes
        // straight to the real decoder.
        if (codec != "zlib" || !sub.empty()) return real(codec, stored, length, out, n, sub, error);
        // Starts with the full length and drops one more byte each time, up to 64. With 8 extra
        // bytes after a stream, cuts 0 to 7 are refused and cut 8 is accepted. The second
        // condition keeps at least one byte.
        for (uint64_t cut = 0; cut <= 64 && cut < length; ++cut)
            if (real(codec, stored, length - cut, out, n, sub, error)) return true;
        return false;
    };
    // Checks only the 64-bit sums of the table, then trusts the block.
    const Decompress sumsFirst = [real](const std::string& codec, const uint8_t* stored, uint64_t length,
                                        std::vector<uint8_t>& out, uint64_t n, const std::string& sub,
                                        std::string* error) {
        // The real decoder goes first, so a block it accepts gives the same data as in the program
        // and only refused blocks reach the weaker test.
        if (real(codec, stored, length, out, n, sub, error)) return true;
        if (sub.empty()) return false;
        std::vector<std::string> items, fields;
        splitString(sub, ':', items);
        // Unsigned sums wrap at 2^64: lengths of 2^64 - 1 and 11 add up to 10. A table with such
        // lengths can therefore match the right totals.
        uint64_t storedSum = 0, uncompressedSum = 0;
        for (const std::string& i : items) {
            splitString(i, ',', fields);
            uint64_t s = 0, u = 0;
            if (fields.size() != 2 || !readDecimalDigits(fields[0], s) || !readDecimalDigits(fields[1], u)) return false;
            storedSum += s;
            uncompressedSum += u;
        }
        // Totals that do not match are still refused, so the case whose table accounts for less
        // than the stored block keeps passing.
        if (storedSum != length || uncompressedSum != n) return false;
        // The empty table makes the real decoder take the block as one piece. Zstd frames placed
        // end to end decode as one stream, so a boundary moved between them goes unnoticed.
        return real(codec, stored, length, out, n, "", error);
    };
    // Takes a subblock of equal lengths as raw without trying to decode it.
    const Decompress equalIsRaw = [real](const std::string& codec, const uint8_t* stored, uint64_t length,
                                         std::vector<uint8_t>& out, uint64_t n, const std::string& sub,
                                         std::string* error) {
        // Matches a table of exactly one entry with equal lengths, such as "128,128" for a
        // 128-byte block that decodes to 128 bytes. A block really stored raw still comes out
        // right; a compressed one of the same size returns its compressed bytes as data.
        if (sub == std::to_string(length) + "," + std::to_string(length) && length == n) {
            out.assign(stored, stored + length);
            return true;
        }
        return real(codec, stored, length, out, n, sub, error);
    };
    XisfSubblockSubject flipsASample = programXisfSubblockSubject();
    flipsASample.load = [](const std::string& path, qve::Image& image, std::string* error) {
        // Calls a new program subject, not the load being replaced here, which would call itself.
        const bool ok = programXisfSubblockSubject().load(path, image, error);
        // Changed only after a successful load, so cases that expect a refusal still pass. The
        // image needs more than 4000 samples.
        if (ok) image.samples[4000] += 0.5f;
        return ok;
    };

    const BrokenSubject cases[] = {
        {"the program's decoder through a plain reader", readingWith(real), {}},
        {"a decoder that ignores bytes after a zlib stream", readingWith(ignoresTrailing),
         {{"zlib block with bytes past the end of the stream", "FAIL  ACCEPTED a block it should have refused"}}},
        {"a decoder that sums the table before comparing", readingWith(sumsFirst),
         {{"table whose lengths wrap to the right totals", "FAIL  ACCEPTED a block it should have refused"},
          {"zstd subblock boundary moved off its stream", "FAIL  ACCEPTED a block it should have refused"}}},
        {"a decoder that takes equal lengths as raw", readingWith(equalIsRaw),
         {{"zstd  equal lengths but genuinely compressed", "FAIL  [128 bytes both ways] WRONG DATA"},
          {"zlib  equal lengths but genuinely compressed", "FAIL  [16384 bytes both ways] WRONG DATA"},
          {"lz4  equal lengths but genuinely compressed", "FAIL  [16384 bytes both ways] WRONG DATA"}}},
    };
    for (const BrokenSubject& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        const std::string report = runXisfSubblockSelfTest(temp.path().toStdString(), c.subject);
        // The exact count proves that no case outside the list failed; the loop below then proves
        // that the listed ones failed for the expected reason.
        EXPECT_EQ(failedLines(report), int(c.failing.size())) << report;
        for (const auto& [name, tail] : c.failing) EXPECT_TRUE(lineOf(report, name).endsWith(tail)) << lineOf(report, name).toStdString();
        EXPECT_EQ(report.find("ALL PASS") != std::string::npos, c.failing.empty());
    }

    QTemporaryDir temp;
    const std::string report = runXisfSubblockSelfTest(temp.path().toStdString(), flipsASample);
    // The decoder is untouched, so only the 30 cases that compare loaded pixels fail and the other
    // 22 pass.
    EXPECT_NE(report.find("\nFAILED 30  (52 cases)\n"), std::string::npos) << report;
    EXPECT_TRUE(lineOf(report, "lz4  shuffled, monolithic").endsWith("FAIL  [1 sub, 0 stored raw] PIXELS DIFFER"));
}

}  // namespace
