/*
 * Tests how an XISF reader handles compressed blocks split into subblocks. One fixed image is
 * turned into its byte stream, cut and compressed in various ways, wrapped into a small file and
 * given to the subject's loader, whose pixels must match bit for bit; a second group of files with
 * contradictory tables or damaged data must be refused. SubblockRun holds the image, the stream,
 * the counts and the growing report, and each case adds one line through reportCheck. The subject
 * is a pair of functions, so the same cases can be run on another reader.
 */
#include "selftest/check_xisfsub.h"

#include "astrometry/wcs_handle.h"
#include "files/xisf_blocks.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"
#include "selftest/check_harness.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace {

constexpr int kWidth = 97;
constexpr int kHeight = 61;
constexpr int kChannels = 3;
constexpr uint64_t kPayloadLength = uint64_t(kWidth) * kHeight * kChannels * 4;  // 71004
// Half the payload, rounded down to whole samples.
constexpr std::size_t kHalf = 35500;

// Gives the same sequence on each run, so a failing case repeats. 0 maps to 0, so a chain must
// start from another value.
uint32_t xorshift(uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Groups the bytes by their place within the item: with items of 4, bytes 0 to 7 come out as 0 4 1
// 5 2 6 3 7. Bytes beyond the last whole item follow unchanged.
std::vector<uint8_t> shuffled(const std::vector<uint8_t>& in, std::size_t item) {
    std::vector<uint8_t> out;
    out.reserve(in.size());
    const std::size_t items = in.size() / item;
    for (std::size_t b = 0; b < item; ++b)
        for (std::size_t i = 0; i < items; ++i) out.push_back(in[i * item + b]);
    out.insert(out.end(), in.begin() + std::ptrdiff_t(items * item), in.end());
    return out;
}

std::string dec(uint64_t v) { return std::to_string(v); }
std::string item(uint64_t stored, uint64_t uncompressed) { return dec(stored) + "," + dec(uncompressed); }

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Needs no test after opening: a stream that failed to open ignores the write and comes out false.
bool writeTestFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

class SubblockRun {
public:
    SubblockRun(const std::string& folder, const XisfSubblockSubject& subject)
        : folder_(folder), subject_(subject), image_(xisfSubblockTestImage()), payload_(xisfSubblockPayload(image_)) {}

    std::string run();

private:
    void reportCheck(const std::string& name, bool ok, const std::string& detail) {
        ++cases_;
        if (!ok) ++failures_;
        char line[320];
        std::snprintf(line, sizeof line, "  %-52s %s%s%s\n", name.c_str(), ok ? "OK" : "FAIL",
                      detail.empty() ? "" : "  ", detail.c_str());
        report_ += line;
    }

    // Compared as bytes, so not even a rounding difference passes. Extra channels are tolerated
    // and not looked at.
    bool sameImageData(const qve::Image& decoded) const {
        if (decoded.width != kWidth || decoded.height != kHeight || decoded.channels < kChannels) return false;
        for (int c = 0; c < kChannels; ++c)
            if (std::memcmp(decoded.plane(c), image_.plane(c), image_.planeSize() * sizeof(float)) != 0) return false;
        return true;
    }

    std::string nextPath(const char* stem) { return folder_ + "/" + stem + std::to_string(counter_++) + ".xisf"; }

    void roundTrip(const std::string& codec, bool shuffle, int count, bool writeTable,
                   const std::vector<int>& forcedRaw, const std::string& name);
    void equalLength(const std::string& codec);
    void refusal(const std::string& compression, const std::string& subblocks, const std::vector<uint8_t>& block,
                 const std::string& name);

    std::string folder_;
    // Held by reference: the subject has to outlive the run.
    const XisfSubblockSubject& subject_;
    // Must stay declared before payload_, which the constructor computes from it; members are
    // initialised in this order.
    qve::Image image_;
    std::vector<uint8_t> payload_;
    int cases_ = 0;
    int failures_ = 0;
    int counter_ = 0;
    std::string report_;
};

void SubblockRun::roundTrip(const std::string& codec, bool shuffle, int count, bool writeTable,
                            const std::vector<int>& forcedRaw, const std::string& name) {
    const std::vector<uint8_t> stream = shuffle ? shuffled(payload_, 4) : payload_;
    const std::size_t n = stream.size();
    // Six parts of 71004 bytes are 11834 each, not a multiple of 4, so a boundary can fall inside
    // a sample. In the unshuffled stream two parts make one channel: the first holds mostly the
    // stepped rows, the second only noise.
    const std::size_t chunk = n / std::size_t(count);
    std::vector<uint8_t> block;
    std::string table;
    int raw = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t from = std::size_t(i) * chunk;
        const std::size_t length = i == count - 1 ? n - from : chunk;
        const uint8_t* input = stream.data() + from;
        std::vector<uint8_t> stored;
        bool forced = false;
        for (int f : forcedRaw) forced = forced || f == i;
        if (!forced) stored = compressXisfBlock(codec, input, length);
        // A part is stored raw when that is asked for, when compression gives nothing, or when it
        // saves nothing. Its table entry then shows equal lengths, such as 11834,11834;
        // equalLength covers the case where equal lengths do not mean raw bytes.
        if (forced || stored.empty() || stored.size() >= length) {
            stored.assign(input, input + length);
            ++raw;
        }
        if (!table.empty()) table += ":";
        table += item(stored.size(), length);
        block.insert(block.end(), stored.begin(), stored.end());
    }
    // For the shuffled zstd cases this reads zstd+sh:71004:4; the length is that of the whole
    // stream, not of a part.
    const std::string compression = codec + (shuffle ? "+sh" : "") + ":" + dec(n) + ":4";
    const std::string path = nextPath("qv_xisfsub_");
    if (!writeTestFile(path, buildXisfTestFile(kWidth, kHeight, kChannels, block, compression,
                                               writeTable ? table : std::string()))) {
        reportCheck(name, false, "could not write the test file");
        return;
    }
    qve::Image decoded;
    std::string error;
    const bool read = subject_.load(path, decoded, &error);
    std::remove(path.c_str());
    char counts[64];
    std::snprintf(counts, sizeof counts, "[%d sub, %d stored raw]", count, raw);
    std::string detail = counts;
    bool ok = read;
    if (!read) {
        detail += " refused: " + error;
    } else if (!sameImageData(decoded)) {
        detail += " PIXELS DIFFER";
        ok = false;
    }
    reportCheck(name, ok, detail);
}

