/*
 * Adds stereo and spherical description boxes to an MP4 file held whole in memory. Both inject
 * functions locate the video track's first sample entry with walkToSampleEntry, build their boxes
 * and hand them to finish. An insertion pushes back whatever follows it, so finish also enlarges
 * the enclosing boxes and corrects the chunk offsets, using positions from the file as read.
 * Replacing the file is the last step; a failure before that leaves just the buffer changed.
 */
#include "files/stereo_mp4_metadata.h"

#include "files/pmedia_rewrite.h"

#include <cmath>
#include <cstring>

namespace {

// The array has five elements because the literal brings its terminating zero. "moov" becomes
// 0x6D6F6F76.
constexpr uint32_t fourcc(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// The big-endian readers do no bounds check: the caller must know that the bytes from p on exist.
uint16_t be16(const std::vector<uint8_t>& b, std::size_t p)
{
    return uint16_t((b[p] << 8) | b[p + 1]);
}

uint32_t be32(const std::vector<uint8_t>& b, std::size_t p)
{
    return (uint32_t(b[p]) << 24) | (uint32_t(b[p + 1]) << 16) | (uint32_t(b[p + 2]) << 8) | uint32_t(b[p + 3]);
}

uint64_t be64(const std::vector<uint8_t>& b, std::size_t p)
{
    return (uint64_t(be32(b, p)) << 32) | be32(b, p + 4);
}

void set32(std::vector<uint8_t>& b, std::size_t p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[p + i] = uint8_t(v >> (24 - 8 * i));
}

void set64(std::vector<uint8_t>& b, std::size_t p, uint64_t v)
{
    set32(b, p, uint32_t(v >> 32));
    set32(b, p + 4, uint32_t(v));
}

void append32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (24 - 8 * i)));
}

// A box as offsets into the buffer; length includes the header, so end() is where the next sibling
// starts. Bytes inserted before or inside the box make the values stale.
struct Box {
    std::size_t offset = 0;
    std::size_t header = 0;
    std::size_t length = 0;
    uint32_t type = 0;
    std::size_t payload() const { return offset + header; }
    std::size_t end() const { return offset + length; }
};

// The box at pos of the range [pos, end); false when its header does not
// fit, it is shorter than its header or it passes the range's end.
bool readBox(const std::vector<uint8_t>& b, std::size_t pos, std::size_t end, Box& box)
{
    if (end > b.size() || pos > end || end - pos < 8) return false;
    const uint32_t size = be32(b, pos);
    uint64_t length = size;
    std::size_t header = 8;
    // A 32-bit size of 1 means the real length follows the type as 64 bits; 0 means the box runs
    // to the end, here the end of the range.
    if (size == 1) {
        if (end - pos < 16) return false;
        length = be64(b, pos + 8);
        header = 16;
    } else if (size == 0) {
        length = end - pos;
    }
    // Compared as a length, because pos + length could overflow for a huge 64-bit value. The lower
    // bound makes each step at least eight bytes, so the walking loops end.
    if (length < header || length > end - pos) return false;
    box = {pos, header, std::size_t(length), be32(b, pos + 4)};
    return true;
}

// The first child of the given type in [begin, end); false when there is
// none or a malformed box stands before it.
bool findChild(const std::vector<uint8_t>& b, std::size_t begin, std::size_t end, uint32_t type, Box& out)
{
    for (std::size_t pos = begin; pos < end;) {
        Box box;
        if (!readBox(b, pos, end, box)) return false;
        if (box.type == type) return out = box, true;
        pos = box.end();
    }
    return false;
}

bool fail(std::string* error, const char* reason)
{
    if (error) *error = reason;
    return false;
}

// The boxes from moov down to the first sample entry of the video track.
struct VideoPath {
    Box moov, trak, mdia, minf, stbl, stsd;
    std::size_t entry = 0;
    std::size_t entryLength = 0;
    bool fragmented = false;  // a top-level moof follows: its offsets are not ours to move
};

