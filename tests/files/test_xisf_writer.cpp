/*
 * Exercises the XISF writer by inspecting its byte stream in memory and by feeding that stream
 * back through the reader and the header parser. A stream holds an 8-byte signature, a 4-byte
 * header length, 4 zero bytes, the XML header and then the raw float samples, so several tests
 * rest on the data starting at 16 plus the header length. Small helpers cut out the header and its
 * data offset and build sample images, while a fixture supplies a synthetic sky solution for the
 * tests that need one. The last test checks the builder of compressed streams in the same way.
 */
#include "files/xisf_format.h"
#include "files/xisf_metadata.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"
#include "astrometry/solution_keywords.h"
#include "astrometry/wcs_handle.h"

#include "xisf_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

using namespace xisftest;

namespace {

// Copies the length field at byte 8 into a host integer, which works where the host shares the
// file's little-endian order. The stream must hold the 16 leading bytes and n more after them.
std::string headerOf(const std::vector<uint8_t>& stream) {
    uint32_t n = 0;
    std::memcpy(&n, stream.data() + 8, 4);
    return std::string(stream.begin() + 16, stream.begin() + 16 + n);
}

// The location reads "attachment:offset:size", so "attachment:1016:24" splits into three fields
// and field 1 gives 1016. With fewer than two fields, at() throws and the test fails instead of
// reading past the vector.
uint64_t locationOffset(const std::string& header) {
    std::vector<std::string> f;
    splitString(xmlAttribute(header, "location"), ':', f);
    return std::stoull(f.at(1));
}

// Samples climb from 0 to 96/96 and start again after 97 values, so they stay within the 0:1
// bounds. Neighbouring samples always differ, which lets a byte comparison notice shifted or
// reordered data.
qve::Image ramp(int w, int h, int channels) {
    qve::Image img(w, h, channels, channels >= 3 ? 1 : 0);
    for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = float(i % 97) / 96.0f;
    return img;
}

// A solution that throws from its conversions, as a broken one may.
struct ThrowingSolution final : kvra::WCS {
    // The size equals that of the 6 by 5 image this solution is written with, so a size mismatch
    // cannot be the reason for its rejection.
    int width() const override { return 6; }
    int height() const override { return 5; }
    bool imageToSky(double*, const double*) const override { throw kvra::Error("no sky"); }
    bool skyToImage(double*, const double*) const override { return false; }
    // Succeeds for any input, so a caller going from the plane origin to a pixel and then to the
    // sky gets as far as the throw in imageToSky.
    double* nativeToImage(double* p, const double*) const override {
        p[0] = p[1] = 0.0;
        return p;
    }
    kvra::LinearCoefficients linearPart() const override { return {1e-3, 0, 0, 0, 1e-3, 0}; }
    bool hasDistortion() const override { return false; }
};

class WithSolution : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests below can use
    // wcs_ without checking it. The last two numbers are the image size, 40 by 30.
    void SetUp() override { ASSERT_TRUE(qve::makeSyntheticWcs(83.6, -5.4, 2.0, 30.0, 40, 30, &wcs_)); }
    qve::Wcs wcs_;
};

} // namespace

// The buffer starts with three marker bytes, so a refusal that came after clearing or partly
// filling it would show. Zero width, zero height, zero channels and a default image are each
// tried.
TEST(XisfWriter, ImageWithoutSizeIsRefusedAndOutputKept) {
    std::vector<uint8_t> out = {1, 2, 3};
    for (const auto& img : {qve::Image(0, 4, 1, 0), qve::Image(4, 0, 1, 0), qve::Image(4, 4, 0, 0), qve::Image()}) {
        EXPECT_FALSE(writeXisf(img, out));
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(XisfWriter, HeaderOfAnImageWithoutSolution) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(writeXisf(ramp(3, 2, 1), out));
    const std::string header = headerOf(out);
    // The expected offset comes from the real header length, since the offset's own digits are
    // part of that header. The size in the location is 3 * 2 samples of 4 bytes, 24 in all.
    const std::string offset = std::to_string(16 + header.size());
    EXPECT_EQ(header,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">\n"
              "<Image geometry=\"3:2:1\" sampleFormat=\"Float32\" colorSpace=\"Gray\" location=\"attachment:" +
                  offset + ":24\" bounds=\"0:1\"/>\n</xisf>");
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "XISF0100");
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.begin() + 16), std::vector<uint8_t>(4, 0));
    // Equality here also rules out padding between header and samples, and anything after them.
    EXPECT_EQ(out.size(), 16 + header.size() + 24);
}

