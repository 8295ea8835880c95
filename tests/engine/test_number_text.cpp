/*
 * Checks the number reading, narrowing and formatting functions of the qve namespace. Readers
 * return how many characters they consumed and put the value in an out-parameter, so the tests
 * compare both, against a fixed table or against the C library's own answer. The table is run
 * twice, once under the locale in force and once after trying to switch to a decimal-comma one.
 * Locale is process-wide state, which is why the last test saves and restores it.
 */
#include "engine/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// used counts leading white space too: "  -3e2x" gives 6, two blanks plus "-3e2". A used of 0
// means no number was found, and want is then ignored.
struct ReadCase { const char* text; double want; std::size_t used; };

// strtod in the "C" locale is the reference for every row.
const ReadCase kReadCases[] = {
    {"12.5", 12.5, 4},     {"  -3e2x", -300.0, 6}, {"+.5", 0.5, 3},        {"0x10", 16.0, 4},
    {"0x1p-2", 0.25, 6},   {"0x", 0.0, 1},         {"0xg", 0.0, 1},        {"inf", kInf, 3},
    {"-Infinity", -kInf, 9}, {"1e999", kInf, 5},   {"1e-999", 0.0, 6},     {"-1e999", -kInf, 6},
    {"0x1p99999", kInf, 9}, {"", 0.0, 0},          {"abc", 0.0, 0},        {"+-1", 0.0, 0},
    {"--1", 0.0, 0},       {"- 1", 0.0, 0},        {"1,5", 1.0, 1},        {" ", 0.0, 0},
    {"5.", 5.0, 2},        {"\t\n7", 7.0, 3},      {"1e", 1.0, 1},         {"1e+", 1.0, 1},
};

void expectReads(const ReadCase& c) {
    // A sentinel that no row expects, so a write on failed input shows up.
    double v = -123.0;
    const std::size_t used = qve::readCNumber(c.text, v);
    EXPECT_EQ(used, c.used) << c.text;
    if (c.used == 0) {
        EXPECT_EQ(v, -123.0) << "value must stay untouched: " << c.text;
    } else {
        EXPECT_EQ(v, c.want) << c.text;
    }
}

TEST(NumberText, ReadsLikeStrtodInTheCLocale) {
    for (const ReadCase& c : kReadCases) expectReads(c);
    // NaN compares unequal even to itself, so it cannot be a table row.
    double v = 0.0;
    EXPECT_EQ(qve::readCNumber("nan", v), 3u);
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(qve::readCNumber("-0", v), 2u);
    // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(v));
}

TEST(NumberText, AgreesWithTheCLibraryOnOrdinaryNumbers) {
    // strtod follows LC_NUMERIC; under a comma locale the reference itself would stop at the
    // point.
    std::setlocale(LC_NUMERIC, "C");
    for (const char* text : {"0.1", "3.14159265358979", "-2.5e-7", "1e308", "4.9e-324", "0x1.8p1",
                             "123456789012345678901234567890", "2.2250738585072014e-308"}) {
        double v = 0.0;
        char* end = nullptr;
        const double want = std::strtod(text, &end);
        EXPECT_EQ(qve::readCNumber(text, v), std::size_t(end - text)) << text;
        EXPECT_EQ(v, want) << text;
    }
}

// strtof is the reference: decimal text rounds once, straight to float
// (the third row lies just below a float rounding midpoint that a detour
// through double would land on and round up from).
TEST(NumberText, ReadsFloatsLikeStrtof) {
    std::setlocale(LC_NUMERIC, "C");
    // The largest float is about 3.40282347e38 and the rounding midpoint above it about
    // 3.40282357e38, so 3.4028235e38 stays finite while 3.4028236e38 becomes infinity.
    for (const char* text : {"0.1", "+0.2", "1.0000001788139343261718749999", "1.00000017881393432617187501",
                             "3.4028235e38", "3.4028236e38", "3.5e38", "-1e39", "1e-46", "1.4e-45", "0x1.8p1",
                             "0x1.fffffffp127", "  -2.5e-3,", "1e", "-inf", "7.", "123456789012345678901234567890"}) {
        float v = -123.0f;
        char* end = nullptr;
        const float want = std::strtof(text, &end);
        EXPECT_EQ(qve::readCFloat(text, v), std::size_t(end - text)) << text;
        EXPECT_EQ(v, want) << text;
    }
    float v = -123.0f;
    EXPECT_EQ(qve::readCFloat("+-1", v), 0u);
    EXPECT_EQ(v, -123.0f);
}

TEST(NumberText, NarrowsEveryDoubleToTheNearestFloat) {
    constexpr float fmax = std::numeric_limits<float>::max();
    constexpr float finf = std::numeric_limits<float>::infinity();
    // 0x1.ffffffp127 is exactly halfway between fmax and 2^128; the tie goes to even, hence
    // infinity. 0x1.fffffefp127 lies just below it and comes back as fmax.
    const struct { double v; float want; } cases[] = {
        {0.1, 0.1f},          {-2.5, -2.5f},          {3.40282347e+38, fmax},      {0x1.fffffefp127, fmax},
        {0x1.ffffffp127, finf}, {-0x1.ffffffp127, -finf}, {1e300, finf},          {-1e300, -finf},
        {kInf, finf},         {1e-300, 0.0f},         {-0x1.fffffefp127, -fmax},
    };
    for (const auto& c : cases) EXPECT_EQ(qve::narrowToFloat(c.v), c.want) << c.v;
    EXPECT_TRUE(std::isnan(qve::narrowToFloat(std::nan(""))));
}

TEST(NumberText, WritesWhatPrintfWrites) {
    struct Case { double v; int p; const char* fixed; const char* general; };
    // p means decimals in fixed but significant digits in general. 2.5 with p = 0 gives "2"
    // because the exact tie rounds to even.
    const Case cases[] = {
        {0.1, 6, "0.100000", "0.1"},       {1234567.0, 6, "1234567.000000", "1.23457e+06"},
        {-45.0, 6, "-45.000000", "-45"},   {1.5, 3, "1.500", "1.5"},
        {2.5, 0, "2", "2"},                {0.05, 2, "0.05", "0.05"},
        {0.3f, 9, "0.300000012", "0.300000012"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qve::formatFixed(c.v, c.p), c.fixed) << c.v;
        EXPECT_EQ(qve::formatGeneral(c.v, c.p), c.general) << c.v;
    }
    // Wider than any fixed buffer: the text still comes back whole.
    const std::string huge = qve::formatFixed(1e300, 2);
    // 1e300 has 301 digits before the point; ".00" adds three.
    EXPECT_EQ(huge.size(), 301u + 3u);
    EXPECT_EQ(huge.substr(0, 2), "10");
    EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
}

TEST(NumberText, ADecimalCommaLocaleChangesNothing) {
    const char* const previous = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the returned string.
    const std::string saved = previous ? previous : "C";
    bool german = false;
    // Systems spell the locale name differently; the first one accepted stays active for the
    // checks below.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        if (std::setlocale(LC_ALL, name)) { german = true; break; }
    }
    // The "1,5" row matters most here: it must still stop at the comma, giving 1.0 and one
    // character.
    for (const ReadCase& c : kReadCases) expectReads(c);
    EXPECT_EQ(qve::formatFixed(1.5, 3), "1.500");
    EXPECT_EQ(qve::formatGeneral(0.25, 9), "0.25");
    std::setlocale(LC_ALL, saved.c_str());
    if (!german) std::printf("(no German locale on this machine: checked in the C locale)\n");
}

} // namespace
