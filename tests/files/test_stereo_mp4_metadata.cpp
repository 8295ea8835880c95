// Stereo MP4 boxes: checked on hand-built box trees for the layout rules
// and on ffmpeg-made videos (moov after and before mdat, an audio track
// first, a fragmented file) with ffmpeg and ffprobe as outside judges.
#include "files/stereo_mp4_metadata.h"

#include "document_test_support.h"

#include <QtEndian>

#include <map>

using namespace doctest;

namespace {

// ---- building box trees by hand

QByteArray be32(quint32 v)
{
    // MP4 integers are big-endian, so the value is converted whatever the byte order of the host.
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// The size field counts its own 8-byte header: a payload of 5 bytes gives a box of size 13. The
// type must have at least four characters, as exactly four are copied.
QByteArray tbox(const char* type, const QByteArray& payload)
{
    return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// The long form of a box: a 32-bit size of 1 says that the real size follows the type as 64 bits.
// The header is then 16 bytes, so a 100-byte payload gives size 116.
QByteArray tbox64(const char* type, const QByteArray& payload)
{
    QByteArray size(8, '\0');
    qToBigEndian(quint64(16 + payload.size()), size.data());
    return be32(1) + QByteArray(type, 4) + size + payload;
}

// The handler type sits 8 bytes into the payload, after version, flags and a reserved word.
// videoEntry relies on that position. The last 13 bytes are 12 reserved ones and the terminator of
// an empty name.
QByteArray hdlr(const char* handler)
{
    return tbox("hdlr", QByteArray(8, '\0') + QByteArray(handler, 4) + QByteArray(13, '\0'));
}

QByteArray visualEntry(const char* type, quint16 w, quint16 h)
{
    // These fixed fields add up to 6 + 2 + 16 + 2 + 2 + 50 = 78 bytes, the number containerSkip
    // uses to reach the child boxes. If one changes, the other must follow.
    const QByteArray fields = QByteArray(6, '\0') + be16(1) + QByteArray(16, '\0') + be16(w) + be16(h) +
                              QByteArray(50, '\0');
    return tbox(type, fields + tbox("avcC", QByteArray(5, '\x01')));
}

// Version and flags, the entry count, then one 32-bit offset per chunk. The offsets count from the
// start of the file, not from mdat, so boxes inserted in front of the media data make them stale.
QByteArray stco(const QList<quint32>& offsets)
{
    QByteArray p = be32(0) + be32(quint32(offsets.size()));
    for (quint32 o : offsets) p += be32(o);
    return tbox("stco", p);
}

// Options for buildFile. The defaults give a video-only file with 32-bit box sizes, and each test
// changes just the property it is about.
struct Layout {
    bool audioFirst = false;
    bool wideSizes = false;   // moov, trak, mdia, minf, stbl with 64-bit sizes
    bool moovToEnd = false;   // moov sized 0, the last box of the file
    const char* entryType = "avc1";
    quint16 width = 3840, height = 1080;
    quint32 moovSize = 0;     // forced 32-bit size of moov (0: the true one)
};

QByteArray buildFile(const Layout& l)
{
    // Only boxes made through this helper get 64-bit headers. The leaf boxes, stsd and the audio
    // track keep 32-bit ones, so a wide file mixes both forms.
    const auto box = [&](const char* t, const QByteArray& p) { return l.wideSizes ? tbox64(t, p) : tbox(t, p); };
    const QByteArray stsd = tbox("stsd", be32(0) + be32(1) + visualEntry(l.entryType, l.width, l.height));
    // The chain a reader must follow down to the sample entry. The sample table is all zeros, so
    // this file serves for checks of the layout and not for decoding.
    const QByteArray video =
        box("trak", tbox("tkhd", QByteArray(84, '\0')) +
                        box("mdia", hdlr("vide") + box("minf", box("stbl", stsd + stco({8}) + tbox("stsz", QByteArray(12, '\0'))))));
    const QByteArray audio = tbox("trak", tbox("mdia", hdlr("soun") + tbox("minf", QByteArray())));
    const QByteArray payload = tbox("mvhd", QByteArray(100, '\0')) + (l.audioFirst ? audio + video : video);
    // Size 0 means that the box runs to the end of the file, which holds here because moov is
    // appended last.
    QByteArray moov = l.moovToEnd ? be32(0) + "moov" + payload : box("moov", payload);
    // Overwrites only the size field and leaves the content alone, so the box can claim a length
    // that the file does not have.
    if (l.moovSize) moov.replace(0, 4, be32(l.moovSize));
    // mdat comes before moov, so boxes added inside moov do not move the media data, and the chunk
    // offset of 8 needs no correction.
    const QByteArray head = tbox("ftyp", "isom\0\0\0\0isom") + tbox("mdat", "MEDIADATA");
    return head + moov;
}

// ---- reading box trees back, independently of the code under test

struct TBox {
    QByteArray type;
    // offset counts from the start of the file, header is 8 or 16, and size includes the header.
    // The content therefore starts at offset + header and the next sibling at offset + size.
    qsizetype offset = 0, header = 0, size = 0;
    std::vector<TBox> children;
};

// Bytes before the first child of a container box.
std::map<QByteArray, int> containerSkip()
{
    // stsd has version, flags and an entry count before its entries (8 bytes); avc1 and hvc1 have
    // the 78 fixed bytes of a video sample entry. A type missing from this map is kept as a leaf
    // and its content is not parsed.
    return {{"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stsd", 8}, {"avc1", 78},
            {"hvc1", 78}, {"vexu", 0}, {"eyes", 0}, {"cams", 0}, {"pack", 0}, {"sv3d", 0}, {"proj", 0}};
}

// Parses [begin, end) into boxes; every size must fit its parent exactly.
bool parseBoxes(const QByteArray& b, qsizetype begin, qsizetype end, std::vector<TBox>& out, std::string& why)
{
    static const auto skip = containerSkip();
    for (qsizetype pos = begin; pos < end;) {
        if (end - pos < 8) return why = "a header past the end", false;
        TBox box;
        box.offset = pos;
        box.type = b.mid(pos + 4, 4);
        quint64 size = qFromBigEndian<quint32>(b.constData() + pos);
        box.header = 8;
        if (size == 1) {
            size = qFromBigEndian<quint64>(b.constData() + pos + 8);
            box.header = 16;
        } else if (size == 0) {
            size = quint64(end - pos);
        }
        // A size below the header length would stop the loop from advancing properly, and one
        // above the remaining bytes would run over the parent. With 40 bytes left, a size of 41 is
        // refused and 40 is the last box.
        if (size < quint64(box.header) || size > quint64(end - pos))
            return why = "box " + box.type.toStdString() + " does not fit its parent", false;
        box.size = qsizetype(size);
        const auto it = skip.find(box.type);
        // Recurses into known containers with the box's own end as the new limit, so a child is
        // measured against its direct parent and not against the file.
        if (it != skip.end() &&
            !parseBoxes(b, pos + box.header + it->second, pos + box.size, box.children, why))
            return false;
        out.push_back(box);
        pos += box.size;
    }
    return true;
}

// Finds the nth box of a type, counted from 0. The counter drops only on a matching type, so other
// boxes in between do not matter. The result points into the given vector and is valid only as
// long as that is.
const TBox* child(const std::vector<TBox>& boxes, const char* type, int nth = 0)
{
    for (const TBox& b : boxes)
        if (b.type == type && nth-- == 0) return &b;
    return nullptr;
}

std::vector<TBox> tree(const QByteArray& b)
{
    std::vector<TBox> top;
    std::string why;
    // A bad layout is recorded as a failure but does not stop the caller, which gets the boxes
    // parsed so far. Calling tree and ignoring the result is thus a check in itself.
    EXPECT_TRUE(parseBoxes(b, 0, b.size(), top, why)) << why;
    return top;
}

// The first sample entry of the track whose hdlr says "vide".
const TBox* videoEntry(const std::vector<TBox>& top, const QByteArray& bytes, const TBox** trakOut = nullptr)
{
    const TBox* moov = child(top, "moov");
    if (!moov) return nullptr;
    for (const TBox& trak : moov->children) {
        if (trak.type != "trak") continue;
        const TBox* mdia = child(trak.children, "mdia");
        if (!mdia) continue;
        // The handler is looked up in the raw bytes of mdia. The search finds the type field of
        // hdlr; 4 bytes of type and 8 bytes of payload later comes the handler, hence h + 12.
        const QByteArray payload = bytes.mid(mdia->offset + mdia->header, mdia->size - mdia->header);
        const qsizetype h = payload.indexOf("hdlr");
        if (h < 0 || payload.mid(h + 12, 4) != "vide") continue;
        const TBox* minf = child(mdia->children, "minf");
        const TBox* stbl = minf ? child(minf->children, "stbl") : nullptr;
        const TBox* stsd = stbl ? child(stbl->children, "stsd") : nullptr;
        // A video track without a sample entry ends the search; later tracks are not tried. The
        // returned pointers lie inside top, so the caller must keep the tree alive.
        if (!stsd || stsd->children.empty()) return nullptr;
        if (trakOut) *trakOut = &trak;
        return &stsd->children.front();
    }
    return nullptr;
}

quint32 u32At(const QByteArray& b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

QByteArray fileAfterInject(const QByteArray& bytes, const std::function<bool(const std::string&)>& inject,
                           bool expectOk = true)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("v.mp4");
    putFile(path, bytes);
    // The injector's verdict is checked here, and the file is read back either way. A test of a
    // refusal can therefore compare the returned bytes with its input.
    EXPECT_EQ(inject(path.toStdString()), expectOk);
    return fileBytes(path);
}

const auto vr180 = [](const std::string& p) { return injectVr180Metadata(p); };
// Fixed values for tests that need some spatial injection but do not look at the numbers stored.
const auto spatial = [](const std::string& p) { return injectAppleSpatialMetadata(p, 104, 63.123, true); };

} // namespace

TEST(Mp4Metadata, VideoTrackIsFoundBehindAnAudioTrack)
{
    for (const bool audioFirst : {false, true}) {
        SCOPED_TRACE(audioFirst ? "audio first" : "video only");
        Layout l;
        l.audioFirst = audioFirst;
        const QByteArray file = buildFile(l);
        const std::vector<uint8_t> b(file.begin(), file.end());
        const std::vector<TBox> top = tree(file);
        const TBox* moov = child(top, "moov");
        ASSERT_NE(moov, nullptr);
        std::size_t offset = 0, first = 0, length = 0;
        // The range is the content of moov, past its 8-byte header. These layouts have no 64-bit
        // sizes, so 8 is right here.
        ASSERT_TRUE(findVideoTrack(b, moov->offset + 8, moov->offset + moov->size, &offset, &first, &length));
        // With audio in front, the video is the second trak, so index 1 is expected. Taking simply
        // the first track would fail this round.
        const TBox* video = child(moov->children, "trak", audioFirst ? 1 : 0);
        EXPECT_EQ(offset, std::size_t(video->offset));
        EXPECT_EQ(first, std::size_t(video->offset + 8));
        EXPECT_EQ(length, std::size_t(video->size));
        // mvhd takes 8 + 100 = 108 bytes, so a range of 100 ends inside it. The call also passes
        // null for the three outputs.
        EXPECT_FALSE(findVideoTrack(b, moov->offset + 8, moov->offset + 8 + 100, nullptr, nullptr, nullptr))
            << "a range that cuts a box is malformed";
    }
}

TEST(Mp4Metadata, SpatialBoxesGoIntoTheSampleEntry)
{
    struct Case {
        const char* name;
        Layout layout;
        double fov, baseline;
        bool pack;
        // The expected integers as stored: thousandths of the inputs, so 104 becomes 104000 and
        // 63.123 becomes 63123.
        quint32 hfov, blin;
    };
    Layout wide;
    wide.wideSizes = true;
    Layout hevc;
    hevc.entryType = "hvc1";
    Layout toEnd;
    toEnd.moovToEnd = true;
    Layout audio;
    audio.audioFirst = true;
    const Case cases[] = {
        {"104 degrees, 63.123 mm", Layout(), 104, 63.123, true, 104000, 63123},
        {"90 degrees, 63 mm without packing", Layout(), 90, 63, false, 90000, 63000},
        {"64-bit sizes", wide, 90, 63, true, 90000, 63000},
        {"hvc1 entry", hevc, 90, 63, true, 90000, 63000},
        {"moov to the end of the file", toEnd, 90, 63, true, 90000, 63000},
        {"audio track first", audio, 90, 63, true, 90000, 63000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = buildFile(c.layout);
        const QByteArray after = fileAfterInject(before, [&](const std::string& p) {
            return injectAppleSpatialMetadata(p, c.fov, c.baseline, c.pack);
        });
        // vexu plus the 12 bytes of hfov. vexu is 8 + 45 for eyes = 53, and pack adds 24 to make
        // 77; that gives 53 + 12 = 65 or 77 + 12 = 89.
        const qsizetype added = c.pack ? 89 : 65;
        ASSERT_EQ(after.size(), before.size() + added);
        const std::vector<TBox> top = tree(after);
        const TBox* entry = videoEntry(top, after);
        ASSERT_NE(entry, nullptr);
        // The new boxes must follow the codec configuration that was there before, in the order
        // the next lines check.
        ASSERT_EQ(entry->children.size(), 3u);
        EXPECT_EQ(entry->children[0].type, "avcC");
        const TBox& vexu = entry->children[1];
        const TBox& hfov = entry->children[2];
        EXPECT_EQ(vexu.type, "vexu");
        EXPECT_EQ(vexu.size, c.pack ? 77 : 53);
        EXPECT_EQ(hfov.type, "hfov");
        EXPECT_EQ(u32At(after, hfov.offset + 8), c.hfov);
        const TBox* eyes = child(vexu.children, "eyes");
        ASSERT_NE(eyes, nullptr);
        // 8 bytes of header, the 13-byte box compared below, and cams with 8 + 16 = 24 bytes.
        EXPECT_EQ(eyes->size, 45);
        EXPECT_EQ(after.mid(eyes->offset + 8, 13), QByteArray::fromHex("0000000d7374726900000000") + '\x03');
        const TBox* cams = child(eyes->children, "cams");
        ASSERT_NE(cams, nullptr);
        EXPECT_EQ(after.mid(cams->offset + 8, 16), be32(16) + "blin" + be32(0) + be32(c.blin));
        const TBox* pack = child(vexu.children, "pack");
        if (c.pack) {
            ASSERT_NE(pack, nullptr);
            EXPECT_EQ(after.mid(pack->offset + 8, 16), be32(16) + "pkin" + be32(0) + "side");
        } else {
            EXPECT_EQ(pack, nullptr);
        }
        // Nothing but the insertion changed.
        const qsizetype at = hfov.offset + hfov.size;
        EXPECT_EQ(after.mid(at), before.mid(at - added));
    }
}

TEST(Mp4Metadata, Vr180BoxesAndTheirXml)
{
    struct Case {
        const char* name;
        quint16 width, height;
        int cropped, full, left;
    };
    // The cropped width is half the frame, rounded down, the full width is twice that, and left is
    // half the cropped width. For 3841 this gives 1920, 3840 and 960; for 3 it gives 1, 2 and 0.
    // The full width is thus not always the frame width.
    const Case cases[] = {{"3840 x 1080", 3840, 1080, 1920, 3840, 960}, {"odd width 3841", 3841, 1080, 1920, 3840, 960},
                          {"tiny", 3, 2, 1, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.width = c.width;
        l.height = c.height;
        const QByteArray before = buildFile(l);
        const QByteArray after = fileAfterInject(before, vr180);
        const std::vector<TBox> top = tree(after);
        const TBox* trak = nullptr;
        const TBox* entry = videoEntry(top, after, &trak);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->children.size(), 3u);
        const TBox& st3d = entry->children[1];
        const TBox& sv3d = entry->children[2];
        EXPECT_EQ(after.mid(st3d.offset, st3d.size), be32(13) + "st3d" + be32(0) + '\x02');
        EXPECT_EQ(sv3d.type, "sv3d");
        // 8 for the header, 20 for svhd and 60 for proj, which itself holds 8 + 24 + 28 bytes.
        EXPECT_EQ(sv3d.size, 88);
        // The length of 8 is given explicitly so that the terminating zero is part of the
        // comparison.
        EXPECT_EQ(after.mid(sv3d.offset + 8, 20), be32(20) + "svhd" + be32(0) + QByteArray("Quarvel\0", 8));
        const TBox* proj = child(sv3d.children, "proj");
        ASSERT_NE(proj, nullptr);
        EXPECT_EQ(after.mid(proj->offset + 8, 24), be32(24) + "prhd" + QByteArray(16, '\0'));
        // prhd takes the first 24 bytes of the content, so equi starts at 8 + 24 = 32. Its last
        // two values are each a quarter of the 32-bit range, just as 960 is a quarter of 3840 in
        // the XML.
        EXPECT_EQ(after.mid(proj->offset + 32, 28),
                  be32(28) + "equi" + be32(0) + be32(0) + be32(0) + be32(0x40000000) + be32(0x40000000));

        // The XML box belongs to the track and not to the sample entry, and it has to be the last
        // child of trak.
        const TBox& uuid = trak->children.back();
        ASSERT_EQ(uuid.type, "uuid");
        EXPECT_EQ(after.mid(uuid.offset + 8, 16).toHex(), "ffcc8263f8554a938814587a02521fdd");
        const QByteArray xml = after.mid(uuid.offset + 24, uuid.size - 24);
        // Reads the integer between an opening tag and the next '<'. That search starts at at + 1
        // to pass over the tag's own '<'. A missing tag gives -1, which matches none of the
        // expected values.
        const auto number = [&](const char* name) {
            const QByteArray open = QByteArray("<GSpherical:") + name + ">";
            const qsizetype at = xml.indexOf(open);
            return at < 0 ? -1 : xml.mid(at + open.size(), xml.indexOf('<', at + 1) - at - open.size()).toInt();
        };
        EXPECT_EQ(number("CroppedAreaImageWidthPixels"), c.cropped);
        EXPECT_EQ(number("CroppedAreaImageHeightPixels"), c.height);
        EXPECT_EQ(number("FullPanoWidthPixels"), c.full);
        EXPECT_EQ(number("FullPanoHeightPixels"), c.height);
        EXPECT_EQ(number("CroppedAreaLeftPixels"), c.left);
        EXPECT_EQ(number("CroppedAreaTopPixels"), 0);
        EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\"?><rdf:SphericalVideo\nxmlns:rdf="
                                   "\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\nxmlns:GSpherical="
                                   "\"http://ns.google.com/videos/1.0/spherical/\"><GSpherical:Spherical>true"));
        EXPECT_TRUE(xml.endsWith("</GSpherical:CroppedAreaTopPixels></rdf:SphericalVideo>"));
        // st3d (13) and sv3d (88) make 101; the uuid box varies with the number of digits in its
        // XML, so its size is taken from the file.
        EXPECT_EQ(after.size(), before.size() + 101 + uuid.size);
    }
}

TEST(Mp4Metadata, RefusalsLeaveTheFileAsItWas)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::function<bool(const std::string&)> inject;
    };
    Layout zero;
    zero.width = 0;
    const QByteArray noVideo = tbox("ftyp", "isom") + tbox("moov", tbox("trak", tbox("mdia", hdlr("soun"))));
    QByteArray shortEntry = buildFile(Layout());
    // The size field lies in the 4 bytes before the type. A size of 4 is less than the box's own
    // header, so the entry cannot be valid.
    shortEntry.replace(shortEntry.indexOf("avc1") - 4, 4, be32(4));
    // Here moov precedes mdat, so the chunk offset would have to grow with the inserted boxes.
    // 0xFFFFFFF0 has room for only 15 more, and the VR180 boxes need over 100 bytes.
    QByteArray farStco = tbox("ftyp", "isom") +
                         tbox("moov", tbox("trak", tbox("mdia", hdlr("vide") + tbox("minf", tbox("stbl", tbox("stsd", be32(0) + be32(1) + visualEntry("avc1", 64, 32)) + stco({0xFFFFFFF0u})))))) +
                         tbox("mdat", "x");
    const Case cases[] = {
        {"no moov", tbox("ftyp", "isom") + tbox("mdat", "abc"), spatial},
        {"no video track", noVideo, vr180},
        {"sample entry shorter than 8", shortEntry, spatial},
        {"zero width", buildFile(zero), vr180},
        {"empty file", QByteArray(), vr180},
        {"moov longer than the file", [] {
             Layout l;
             l.moovSize = 0xFFFFFFF0u;
             return buildFile(l);
         }(), spatial},
        {"chunk offset past 4 GB", farStco, vr180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two checks in one: the helper expects the injector to return false, and the bytes read
        // back must equal the input.
        EXPECT_EQ(fileAfterInject(c.bytes, c.inject, false), c.bytes);
    }
}