// Two channels shrink to one and four to three; one and three stay as they are.
TEST(XisfWriter, ChannelCountsBeyondTheEngineAreReduced) {
    struct Case { int channels; const char* geometry; const char* space; int written; };
    for (const Case c : {Case{1, "5:4:1", "Gray", 1}, Case{2, "5:4:1", "Gray", 1}, Case{3, "5:4:3", "RGB", 3},
                         Case{4, "5:4:3", "RGB", 3}}) {
        const qve::Image img = ramp(5, 4, c.channels);
        std::vector<uint8_t> out;
        ASSERT_TRUE(writeXisf(img, out));
        const std::string header = headerOf(out);
        EXPECT_EQ(xmlAttribute(header, "geometry"), c.geometry);
        EXPECT_EQ(xmlAttribute(header, "colorSpace"), c.space);
        const std::size_t data = 16 + header.size();
        ASSERT_EQ(out.size(), data + std::size_t(c.written) * 20 * 4);
        // The kept data must equal the leading part of the source samples. For four channels that
        // is 3 * 20 * 4 = 240 bytes of the 320 in memory.
        EXPECT_EQ(std::memcmp(out.data() + data, img.samples.data(), std::size_t(c.written) * 20 * 4), 0);
    }
}

TEST(XisfWriter, WrittenImagesOpenAgainBitForBit) {
    qve::Image img = ramp(17, 11, 3);
    // Plants values that a detour through integers or short decimal text would change: both ends
    // of the range, the largest float below 1 and a very small one.
    img.samples[0] = 0.0f;
    img.samples[1] = 1.0f;
    img.samples[2] = std::nextafter(1.0f, 0.0f);
    img.samples[3] = 1e-30f;
    std::vector<uint8_t> first;
    ASSERT_TRUE(writeXisf(img, first));
    const std::string path = writeTemp("round.xisf", first);
    qve::Image back;
    qve::Wcs wcs;
    std::string error;
    ASSERT_TRUE(loadXisf(path, back, wcs, &error)) << error;
    EXPECT_EQ(back.width, img.width);
    EXPECT_EQ(back.height, img.height);
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.color, 1);
    ASSERT_EQ(back.samples.size(), img.samples.size());
    EXPECT_EQ(std::memcmp(back.samples.data(), img.samples.data(), img.samples.size() * 4), 0);
    // Writing the loaded image again must give the same file, so the reader has to restore all
    // that the header is built from, not just the samples.
    std::vector<uint8_t> second;
    ASSERT_TRUE(writeXisf(back, second));
    EXPECT_EQ(second, first);

    // Values above 1 are written as they are and read back as 1.
    qve::Image bright(2, 1, 1, 0);
    bright.samples = {1.75f, 0.5f};
    std::vector<uint8_t> out;
    ASSERT_TRUE(writeXisf(bright, out));
    float stored;
    // Two floats end the stream, so the first one starts 8 bytes before its end.
    std::memcpy(&stored, out.data() + out.size() - 8, 4);
    EXPECT_EQ(stored, 1.75f);
    // back still holds the 561 samples of the earlier image; the comparison expects exactly two,
    // so loading must replace the old contents.
    ASSERT_TRUE(loadXisf(writeTemp("bright.xisf", out), back, wcs, nullptr));
    EXPECT_EQ(back.samples, (std::vector<float>{1.0f, 0.5f}));
}

