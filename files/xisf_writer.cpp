/*
 * Builds a complete XISF stream in memory: a 16-byte preamble, the XML header, then the sample
 * block directly behind it. writeXisf turns the solution into child elements first, because their
 * length moves the block; settleHeader then finds a header whose stated offset is true, and the
 * planes follow. buildXisfTestFile takes the same path with a ready-made block and no solution. No
 * state is kept between calls.
 */
#include "files/xisf_writer.h"

#include "astrometry/solution_keywords.h"
#include "astrometry/solution_properties.h"
#include "astrometry/wcs_handle.h"
#include "files/xisf_format.h"

#include <bit>
#include <charconv>
#include <cstring>

// The header names no byte order, which in XISF means little-endian, so memory can be copied
// without swapping bytes.
static_assert(std::endian::native == std::endian::little,
              "XISF samples and property blocks are written as the host holds them");

namespace {

template <typename T>
std::string decimal(T v) {
    // The largest 64-bit value has 20 digits, so 32 bytes hold any integer used here; to_chars
    // ignores the locale, so no grouping marks enter the XML.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// The value goes in verbatim, so free text has to pass through xmlEscape first.
std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + value + "\"";
}

struct ImageElement {
    int width = 0;
    int height = 0;
    int channels = 0;
    uint64_t dataLength = 0;
    std::string compression;
    std::string subblocks;
    std::string children;  // Property and FITSKeyword elements, each ending in a line feed
};

std::string buildHeader(const ImageElement& e, uint64_t dataOffset) {
    std::string h = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    h += "<xisf";
    h += attribute("version", "1.0");
    h += attribute("xmlns", kXisfNamespace);
    h += ">\n<Image";
    h += attribute("geometry", decimal(e.width) + ":" + decimal(e.height) + ":" + decimal(e.channels));
    h += attribute("sampleFormat", "Float32");
    h += attribute("colorSpace", e.channels < 3 ? "Gray" : "RGB");
    h += attribute("location", "attachment:" + decimal(dataOffset) + ":" + decimal(e.dataLength));
    if (!e.compression.empty()) h += attribute("compression", xmlEscape(e.compression));
    if (!e.subblocks.empty()) h += attribute("subblocks", xmlEscape(e.subblocks));
    h += attribute("bounds", "0:1");
    if (e.children.empty()) {
        h += "/>\n";
    } else {
        h += ">\n";
        h += e.children;
        h += "</Image>\n";
    }
    // No line feed follows: the block starts at the very next byte.
    h += "</xisf>";
    return h;
}

// The data offset is written in the header it follows, so the header is
// rebuilt until the offset it states is where its own end falls.
std::string settleHeader(const ImageElement& e) {
    // Between trials only the digits of the offset change the length. If the header with offset 0
    // takes 290 bytes, the next trial states 306 and takes 292, the third states 308 and takes 292
    // again; 16 + 292 = 308, so it is returned.
    uint64_t offset = 0;
    std::string header;
    for (int trial = 0; trial < 6; ++trial) {
        header = buildHeader(e, offset);
        const uint64_t next = 16 + header.size();
        if (next == offset) return header;
        offset = next;
    }
    return buildHeader(e, offset);
}

// Writes the 16 bytes that settleHeader counts before the header: 8 of signature, 4 of header
// length with the low byte first (292 gives 36, 1, 0, 0) and 4 zero bytes. Changing one function
// means changing the other.
void appendPreamble(std::vector<uint8_t>& out, const std::string& header) {
    out.insert(out.end(), kXisfSignature, kXisfSignature + 8);
    const uint32_t length = uint32_t(header.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(length >> (8 * i)));
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), header.begin(), header.end());
}

std::string doublesBase64(const std::vector<double>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(double));
    // data() of an empty vector may be null, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return base64Encode(bytes);
}

} // namespace