// The first payload, in the fixed search order, whose compressed form is as
// long as itself; empty when there is none. A pure function of the codec,
// so a process searches once per codec.
const std::vector<uint8_t>& equalLengthPayload(const std::string& codec) {
    // The lock covers the search too, so two threads cannot search for the same codec at once. A
    // map does not move its elements, so the returned reference stays good when another codec is
    // added.
    static std::mutex guard;
    static std::map<std::string, std::vector<uint8_t>> found;
    const std::lock_guard<std::mutex> lock(guard);
    const auto known = found.find(codec);
    if (known != found.end()) return known->second;
    std::vector<uint8_t> chosen;
    for (std::size_t n : {16384u, 8192u, 4096u, 512u, 128u, 48u}) {
        // Payload j differs from payload j - 1 only in byte j - 1, so each
        // step changes one byte instead of rebuilding the whole.
        std::vector<uint8_t> noise(n);
        uint32_t x = 12345;
        for (std::size_t i = 0; i < n; ++i) {
            x = xorshift(x);
            noise[i] = uint8_t(x & 0xFF);
        }
        std::vector<uint8_t> bytes(n, uint8_t(0xA5));
        // As j grows, noise replaces more of the constant bytes, so the compressed form tends to
        // grow from far below n towards or past it, and one step may hit n exactly. The next size
        // is tried only if none does.
        for (std::size_t j = 0; j <= n && chosen.empty(); ++j) {
            if (j > 0) bytes[j - 1] = noise[j - 1];
            if (compressXisfBlock(codec, bytes.data(), n).size() == n) chosen = bytes;
        }
        if (!chosen.empty()) break;
    }
    // An empty result is stored as well, so a fruitless search is not repeated.
    return found[codec] = std::move(chosen);
}