TEST_F(WithSolution, SolutionChildrenPropertiesFirstThenKeywords) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(writeXisf(ramp(40, 30, 3), out, &wcs_));
    const std::string header = headerOf(out);
    // Comparing the last property with the first keyword is enough to prove that the two groups
    // never mix.
    const std::size_t lastProperty = header.rfind("<Property");
    const std::size_t firstKeyword = header.find("<FITSKeyword");
    ASSERT_NE(lastProperty, std::string::npos);
    ASSERT_NE(firstKeyword, std::string::npos);
    EXPECT_LT(lastProperty, firstKeyword);
    // With children the Image element stays open and gets its own end tag, unlike the self-closing
    // form written without a solution.
    EXPECT_NE(header.find("bounds=\"0:1\">\n<Property"), std::string::npos);
    EXPECT_NE(header.find("/>\n</Image>\n</xisf>"), std::string::npos);
    EXPECT_EQ(locationOffset(header), 16 + header.size());

    // The header metadata parser reads back what the solution writers made:
    // the metadata carries only the creator application.
    std::istringstream in(std::string(out.begin(), out.end()));
    XisfImageInfo info;
    std::string text;
    // Must run before the parser, which needs the header text and the byte order found here.
    ASSERT_TRUE(readXisfHeader(in, info, text, nullptr));
    std::vector<XisfProperty> props;
    std::vector<FitsKeyword> keys;
    parseXisfHeaderXml(in, text, info.bigEndian, props, keys);
    std::vector<std::string> ids;
    for (const XisfProperty& p : props) ids.push_back(p.id);
    // The order matters as well as the set, because the checks below pick properties by position:
    // 5 is the projection, 6 the reference sky position, 10 the matrix.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "Observation:Center:RA", "Observation:Center:Dec", "Observation:CelestialReferenceSystem",
                       "Observation:Equinox", "AstrometricSolution:Version", "AstrometricSolution:ProjectionSystem",
                       "AstrometricSolution:ReferenceCelestialCoordinates",
                       "AstrometricSolution:ReferenceImageCoordinates",
                       "AstrometricSolution:ReferenceNativeCoordinates",
                       "AstrometricSolution:CelestialPoleNativeCoordinates",
                       "AstrometricSolution:LinearTransformationMatrix",
                       "AstrometricSolution:CelestialReferenceSystem", "AstrometricSolution:CreatorApplication"}));
    EXPECT_EQ(props.back().value.text, "Quarvel Studio");
    EXPECT_EQ(props[5].value.text, "Gnomonic");
    // The projection is centred on the sky position of the plane origin.
    double origin[2] = {0, 0}, pixel[2], sky[2];
    // Repeats the two steps from plane origin to pixel to sky. The results are compared without
    // tolerance, which works because vector properties carry the doubles' raw bytes and lose no
    // digits.
    wcs_.solution()->nativeToImage(pixel, origin);
    ASSERT_TRUE(wcs_.solution()->imageToSky(sky, pixel));
    ASSERT_EQ(props[6].value.f64Values.size(), 2u);
    EXPECT_EQ(props[6].value.f64Values[0], sky[0]);
    EXPECT_EQ(props[6].value.f64Values[1], sky[1]);
    const kvra::LinearCoefficients t = wcs_.solution()->linearPart();
    // Indices 2 and 5 are skipped because they lie outside the 2 by 2 matrix, which is stored row
    // by row.
    EXPECT_EQ(props[10].value.f64Values, (std::vector<double>{t[0], t[1], t[3], t[4]}));

    std::vector<std::string> names;
    for (const FitsKeyword& k : keys) names.push_back(k.name);
    EXPECT_EQ(names, (std::vector<std::string>{"TIMESYS", "RA", "OBJCTRA", "DEC", "OBJCTDEC", "RADESYS", "CTYPE1",
                                               "CTYPE2", "CRPIX1", "CRPIX2", "CRVAL1", "CRVAL2", "PV1_1", "PV1_2",
                                               "LONPOLE", "CD1_1", "CD1_2", "CD2_1", "CD2_2", "CDELT1", "CDELT2",
                                               "CROTA1", "CROTA2"}));
    // The parser leaves the single quotes of a FITS string in the value, so they belong to the
    // expected text.
    EXPECT_EQ(keys[6].value, "'RA---TAN'");
    // Entry 9 is CRPIX2. The vertical axis is flipped and shifted by half a pixel for the 30-row
    // image: a pixel y of 0 gives 30.5 and a y of 30 gives 0.5.
    EXPECT_EQ(keys[9].value, formatKeywordNumber(30 + 0.5 - pixel[1]));
}

// The offset is written inside the header whose length it depends on. If a header with a
// three-digit offset is 984 long, the data would start at 1000; the fourth digit makes the header
// 985 and the offset 1001.
TEST_F(WithSolution, DataOffsetFollowsTheHeaderWhateverItsLength) {
    // Image sizes change the digits of the geometry and of every keyword
    // that depends on the size.
    for (int w : {1, 9, 10, 99, 100, 999, 1000, 12345}) {
        qve::Wcs wcs;
        // The third and fourth arguments change with the width too, so the keyword numbers differ
        // in length from one round to the next.
        ASSERT_TRUE(qve::makeSyntheticWcs(200.0, 45.0, 1.0 + w / 1000.0, w * 0.7, w, 2, &wcs));
        std::vector<uint8_t> out;
        ASSERT_TRUE(writeXisf(ramp(w, 2, 1), out, &wcs));
        const std::string header = headerOf(out);
        // Without this check the loop could pass on headers that had silently dropped the
        // solution.
        ASSERT_NE(header.find("<FITSKeyword"), std::string::npos);
        ASSERT_EQ(locationOffset(header), 16 + header.size()) << w;
        ASSERT_EQ(out.size(), 16 + header.size() + std::size_t(w) * 2 * 4);
    }
}