TEST(Mp4Metadata, GrowBoxSizeKeepsWithinItsField)
{
    // 0xFFFFFFF0 + 0x0F is exactly 0xFFFFFFFF, the largest 32-bit size. One byte more no longer
    // fits and must be refused, not wrapped round to 0.
    std::vector<uint8_t> b = {0xFF, 0xFF, 0xFF, 0xF0, 'm', 'o', 'o', 'v'};
    EXPECT_TRUE(growBoxSize(b, 0, 0x0F));
    EXPECT_EQ(b[3], 0xFF);
    EXPECT_FALSE(growBoxSize(b, 0, 1));
    EXPECT_EQ(b[3], 0xFF) << "a refused growth changes nothing";
    // A size of 0 already means "to the end of the file", so growth succeeds without changing the
    // field. Writing 100 there would turn it into a real and wrong size.
    std::vector<uint8_t> toEnd = {0, 0, 0, 0, 'm', 'o', 'o', 'v'};
    EXPECT_TRUE(growBoxSize(toEnd, 0, 100));
    EXPECT_EQ(toEnd, (std::vector<uint8_t>{0, 0, 0, 0, 'm', 'o', 'o', 'v'}));
    // The growth goes into the 64-bit field and carries into its upper half: 0xFFFFFFFF + 1
    // becomes 0x100000000. The leading 1 is only the marker and must stay.
    std::vector<uint8_t> wide = {0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(growBoxSize(wide, 0, 1));
    EXPECT_EQ(wide, (std::vector<uint8_t>{0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 0, 1, 0, 0, 0, 0}));
    // The marker promises a 64-bit size, but the data ends after 8 bytes. At position 4 not even a
    // plain 8-byte header is left.
    std::vector<uint8_t> cut = {0, 0, 0, 1, 'm', 'o', 'o', 'v'};
    EXPECT_FALSE(growBoxSize(cut, 0, 1));
    EXPECT_FALSE(growBoxSize(cut, 4, 1));
}

// ---- ffmpeg-made videos

class Mp4FromFfmpeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests below need no check
        // of their own.
        if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    }
    QTemporaryDir dir{buildScratch()};
};

