/*
 * Table-driven checks of the string and number helpers for XISF text: tag scanning, attribute
 * lookup, escaping, Base64 and decimal fields. Most tests walk a list of inputs with expected
 * results and stream the input into the failure message, so a broken row names itself while later
 * rows still run. Where a helper fills an output argument, that variable starts with a marker
 * value, which shows whether the call replaced it or left it alone. The tests share no state and
 * can run in any order.
 */
#include "files/xisf_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(XisfFormat, SampleSizes) {
    // Sizes are in bytes, and 0 means the name is not supported. Matching is case-sensitive, so
    // "uint8" gives 0 although "UInt8" gives 1.
    const std::pair<const char*, int> cases[] = {{"UInt8", 1}, {"UInt16", 2}, {"UInt32", 4}, {"Float32", 4},
                                                 {"UInt64", 8}, {"Float64", 8}, {"uint8", 0}, {"Int16", 0},
                                                 {"", 0}, {"Complex32", 0}};
    for (const auto& [name, size] : cases) EXPECT_EQ(xisfSampleSize(name), size) << name;
}

TEST(XisfFormat, AttributeLookup) {
    struct Case { const char* tag; const char* name; const char* value; };
    const Case cases[] = {
        {"<Image geometry=\"4:3:1\" sampleFormat=\"UInt8\">", "geometry", "4:3:1"},
        {"<Image geometry=\"4:3:1\" sampleFormat=\"UInt8\">", "sampleFormat", "UInt8"},
        {"<Image geometry='4:3:1'>", "geometry", ""},           // single quotes are not seen
        {"<Image geometry = \"4:3:1\">", "geometry", ""},       // nor white space around '='
        {"<Image a=\"unclosed>", "a", ""},
        {"<Image xgeometry=\"1\" geometry=\"2\">", "geometry", "1"},  // what precedes is not checked
        {"<P value=\"&amp;\"/>", "value", "&amp;"},                   // not unescaped
        {"<P value=\"\"/>", "value", ""},
        {"<P/>", "value", ""},
    };
    // An absent, malformed or truly empty attribute all give "", so a caller cannot tell them
    // apart from the result.
    for (const Case& c : cases) EXPECT_EQ(xmlAttribute(c.tag, c.name), c.value) << c.tag;
}

TEST(XisfFormat, TagEndSkipsQuotedRuns) {
    // The '>' at index 7 is inside double quotes and the one at 15 inside single quotes, so the
    // tag ends at 19. The double quote at 16 is plain text there, because only the matching quote
    // closes a run.
    const std::string text = "<a x=\"1>2\" y='3>\"4'>rest>";
    EXPECT_EQ(findTagEnd(text, 0), text.find(">rest"));
    EXPECT_EQ(findTagEnd(text, text.find("rest")), text.size() - 1);
    // An unclosed quote swallows the '>' and no end is found. A start position past the end of the
    // text gives npos too.
    EXPECT_EQ(findTagEnd("<a x=\"open>", 0), std::string::npos);
    EXPECT_EQ(findTagEnd("<a>", 10), std::string::npos);
}

TEST(XisfFormat, Splitting) {
    struct Case { const char* text; std::vector<std::string> fields; };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a:b:c", {"a", "b", "c"}},
        {"attachment:16:", {"attachment", "16", ""}},
        {"::", {"", "", ""}},
    };
    // The vector is reused across rows, so each call must replace the old fields rather than
    // append. Field count is separators plus one, hence a single empty field for empty text.
    std::vector<std::string> out = {"stale"};
    for (const Case& c : cases) {
        splitString(c.text, ':', out);
        EXPECT_EQ(out, c.fields) << c.text;
    }
}