// A solution that cannot be written costs the file its astrometry but not the image: writeXisf
// still succeeds, and the bytes equal those written with no solution, so no half-built XML may
// remain.
TEST_F(WithSolution, AFailingSolutionLeavesOnlyTheImage) {
    std::vector<uint8_t> plain;
    ASSERT_TRUE(writeXisf(ramp(6, 5, 1), plain));
    struct Case { const char* name; qve::Wcs wcs; };
    std::vector<Case> cases;
    cases.push_back({"invalid handle", qve::Wcs{}});
    qve::Wcs throwing;
    // Adoption has to succeed, so that the failure arises later, when the solution is converted
    // for writing.
    ASSERT_TRUE(qve::adoptWcs(std::make_unique<ThrowingSolution>(), "Gnomonic", &throwing));
    cases.push_back({"throwing solution", throwing});
    qve::Wcs unknown;
    // The solution itself is an ordinary gnomonic one; the name "Mercator" passed alongside it is
    // what has no counterpart for the writer.
    ASSERT_TRUE(qve::adoptWcs(std::unique_ptr<kvra::WCS>(
                                  new kvra::LinearWCS(kvra::WCSParameters{"Gnomonic", 1, 2, 6, 5, {1e-3, 0, 0, 0, 1e-3, 0}})),
                              "Mercator", &unknown));
    cases.push_back({"projection without a class", unknown});
    for (const Case& c : cases) {
        EXPECT_EQ(buildSolutionXml(c.wcs), "") << c.name;
        std::vector<uint8_t> with;
        ASSERT_TRUE(writeXisf(ramp(6, 5, 1), with, &c.wcs));
        EXPECT_EQ(with, plain) << c.name;
    }
}