void SubblockRun::equalLength(const std::string& codec) {
    const std::string name = codec + "  equal lengths but genuinely compressed";
    const std::vector<uint8_t>& chosen = equalLengthPayload(codec);
    if (chosen.empty()) {
        reportCheck(name, false, "no payload produced a compressed form of equal length");
        return;
    }
    const std::size_t n = chosen.size();
    const std::vector<uint8_t> compressed = compressXisfBlock(codec, chosen.data(), n);
    std::vector<uint8_t> out;
    std::string error;
    // The table entry reads n,n, as for raw bytes, though the block is compressed. A decoder going
    // by the lengths alone would hand back the compressed bytes, which shows as WRONG DATA. It is
    // called directly, since this payload is no image.
    const bool decoded = subject_.decompress(codec, compressed.data(), compressed.size(), out, n, item(n, n), &error);
    char detail[96];
    std::snprintf(detail, sizeof detail, "[%zu bytes both ways]%s", n,
                  !decoded ? " refused" : (out != chosen ? " WRONG DATA" : ""));
    reportCheck(name, decoded && out == chosen, detail);
}

// Turns the verdict round: a load that succeeds is the failure. A file that could not be written
// also fails, since the load error it causes would look like a refusal.
void SubblockRun::refusal(const std::string& compression, const std::string& subblocks,
                          const std::vector<uint8_t>& block, const std::string& name) {
    const std::string path = nextPath("qv_xisfsub_bad_");
    if (!writeTestFile(path, buildXisfTestFile(kWidth, kHeight, kChannels, block, compression, subblocks))) {
        reportCheck(name, false, "could not write the test file");
        return;
    }
    qve::Image decoded;
    std::string error;
    const bool read = subject_.load(path, decoded, &error);
    std::remove(path.c_str());
    if (read) reportCheck(name, false, "ACCEPTED a block it should have refused");
    else reportCheck(name, true, "refused: " + error);
}