std::string writeXisfProperty(const XisfProperty& property) {
    const PropertyValue& v = property.value;
    std::string head = "<Property" + attribute("id", xmlEscape(property.id)) + attribute("type", v.typeName());
    switch (v.type) {
    case PropertyBoolean: return head + attribute("value", v.boolean ? "true" : "false") + "/>\n";
    case PropertyInt32: return head + attribute("value", decimal(v.int32)) + "/>\n";
    case PropertyFloat32: return head + attribute("value", formatDoubleExact(double(v.float32))) + "/>\n";
    case PropertyFloat64: return head + attribute("value", formatDoubleExact(v.float64)) + "/>\n";
    case PropertyString:
    case PropertyTimePoint: return head + attribute("value", xmlEscape(v.text)) + "/>\n";
    case PropertyF64Vector:
        return head + attribute("length", decimal(v.f64Values.size())) + attribute("location", "inline:base64") +
               ">" + doublesBase64(v.f64Values) + "</Property>\n";
    // Rows times columns has to equal the number of values: 2 by 3 means 6 doubles, 48 bytes, 64
    // Base64 characters.
    case PropertyF64Matrix:
        return head + attribute("rows", decimal(v.rows)) + attribute("columns", decimal(v.columns)) +
               attribute("location", "inline:base64") + ">" + doublesBase64(v.f64Values) + "</Property>\n";
    default: return {};
    }
}

std::string buildSolutionXml(const qve::Wcs& wcs) {
    try {
        const kvra::WCS* solution = wcs.solution();
        if (!solution) return {};
        const double origin[2] = {0.0, 0.0};
        double pixel[2] = {0.0, 0.0};
        // The projection needs a sky centre, so the plane origin is taken to a pixel and from
        // there to the sky; without a sky position there, no solution is written.
        solution->nativeToImage(pixel, origin);
        double sky[2] = {0.0, 0.0};
        if (!solution->imageToSky(sky, pixel)) return {};
        const std::unique_ptr<kvra::Projection> projection =
            kvra::createProjection(wcs.projectionName(), sky[0], sky[1]);
        if (!projection) return {};
        const kvra::LinearCoefficients t = solution->linearPart();

        SolutionMetadata metadata;
        metadata.creatorApplication = "Quarvel Studio";

        std::vector<XisfProperty> properties;
        writeWcsProperties(properties, *solution, *projection, t, metadata);
        std::vector<FitsKeyword> keywords;
        writeObservationKeywords(keywords, *solution, metadata);
        writeWcsKeywords(keywords, *projection, t, solution->height(), metadata);

        std::string xml;
        for (const XisfProperty& p : properties) xml += writeXisfProperty(p);
        for (const FitsKeyword& k : keywords) {
            xml += "<FITSKeyword" + attribute("name", xmlEscape(k.name)) + attribute("value", xmlEscape(k.value)) +
                   attribute("comment", xmlEscape(k.comment)) + "/>\n";
        }
        return xml;
    } catch (...) {
        // An exception from any step discards the partial lists, so the caller gets a whole
        // solution or none.
        return {};
    }
}

bool writeXisf(const qve::Image& image, std::vector<uint8_t>& out, const qve::Wcs* wcs) {
    if (image.width <= 0 || image.height <= 0 || image.channels <= 0) return false;
    ImageElement e;
    e.width = image.width;
    e.height = image.height;
    // One or two channels store the first plane as grey; three or more store the first three
    // planes.
    e.channels = image.channels < 3 ? 1 : 3;
    const std::size_t planeBytes = image.planeSize() * sizeof(float);
    e.dataLength = uint64_t(e.channels) * planeBytes;
    if (wcs && wcs->valid && wcs->solution()) e.children = buildSolutionXml(*wcs);
    const std::string header = settleHeader(e);

    std::vector<uint8_t> stream;
    stream.reserve(16 + header.size() + std::size_t(e.dataLength));
    appendPreamble(stream, header);
    for (int c = 0; c < e.channels; ++c) {
        const uint8_t* plane = reinterpret_cast<const uint8_t*>(image.plane(c));
        stream.insert(stream.end(), plane, plane + planeBytes);
    }
    // Swapping last leaves out as it was if an allocation throws earlier.
    out.swap(stream);
    return true;
}

std::vector<uint8_t> buildXisfTestFile(int width, int height, int channels,
                                       const std::vector<uint8_t>& block,
                                       const std::string& compression, const std::string& subblocks) {
    ImageElement e;
    e.width = width;
    e.height = height;
    e.channels = channels;
    // Taken from the block itself, so the stated location covers exactly the bytes that follow,
    // whatever the geometry says.
    e.dataLength = block.size();
    e.compression = compression;
    e.subblocks = subblocks;
    const std::string header = settleHeader(e);
    std::vector<uint8_t> stream;
    stream.reserve(16 + header.size() + block.size());
    appendPreamble(stream, header);
    stream.insert(stream.end(), block.begin(), block.end());
    return stream;
}