TEST(XisfWriter, PropertyElements) {
    PropertyValue b;
    b.type = PropertyBoolean;
    b.boolean = true;
    PropertyValue i;
    i.type = PropertyInt32;
    i.int32 = -42;
    struct Case { XisfProperty p; std::string text; };
    // Floats are printed with 17 significant digits after widening to double, hence the long tail
    // of 0.1f. Apostrophes stay unescaped because attributes are delimited by double quotes.
    // Vectors become base64: one double is 8 bytes and gives 12 characters, two give 24. An
    // integer vector has no written form and yields an empty string.
    const Case cases[] = {
        {{"A:B", b}, "<Property id=\"A:B\" type=\"Boolean\" value=\"true\"/>\n"},
        {{"I", i}, "<Property id=\"I\" type=\"Int32\" value=\"-42\"/>\n"},
        {{"F", PropertyValue(0.1f)}, "<Property id=\"F\" type=\"Float32\" value=\"0.10000000149011612\"/>\n"},
        {{"D", PropertyValue(0.1)}, "<Property id=\"D\" type=\"Float64\" value=\"0.10000000000000001\"/>\n"},
        {{"S&\"", PropertyValue::makeString("<a & 'b'>")},
         "<Property id=\"S&amp;&quot;\" type=\"String\" value=\"&lt;a &amp; 'b'&gt;\"/>\n"},
        {{"T", PropertyValue::makeTimePoint("2025-06-01T00:00:00Z")},
         "<Property id=\"T\" type=\"TimePoint\" value=\"2025-06-01T00:00:00Z\"/>\n"},
        {{"V", PropertyValue(std::vector<double>{1.0})},
         "<Property id=\"V\" type=\"F64Vector\" length=\"1\" location=\"inline:base64\">AAAAAAAA8D8=</Property>\n"},
        {{"M", PropertyValue(std::vector<double>{1.0, 2.0}, 1, 2)},
         "<Property id=\"M\" type=\"F64Matrix\" rows=\"1\" columns=\"2\" location=\"inline:base64\">"
         "AAAAAAAA8D8AAAAAAAAAQA==</Property>\n"},
        {{"IV", PropertyValue(std::vector<int>{1, 2})}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(writeXisfProperty(c.p), c.text) << c.p.id;
    PropertyValue u8;
    u8.type = PropertyUI8Vector;
    u8.ui8Values = {1, 2};
    EXPECT_EQ(writeXisfProperty({"U", u8}), "");
}

TEST(XisfWriter, PropertiesReadBackThroughTheParser) {
    // Includes a repeating binary fraction, a negative zero and a subnormal number, which are
    // easily altered by decimal text or by a comparison with ==.
    const std::vector<double> m = {1.0 / 3.0, -0.0, 1e-310, 6.02214076e23, -1.5, 42.0};
    PropertyValue b;
    b.type = PropertyBoolean;
    b.boolean = false;
    const std::vector<XisfProperty> written = {
        {"Matrix", PropertyValue(m, 2, 3)},     {"Vector", PropertyValue(m)},
        {"F32", PropertyValue(3.14159274f)},    {"F64", PropertyValue(-1.0 / 7.0)},
        {"Text", PropertyValue::makeString("x<y & \"z\"")}, {"Flag", b},
    };
    std::string children;
    for (const auto& p : written) children += writeXisfProperty(p);
    // The children need an enclosing Image element to resemble a real header. Passing false for
    // bigEndian below matches the little-endian blocks the writer produces.
    const std::string header = "<Image geometry=\"1:1:1\">\n" + children + "</Image>";
    std::istringstream in(header);
    std::vector<XisfProperty> props;
    std::vector<FitsKeyword> keys;
    parseXisfHeaderXml(in, header, false, props, keys);
    // Has to be fatal, because the loop indexes props by the positions in written.
    ASSERT_EQ(props.size(), written.size());
    for (std::size_t k = 0; k < written.size(); ++k) {
        const PropertyValue& a = written[k].value;
        const PropertyValue& r = props[k].value;
        EXPECT_EQ(props[k].id, written[k].id);
        EXPECT_EQ(r.type, a.type) << written[k].id;
        EXPECT_EQ(r.rows, a.rows);
        EXPECT_EQ(r.columns, a.columns);
        ASSERT_EQ(r.f64Values.size(), a.f64Values.size());
        // Bit for bit (memcmp, so -0.0 and NaN payloads count); scalars leave both empty.
        EXPECT_TRUE(a.f64Values.empty() || std::memcmp(r.f64Values.data(), a.f64Values.data(), a.f64Values.size() * 8) == 0);
        // Fields a type does not use are compared too; they must keep the same defaults on both
        // sides.
        EXPECT_EQ(r.float32, a.float32);
        EXPECT_EQ(r.float64, a.float64);
        EXPECT_EQ(r.text, a.text);
        EXPECT_EQ(r.boolean, a.boolean);
    }
}

// The block is appended as given, so its 5 bytes need not match the 10:5:4 geometry. Unlike
// writeXisf, this builder keeps four channels in the geometry.
TEST(XisfWriter, CompressedTestStreams) {
    const std::vector<uint8_t> block = {9, 8, 7, 6, 5};
    struct Case { std::string compression, subblocks; bool hasCompression, hasSubblocks; };
    for (const Case& c : {Case{"zstd+sh:100:4", "5,100", true, true}, Case{"lz4:100", "", true, false},
                          Case{"", "", false, false}}) {
        const std::vector<uint8_t> s = buildXisfTestFile(10, 5, 4, block, c.compression, c.subblocks);
        const std::string header = headerOf(s);
        EXPECT_EQ(xmlAttribute(header, "geometry"), "10:5:4");
        EXPECT_EQ(xmlAttribute(header, "colorSpace"), "RGB");
        EXPECT_EQ(locationOffset(header), 16 + header.size());
        EXPECT_EQ(xmlAttribute(header, "location"), "attachment:" + std::to_string(16 + header.size()) + ":5");
        EXPECT_EQ(header.find("compression=") != std::string::npos, c.hasCompression);
        EXPECT_EQ(header.find("subblocks=") != std::string::npos, c.hasSubblocks);
        if (c.hasCompression) {
            // Fixes the attribute order: location, compression, optional subblocks, bounds. The
            // leading quote closes the location value, so nothing can stand between the two.
            const std::string order = "\" compression=\"" + c.compression + "\"" +
                                      (c.hasSubblocks ? " subblocks=\"" + c.subblocks + "\"" : "") + " bounds=\"0:1\"/>";
            EXPECT_NE(header.find(order), std::string::npos) << header;
        }
        EXPECT_EQ(std::vector<uint8_t>(s.end() - 5, s.end()), block);
    }
    // Two channels are still labelled Gray, while the four above are RGB.
    EXPECT_EQ(xmlAttribute(headerOf(buildXisfTestFile(1, 1, 2, block, "", "")), "colorSpace"), "Gray");
}
