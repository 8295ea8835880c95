/*
 * Feeds small hand-built XISF headers to the metadata parser and checks which properties and
 * keywords come out, with what types and values. Most tests build Property text with prop, wrap it
 * in a one-pixel Image through parseChildren, and look results up by id with Parsed::find. Data
 * blocks travel either inside the XML as base64 or hex, or as bytes behind the header that are
 * addressed by absolute stream offset. A Property that cannot be read is expected to be dropped
 * alone, while a broken structure ends the scan and too much declared data empties the whole
 * result.
 */
#include "files/xisf_blocks.h"
#include "files/xisf_format.h"
#include "files/xisf_metadata.h"
#include "files/xisf_reader.h"

#include "xisf_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

using namespace xisftest;

namespace {

// Holds what one parse delivered, so that a test can look at order and count as well as at single
// ids.
struct Parsed {
    std::vector<XisfProperty> properties;
    std::vector<FitsKeyword> keywords;
    // Returns the first property with this id, so a duplicate further back stays unseen. The
    // pointer refers into properties and dies with this object; null means the parser delivered no
    // such property.
    const PropertyValue* find(const std::string& id) const {
        for (const auto& p : properties)
            if (p.id == id) return &p.value;
        return nullptr;
    }
};

// Wraps the children in an Image of one sample and parses the result. Text in after lands behind
// the first closing Image tag, and attachment bytes follow the header directly.
Parsed parseChildren(const std::string& children, bool bigEndian = false, const std::string& after = "",
                     const std::vector<uint8_t>& attachment = {}) {
    const std::string header = "<xisf><Image geometry=\"1:1:1\">" + children + "</Image>" + after + "</xisf>";
    const std::vector<uint8_t> stream = rawStream(header, attachment);
    // The stream holds the complete file, not just the attachment, because attachment offsets
    // count from the very first byte.
    std::istringstream in(std::string(stream.begin(), stream.end()));
    Parsed p;
    parseXisfHeaderXml(in, header, bigEndian, p.properties, p.keywords);
    return p;
}

// Encodes the bytes as they lie in memory, so numbers go out in the byte order of the host; the
// tests parse them with bigEndian false.
std::string b64(const void* data, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(data);
    return base64Encode(std::vector<uint8_t>(b, b + n));
}

// The attrs text is pasted right behind the closing quote of the type and must start with a space.
// Content goes in unescaped, so callers write entities such as &lt; themselves, or nest a Data
// element on purpose.
std::string prop(const std::string& id, const std::string& type, const std::string& attrs = "",
                 const std::string& content = "") {
    const std::string head = "<Property id=\"" + id + "\" type=\"" + type + "\"" + attrs;
    // Without content the element closes itself, which also covers the case of a Property that has
    // neither value nor text.
    return content.empty() ? head + "/>\n" : head + ">" + content + "</Property>\n";
}

} // namespace

// Entities are decoded in both value and comment, a missing comment attribute becomes an empty
// string, and text inside a FITSKeyword element does not disturb the scan.
TEST(XisfMetadata, KeywordsComeBackUnescapedAndInOrder) {
    const Parsed p = parseChildren(
        "<FITSKeyword name=\"OBJECT\" value=\"'M&amp;31 &lt;core&gt;'\" comment=\"&quot;name&quot;\"/>\n"
        "<FITSKeyword name=\"EXPTIME\" value=\"300.\"/>\n"
        "<FITSKeyword name=\"HISTORY\" comment=\"a\">ignored content</FITSKeyword>\n");
    ASSERT_EQ(p.keywords.size(), 3u);
    EXPECT_EQ(p.keywords[0].name, "OBJECT");
    EXPECT_EQ(p.keywords[0].value, "'M&31 <core>'");
    EXPECT_EQ(p.keywords[0].comment, "\"name\"");
    EXPECT_EQ(p.keywords[1].name, "EXPTIME");
    EXPECT_EQ(p.keywords[1].comment, "");
    EXPECT_EQ(p.keywords[2].name, "HISTORY");
}