TEST_F(Mp4FromFfmpeg, EveryLayoutStillDecodesFrameForFrame)
{
    struct Case {
        const char* name;
        QStringList flags;
        bool audio;
    };
    const Case cases[] = {
        {"moov at the end", {}, false},
        {"moov in front (faststart)", {"-movflags", "+faststart"}, false},
        {"faststart with an audio track first", {"-movflags", "+faststart"}, true},
        {"moov at the end with audio", {}, true},
    };
    struct Inject {
        const char* name;
        std::function<bool(const std::string&)> run;
        // Null for the spatial boxes, so for these the test relies on decoding, the box sizes and
        // the reported width.
        const char* sideData;  // what ffprobe reports of the boxes, or null
    };
    const Inject injects[] = {{"VR180", vr180, "Spherical Mapping"}, {"spatial", spatial, nullptr}};
    for (const Case& c : cases) {
        for (const Inject& inj : injects) {
            SCOPED_TRACE(std::string(c.name) + ", " + inj.name);
            const QString path = dir.filePath("clip.mp4");
            // All rounds share one path, so the clip of the previous round has to go first. On the
            // first round there is nothing to remove, and the result is ignored.
            QFile::remove(path);
            ASSERT_TRUE(makeTestVideo(path, c.flags, 32, 16, c.audio));
            // Taken before the injection as the reference. With moov in front, the new boxes push
            // mdat back; chunk offsets left as they were would then show up as decode errors or
            // other hashes.
            const QByteArray hashes = frameHashes(path);
            ASSERT_FALSE(hashes.isEmpty());
            std::string error;
            ASSERT_TRUE(inj.run(path.toStdString())) << error;
            EXPECT_EQ(decodeErrors(path), "");
            EXPECT_EQ(frameHashes(path), hashes);
            tree(fileBytes(path));  // every size fits its parent
            // v:0 selects the first video stream whatever its place in the file, so the same
            // checks serve the clips with an audio track.
            const ProgramResult probe = runProgram(
                "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "flat", path});
            ASSERT_EQ(probe.exitCode, 0);
            if (inj.sideData) {
                EXPECT_TRUE(probe.out.contains(inj.sideData)) << probe.out.toStdString();
                EXPECT_TRUE(probe.out.contains("type=\"side by side\"")) << probe.out.toStdString();
                // Bounds cut from the full sphere read as a tiled projection.
                EXPECT_TRUE(probe.out.contains("projection=\"tiled equirectangular\"")) << probe.out.toStdString();
            }
            EXPECT_TRUE(probe.out.contains("width=32")) << probe.out.toStdString();
        }
    }
}

TEST_F(Mp4FromFfmpeg, AFragmentedFileIsRefusedUntouched)
{
    const QString path = dir.filePath("frag.mp4");
    // These flags give a moov without samples, with the media described in fragments after it.
    ASSERT_TRUE(makeTestVideo(path, {"-movflags", "frag_keyframe+empty_moov"}));
    const QByteArray before = fileBytes(path);
    std::string error;
    EXPECT_FALSE(injectVr180Metadata(path.toStdString(), &error));
    // The exact reason is compared, so a refusal for some other cause does not pass as this one.
    EXPECT_EQ(error, "fragmented file");
    EXPECT_EQ(fileBytes(path), before);
}

TEST_F(Mp4FromFfmpeg, AFailedRewriteIsAFailureWithItsReason)
{
    const QString path = dir.filePath("clip.mp4");
    ASSERT_TRUE(makeTestVideo(path));
    const QByteArray before = fileBytes(path);
    // The limit is the size of the old file. The new one is longer by the added boxes, so the
    // write fails only near its end, when the content is nearly complete.
    const int child = runWithFileSizeLimit(rlim_t(before.size()), [&] {
        std::string error;
        if (injectAppleSpatialMetadata(path.toStdString(), 90, 63, true, &error)) return 1;
        // The reason must name the target path the caller passed in, not that of a temporary.
        return error == "cannot write " + path.toStdString() ? 0 : 2;
    });
    EXPECT_EQ(child, 0) << "1: reported as written; 2: another reason";
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(folderNames(dir.path()), QStringList{"clip.mp4"});
}
