/*
 * Walks the children of the header's Image element and turns keywords and Properties into typed
 * values. parseXisfHeaderXml makes two passes over the same text: the first adds up the data sizes
 * the Properties declare, the second parses and stores. In the second pass parseXisfProperty picks
 * the value type; scalars and text come straight from the tag or content, while vectors and
 * matrices go through readXisfDataBlock, which fetches, decompresses and unshuffles their bytes.
 * The stream is shared by all attachment reads, so each one clears its state and seeks for itself.
 * Failure of a single element is reported upward as false and costs that element alone.
 */
#include "files/xisf_metadata.h"

#include "files/xisf_blocks.h"
#include "files/xisf_format.h"
#include "files/xisf_stream.h"
#include "engine/number_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

bool endsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // The size test comes first because the subtraction would wrap for a string shorter than the
    // suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool readHexBlock(const std::string& content, std::vector<uint8_t>& out) {
    std::string digits;
    digits.reserve(content.size());
    for (char c : content)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    // Two digits make a byte, so an odd count is refused before out is touched.
    if (digits.size() % 2 != 0) return false;
    out.clear();
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const char pair[3] = {digits[i], digits[i + 1], 0};
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair, &end, 16);
        // strtoul must have used both characters: for "4G" it stops after the 4 and the block is
        // refused.
        if (end != pair + 2 || v > 0xFF) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// The bytes sit as base64 text in a Data element nested in the Property's content. A self-closing
// Data element has no closing tag to find and is refused.
bool readEmbeddedBlock(const std::string& content, std::vector<uint8_t>& out) {
    if (content.size() <= 4) return false;
    const std::size_t at = content.find("<Data");
    if (at == std::string::npos) return false;
    const std::size_t tagEnd = findTagEnd(content, at);
    if (tagEnd == std::string::npos) return false;
    const std::size_t close = content.find("</Data>", tagEnd + 1);
    if (close == std::string::npos) return false;
    return base64Decode(content.substr(tagEnd + 1, close - tagEnd - 1), out);
}

// Expects "attachment:offset:length", so "attachment:4096:800" reads 800 bytes from byte 4096 of
// the file. Further fields are ignored.
bool readAttachmentBlock(std::istream& in, const std::string& location, std::vector<uint8_t>& out) {
    std::vector<std::string> fields;
    splitString(location, ':', fields);
    uint64_t offset = 0;
    uint64_t length = 0;
    if (fields.size() < 3 || !readDecimalDigits(fields[1], offset) || !readDecimalDigits(fields[2], length)) return false;
    if (length < 1 || length > kXisfMaxPropertyBlockLength) return false;
    // An earlier read may have left the stream failed, and seeking would then do nothing. Going to
    // the start first makes the remaining length that of the whole file, which is what offset is
    // measured against.
    in.clear();
    in.seekg(0, std::ios::beg);
    uint64_t size = 0;
    // A block claiming more than the file holds is refused before its buffer
    // is made.
    if (xisfStreamRemaining(in, size) && (offset > size || length > size - offset)) return false;
    // Needed where the stream's size could not be found, since the cast below would otherwise
    // change a huge offset.
    if (offset > uint64_t(std::numeric_limits<std::streamoff>::max())) return false;
    in.seekg(std::streamoff(offset), std::ios::beg);
    out.resize(std::size_t(length));
    if (!in.read(reinterpret_cast<char*>(out.data()), std::streamsize(length))) {
        // Clears the failure so that the stream stays usable for the caller after this block is
        // given up.
        in.clear();
        return false;
    }
    return true;
}

// Copies through a byte array because p need not be aligned for T. Reversing for big-endian data
// assumes a little-endian host: 00 00 00 05 becomes 05 00 00 00 and loads as 5.
template <typename T>
T loadElement(const uint8_t* p, bool bigEndian) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, p, sizeof(T));
    if (bigEndian) std::reverse(bytes, bytes + sizeof(T));
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
}

} // namespace

bool parsePropertyNumber(const std::string& value, const std::string& content, double& out) {
    // An empty value attribute counts as absent. The attribute is used as written, while content
    // is unescaped first.
    const std::string text = !value.empty() ? value : xmlUnescape(content);
    if (text.empty()) return false;
    double v = 0.0;
    if (qve::readCNumber(text, v) == 0) return false;
    out = v;
    return true;
}