// A scalar may stand in the value attribute or in the element content. Types, limits and odd
// number texts are mixed in one header, so the test also shows that a dropped Property does not
// stop those behind it.
TEST(XisfMetadata, ScalarPropertyTypes) {
    const Parsed p = parseChildren(
        prop("S1", "String", " value=\"a &amp; b\"") + prop("S2", "String", "", "from &lt;content&gt;") +
        prop("T", "TimePoint", " value=\"2024-01-02T03:04:05Z\"") + prop("B1", "Boolean", " value=\"TRUE\"") +
        prop("B2", "Boolean", " value=\"1\"") + prop("B3", "Boolean", "", "true") +
        prop("I1", "Int16", " value=\"-4.9\"") + prop("I2", "UInt8", " value=\"  7xyz\"") +
        prop("I3", "Int64", " value=\"1e20\"") + prop("I4", "Int32", "", " 12 ") +
        prop("I5", "Int32", " value=\"nan\"") + prop("Ibad", "Int32", " value=\"seven\"") +
        prop("F1", "Float32", " value=\"0.1\"") + prop("F2", "Float64", " value=\"0x1p-2\"") +
        prop("F3", "Float64", "", "-2.5e3") + prop("Fempty", "Float64") + prop("", "String", " value=\"no id\"") +
        prop("C", "Complex64", " value=\"(1,2)\"") + prop("After", "Int32", " value=\"5\""));
    // A missing id is recorded as a failure and answered with a default value, so the remaining
    // checks still run instead of following a null pointer.
    auto get = [&](const char* id) {
        const PropertyValue* v = p.find(id);
        EXPECT_NE(v, nullptr) << id;
        return v ? *v : PropertyValue();
    };
    EXPECT_EQ(get("S1").type, PropertyString);
    EXPECT_EQ(get("S1").text, "a & b");
    EXPECT_EQ(get("S2").text, "from <content>");
    EXPECT_EQ(get("T").type, PropertyTimePoint);
    EXPECT_EQ(get("T").text, "2024-01-02T03:04:05Z");
    EXPECT_EQ(get("B1").type, PropertyBoolean);
    // The Boolean text is case sensitive: "TRUE" is kept as a property but reads as false, while
    // "true" and "1" read as true.
    EXPECT_FALSE(get("B1").boolean);
    EXPECT_TRUE(get("B2").boolean);
    EXPECT_TRUE(get("B3").boolean);
    EXPECT_EQ(get("I1").type, PropertyInt32);
    // The fraction is cut toward zero, so -4.9 gives -4 and not -5.
    EXPECT_EQ(get("I1").int32, -4);
    // Leading blanks are skipped and reading ends at the first character that is no part of a
    // number, so "  7xyz" gives 7.
    EXPECT_EQ(get("I2").int32, 7);
    // Values beyond the 32-bit range are clamped to its end even for a declared Int64: 1e20
    // becomes 2147483647.
    EXPECT_EQ(get("I3").int32, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(get("I4").int32, 12);
    // "nan" does parse as a number, so the property stays and its integer becomes 0, unlike
    // "seven", which is dropped below.
    EXPECT_EQ(get("I5").int32, 0);
    EXPECT_EQ(get("F1").type, PropertyFloat32);
    EXPECT_EQ(get("F1").float32, 0.1f);
    EXPECT_EQ(get("F2").type, PropertyFloat64);
    // Hexadecimal floating point is understood: 0x1p-2 is 1 times 2 to the power -2, which is
    // 0.25.
    EXPECT_EQ(get("F2").float64, 0.25);
    EXPECT_EQ(get("F3").float64, -2500.0);
    // Three ways to be dropped: text that is no number, no text at all, and a type that is not
    // supported.
    EXPECT_EQ(p.find("Ibad"), nullptr);
    EXPECT_EQ(p.find("Fempty"), nullptr);
    EXPECT_EQ(p.find("C"), nullptr);
    EXPECT_EQ(get("After").int32, 5);
    // The Property with an empty id must not appear, since nothing could look it up.
    for (const auto& q : p.properties) EXPECT_FALSE(q.id.empty());
}

// Covers the element types, the shape attributes and the places a block may come from. Each
// refused case differs from an accepted one in a small detail, and its absence is the expected
// result.
TEST(XisfMetadata, VectorsAndMatrices) {
    const double d[3] = {1.5, -2.0, 1e-300};
    const float f[6] = {1, 2, 3, 4, 5, 6};
    const int32_t i[3] = {-7, 0, 2147483647};
    // The double block has 24 bytes and the float block 24 bytes as well, so they hold three and
    // six elements. The stated lengths, rows and columns are to be read against these counts.
    const std::string children =
        prop("V", "F64Vector", " length=\"3\" location=\"inline:base64\"", b64(d, sizeof d)) +
        prop("Vnolen", "F64Vector", " location=\"inline\"", b64(d, sizeof d)) +
        prop("Vbadlen", "F64Vector", " length=\"4\" location=\"inline:base64\"", b64(d, sizeof d)) +
        prop("Vodd", "F64Vector", " location=\"inline:base64\"", b64(d, 12)) +
        prop("V32", "F32Vector", " length=\"6\" location=\"inline:base64\"", b64(f, sizeof f)) +
        prop("IV", "I32Vector", " length=\"99\" location=\"inline:base64\"", b64(i, sizeof i)) +
        prop("M", "F32Matrix", " rows=\"2\" columns=\"3\" location=\"inline:base64\"", b64(f, sizeof f)) +
        prop("Mnorows", "F32Matrix", " columns=\"3\" location=\"inline:base64\"", b64(f, sizeof f)) +
        prop("Mshape", "F32Matrix", " rows=\"4\" columns=\"2\" location=\"inline:base64\"", b64(f, sizeof f)) +
        prop("IM", "I32Matrix", " rows=\"3\" columns=\"1\" location=\"inline:base64\"", b64(i, sizeof i)) +
        prop("Hex", "I32Vector", " location=\"inline:hex\"", " 01000000\n 02 00 00 00 ") +
        prop("HexOdd", "I32Vector", " location=\"inline:hex\"", "0100000") +
        prop("HexBad", "I32Vector", " location=\"inline:hex\"", "0x000000") +
        prop("Emb", "F64Vector", " location=\"embedded\"", "<Data encoding=\"base64\">" + b64(d, 16) + "</Data>") +
        prop("EmbOpen", "F64Vector", " location=\"embedded\"", "<Data>" + b64(d, 16)) +
        prop("Where", "F64Vector", " location=\"url(x)\"", b64(d, 16));
    const Parsed p = parseChildren(children);
    ASSERT_NE(p.find("V"), nullptr);
    EXPECT_EQ(p.find("V")->type, PropertyF64Vector);
    EXPECT_EQ(p.find("V")->f64Values, (std::vector<double>{1.5, -2.0, 1e-300}));
    // The length may be left out of a vector; the count then follows from the block, 24 bytes / 8
    // = 3.
    ASSERT_NE(p.find("Vnolen"), nullptr);
    EXPECT_EQ(p.find("Vnolen")->f64Values.size(), 3u);
    // Four doubles would need 32 bytes and the block has 24, so the vector is dropped instead of
    // being shortened.
    EXPECT_EQ(p.find("Vbadlen"), nullptr);
    // 12 bytes are one and a half doubles, and a block that ends inside an element is refused.
    EXPECT_EQ(p.find("Vodd"), nullptr);
    ASSERT_NE(p.find("V32"), nullptr);
    // Floats are widened into f64Values, which is exact for every float.
    EXPECT_EQ(p.find("V32")->f64Values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    ASSERT_NE(p.find("IV"), nullptr);
    EXPECT_EQ(p.find("IV")->type, PropertyI32Vector);
    // For an integer vector the stated length of 99 does not count: the 12 bytes give three
    // values.
    EXPECT_EQ(p.find("IV")->i32Values, (std::vector<int32_t>{-7, 0, 2147483647}));
    ASSERT_NE(p.find("M"), nullptr);
    // A matrix of floats is reported as F64Matrix, so callers meet one floating type for both
    // widths.
    EXPECT_EQ(p.find("M")->type, PropertyF64Matrix);
    EXPECT_EQ(p.find("M")->rows, 2);
    EXPECT_EQ(p.find("M")->columns, 3);
    EXPECT_EQ(p.find("M")->f64Values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // A matrix needs both dimensions, and their product must fit the block: 4 x 2 asks for eight
    // values where six are stored.
    EXPECT_EQ(p.find("Mnorows"), nullptr);
    EXPECT_EQ(p.find("Mshape"), nullptr);
    ASSERT_NE(p.find("IM"), nullptr);
    // Integer matrices also end up as doubles, which hold each 32-bit integer exactly.
    EXPECT_EQ(p.find("IM")->type, PropertyF64Matrix);
    EXPECT_EQ(p.find("IM")->f64Values, (std::vector<double>{-7, 0, 2147483647}));
    ASSERT_NE(p.find("Hex"), nullptr);
    // White space between hex digits is skipped. The bytes 01 00 00 00 are little-endian 1, and 02
    // 00 00 00 are 2.
    EXPECT_EQ(p.find("Hex")->i32Values, (std::vector<int32_t>{1, 2}));
    // Seven digits leave half a byte over, and the x in "0x000000" is no hex digit; both void the
    // block.
    EXPECT_EQ(p.find("HexOdd"), nullptr);
    EXPECT_EQ(p.find("HexBad"), nullptr);
    ASSERT_NE(p.find("Emb"), nullptr);
    EXPECT_EQ(p.find("Emb")->f64Values, (std::vector<double>{1.5, -2.0}));
    // An embedded Data element without its end tag gives nothing, and neither does a location of
    // an unknown kind.
    EXPECT_EQ(p.find("EmbOpen"), nullptr);
    EXPECT_EQ(p.find("Where"), nullptr);
}

// The swap works on the width of the element, 8 bytes for a double and 4 for an integer. Swapping
// by any other width would scramble the values.
TEST(XisfMetadata, BigEndianElementsAreReversed) {
    const uint8_t beDoubles[16] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0};  // 1.5, -2
    const uint8_t beInts[8] = {0xFF, 0xFF, 0xFF, 0xF9, 0, 0, 0, 3};                         // -7, 3
    const Parsed p = parseChildren(prop("V", "F64Vector", " location=\"inline\"", b64(beDoubles, 16)) +
                                       prop("I", "I32Vector", " location=\"inline\"", b64(beInts, 8)),
                                   true);
    // The count is asserted first because the lines below index the vector directly.
    ASSERT_EQ(p.properties.size(), 2u);
    EXPECT_EQ(p.properties[0].value.f64Values, (std::vector<double>{1.5, -2.0}));
    EXPECT_EQ(p.properties[1].value.i32Values, (std::vector<int32_t>{-7, 3}));
}

// Only the block that lies fully inside the stream is accepted. The others have size zero, one
// byte more than 268435456, more bytes than the stream holds, or no size field.
TEST(XisfMetadata, AttachmentBlocks) {
    const double d[2] = {4.0, -8.0};
    std::vector<uint8_t> payload(16);
    std::memcpy(payload.data(), d, 16);
    // The attachment follows a header of known length: build once to
    // measure, then point at it.
    auto children = [&](std::size_t at) {
        std::string base = std::to_string(at);
        // Needs an offset of at most six digits, since the unsigned subtraction would wrap for a
        // longer one.
        base.insert(0, 6 - base.size(), '0');  // fixed width: the probe has the same length
        return prop("A", "F64Vector", " location=\"attachment:" + base + ":16\"") +
               prop("Zero", "F64Vector", " location=\"attachment:" + base + ":0\"") +
               prop("Huge", "F64Vector", " location=\"attachment:" + base + ":268435457\"") +
               prop("Past", "F64Vector", " location=\"attachment:" + base + ":160\"") +
               prop("Short", "F64Vector", " location=\"attachment:" + base + "\"");
    };
    const std::string probe = "<xisf><Image geometry=\"1:1:1\">" + children(999999) + "</Image></xisf>";
    // The XML starts after 16 bytes: signature, length and four more bytes. The first attachment
    // byte therefore lies at 16 plus the header length.
    const std::size_t at = 16 + probe.size();
    const Parsed p = parseChildren(children(at), false, "", payload);
    // A count of one proves that the four other properties were dropped, without naming each.
    ASSERT_EQ(p.properties.size(), 1u);
    EXPECT_EQ(p.properties[0].id, "A");
    EXPECT_EQ(p.properties[0].value.f64Values, (std::vector<double>{4.0, -8.0}));
}

// The first half reads a block packed by another program; the second half shows how the
// compression attribute is judged when the stored size equals the stated size.
TEST(XisfMetadata, CompressedAndShuffledBlocks) {
    // Made by the zstd program, shuffled with item size 8.
    std::ifstream in(fixture("f32_rgb_zstd_sh_sub.xisf"), std::ios::binary);
    XisfImageInfo info;
    std::string header;
    ASSERT_TRUE(readXisfHeader(in, info, header, nullptr));
    std::vector<XisfProperty> properties;
    std::vector<FitsKeyword> keywords;
    // The same stream must still be open here, because the parser goes back to it for the attached
    // block.
    parseXisfHeaderXml(in, header, info.bigEndian, properties, keywords);
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0].id, "Test:Vector");
    const std::vector<double> want = {0.5, -1.25, 3.0e10, 1.0 / 3.0, -0.0};
    ASSERT_EQ(properties[0].value.f64Values.size(), want.size());
    // Compares bits, since == would take -0.0 and 0.0 as equal and miss a lost sign.
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(std::memcmp(&properties[0].value.f64Values[i], &want[i], 8), 0) << i;

    std::vector<uint8_t> raw(24);
    const double d[3] = {1.0, 2.0, 3.0};
    std::memcpy(raw.data(), d, 24);
    // Shuffling groups the first bytes of all items, then the second bytes, and so on. Here 24
    // bytes with item size 8 make eight groups of three.
    const std::string zl = b64(shuffle(raw, 8).data(), 24);  // stored shuffled, but uncompressed...
    const Parsed p = parseChildren(
        prop("Plain", "F64Vector", " location=\"inline\" compression=\"zstd+sh:24\"", zl) +
        prop("NoLength", "F64Vector", " location=\"inline\" compression=\"zstd\"", zl) +
        prop("TooLong", "F64Vector", " location=\"inline\" compression=\"zstd:268435457\"", zl) +
        prop("BadItem", "F64Vector", " location=\"inline\" compression=\"zstd+sh:24:x\"", zl) +
        prop("Item8", "F64Vector", " location=\"inline\" compression=\"zstd+sh:24:8\"", zl));
    // ...so as equal-length blocks they are taken as they are; only an item
    // size of 2 or more undoes the shuffling.
    ASSERT_NE(p.find("Plain"), nullptr);
    // Without an item size in the attribute the bytes stay in shuffled order, so the doubles come
    // out different from 1, 2, 3.
    EXPECT_NE(p.find("Plain")->f64Values, (std::vector<double>{1, 2, 3}));
    // Dropped because the uncompressed size is missing, lies one above 268435456, or has an item
    // size that is no number.
    EXPECT_EQ(p.find("NoLength"), nullptr);
    EXPECT_EQ(p.find("TooLong"), nullptr);
    EXPECT_EQ(p.find("BadItem"), nullptr);
    ASSERT_NE(p.find("Item8"), nullptr);
    EXPECT_EQ(p.find("Item8")->f64Values, (std::vector<double>{1, 2, 3}));
}