// Fills p from the outside in, each box searched within its parent. A malformed top-level box ends
// the scan, and what was found up to there is used.
bool walkToSampleEntry(const std::vector<uint8_t>& b, VideoPath& p, std::string* error)
{
    bool haveMoov = false;
    for (std::size_t pos = 0; pos < b.size();) {
        Box box;
        if (!readBox(b, pos, b.size(), box)) break;
        if (box.type == fourcc("moov") && !haveMoov) p.moov = box, haveMoov = true;
        if (box.type == fourcc("moof")) p.fragmented = true;
        pos = box.end();
    }
    if (!haveMoov) return fail(error, "no moov box");
    std::size_t trakFirstChild = 0, trakLength = 0;
    if (!findVideoTrack(b, p.moov.payload(), p.moov.end(), &p.trak.offset, &trakFirstChild, &trakLength))
        return fail(error, "no video track");
    p.trak.header = trakFirstChild - p.trak.offset;
    p.trak.length = trakLength;
    if (!findChild(b, p.trak.payload(), p.trak.end(), fourcc("mdia"), p.mdia) ||
        !findChild(b, p.mdia.payload(), p.mdia.end(), fourcc("minf"), p.minf) ||
        !findChild(b, p.minf.payload(), p.minf.end(), fourcc("stbl"), p.stbl) ||
        !findChild(b, p.stbl.payload(), p.stbl.end(), fourcc("stsd"), p.stsd))
        return fail(error, "no sample description in the video track");
    // stsd holds version and flags, then an entry count, four bytes each, before its first entry.
    p.entry = p.stsd.payload() + 8;
    if (p.entry + 8 > p.stsd.end()) return fail(error, "bad sample entry");
    p.entryLength = be32(b, p.entry);
    // Also refuses the special sizes 0 and 1, so entryLength is the real length and the entry ends
    // within stsd.
    if (p.entryLength < 8 || p.entryLength > p.stsd.end() - p.entry) return fail(error, "bad sample entry");
    if (p.fragmented) return fail(error, "fragmented file");
    return true;
}

struct Insertion {
    std::size_t at = 0;  // offset in the file as read
    std::vector<uint8_t> bytes;
};

// Moves every chunk offset of every track of moov by the bytes inserted at
// or before it, so media data behind the insertions is still found. Only
// values change here; the boxes keep their places until the insertion.
bool moveChunkOffsets(std::vector<uint8_t>& b, const Box& moov, const std::vector<Insertion>& insertions,
                      std::string* error)
{
    // Counts all insertions at or before an offset of the old file. With 100 bytes going in at
    // 500, a chunk at 2000 moves to 2100 and one at 500 to 600, while one at 40 stays.
    const auto shiftFor = [&](uint64_t offset) {
        uint64_t shift = 0;
        for (const Insertion& ins : insertions)
            if (ins.at <= offset) shift += ins.bytes.size();
        return shift;
    };
    // Other tracks need this as well as the video one: an audio chunk behind the insertion moves
    // too.
    for (std::size_t pos = moov.payload(); pos < moov.end();) {
        Box trak;
        if (!readBox(b, pos, moov.end(), trak)) break;
        pos = trak.end();
        Box mdia, minf, stbl;
        if (trak.type != fourcc("trak") || !findChild(b, trak.payload(), trak.end(), fourcc("mdia"), mdia) ||
            !findChild(b, mdia.payload(), mdia.end(), fourcc("minf"), minf) ||
            !findChild(b, minf.payload(), minf.end(), fourcc("stbl"), stbl))
            continue;
        for (const bool wide : {false, true}) {
            Box table;
            if (!findChild(b, stbl.payload(), stbl.end(), wide ? fourcc("co64") : fourcc("stco"), table)) continue;
            const std::size_t width = wide ? 8 : 4;
            if (table.length - table.header < 8) return fail(error, "bad chunk offset table");
            const uint64_t count = be32(b, table.payload() + 4);
            // With a 24-byte payload, 8 bytes go to the fields before the entries, leaving room
            // for four 32-bit offsets or two 64-bit ones; a larger count would lead past the
            // table.
            if (count > (table.length - table.header - 8) / width) return fail(error, "bad chunk offset table");
            for (uint64_t i = 0; i < count; ++i) {
                const std::size_t at = table.payload() + 8 + std::size_t(i) * width;
                const uint64_t old = wide ? be64(b, at) : be32(b, at);
                const uint64_t moved = old + shiftFor(old);
                if (wide) {
                    set64(b, at, moved);
                } else {
                    // The table is not widened to co64, which would change its size; the file is
                    // refused instead.
                    if (moved > 0xFFFFFFFFull) return fail(error, "chunk offset past 4 GB");
                    set32(b, at, uint32_t(moved));
                }
            }
        }
    }
    return true;
}