std::string SubblockRun::run() {
    report_ += "XISF compressed-block subblock handling (XISF 1.0 Revision 2, 10.6.1)\n\n";
    struct Trip {
        const char* label;
        bool shuffle;
        int count;
        bool table;
        std::vector<int> raw;
    };
    const Trip trips[] = {
        {"  monolithic, no subblocks attribute", false, 1, false, {}},
        {"  monolithic, stored uncompressed", false, 1, false, {0}},
        {"  one subblock, with a table", false, 1, true, {}},
        {"  6 subblocks, encoder's choice", false, 6, true, {}},
        {"  6 subblocks, last forced uncompressed", false, 6, true, {5}},
        {"  6 subblocks, two forced uncompressed", false, 6, true, {0, 3}},
        {"  6 subblocks, all forced uncompressed", false, 6, true, {0, 1, 2, 3, 4, 5}},
        {"  shuffled, 6 subblocks, encoder's choice", true, 6, true, {}},
        {"  shuffled, 6 subblocks, two forced raw", true, 6, true, {2, 5}},
        {"  shuffled, monolithic", true, 1, false, {}},
    };
    const char* const codecs[] = {"zstd", "zlib", "lz4"};
    // Ten round trips and the equal-length case per codec make 33; the 19 refusals below bring the
    // total to 52.
    for (const char* codec : codecs) {
        report_ += std::string(codec) + ":\n";
        for (const Trip& t : trips) roundTrip(codec, t.shuffle, t.count, t.table, t.raw, codec + std::string(t.label));
        equalLength(codec);
        report_ += "\n";
    }

    report_ += "must be refused:\n";
    const std::string zstd = "zstd:" + dec(kPayloadLength) + ":4";
    const std::vector<uint8_t> z = compressXisfBlock("zstd", payload_.data(), payload_.size());
    const std::vector<uint8_t> zFirst = compressXisfBlock("zstd", payload_.data(), kHalf);
    const std::vector<uint8_t> zSecond = compressXisfBlock("zstd", payload_.data() + kHalf, payload_.size() - kHalf);
    // t and a are a valid pair: 35500 + 35504 = 71004 bytes, with both stored lengths right. The
    // cases that use both break one thing, so a refusal can be laid to that.
    const std::vector<uint8_t> t = joined(zFirst, zSecond);
    const std::string a = item(zFirst.size(), kHalf) + ":" + item(zSecond.size(), payload_.size() - kHalf);
    const uint64_t zn = z.size();

    refusal(zstd, item(zn + 32, kPayloadLength), z, "subblock table longer than the stored block");
    // The table gives 70988 bytes, the attribute 71004.
    refusal(zstd, item(zn, kPayloadLength - 16), z, "subblock table short of the uncompressed length");
    refusal(zstd, "notanumber,12", z, "unparsable subblock table");
    refusal(zstd, "0," + dec(kPayloadLength), z, "subblock of zero stored length");
    // Read by the rules this is two entries, each without its second length.
    refusal(zstd, dec(zn) + ":" + dec(kPayloadLength), z, "subblocks with ':' and ',' exchanged");
    refusal(zstd, item(zn, kPayloadLength) + ",7", z, "subblock item with a third field");
    std::vector<uint8_t> wrecked = z;
    // The lengths stay right, so only the decompressor can notice; the first four of these bytes
    // are the zstd magic number.
    for (std::size_t i = 0; i < 8 && i < wrecked.size(); ++i) wrecked[i] = uint8_t(~wrecked[i]);
    refusal(zstd, item(zn, kPayloadLength), wrecked, "compressed subblock with a wrecked header");
    std::vector<uint8_t> tail = z;
    for (std::size_t i = tail.size() > 8 ? tail.size() - 8 : 0; i < tail.size(); ++i) tail[i] = uint8_t(~tail[i]);
    refusal(zstd, item(zn, kPayloadLength), tail, "compressed subblock corrupted at the tail");
    refusal(zstd, a, joined(t, std::vector<uint8_t>(32, 0x5A)), "table accounts for less than the stored block");
    // The attribute says 72028, the table adds up to 71004.
    refusal("zstd:" + dec(kPayloadLength + 1024) + ":4", a, t, "attribute claims more than the table adds up to");
    for (const char* codec : codecs) {
        const std::vector<uint8_t> first = compressXisfBlock(codec, payload_.data(), kHalf);
        const std::vector<uint8_t> second = compressXisfBlock(codec, payload_.data() + kHalf, payload_.size() - kHalf);
        // Both sums stay right, but the entries say 35516 and 35488 bytes where the streams hold
        // 35500 and 35504. Only a comparison for each part finds this.
        refusal(std::string(codec) + ":" + dec(kPayloadLength) + ":4",
                item(first.size(), kHalf + 16) + ":" + item(second.size(), payload_.size() - kHalf - 16),
                joined(first, second), std::string(codec) + " subblock boundary moved off its stream");
        const std::vector<uint8_t> whole = compressXisfBlock(codec, payload_.data(), payload_.size());
        // Attribute and table agree on 71020 bytes while the stream yields 71004, so comparing the
        // two with each other does not find it.
        refusal(std::string(codec) + ":" + dec(kPayloadLength + 16) + ":4", item(whole.size(), kPayloadLength + 16),
                whole, std::string(codec) + " subblock over-declares its uncompressed length");
    }
    // Each item alone exceeds the block; only their 64-bit sums are right.
    const uint64_t wrap = ~uint64_t(0) - 999;  // 2^64 - 1000
    // In 64 bits the stored lengths add up to (2^64 - 1000) + t.size() + 1000 = t.size(), the
    // others to (2^64 - 1000) + 72004 = 71004. Each entry has to be tested before it is added.
    refusal(zstd, item(wrap, wrap) + ":" + item(t.size() + 1000, kPayloadLength + 1000), t,
            "table whose lengths wrap to the right totals");
    // Without a table, the 32 extra bytes can be noticed only by where the zlib stream ends within
    // the block.
    refusal("zlib:" + dec(kPayloadLength) + ":4", "",
            joined(compressXisfBlock("zlib", payload_.data(), payload_.size()), std::vector<uint8_t>(32, 0x5A)),
            "zlib block with bytes past the end of the stream");
    refusal(zstd, item(zn / 2, kPayloadLength), z, "subblock table short of the stored block length");

    char last[96];
    std::snprintf(last, sizeof last, "\n%s  (%d cases)\n",
                  failures_ == 0 ? "ALL PASS" : ("FAILED " + std::to_string(failures_)).c_str(), cases_);
    report_ += last;
    return report_;
}

}  // namespace