// The scan goes from child to child and takes what stands before the first thing it cannot step
// over. Here a comment ends it, and so does a child without an end tag, while unknown elements are
// skipped.
TEST(XisfMetadata, ScanStopsWhereTheStructureBreaks) {
    const std::string before = prop("Before", "Int32", " value=\"1\"");
    const std::string after = prop("After", "Int32", " value=\"2\"");
    struct Case { std::string name; std::string children; std::size_t count; };
    const Case cases[] = {
        {"comment", before + "<!-- note -->" + after, 1},
        {"unclosed child", before + "<Property id=\"X\" type=\"String\">text" + after, 1},
        {"other elements passed over", before + "<Thing a=\"1\">x</Thing><Empty/>" + after, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(parseChildren(c.children).properties.size(), c.count) << c.name;
    // Children after the first "</Image>" are not scanned.
    EXPECT_EQ(parseChildren(before, false, "<Image >" + after + "</Image>").properties.size(), 1u);

    // An Image that closes itself has no children, so the Property behind it is not taken. A
    // header without an Image and a tag that never ends give nothing either.
    std::istringstream none("");
    std::vector<XisfProperty> properties;
    std::vector<FitsKeyword> keywords;
    parseXisfHeaderXml(none, "<Image geometry=\"1:1:1\"/>" + after, false, properties, keywords);
    parseXisfHeaderXml(none, "<xisf/>", false, properties, keywords);
    parseXisfHeaderXml(none, "<Image ", false, properties, keywords);
    EXPECT_TRUE(properties.empty());
}

// The value attribute and the element content are passed separately, and a number may come from
// either. Overflow and underflow count as success, giving infinity and 0.
TEST(XisfMetadata, NumberParsing) {
    struct Case { const char* value; const char* content; bool ok; double want; };
    const Case cases[] = {
        {"12.5", "", true, 12.5},     {"", " -3e2 ", true, -300.0}, {"", "&#x31;", true, 1.0},
        {"  +7 apples", "", true, 7.0}, {"", "", false, 0.0},         {"x1", "", false, 0.0},
        {"inf", "", true, INFINITY},  {"1e999", "", true, INFINITY}, {"1e-999", "", true, 0.0},
        {"--1", "", false, 0.0},      {".5", "", true, 0.5},         {"0x", "", true, 0.0},
    };
    for (const Case& c : cases) {
        // No case expects 42, so an output that was never written would show up as a mismatch.
        double v = 42.0;
        EXPECT_EQ(parsePropertyNumber(c.value, c.content, v), c.ok) << c.value << "|" << c.content;
        // Only a successful parse defines the output, so a refused case is not compared.
        if (c.ok) {
            EXPECT_EQ(v, c.want) << c.value << "|" << c.content;
        }
    }
}

// Many Properties may point at one small compressed attachment; together
// their declared blocks must stay within what one block may hold, or the
// header gives nothing at all.
TEST(XisfMetadata, TotalPropertyDataIsBounded) {
    // The limit concerns the sum of the unpacked sizes: 9 x 32 MiB is 288 MiB and exceeds 256 MiB,
    // although each block alone would fit, while 40 x 1 MiB stays below.
    struct Case {
        const char* what;
        std::size_t blockBytes;
        int properties;
        bool accepted;
    } cases[] = {
        {"40 blocks of 32 MiB", std::size_t(32) << 20, 40, false},
        {"9 blocks of 32 MiB", std::size_t(32) << 20, 9, false},
        {"40 blocks of 1 MiB", std::size_t(1) << 20, 40, true},
    };
    for (const Case& c : cases) {
        // Zeros pack extremely well, which keeps the file small however large the declared blocks
        // are.
        const std::vector<uint8_t> zeros(c.blockBytes, 0);
        const std::vector<uint8_t> packed = compressXisfBlock("zstd", zeros.data(), zeros.size());
        ASSERT_FALSE(packed.empty());
        auto children = [&](std::size_t at) {
            std::string offset = std::to_string(at);
            offset.insert(0, 8 - offset.size(), '0'); // fixed width: the probe has the same length
            // The keyword stands before the blocks, so a refusal has to discard something that was
            // already readable.
            std::string text = "<FITSKeyword name=\"OBJECT\" value=\"'M31'\"/>\n";
            for (int i = 0; i < c.properties; ++i)
                text += prop("Block" + std::to_string(i), "F64Vector",
                             " location=\"attachment:" + offset + ":" + std::to_string(packed.size()) +
                                 "\" compression=\"zstd:" + std::to_string(c.blockBytes) + "\"");
            return text;
        };
        const std::string probe = "<xisf><Image geometry=\"1:1:1\">" + children(0) + "</Image></xisf>";
        const std::string header = "<xisf><Image geometry=\"1:1:1\">" + children(16 + probe.size()) + "</Image></xisf>";
        // If the two lengths differed, each offset would miss the attachment and the test would
        // measure the wrong refusal.
        ASSERT_EQ(header.size(), probe.size());
        EXPECT_LT(16 + header.size() + packed.size(), std::size_t(64) << 10) << c.what;
        const std::vector<uint8_t> stream = rawStream(header, packed);
        std::istringstream in(std::string(stream.begin(), stream.end()));
        std::vector<XisfProperty> properties;
        std::vector<FitsKeyword> keywords;
        // A marker text shows that success leaves the error string alone.
        std::string error = "untouched";
        EXPECT_EQ(parseXisfHeaderXml(in, header, false, properties, keywords, &error), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(error, "untouched");
            ASSERT_EQ(properties.size(), std::size_t(c.properties)) << c.what;
            // The last property is checked in full, 1 MiB / 8 = 131072 zeros, so blocks near the
            // end are really unpacked too.
            EXPECT_EQ(properties.back().value.f64Values, std::vector<double>(c.blockBytes / 8, 0.0));
            EXPECT_EQ(keywords.size(), 1u);
        } else {
            EXPECT_EQ(error, "The Property data of the XISF header exceed 268435456 bytes in total") << c.what;
            EXPECT_TRUE(properties.empty()) << c.what;
            EXPECT_TRUE(keywords.empty()) << c.what;
        }
    }
}

// A Float32 value beyond the float range is rounded as the parameter text
// rounds it: to the largest float up to the rounding midpoint, an infinity
// from there on.
TEST(XisfMetadata, Float32BeyondTheFloatRangeIsNarrowedSoundly) {
    constexpr float fmax = std::numeric_limits<float>::max();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The largest float is about 3.40282347e38 and the midpoint about 3.40282357e38. So
    // 3.4028235e+38 still rounds down to the largest float, while 3.4028236e+38 is past the
    // midpoint and becomes infinity.
    const struct { const char* text; float want; } cases[] = {
        {"3.40282347e+38", fmax}, {"3.4028235e+38", fmax}, {"3.4028236e+38", inf}, {"3.5e38", inf}, {"-1e300", -inf},
        {"1e-300", 0.0f},         {"0.1", 0.1f},                      {"-inf", -inf},
    };
    for (const auto& c : cases) {
        const Parsed p = parseChildren(prop("F", "Float32", std::string(" value=\"") + c.text + "\""));
        ASSERT_EQ(p.properties.size(), 1u) << c.text;
        EXPECT_EQ(p.properties[0].value.type, PropertyFloat32) << c.text;
        EXPECT_EQ(p.properties[0].value.float32, c.want) << c.text;
        // A wide value asked for as a float narrows the same way.
        const Parsed wide = parseChildren(prop("D", "Float64", std::string(" value=\"") + c.text + "\""));
        ASSERT_EQ(wide.properties.size(), 1u) << c.text;
        // Here the property keeps its double, and the narrowing happens only in toFloat; both
        // routes must agree for the same text.
        EXPECT_EQ(wide.properties[0].value.toFloat(), c.want) << c.text;
    }
}
