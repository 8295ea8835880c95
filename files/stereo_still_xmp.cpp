/*
 * Builds the panorama description as text, wraps it in the container's own framing and splices it
 * into the file's bytes in memory. Both injectors frame the packet before they read the file, and
 * they hand the bytes to replaceMediaFile only after the signature check has passed. Their own
 * refusals go through fail, while reading and replacing receive the caller's error pointer
 * directly.
 */
#include "files/stereo_still_xmp.h"

#include "files/pmedia_rewrite.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool fail(std::string* error, const char* reason)
{
    if (error) *error = reason;
    return false;
}

// Appends the highest byte first, as PNG stores its integers: 258 becomes 00 00 01 02.
void append32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (24 - 8 * i)));
}

} // namespace

std::string buildVr180Xmp(int width, int height)
{
    // Each eye is half the pair and spans 180 degrees: the full panorama
    // it is cut from is twice its width, centred a quarter of that in.
    const int eyeWidth = width / 2;
    const auto line = [](int indent, const std::string& text) { return std::string(std::size_t(indent), ' ') + text; };
    const auto number = [&](const char* name, int v) {
        return line(3, std::string("<GPano:") + name + ">" + std::to_string(v) + "</GPano:" + name + ">");
    };
    const std::string lines[] = {
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Quarvel\">",
        line(1, "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"),
        line(2, "<rdf:Description rdf:about=\"\""),
        line(4, "xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\""),
        line(4, "xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\">"),
        line(3, "<GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>"),
        line(3, "<GPano:ProjectionType>equirectangular</GPano:ProjectionType>"),
        line(3, "<GImage:StereoMode>LeftRight</GImage:StereoMode>"),
        number("CroppedAreaImageWidthPixels", eyeWidth),
        number("CroppedAreaImageHeightPixels", height),
        number("FullPanoWidthPixels", 2 * eyeWidth),
        number("FullPanoHeightPixels", height),
        number("CroppedAreaLeftPixels", eyeWidth / 2),
        line(3, "<GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>"),
        line(2, "</rdf:Description>"),
        line(1, "</rdf:RDF>"),
        "</x:xmpmeta>",
        "<?xpacket end=\"w\"?>",
    };
    std::string packet;
    for (const std::string& l : lines) packet += l + '\n';
    // The newline separates lines only, so the packet ends right at its closing processing
    // instruction.
    packet.pop_back();
    return packet;
}

bool injectJpegXmp(const std::string& path, int width, int height, std::string* error)
{
    static const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and its zero
    const std::string packet = buildVr180Xmp(width, height);
    // The length counts its own two bytes and the namespace with its zero (29), but not the FF E1
    // marker. The packet can therefore be at most 65504 bytes before the 16-bit field overflows.
    const std::size_t segmentLength = packet.size() + 2 + sizeof kXmpNamespace;
    if (segmentLength > 65535) return fail(error, "XMP packet too long for one segment");
    std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t(segmentLength >> 8), uint8_t(segmentLength)};
    segment.insert(segment.end(), kXmpNamespace, kXmpNamespace + sizeof kXmpNamespace);
    segment.insert(segment.end(), packet.begin(), packet.end());

    std::vector<uint8_t> b;
    if (!readMediaFile(path, b, error)) return false;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return fail(error, "not a JPEG file");
    // Offset 2 is just past the start-of-image marker, and it stays the insertion point when no
    // APP0 follows or its length runs past the end of the file.
    std::size_t at = 2;
    if (b.size() >= 6 && b[2] == 0xFF && b[3] == 0xE0) {
        // The APP0 length includes its own two bytes, which start at offset 4: a length of 16 puts
        // the next segment at 20.
        const std::size_t afterApp0 = 4 + ((std::size_t(b[4]) << 8) | b[5]);
        if (afterApp0 <= b.size()) at = afterApp0;
    }
    b.insert(b.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
    return replaceMediaFile(path, b, error);
}

bool injectPngXmp(const std::string& path, int width, int height, std::string* error)
{
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    static const char kKeyword[] = "XML:com.adobe.xmp";
    const std::string packet = buildVr180Xmp(width, height);

    // Type, keyword with its zero, then: not compressed, method 0, no
    // language tag, no translated keyword, and the packet.
    std::string typeAndText = std::string("iTXt") + std::string(kKeyword, sizeof kKeyword) + std::string(4, '\0') + packet;
    const std::vector<uint8_t> typeAndData(typeAndText.begin(), typeAndText.end());
    std::vector<uint8_t> chunk;
    // A PNG chunk length covers the data alone, so the four type bytes are taken off; the checksum
    // below covers type and data but not the length.
    append32(chunk, uint32_t(typeAndData.size() - 4));
    chunk.insert(chunk.end(), typeAndData.begin(), typeAndData.end());
    append32(chunk, uint32_t(crc32(0L, typeAndData.data(), uInt(typeAndData.size()))));

    std::vector<uint8_t> b;
    if (!readMediaFile(path, b, error)) return false;
    // 33 is the 8-byte signature plus the IHDR chunk: 4 length, 4 type, 13 data and 4 checksum
    // bytes. The size test also keeps the insertion point below within the file.
    if (b.size() < 33 || std::memcmp(b.data(), kSignature, 8) != 0) return fail(error, "not a PNG file");
    b.insert(b.begin() + 33, chunk.begin(), chunk.end());
    return replaceMediaFile(path, b, error);
}