bool readXisfDataBlock(std::istream& in, const std::string& location, const std::string& compression,
                       const std::string& content, std::vector<uint8_t>& out) {
    // Work goes on in a local buffer that is swapped into out at the end, so a failure leaves the
    // caller's bytes as they were.
    std::vector<uint8_t> bytes;
    if (location == "inline:base64" || location == "inline") {
        if (!base64Decode(content, bytes)) return false;
    } else if (location == "inline:hex") {
        if (!readHexBlock(content, bytes)) return false;
    } else if (location == "embedded") {
        if (!readEmbeddedBlock(content, bytes)) return false;
    } else if (location.compare(0, 11, "attachment:") == 0) {
        if (!readAttachmentBlock(in, location, bytes)) return false;
    } else {
        return false;
    }

    if (!compression.empty()) {
        std::vector<std::string> fields;
        splitString(compression, ':', fields);
        uint64_t uncompressed = 0;
        // The declared size is bounded before decompression, so a small stored block cannot ask
        // for more than kXisfMaxPropertyBlockLength bytes.
        if (fields.size() < 2 || !readDecimalDigits(fields[1], uncompressed) || uncompressed < 1 ||
            uncompressed > kXisfMaxPropertyBlockLength)
            return false;
        std::string codec = fields[0];
        // The codec name is cut before its shuffle suffix: "zlib+sh:800:8" gives codec "zlib", 800
        // bytes uncompressed and items of 8 bytes.
        const std::size_t sh = codec.find("+sh");
        if (codec.size() > 2 && sh != std::string::npos) codec.resize(sh);
        uint64_t itemSize = 0;
        if (fields.size() >= 3 && !readDecimalDigits(fields[2], itemSize)) return false;
        std::vector<uint8_t> decoded;
        if (!decompressXisfBlock(codec, bytes.data(), bytes.size(), decoded, uncompressed, "", nullptr))
            return false;
        // Without a third field itemSize is still 0 and the bytes stay in decoded order. Items of
        // one byte have nothing to regroup either. This must follow decompression, because the
        // shuffle was applied to the uncompressed bytes.
        if (itemSize >= 2) unshuffleBytes(decoded, std::size_t(itemSize));
        bytes.swap(decoded);
    }
    out.swap(bytes);
    return true;
}

