// VR180 XMP in stills: the packet's lines, its place in JPEG and PNG files,
// and what exiftool and ffmpeg (outside judges) read from the result.
#include "files/stereo_still_xmp.h"

#include "document_test_support.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace doctest;

namespace {

// Red rises with x, green with y, and blue is 40 in the left half and 200 in the right. Swapped
// halves, a flip or a shift therefore change the pixels and show up when two images are compared.
QImage pair(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, x < w / 2 ? 40 : 200));
    return img;
}

// exiftool's reading of the XMP-GPano and XMP-GImage tags, as numbers.
QJsonObject exifXmp(const QString& path)
{
    // The -G1 option puts the group name into each JSON key, which is why callers look up names
    // such as "XMP-GPano:ProjectionType". -n asks for plain numbers, so toInt() can read the
    // sizes.
    const ProgramResult r = runProgram("exiftool", {"-j", "-n", "-G1", "-XMP-GPano:all", "-XMP-GImage:all", path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray all = QJsonDocument::fromJson(r.out).array();
    // exiftool's JSON is an array with one object per file. Output that does not parse gives an
    // empty array and so an empty object, and the caller's lookups then miss instead of reading
    // past the end.
    return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

} // namespace

TEST(StillXmp, PacketLines)
{
    const std::string packet = buildVr180Xmp(7680, 3840);
    const QStringList lines = QString::fromStdString(packet).split('\n');
    // An ASSERT, because the checks below index up to lines[18]. A newline at the end of the
    // packet would split off a twentieth, empty entry.
    ASSERT_EQ(lines.size(), 19);
    EXPECT_FALSE(packet.ends_with('\n'));
    EXPECT_EQ(lines[0], QString::fromUtf8("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"));
    EXPECT_EQ(lines[1], "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Quarvel\">");
    EXPECT_EQ(lines[2], " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">");
    EXPECT_EQ(lines[3], "  <rdf:Description rdf:about=\"\"");
    EXPECT_EQ(lines[4], "    xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"");
    EXPECT_EQ(lines[5], "    xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\">");
    EXPECT_EQ(lines[8], "   <GImage:StereoMode>LeftRight</GImage:StereoMode>");
    // Each eye of the 7680-wide pair is 3840 pixels covering 180 degrees
    // of a 7680-pixel panorama, a quarter of that in from its left edge.
    EXPECT_EQ(lines[9], "   <GPano:CroppedAreaImageWidthPixels>3840</GPano:CroppedAreaImageWidthPixels>");
    EXPECT_EQ(lines[10], "   <GPano:CroppedAreaImageHeightPixels>3840</GPano:CroppedAreaImageHeightPixels>");
    EXPECT_EQ(lines[11], "   <GPano:FullPanoWidthPixels>7680</GPano:FullPanoWidthPixels>");
    EXPECT_EQ(lines[12], "   <GPano:FullPanoHeightPixels>3840</GPano:FullPanoHeightPixels>");
    EXPECT_EQ(lines[13], "   <GPano:CroppedAreaLeftPixels>1920</GPano:CroppedAreaLeftPixels>");
    EXPECT_EQ(lines[14], "   <GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>");
    EXPECT_EQ(lines[15], "  </rdf:Description>");
    EXPECT_EQ(lines[18], "<?xpacket end=\"w\"?>");
    // The eye width is half the pair width, with no clamping of negative input: -2 is written as
    // -1.
    EXPECT_NE(buildVr180Xmp(-2, 5).find(">-1</GPano:CroppedAreaImageWidthPixels>"), std::string::npos);
}

TEST(StillXmp, JpegSegmentPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jpg");
    ASSERT_TRUE(pair(64, 32).save(path, "JPEG", 95));
    const QByteArray qtJpeg = fileBytes(path);
    // Start of image (2 bytes), the APP0 marker (2) and a length of 0x0010 = 16 that counts its
    // own two bytes: the segment ends at 2 + 2 + 16 = 20, the offset expected for this file below.
    ASSERT_EQ(qtJpeg.left(6), QByteArray::fromHex("ffd8ffe00010"));
    const QByteArray exifFirst = QByteArray::fromHex("ffd8ffe10008") + "Exif\0\0" + qtJpeg.mid(2);
    // APP0 claims 0xff00 = 65280 bytes in a file of six, so its end cannot be used as the
    // insertion point and the packet goes right after the start of image instead.
    const QByteArray app0PastEnd = QByteArray::fromHex("ffd8ffe0ff00");
    struct Case {
        const char* name;
        QByteArray bytes;
        // The offset where the new APP1 segment must begin: after a leading APP0 that fits in the
        // file, otherwise 2, directly behind the start of image.
        qsizetype at;
    };
    const Case cases[] = {{"Qt's JFIF", qtJpeg, 20}, {"Exif APP1 first", exifFirst, 2}, {"APP0 past the end", app0PastEnd, 2},
                          {"bare start of image", QByteArray::fromHex("ffd8ffd9"), 2}};
    const QByteArray packet = QByteArray::fromStdString(buildVr180Xmp(64, 32));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(path, c.bytes);
        ASSERT_TRUE(injectJpegXmp(path.toStdString(), 64, 32));
        const QByteArray out = fileBytes(path);
        // The segment length counts its own 2 bytes and the 29-byte namespace header as well as
        // the packet, but not the 2 marker bytes. The file therefore grows by 2 + length.
        const qsizetype length = packet.size() + 31;
        ASSERT_EQ(out.size(), c.bytes.size() + 2 + length);
        EXPECT_EQ(out.left(c.at), c.bytes.left(c.at));
        // The length is stored high byte first.
        EXPECT_EQ(out.mid(c.at, 4), QByteArray::fromHex("ffe1") + char(length >> 8) + char(length & 0xFF));
        // The size is given explicitly because the header's closing NUL is its 29th byte and must
        // be compared too.
        EXPECT_EQ(out.mid(c.at + 4, 29), QByteArray("http://ns.adobe.com/xap/1.0/\0", 29));
        EXPECT_EQ(out.mid(c.at + 33, packet.size()), packet);
        // Everything from the insertion point on must follow the segment unchanged, so the
        // injector inserts and overwrites nothing.
        EXPECT_EQ(out.mid(c.at + 2 + length), c.bytes.mid(c.at));
    }
}

TEST(StillXmp, BadFilesAreLeftAlone)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        bool png;
    };
    QImage(4, 4, QImage::Format_RGB32).save(dir.filePath("ok.png"));
    QByteArray damagedPng = fileBytes(dir.filePath("ok.png"));
    // Only the signature is spoiled and the chunks behind it stay intact, so the refusal must come
    // from the signature check.
    damagedPng[1] = 'Q';
    // Each entry fails for length or for its leading bytes. Three bytes are too few even with a
    // correct start of image, while the four bytes ffd8ffd9 are accepted in JpegSegmentPlace.
    const Case cases[] = {
        {"3-byte JPEG", QByteArray::fromHex("ffd8ff"), false},
        {"no start of image", QByteArray::fromHex("ffd9ffe00010"), false},
        {"3-byte PNG", "\x89PN", true},
        {"damaged PNG signature", damagedPng, true},
        {"PNG signature only", QByteArray::fromHex("89504e470d0a1a0a"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("bad");
        putFile(path, c.bytes);
        std::string error;
        EXPECT_FALSE(c.png ? injectPngXmp(path.toStdString(), 8, 4, &error) : injectJpegXmp(path.toStdString(), 8, 4, &error));
        EXPECT_EQ(error, c.png ? "not a PNG file" : "not a JPEG file");
        // A refused file must keep its exact bytes, so the check has to come before anything is
        // written.
        EXPECT_EQ(fileBytes(path), c.bytes);
    }
    std::string error;
    // For a file that cannot be opened, the test asks for some message but does not fix its text.
    EXPECT_FALSE(injectPngXmp(dir.filePath("missing.png").toStdString(), 8, 4, &error));
    EXPECT_FALSE(error.empty());
}

class StillXmpOutside : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so machines without the two
        // programs report a skip and not a failure.
        if (!haveProgram("exiftool") || !haveProgram("ffmpeg")) GTEST_SKIP() << "exiftool or ffmpeg missing";
    }
    QTemporaryDir dir{buildScratch()};
};

TEST_F(StillXmpOutside, ExiftoolReadsTheStereoPanoramaAndPixelsStay)
{
    struct Case {
        const char* format;
        // The injectors also take an error pointer; the lambdas below leave it out so that both
        // formats fit one signature.
        std::function<bool(const std::string&, int, int)> inject;
    };
    const Case cases[] = {{"JPEG", [](const std::string& p, int w, int h) { return injectJpegXmp(p, w, h); }},
                          {"PNG", [](const std::string& p, int w, int h) { return injectPngXmp(p, w, h); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QString path = dir.filePath(QString("pair.") + c.format);
        const QImage image = pair(64, 32);
        ASSERT_TRUE(image.save(path, c.format, 95));
        // Read back from the saved file, since JPEG is lossy and the decoded pixels differ from
        // those of `image`. Comparing two decodes isolates what the injection did.
        const QImage before(path);
        ASSERT_TRUE(c.inject(path.toStdString(), 64, 32));
        const QJsonObject xmp = exifXmp(path);
        // Going through a variant and lower case accepts both a JSON boolean and a string such as
        // "True".
        EXPECT_EQ(xmp.value("XMP-GPano:UsePanoramaViewer").toVariant().toString().toLower(), "true")
            << QJsonDocument(xmp).toJson().toStdString();
        EXPECT_EQ(xmp.value("XMP-GPano:ProjectionType").toString(), "equirectangular");
        EXPECT_EQ(xmp.value("XMP-GImage:StereoMode").toString(), "LeftRight");
        // The 64-wide pair gives eyes of 64 / 2 = 32 pixels in a panorama 64 wide, starting at 64
        // / 4 = 16.
        EXPECT_EQ(xmp.value("XMP-GPano:CroppedAreaImageWidthPixels").toInt(), 32);
        EXPECT_EQ(xmp.value("XMP-GPano:CroppedAreaImageHeightPixels").toInt(), 32);
        EXPECT_EQ(xmp.value("XMP-GPano:FullPanoWidthPixels").toInt(), 64);
        EXPECT_EQ(xmp.value("XMP-GPano:FullPanoHeightPixels").toInt(), 32);
        EXPECT_EQ(xmp.value("XMP-GPano:CroppedAreaLeftPixels").toInt(-1), 16);
        // The expected value is 0, which toInt() would also return for a missing tag; the default
        // of -1 makes a missing tag fail.
        EXPECT_EQ(xmp.value("XMP-GPano:CroppedAreaTopPixels").toInt(-1), 0);
        const QImage after(path);
        EXPECT_EQ(after, before) << "the image itself changed";
        EXPECT_EQ(decodeErrors(path), "");
    }
}

TEST_F(StillXmpOutside, PngChunkSitsAfterIhdrWithAValidCrc)
{
    const QString path = dir.filePath("p.png");
    ASSERT_TRUE(pair(16, 8).save(path, "PNG"));
    const QByteArray before = fileBytes(path);
    ASSERT_TRUE(injectPngXmp(path.toStdString(), 16, 8));
    const QByteArray after = fileBytes(path);
    const QByteArray packet = QByteArray::fromStdString(buildVr180Xmp(16, 8));
    // The 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC) make 33 bytes.
    // The new chunk starts there, with its type at 37 and its data at 41.
    EXPECT_EQ(after.left(33), before.left(33));
    EXPECT_EQ(after.mid(37, 4), "iTXt");
    // The 17-character keyword is followed by five zero bytes: its terminator, the compression
    // flag, the compression method, and the ends of an empty language tag and an empty translated
    // keyword.
    EXPECT_EQ(after.mid(41, 22), QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22));
    // The 12 bytes are the chunk's length, type and CRC fields.
    const qsizetype chunk = 12 + 22 + packet.size();
    EXPECT_EQ(after.mid(33 + chunk), before.mid(33)) << "the following chunks changed";

    // ffmpeg checks chunk CRCs on request; a flipped byte must be caught,
    // so that the clean pass means something.
    const QStringList strict = {"-v", "error", "-err_detect", "crccheck", "-i", path, "-f", "null", "-"};
    EXPECT_EQ(runProgram("ffmpeg", strict).err, "");
    // The chunk ends at 33 + chunk and its last four bytes are the CRC, so the byte five before
    // the end belongs to the packet. The CRC is left as it was and no longer matches.
    QByteArray broken = after;
    broken[33 + chunk - 5] = char(broken[33 + chunk - 5] ^ 0x01);  // last packet byte
    putFile(path, broken);
    EXPECT_NE(runProgram("ffmpeg", strict).err, "");
}