// Puts entryBlock at the end of the sample entry and trakTail (may be
// empty) at the end of the video track: grows every enclosing box, moves
// the chunk offsets, inserts (the later point first; at a tie the track's
// tail goes in first, so the entry block stays inside the entry) and
// replaces the file.
bool finish(const std::string& path, std::vector<uint8_t>& b, const VideoPath& p,
            const std::vector<uint8_t>& entryBlock, const std::vector<uint8_t>& trakTail, std::string* error)
{
    const std::vector<Insertion> insertions = {{p.entry + p.entryLength, entryBlock}, {p.trak.end(), trakTail}};
    // Comes before the insertions, since the positions in p and in the tables refer to the old
    // layout.
    if (!moveChunkOffsets(b, p.moov, insertions, error)) return false;
    // The boxes around the entry grow by its block alone, trak and moov by both parts: with 40 and
    // 500 bytes, stsd grows by 40 and moov by 540.
    for (std::size_t at : {p.entry, p.stsd.offset, p.stbl.offset, p.minf.offset, p.mdia.offset})
        if (!growBoxSize(b, at, entryBlock.size())) return fail(error, "box size past 4 GB");
    for (std::size_t at : {p.trak.offset, p.moov.offset})
        if (!growBoxSize(b, at, entryBlock.size() + trakTail.size())) return fail(error, "box size past 4 GB");
    b.insert(b.begin() + std::ptrdiff_t(p.trak.end()), trakTail.begin(), trakTail.end());
    b.insert(b.begin() + std::ptrdiff_t(p.entry + p.entryLength), entryBlock.begin(), entryBlock.end());
    return replaceMediaFile(path, b, error);
}

// Wraps content in a header with a 32-bit size. A full box has four more bytes for version and
// flags, left at zero: four bytes of content make a 12-byte plain or a 16-byte full box.
std::vector<uint8_t> box(const char (&type)[5], const std::vector<uint8_t>& content, bool fullBox = false)
{
    const std::size_t header = fullBox ? 12 : 8;
    std::vector<uint8_t> out(header + content.size(), 0);
    set32(out, 0, uint32_t(out.size()));
    std::memcpy(out.data() + 4, type, 4);
    if (!content.empty()) std::memcpy(out.data() + header, content.data(), content.size());
    return out;
}

std::vector<uint8_t> u32(uint32_t v)
{
    std::vector<uint8_t> out;
    append32(out, v);
    return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// value x 1000 to the nearest integer, kept as its low 32 bits.
bool thousandths(double value, uint32_t& out)
{
    // The added half makes the truncating cast round: 63.4 gives 63400.5 and then 63400. The limit
    // of 9.0e18 keeps the value within int64_t; casting a larger one would be undefined.
    const double scaled = value * 1000.0 + 0.5;
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e18) return false;
    out = uint32_t(uint64_t(int64_t(scaled)));
    return true;
}

// The frame holds two eyes side by side, so each has half the width, and that half covers half of
// a full panorama. At 8192 x 4096 the cropped width is 4096, the full width 8192 and the left
// margin 2048.
std::string sphericalXml(unsigned width, unsigned height)
{
    const unsigned cropped = width / 2;
    const auto element = [](const char* name, unsigned v) {
        return std::string("<GSpherical:") + name + ">" + std::to_string(v) + "</GSpherical:" + name + ">";
    };
    return std::string("<?xml version=\"1.0\"?>") +
           "<rdf:SphericalVideo\nxmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
           "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">" +
           "<GSpherical:Spherical>true</GSpherical:Spherical>" + "<GSpherical:Stitched>true</GSpherical:Stitched>" +
           "<GSpherical:StitchingSoftware>Quarvel</GSpherical:StitchingSoftware>" +
           "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>" +
           "<GSpherical:StereoMode>left-right</GSpherical:StereoMode>" +
           element("CroppedAreaImageWidthPixels", cropped) + element("CroppedAreaImageHeightPixels", height) +
           element("FullPanoWidthPixels", 2 * cropped) + element("FullPanoHeightPixels", height) +
           element("CroppedAreaLeftPixels", cropped / 2) +
           "<GSpherical:CroppedAreaTopPixels>0</GSpherical:CroppedAreaTopPixels>" + "</rdf:SphericalVideo>";
}

} // namespace