TEST(XisfFormat, Escaping) {
    // The apostrophe passes through unescaped, though xmlUnescape does accept &apos;.
    EXPECT_EQ(xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    struct Case { std::string in; std::string out; };
    // Numeric references become UTF-8: 0x20AC splits into bits 0010, 000010 and 101100, giving E2
    // 82 AC. Zero and values above 0x10FFFF stay as written.
    const Case cases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"&#x41;&#X42;", "AB"},
        {"&#169;", "\xC2\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#0;", "&#0;"},
        {"&#x110000;", "&#x110000;"},
        {"&#;", "&#;"},
        {"&#12abc;", "\x0C"},          // text after the digits is ignored
        {"&nbsp;", "&nbsp;"},
        {"&;", "&;"},
        {"&a;", "&a;"},
        {"a & b", "a & b"},
        {"&abcdefghi;", "&abcdefghi;"},   // ';' 10 bytes on: looked at, unknown
        {"&abcdefghij;x", "&abcdefghij;x"},  // 11 bytes on: the '&' stays
        {"&&amp;", "&&"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlUnescape(c.in), c.out) << c.in;
    // The literal "&amp;" is escaped to "&amp;amp;" and must come back as "&amp;", so unescaping
    // has to be a single pass.
    const std::string odd = "x<&\"'>&amp;";
    EXPECT_EQ(xmlUnescape(xmlEscape(odd)), odd);
}

TEST(XisfFormat, Base64) {
    struct Case { const char* text; bool ok; std::vector<uint8_t> bytes; };
    // White space is dropped before the groups of four are judged, and '=' may only end the data.
    // For "+++A", the values 62, 62, 62, 0 regroup into FB EF 80.
    const Case cases[] = {
        {"TWFu", true, {'M', 'a', 'n'}},
        {"TWE=", true, {'M', 'a'}},
        {"TQ==", true, {'M'}},
        {"", true, {}},
        {"TW E\n=\r\t", true, {'M', 'a'}},
        {"TWF", false, {}},
        {"TQ=a", false, {}},
        {"TQ==TQ==", false, {}},
        {"TW$u", false, {}},
        {"////", true, {0xFF, 0xFF, 0xFF}},
        {"+++A", true, {0xFB, 0xEF, 0x80}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out = {42};
        EXPECT_EQ(base64Decode(c.text, out), c.ok) << c.text;
        // After a failed decode the output content is left unspecified here.
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(base64Encode({'M', 'a', 'n'}), "TWFu");
    EXPECT_EQ(base64Encode({'M', 'a'}), "TWE=");
    EXPECT_EQ(base64Encode({'M'}), "TQ==");
    EXPECT_EQ(base64Encode({}), "");
    // 256 is 85 groups of three plus one byte, so this round trip also covers the "==" padding.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
    std::vector<uint8_t> back;
    ASSERT_TRUE(base64Decode(base64Encode(all), back));
    EXPECT_EQ(back, all);
}

TEST(XisfFormat, ExactDoubles) {
    // Seventeen significant digits are enough to restore any finite double. The widened 0.1f
    // prints its own value, not 0.1.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.10000000000000001"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {1e300, "1.0000000000000001e+300"},
        {double(0.1f), "0.10000000149011612"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(formatDoubleExact(v), text);
    EXPECT_EQ(std::stod(formatDoubleExact(M_PI)), M_PI);
}

TEST(XisfFormat, DecimalFields) {
    // Strict digits (compression lengths, attachment and shape attributes)
    // against the strtoull-like prefix reader (subblock tables, the image
    // location): the same text can be one and not the other.
    struct Case { const char* text; bool digits; bool prefix; uint64_t value; };
    // The largest 64-bit value is accepted and one more is refused by both readers, not clamped.
    // For "0x10" the prefix reader stops at 'x' and yields 0.
    const Case cases[] = {
        {"0", true, true, 0},
        {"268435456", true, true, 268435456u},
        {"18446744073709551615", true, true, ~uint64_t(0)},
        {"18446744073709551616", false, false, 0},
        {"", false, false, 0},
        {" 12", false, true, 12},
        {"12 ", false, true, 12},
        {"+12", false, true, 12},
        {"12x", false, true, 12},
        {"0x10", false, true, 0},
        {"x", false, false, 0},
        {"1.5", false, true, 1},
    };
    for (const Case& c : cases) {
        // No row expects 77, so finding it afterwards proves that a failed read left the output
        // untouched.
        uint64_t a = 77, b = 77;
        EXPECT_EQ(readDecimalDigits(c.text, a), c.digits) << c.text;
        EXPECT_EQ(a, c.digits ? c.value : 77u) << c.text;
        EXPECT_EQ(readUnsignedPrefix(c.text, b), c.prefix) << c.text;
        EXPECT_EQ(b, c.prefix ? c.value : 77u) << c.text;
    }
}
