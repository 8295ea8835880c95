/*
 * Runs tables of inputs through the flyby expression evaluator and the number helpers beside it.
 * Expression text goes in with a resolver that answers variable lookups; success fills the value,
 * and failure fills the error string when one is given. The helper tests call the conversions and
 * parsers directly and pin what happens at rounding ties, huge values, nan and leftover text.
 */
#include "animation/flyby_expression.h"
#include "animation/flyby_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace {

// The lambda holds its own copy of the table, so the resolver stays valid after the temporary map
// at the call site is gone. The lookup is case-sensitive: $W finds the key w because the evaluator
// lowers the name before asking.
qve::FlybyResolver tableResolver(const std::map<std::string, double>& table)
{
    return [table](const std::string& name, double& value) {
        auto it = table.find(name);
        if (it == table.end())
            return false;
        value = it->second;
        return true;
    };
}

struct Good {
    const char* text;
    double value;
};

TEST(FlybyExpression, EvaluatesPrecedenceAssociativityAndVariables)
{
    const qve::FlybyResolver resolve = tableResolver({{"w", 6000}, {"vw", 3000}, {"a_1", 2}, {"9", 9}});
    // Several rows tell the right grouping from the wrong one: 8/2/2 is 2 from the left but 8 from
    // the right, and 2-3-4 is -5, not 3. 0x1p3 is 1 times 2 to the power 3.
    const Good cases[] = {
        {"1+2*3", 7},        {"(1+2)*3", 9},       {"10/4", 2.5},      {"8/2/2", 2},
        {"2-3-4", -5},       {"-2*3", -6},         {"--3", 3},         {"2*-3", -6},
        {"+4", 4},           {"-(1+2)", -3},       {"$w/2", 3000},     {"$W/2", 3000},
        {"$vw", 3000},       {"$a_1*$A_1", 4},     {"$9+1", 10},       {"1e3", 1000},
        {"  7 \t", 7},       {" ( 1 + 2 ) * 2 ", 6}, {".5+1.", 1.5},   {"0x10", 16},
        {"0x1p3", 8},        {"2.5e-1*4", 1},    {"1/-4", -0.25},
    };
    for (const Good& c : cases) {
        // No row expects -12345, so reporting success without writing the value fails the
        // comparison.
        double v = -12345;
        std::string error;
        ASSERT_TRUE(qve::evalFlybyExpression(c.text, resolve, v, &error)) << c.text << ": " << error;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

TEST(FlybyExpression, AcceptsTheSpecialFormsOfTheCConversion)
{
    double v = 0;
    ASSERT_TRUE(qve::evalFlybyExpression("inf", {}, v, nullptr));
    EXPECT_TRUE(std::isinf(v) && v > 0);
    ASSERT_TRUE(qve::evalFlybyExpression("-INFINITY", {}, v, nullptr));
    EXPECT_TRUE(std::isinf(v) && v < 0);
    ASSERT_TRUE(qve::evalFlybyExpression("nan", {}, v, nullptr));
    EXPECT_TRUE(std::isnan(v));
    // Numbers out of range do not fail the expression: too large a one becomes infinity, too small
    // a one 0.
    ASSERT_TRUE(qve::evalFlybyExpression("1e999", {}, v, nullptr));
    EXPECT_TRUE(std::isinf(v));
    ASSERT_TRUE(qve::evalFlybyExpression("1e-999", {}, v, nullptr));
    EXPECT_EQ(v, 0.0);
    // A NaN divisor is not zero: it divides normally.
    ASSERT_TRUE(qve::evalFlybyExpression("1/nan", {}, v, nullptr));
    EXPECT_TRUE(std::isnan(v));
}

struct Bad {
    const char* text;
    const char* message;
};

TEST(FlybyExpression, ReportsTheMessageThatStandsAtTheEnd)
{
    const qve::FlybyResolver resolve = tableResolver({{"one", 1}});
    // A division by zero does not end parsing, so a later error replaces it: (5/0 reports the
    // missing parenthesis, (5/0) the division.
    const Bad cases[] = {
        {"5/0", "Division by zero."},
        {"5/(1-1)", "Division by zero."},
        {"5/-0", "Division by zero."},
        {"$one/($one-1)", "Division by zero."},
        {"3 4", "Unexpected characters in expression."},
        {"3)", "Unexpected characters in expression."},
        {"0x", "Unexpected characters in expression."},  // the C conversion reads only the 0
        {"", "Unexpected end of expression."},
        {"   ", "Unexpected end of expression."},
        {"3+", "Unexpected end of expression."},
        {"-", "Unexpected end of expression."},
        {"(1+", "Missing ')'."},
        {"(5/0", "Missing ')'."},
        {"(5/0)", "Division by zero."},
        {"(1 2)", "Missing ')'."},
        {"$", "Expected a variable name after '$'."},
        {"$+1", "Expected a variable name after '$'."},
        {"abc", "Expected a number, variable, or '('."},
        {"2*x", "Expected a number, variable, or '('."},
        {"$unset+1", "Undefined variable $unset"},
        {"$UnSet", "Undefined variable $unset"},
        {"1+$nope*2", "Undefined variable $nope"},
    };
    for (const Bad& c : cases) {
        double v = 0;
        std::string error;
        EXPECT_FALSE(qve::evalFlybyExpression(c.text, resolve, v, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

TEST(FlybyExpression, EmptyResolverKnowsNoVariable)
{
    double v = 0;
    std::string error;
    // A resolver with nothing inside counts as a failed lookup and gives the same message as a
    // table without the name.
    EXPECT_FALSE(qve::evalFlybyExpression("$w", {}, v, &error));
    EXPECT_EQ(error, "Undefined variable $w");
}

TEST(FlybyExpression, DeepNestingIsRefusedInsteadOfExhaustingTheStack)
{
    double v = 0;
    std::string error;
    EXPECT_FALSE(qve::evalFlybyExpression(std::string(100000, '(') + "1", {}, v, &error));
    EXPECT_FALSE(error.empty());
    // A run of signs counts as nesting too, so it needs the bound as much as parentheses do.
    EXPECT_FALSE(qve::evalFlybyExpression(std::string(100000, '-') + "1", {}, v, &error));
    EXPECT_EQ(error, "Expression is nested too deeply.");
    // Ordinary nesting is far below the bound.
    ASSERT_TRUE(qve::evalFlybyExpression(std::string(50, '(') + "2" + std::string(50, ')'), {}, v, &error));
    EXPECT_EQ(v, 2);
}

TEST(FlybyNumbers, IntegerArgumentsRoundHalfAwayAndSaturate)
{
    using qve::flybytext::roundToInt;
    // Saturation stops at 2000000000, short of the int limits, and nan takes the lower bound.
    const std::pair<double, int> cases[] = {
        {2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.4, 0}, {7, 7},
        {1e12, 2000000000}, {-1e12, -2000000000},
        {std::numeric_limits<double>::infinity(), 2000000000},
        {std::numeric_limits<double>::quiet_NaN(), -2000000000},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(roundToInt(in), out) << in;

    using qve::flybytext::roundUpTruncate;
    // A half is added and the fraction cut: -3.7 becomes -3.2 and gives -3, where rounding to
    // nearest would give -4.
    EXPECT_EQ(roundUpTruncate(99.5), 100);
    EXPECT_EQ(roundUpTruncate(-3.7), -3);
    EXPECT_EQ(roundUpTruncate(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(roundUpTruncate(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(FlybyNumbers, WholeTextReadersAndPrintfForms)
{
    using namespace qve::flybytext;
    double d = 0;
    EXPECT_TRUE(parseWholeNumber("-3.7", d));
    EXPECT_EQ(d, -3.7);
    EXPECT_TRUE(parseWholeNumber("+2e1", d));
    EXPECT_EQ(d, 20);
    // A trailing blank is refused here, although the expression evaluator skips blanks around a
    // number.
    for (const char* bad : {"", "-", "1x", "1.2.3", "- 1", "x1", "1 "})
        EXPECT_FALSE(parseWholeNumber(bad, d)) << bad;

    int64_t i = 0;
    EXPECT_TRUE(parseWholeInteger("-12", i));
    EXPECT_EQ(i, -12);
    // Too many digits saturate and still count as success.
    EXPECT_TRUE(parseWholeInteger("99999999999999999999999", i));
    EXPECT_EQ(i, std::numeric_limits<int64_t>::max());
    for (const char* bad : {"", "+", "1.0", "1e3", " 1", "0x10"})
        EXPECT_FALSE(parseWholeInteger(bad, i)) << bad;
}

} // namespace