// Finds the first trak whose handler type is "vide". Tracks without mdia or hdlr are passed over;
// a malformed box at this level ends the search. The outputs may be null.
bool findVideoTrack(const std::vector<uint8_t>& bytes, std::size_t begin, std::size_t end, std::size_t* trackOffset,
                    std::size_t* firstChild, std::size_t* length)
{
    for (std::size_t pos = begin; pos < end;) {
        Box trak;
        if (!readBox(bytes, pos, end, trak)) return false;
        pos = trak.end();
        Box mdia, hdlr;
        if (trak.type != fourcc("trak") || !findChild(bytes, trak.payload(), trak.end(), fourcc("mdia"), mdia) ||
            !findChild(bytes, mdia.payload(), mdia.end(), fourcc("hdlr"), hdlr))
            continue;
        const std::size_t handler = hdlr.payload() + 8;
        if (handler + 4 > bytes.size() || be32(bytes, handler) != fourcc("vide")) continue;
        if (trackOffset) *trackOffset = trak.offset;
        if (firstChild) *firstChild = trak.payload();
        if (length) *length = trak.length;
        return true;
    }
    return false;
}

bool growBoxSize(std::vector<uint8_t>& bytes, std::size_t offset, uint64_t delta)
{
    if (offset > bytes.size() || bytes.size() - offset < 8) return false;
    const uint32_t size = be32(bytes, offset);
    if (size == 0) return true;
    if (size == 1) {
        if (bytes.size() - offset < 16) return false;
        const uint64_t wide = be64(bytes, offset + 8);
        if (delta > UINT64_MAX - wide) return false;
        set64(bytes, offset + 8, wide + delta);
        return true;
    }
    // Written as a subtraction so that no sum can overflow: size 0xFFFFFFF0 takes a delta of 15
    // and refuses 16.
    if (delta > 0xFFFFFFFFull - size) return false;
    set32(bytes, offset, uint32_t(size + delta));
    return true;
}

bool injectAppleSpatialMetadata(const std::string& path, double horizontalFovDegrees, double baselineMillimetres,
                                bool sideBySide, std::string* error)
{
    uint32_t fov = 0, baseline = 0;
    if (!thousandths(horizontalFovDegrees, fov) || !thousandths(baselineMillimetres, baseline))
        return fail(error, "field of view or baseline out of range");
    std::vector<uint8_t> b;
    if (!readMediaFile(path, b, error)) return false;
    VideoPath p;
    if (!walkToSampleEntry(b, p, error)) return false;

    // Nesting: vexu holds eyes and, for side-by-side frames, pack; eyes holds stri and cams, and
    // cams holds blin with the baseline in thousandths of a millimetre. hfov stands beside vexu in
    // the entry, not inside it.
    const auto eyes = box("eyes", concat({box("stri", {0x03}, true), box("cams", box("blin", u32(baseline), true))}));
    const auto vexu = box("vexu", sideBySide ? concat({eyes, box("pack", box("pkin", {'s', 'i', 'd', 'e'}, true))}) : eyes);
    return finish(path, b, p, concat({vexu, box("hfov", u32(fov))}), {}, error);
}

bool injectVr180Metadata(const std::string& path, std::string* error)
{
    std::vector<uint8_t> b;
    if (!readMediaFile(path, b, error)) return false;
    VideoPath p;
    if (!walkToSampleEntry(b, p, error)) return false;
    if (p.entry + 36 > b.size()) return fail(error, "bad sample entry");
    // Width and height stand at bytes 32 and 34 of a video sample entry, counted from its size
    // field.
    const unsigned width = be16(b, p.entry + 32);
    const unsigned height = be16(b, p.entry + 34);
    if (width == 0 || height == 0) return fail(error, "zero frame size");

    static const char source[] = "Quarvel";
    const auto svhd = box("svhd", std::vector<uint8_t>(source, source + sizeof source), true);
    const auto prhd = box("prhd", std::vector<uint8_t>(12, 0), true);
    // The four values are the crop at top, bottom, left and right as fractions of 2^32. 0x40000000
    // is a quarter, so a quarter goes at each side and the middle half remains, in agreement with
    // the margins in sphericalXml.
    const auto equi = box("equi", concat({u32(0), u32(0), u32(0x40000000), u32(0x40000000)}), true);
    const auto sv3d = box("sv3d", concat({svhd, box("proj", concat({prhd, equi}))}));
    const auto entryBlock = concat({box("st3d", {2}, true), sv3d});

    static const uint8_t kSphericalV1[16] = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                             0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};
    const std::string xml = sphericalXml(width, height);
    std::vector<uint8_t> uuidContent(kSphericalV1, kSphericalV1 + 16);
    uuidContent.insert(uuidContent.end(), xml.begin(), xml.end());
    return finish(path, b, p, entryBlock, box("uuid", uuidContent), error);
}