XisfSubblockSubject programXisfSubblockSubject() {
    XisfSubblockSubject subject;
    subject.load = [](const std::string& path, qve::Image& image, std::string* error) {
        // loadXisf also wants a place for the solution, which these cases have no use for.
        qve::Wcs wcs;
        return loadXisf(path, image, wcs, error);
    };
    subject.decompress = decompressXisfBlock;
    return subject;
}

qve::Image xisfSubblockTestImage() {
    qve::Image image(kWidth, kHeight, kChannels, 1);
    const int plane = kWidth * kHeight;
    for (int c = 0; c < kChannels; ++c) {
        float* p = image.plane(c);
        for (int j = 0; j < plane; ++j) {
            // The first 2910 samples, 30 rows, are runs of 16 equal values in eight levels from
            // 0.25 to 0.6875: sample 40 gives (40 >> 4) & 7 = 2, so 0.375. They compress well, the
            // noise after them, from 0.1 to below 0.9, much less, so one image offers both kinds
            // of part.
            if (j < 2910) {
                p[j] = float((j >> 4) & 7) * 0.5f * 0.125f + 0.25f;
            } else {
                const uint32_t s = xorshift(uint32_t(c) * 40503u + uint32_t(j) * 2654435761u + 1u);
                p[j] = float(s % 1000000u) * 0.8f / 1000000.0f + 0.1f;
            }
        }
    }
    return image;
}

// Writes the samples low byte first, whatever the machine's own order: the first one, 0.25, is
// 0x3E800000 and becomes 00 00 80 3E.
std::vector<uint8_t> xisfSubblockPayload(const qve::Image& image) {
    std::vector<uint8_t> payload;
    payload.reserve(image.samples.size() * 4);
    for (float v : image.samples) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int b = 0; b < 4; ++b) payload.push_back(uint8_t(bits >> (8 * b)));
    }
    return payload;
}

std::string runXisfSubblockSelfTest(const std::string& tempFolder, const XisfSubblockSubject& subject) {
    // A folder of the run's own: fixed names in a shared folder could be
    // links placed there to make the check write elsewhere.
    QTemporaryDir dir(QString::fromStdString(tempFolder) + QStringLiteral("/qv_xisfsub_XXXXXX"));
    // Without it every file case fails on its write, as it should.
    const std::string folder = dir.isValid() ? dir.path().toStdString() : tempFolder + "/qv_xisfsub_missing/none";
    // dir lives until the report is complete; its end deletes the folder with what is still in it.
    return SubblockRun(folder, subject).run();
}

int runXisfSubblockCheck(const QString& reportPath) {
    return runReturnedReportCheck(reportPath, "xisfsub", [] {
        return QString::fromStdString(runXisfSubblockSelfTest(QDir::tempPath().toStdString()));
    });
}