bool parseXisfProperty(std::istream& in, const std::string& tag, const std::string& content,
                       bool bigEndian, PropertyValue& out) {
    const std::string type = xmlAttribute(tag, "type");
    const std::string location = xmlAttribute(tag, "location");
    const std::string value = xmlAttribute(tag, "value");
    const std::string compression = xmlAttribute(tag, "compression");

    if (type == "String" || type == "TimePoint") {
        const std::string text = xmlUnescape(!value.empty() ? value : content);
        out = type == "String" ? PropertyValue::makeString(text) : PropertyValue::makeTimePoint(text);
        return true;
    }
    if (type == "Boolean") {
        const std::string& text = !value.empty() ? value : content;
        PropertyValue v;
        v.type = PropertyBoolean;
        // Text other than "true" or "1" reads as false; a Boolean is not refused for its content.
        v.boolean = text == "true" || text == "1";
        out = v;
        return true;
    }
    if (type == "Int8" || type == "UInt8" || type == "Int16" || type == "UInt16" || type == "Int32" ||
        type == "UInt32" || type == "Int64" || type == "UInt64") {
        double number = 0.0;
        if (!parsePropertyNumber(value, content, number)) return false;
        PropertyValue v;
        // All eight integer types are stored as Int32, whatever their declared width or sign, so a
        // UInt32 of 3000000000 ends up as 2147483647.
        v.type = PropertyInt32;
        // Truncated toward zero; out-of-range values saturate and NaN reads as 0.
        v.int32 = PropertyValue(number).toInt32();
        out = v;
        return true;
    }
    if (type == "Float32" || type == "Float64") {
        double number = 0.0;
        if (!parsePropertyNumber(value, content, number)) return false;
        // Float32 is narrowed first, so the property holds what a float can hold rather than the
        // full double written in the text.
        out = type == "Float32" ? PropertyValue(qve::narrowToFloat(number)) : PropertyValue(number);
        return true;
    }

    // From here on the value lives in a data block. A type added to this list must be added to
    // hasDataBlock too, or its bytes would escape the total checked before parsing.
    std::size_t elementSize = 0;
    if (type == "F64Vector" || type == "F64Matrix") elementSize = 8;
    else if (type == "F32Vector" || type == "F32Matrix" || type == "I32Vector" || type == "I32Matrix")
        elementSize = 4;
    else return false;

    std::vector<uint8_t> bytes;
    if (!readXisfDataBlock(in, location, compression, content, bytes)) return false;
    if (bytes.size() % elementSize != 0) return false;
    const std::size_t count = bytes.size() / elementSize;
    const bool isInteger = type[0] == 'I';
    // Widens an element to double whatever its stored type; float and int32_t both fit a double
    // exactly. The index must be below count, as nothing is checked here.
    auto element = [&](std::size_t i) -> double {
        const uint8_t* p = bytes.data() + i * elementSize;
        if (elementSize == 8) return loadElement<double>(p, bigEndian);
        if (isInteger) return double(loadElement<int32_t>(p, bigEndian));
        return double(loadElement<float>(p, bigEndian));
    };

    if (endsWith(type, "Matrix")) {
        uint64_t rows = 0;
        uint64_t columns = 0;
        if (!readDecimalDigits(xmlAttribute(tag, "rows"), rows) || !readDecimalDigits(xmlAttribute(tag, "columns"), columns))
            return false;
        // Both factors are held to the int range first, so their product stays below 2^62 and
        // cannot wrap into a false match. A 3 by 4 F64Matrix needs 96 bytes, which gives count =
        // 12.
        if (rows == 0 || columns == 0 || rows > uint64_t(std::numeric_limits<int>::max()) ||
            columns > uint64_t(std::numeric_limits<int>::max()) || rows * columns != count)
            return false;
        std::vector<double> values(count);
        for (std::size_t i = 0; i < count; ++i) values[i] = element(i);
        out = PropertyValue(values, int(rows), int(columns));
        return true;
    }
    // Integer vectors keep their int elements, unlike integer matrices, which were widened to
    // double above.
    if (type == "I32Vector") {
        std::vector<int> values(count);
        for (std::size_t i = 0; i < count; ++i) values[i] = loadElement<int32_t>(bytes.data() + i * 4, bigEndian);
        out = PropertyValue(values);
        return true;
    }
    // The length attribute is optional, but when present it must agree with the data: 24 bytes of
    // F64Vector pass with length 3 and fail with 4.
    const std::string length = xmlAttribute(tag, "length");
    if (!length.empty()) {
        uint64_t declared = 0;
        if (!readDecimalDigits(length, declared) || declared != count) return false;
    }
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = element(i);
    out = PropertyValue(values);
    return true;
}

namespace {

// Calls visit(name, tag, content) for each child of the header's first
// Image element, in file order, until the structure breaks.
template <class Visit>
void forEachImageChild(const std::string& header, Visit&& visit) {
    if (header.size() <= 6) return;
    const std::size_t image = header.find("<Image ");
    if (image == std::string::npos) return;
    const std::size_t startEnd = findTagEnd(header, image);
    // A self-closing Image element has no children to visit.
    if (startEnd == std::string::npos || header[startEnd - 1] == '/') return;
    std::size_t limit = header.find("</Image>", startEnd + 1);
    // Without a closing tag the scan runs to the end of the header, so children of a cut-off
    // header are still visited.
    if (limit == std::string::npos) limit = header.size();

    std::size_t pos = startEnd + 1;
    for (;;) {
        const std::size_t lt = header.find('<', pos);
        // The '<' of the closing Image tag sits exactly at limit, so reaching it ends the loop
        // normally.
        if (lt == std::string::npos || lt >= limit) return;
        const std::size_t tagEnd = findTagEnd(header, lt);
        if (tagEnd == std::string::npos || tagEnd >= limit) return;
        std::size_t nameEnd = lt + 1;
        while (nameEnd < tagEnd && !std::isspace(static_cast<unsigned char>(header[nameEnd])) &&
               header[nameEnd] != '/' && header[nameEnd] != '>')
            ++nameEnd;
        const std::string name = header.substr(lt + 1, nameEnd - lt - 1);
        const std::string tag = header.substr(lt, tagEnd - lt + 1);
        std::string content;
        if (header[tagEnd - 1] == '/') {
            pos = tagEnd + 1;
        } else {
            const std::string closing = "</" + name + ">";
            const std::size_t close = header.find(closing, tagEnd + 1);
            // A child without its closing tag inside the Image ends the scan; the children before
            // it have been visited already.
            if (close == std::string::npos || close > limit) return;
            content = header.substr(tagEnd + 1, close - tagEnd - 1);
            // Continuing after the closing tag means nested elements, such as a Data element, are
            // not visited themselves but reach visit as part of content.
            pos = close + closing.size();
        }
        visit(name, tag, content);
    }
}

bool hasDataBlock(const std::string& type) {
    return type == "F64Vector" || type == "F64Matrix" || type == "F32Vector" || type == "F32Matrix" ||
           type == "I32Vector" || type == "I32Matrix";
}

// The most a Property's data block can decode to, as its attributes declare
// it: the uncompressed length of a compressed block, the length of an
// attachment, else the size of the inline content (every inline coding is
// shorter decoded). A declaration the block reader refuses counts nothing.
uint64_t declaredBlockBytes(const std::string& tag, const std::string& content) {
    if (!hasDataBlock(xmlAttribute(tag, "type"))) return 0;
    std::vector<std::string> fields;
    uint64_t n = 0;
    const std::string compression = xmlAttribute(tag, "compression");
    const std::string location = xmlAttribute(tag, "location");
    // Compression is looked at before location because a compressed attachment's stored length
    // says little about its decoded size: "zlib:200000000" counts 200000000 even if the attachment
    // is 1000 bytes long.
    if (!compression.empty()) {
        splitString(compression, ':', fields);
        if (fields.size() < 2 || !readDecimalDigits(fields[1], n)) return 0;
    } else if (location.compare(0, 11, "attachment:") == 0) {
        splitString(location, ':', fields);
        if (fields.size() < 3 || !readDecimalDigits(fields[2], n)) return 0;
    } else {
        n = content.size();
    }
    // The cap matches the limits in readXisfDataBlock and readAttachmentBlock, which refuse such a
    // block, so it will take no memory.
    return n <= kXisfMaxPropertyBlockLength ? n : 0;
}

} // namespace

bool parseXisfHeaderXml(std::istream& in, const std::string& header, bool bigEndian,
                        std::vector<XisfProperty>& properties, std::vector<FitsKeyword>& keywords,
                        std::string* error) {
    // Each block is bounded on its own; many blocks (even many pointing at
    // one small compressed attachment) must not add up to more than one
    // block may hold. Checked on the declarations before anything is read.
    uint64_t declared = 0;
    forEachImageChild(header, [&](const std::string& name, const std::string& tag, const std::string& content) {
        // Properties without an id are left out here because the second pass skips them before
        // reading their data.
        if (name == "Property" && !xmlUnescape(xmlAttribute(tag, "id")).empty())
            declared += declaredBlockBytes(tag, content);
    });
    // Two blocks declaring 200000000 bytes each would pass alone, but their 400000000 together
    // exceed 268435456 and the whole header is refused, with both lists untouched. A total equal
    // to the limit is accepted.
    if (declared > kXisfMaxPropertyBytesPerHeader) {
        if (error)
            *error = "The Property data of the XISF header exceed " + std::to_string(kXisfMaxPropertyBytesPerHeader) +
                     " bytes in total";
        return false;
    }

    forEachImageChild(header, [&](const std::string& name, const std::string& tag, const std::string& content) {
        if (name == "FITSKeyword") {
            // Attributes are unescaped after extraction, so an escaped quote cannot end a value
            // early. A missing attribute is stored as empty text.
            keywords.push_back({xmlUnescape(xmlAttribute(tag, "name")), xmlUnescape(xmlAttribute(tag, "value")),
                                xmlUnescape(xmlAttribute(tag, "comment"))});
        } else if (name == "Property") {
            const std::string id = xmlUnescape(xmlAttribute(tag, "id"));
            // Leaves the callback for this element; the walk goes on with the next child.
            if (id.empty()) return;
            PropertyValue value;
            try {
                // The pair is appended after the value has parsed, so a failed Property leaves no
                // entry. Repeated ids are all kept, in file order.
                if (parseXisfProperty(in, tag, content, bigEndian, value))
                    properties.emplace_back(id, value);
            } catch (const std::bad_alloc&) {
                // A block too large to hold is skipped like any unusable one.
            } catch (const std::length_error&) {
            }
        }
    });
    // Skipped elements do not count as failure, so success does not promise that every Property
    // was stored.
    return true;
}
