/*
 * Pins down how PropertyValue, a type code with separate members for each kind of payload, is
 * built, converted and moved, and how lists of XisfProperty turn into maps with the prefix
 * stripped from their keys. Conversions choose their path by the type code and throw kvra::Error
 * when the kind does not fit, so thrownMessage turns a throw into text that can be compared
 * exactly. In the map test collectProperties runs first, because the lookups, subMap and
 * readPropertyPair work on the maps it returns. Those maps point into the original list, which has
 * to outlive them.
 */
#include "astrometry/xisf_property.h"

#include "astrometry/astrometry_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Sets the type and payload by hand, so the conversion tests that use it do not depend on the bool
// constructor.
PropertyValue boolean(bool b) {
    PropertyValue v;
    v.type = PropertyBoolean;
    v.boolean = b;
    return v;
}

PropertyValue int32(int32_t i) {
    PropertyValue v;
    v.type = PropertyInt32;
    v.int32 = i;
    return v;
}

// Runs the callable and returns the message of the kvra::Error it throws. The fallback text
// matches no expected message, so a missing throw fails the comparison; an exception of another
// type passes through and fails the test.
template <typename F>
std::string thrownMessage(F&& f) {
    try {
        f();
    } catch (const kvra::Error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(XisfPropertyValue, ConstructorsSetOnlyTheirMembers) {
    const PropertyValue f(2.5f);
    EXPECT_EQ(f.type, 3);
    EXPECT_EQ(f.float32, 2.5f);
    EXPECT_EQ(f.float64, 0.0);
    const PropertyValue d(2.5);
    EXPECT_EQ(d.type, 4);
    EXPECT_EQ(d.float64, 2.5);
    EXPECT_EQ(d.float32, 0.0f);
    const PropertyValue v(std::vector<double>{1, 2});
    EXPECT_EQ(v.type, 8);
    // A plain vector keeps zero rows, which is how the matrix readers further down can tell it
    // from a shaped matrix.
    EXPECT_EQ(v.rows, 0);
    const PropertyValue m(std::vector<double>{1, 2, 3}, 2, 2);  // shape not checked
    EXPECT_EQ(m.type, 9);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.columns, 2);
    EXPECT_EQ(m.f64Values.size(), 3u);
    const PropertyValue iv(std::vector<int>{1, -2});
    EXPECT_EQ(iv.type, 7);
    EXPECT_EQ(iv.i32Values, (std::vector<int32_t>{1, -2}));
    EXPECT_TRUE(iv.f64Values.empty());
    EXPECT_EQ(PropertyValue::makeString("s").type, 5);
    EXPECT_EQ(PropertyValue::makeTimePoint("t").type, 6);
    EXPECT_EQ(PropertyValue::makeTimePoint("t").text, "t");
    EXPECT_EQ(PropertyValue().type, 0);

    // Plain literals pick the Boolean and Int32 types without a cast.
    const PropertyValue t(true);
    EXPECT_EQ(t.type, 1);
    EXPECT_TRUE(t.boolean);
    EXPECT_EQ(t.int32, 0);
    EXPECT_EQ(t.float64, 0.0);
    EXPECT_STREQ(t.typeName(), "Boolean");
    const PropertyValue five(5);
    EXPECT_EQ(five.type, 2);
    EXPECT_EQ(five.int32, 5);
    EXPECT_FALSE(five.boolean);
    EXPECT_EQ(five.float32, 0.0f);
    EXPECT_EQ(five.toNumber(), 5.0);
    EXPECT_EQ(PropertyValue(-7).toInt32(), -7);
    EXPECT_EQ(PropertyValue(false).toNumber(), 0.0);
}

TEST(XisfPropertyValue, TypeNames) {
    // Codes outside 1 to 10 must give an empty string, not a null pointer: EXPECT_STREQ treats
    // null and "" as different.
    const std::pair<int, const char*> names[] = {{0, ""},          {1, "Boolean"},    {2, "Int32"},
                                                 {3, "Float32"},   {4, "Float64"},    {5, "String"},
                                                 {6, "TimePoint"}, {7, "I32Vector"},  {8, "F64Vector"},
                                                 {9, "F64Matrix"}, {10, "UI8Vector"}, {11, ""},
                                                 {-1, ""}};
    for (const auto& [code, name] : names) {
        PropertyValue v;
        v.type = code;
        EXPECT_STREQ(v.typeName(), name) << code;
    }
}

TEST(XisfPropertyValue, Numbers) {
    struct Case { PropertyValue v; double want; };
    // Text is read as a leading number: blanks before it are skipped, whatever follows is ignored,
    // and text without a number gives 0. A float is widened as it stands, so 0.1f yields
    // double(0.1f), which differs from 0.1.
    const Case cases[] = {
        {boolean(true), 1.0},
        {boolean(false), 0.0},
        {int32(-7), -7.0},
        {PropertyValue(0.1f), double(0.1f)},
        {PropertyValue(1e300), 1e300},
        {PropertyValue::makeString(" 12.5 apples"), 12.5},
        {PropertyValue::makeString("apples"), 0.0},
        {PropertyValue::makeString("\t-3e-2"), -0.03},
        {PropertyValue::makeString(""), 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.toNumber(), c.want) << c.v.typeName() << " " << c.v.text;
    const char* message = "Invalid conversion of a property value to a number";
    // Time points, vectors and empty values have no numeric reading. The four conversions must
    // fail with the same message, whichever one the caller used.
    for (const PropertyValue& v : {PropertyValue::makeTimePoint("2020"), PropertyValue(std::vector<double>{1}),
                                   PropertyValue()}) {
        EXPECT_EQ(thrownMessage([&] { v.toNumber(); }), message);
        EXPECT_EQ(thrownMessage([&] { v.toBool(); }), message);
        EXPECT_EQ(thrownMessage([&] { v.toFloat(); }), message);
        EXPECT_EQ(thrownMessage([&] { v.toInt32(); }), message);
    }
}

TEST(XisfPropertyValue, Booleans) {
    struct Case { PropertyValue v; bool want; };
    // Text is true here only when it is exactly "1" or "true"; " 1" is false although toNumber
    // would skip the blank. Numbers are compared with zero and not truncated first, so 0.5 is
    // true, NaN is true because it differs from zero, and -0.0 is false because it equals zero.
    const Case cases[] = {
        {PropertyValue::makeString("TRUE"), false}, {PropertyValue::makeString(" 1"), false},
        {PropertyValue::makeString("yes"), false},  {PropertyValue::makeString("1"), true},
        {PropertyValue::makeString("true"), true},  {PropertyValue(std::nan("")), true},
        {PropertyValue(-0.0), false},               {int32(2), true},
        {boolean(false), false},                    {PropertyValue(0.5f), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.toBool(), c.want) << c.v.typeName() << " " << c.v.text;
}

TEST(XisfPropertyValue, FloatsAndIntegers) {
    EXPECT_EQ(PropertyValue(0.1f).toFloat(), 0.1f);
    EXPECT_EQ(PropertyValue(0.1).toFloat(), float(0.1));
    EXPECT_EQ(PropertyValue::makeString("2.5").toFloat(), 2.5f);
    EXPECT_EQ(boolean(true).toInt32(), 1);
    EXPECT_EQ(int32(-9).toInt32(), -9);
    // The fraction is cut toward zero, so -4.9 gives -4 where rounding down would give -5.
    EXPECT_EQ(PropertyValue(-4.9).toInt32(), -4);
    EXPECT_EQ(PropertyValue(4.9f).toInt32(), 4);
    EXPECT_EQ(PropertyValue::makeString("17.8").toInt32(), 17);
    // Beyond 32 bits the value saturates, NaN reads as 0.
    EXPECT_EQ(PropertyValue(1e12).toInt32(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(PropertyValue(-1e12).toInt32(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(PropertyValue(std::nan("")).toInt32(), 0);
}

TEST(XisfPropertyValue, TextVectorsAndShapes) {
    EXPECT_EQ(PropertyValue::makeString("a").toString(), "a");
    EXPECT_EQ(PropertyValue::makeTimePoint("t").toString(), "t");
    EXPECT_EQ(thrownMessage([] { PropertyValue(1.0).toString(); }),
              "Invalid conversion of a property value to a string");

    EXPECT_EQ(PropertyValue(std::vector<int>{1, -2}).toVector(), (std::vector<double>{1.0, -2.0}));
    const std::vector<double> six = {1, 2, 3, 4, 5, 6};
    // A matrix gives up its values in stored order and its shape is dropped, so the 2 by 3 matrix
    // and the plain vector yield the same six numbers.
    EXPECT_EQ(PropertyValue(six, 2, 3).toVector(), six);
    EXPECT_EQ(PropertyValue(six).toVector(), six);
    EXPECT_EQ(thrownMessage([] { PropertyValue::makeString("1 2").toVector(); }),
              "Invalid conversion of a property value to a vector");

    const std::vector<double> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto m = PropertyValue(nine, 3, 3).toMatrix3x3("CD");
    EXPECT_EQ(std::vector<double>(m.begin(), m.end()), nine);
    // The constructor accepts any shape, so the reader has to check both the shape and the count:
    // eight values claiming 3 by 3, a 2 by 3 matrix, and nine values without a shape are refused.
    for (const PropertyValue& bad : {PropertyValue(std::vector<double>(8, 1.0), 3, 3), PropertyValue(six, 2, 3),
                                     PropertyValue(nine)})
        EXPECT_EQ(thrownMessage([&] { bad.toMatrix3x3("CD"); }), "Invalid CD matrix dimensions");

    std::vector<double> x = {99}, y;
    // Each row is one point, so the six values split into (1,2), (3,4), (5,6) and the columns
    // become 1,3,5 and 2,4,6. The 99 already in x is replaced, not appended to.
    PropertyValue(six, 3, 2).toPointColumns("ref", 3, x, y);
    EXPECT_EQ(x, (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(y, (std::vector<double>{2, 4, 6}));
    // Zero points is a valid request and empties both outputs.
    PropertyValue(std::vector<double>{}, 0, 2).toPointColumns("ref", 0, x, y);
    EXPECT_TRUE(x.empty());
    EXPECT_TRUE(y.empty());
    x = {7};
    // Four ways to miss the three expected points: too few rows, a transposed shape, six values
    // labelled 2 by 2, and a vector with no shape at all.
    for (const PropertyValue& bad :
         {PropertyValue(std::vector<double>{1, 2, 3, 4}, 2, 2), PropertyValue(six, 2, 3), PropertyValue(six, 2, 2),
          PropertyValue(six)})
        EXPECT_EQ(thrownMessage([&] { bad.toPointColumns("ref", 3, x, y); }), "Invalid matrix of points 'ref'");
    EXPECT_EQ(x, (std::vector<double>{7}));  // unchanged on failure
}

TEST(XisfPropertyValue, MovedFromValueKeepsTypeAndScalars) {
    PropertyValue a(std::vector<double>{1, 2}, 1, 2);
    // Filling the other containers as well lets a single move show that each of them is emptied.
    a.text = "t";
    a.i32Values = {3};
    a.ui8Values = {4};
    a.float32 = 5.0f;
    PropertyValue b(std::move(a));
    EXPECT_EQ(b.f64Values.size(), 2u);
    EXPECT_EQ(b.text, "t");
    EXPECT_EQ(a.type, 9);
    EXPECT_EQ(a.rows, 1);
    EXPECT_EQ(a.columns, 2);
    EXPECT_EQ(a.float32, 5.0f);
    // The standard promises only a valid state for a moved-from string, so its emptiness is a rule
    // this type keeps.
    EXPECT_TRUE(a.text.empty() && a.f64Values.empty() && a.i32Values.empty() && a.ui8Values.empty());

    // A hundred characters is too long for the in-place buffer of common string implementations,
    // so this move assignment covers heap storage where the "t" above was short.
    PropertyValue c = PropertyValue::makeString(std::string(100, 'z'));
    PropertyValue d;
    d = std::move(c);
    EXPECT_EQ(d.text.size(), 100u);
    EXPECT_EQ(c.type, 5);
    EXPECT_TRUE(c.text.empty());
    PropertyValue e = d;  // copies keep everything
    EXPECT_EQ(e.text, d.text);
}

TEST(XisfPropertyMaps, CollectingAndLookingUp) {
    // Edge cases for the prefix match: a repeated key, a name equal to the prefix, one shorter
    // than it, and one that contains it further in.
    const std::vector<XisfProperty> list = {
        {"AstrometricSolution:Version", PropertyValue::makeString("1.0")},
        {"AstrometricSolution:Version", PropertyValue::makeString("2")},
        {"AstrometricSolution:", PropertyValue(1.0)},
        {"Astrometric", PropertyValue(2.0)},
        {"PCL:AstrometricSolution:ReferenceCelestialCoordinates", PropertyValue(std::vector<double>{10.0, 20.0})},
        {"AstrometricSolution:Catalog:Name", PropertyValue::makeString("Gaia")},
        {"AstrometricSolution:Catalog:Epoch", PropertyValue(2016.0)},
    };
    const PropertyMap map = collectProperties(list, "AstrometricSolution:");
    // Four keys remain: the empty one, Version, Catalog:Name and Catalog:Epoch. The second Version
    // is dropped because the first one wins.
    ASSERT_EQ(map.size(), 4u);
    ASSERT_NE(findProperty(map, ""), nullptr);
    ASSERT_NE(findProperty(map, "Version"), nullptr);
    EXPECT_EQ(findProperty(map, "Version")->text, "1.0");
    EXPECT_EQ(findProperty(map, "Version"), &list[0].value);  // points into the list
    EXPECT_EQ(findProperty(map, "version"), nullptr);

    const PropertyMap catalog = subMap(map, "Catalog:");
    ASSERT_EQ(catalog.size(), 2u);
    // Keys are ordered by name, so Epoch comes first although Name precedes it in the list.
    EXPECT_EQ(catalog.begin()->first, "Epoch");
    EXPECT_EQ(findProperty(catalog, "Name")->text, "Gaia");

    const PropertyMap pcl = collectProperties(list, "PCL:AstrometricSolution:");
    EXPECT_EQ(findSolutionProperty(map, pcl, "Version")->text, "1.0");
    // Present only in the second map, so the lookup has to fall back to it.
    EXPECT_NE(findSolutionProperty(map, pcl, "ReferenceCelestialCoordinates"), nullptr);
    EXPECT_EQ(findSolutionProperty(map, pcl, "Missing"), nullptr);

    double a = 0, b = 0;
    EXPECT_TRUE(qve::readPropertyPair(map, pcl, "ReferenceCelestialCoordinates", a, b));
    EXPECT_EQ(a, 10.0);
    EXPECT_EQ(b, 20.0);
    EXPECT_FALSE(qve::readPropertyPair(map, pcl, "Missing", a, b));
    const std::vector<XisfProperty> single = {{"P:One", PropertyValue(std::vector<double>{5.0})},
                                              {"P:Text", PropertyValue::makeString("x")}};
    const PropertyMap p = collectProperties(single, "P:");
    a = b = -1;
    // One value is too few for a pair: the answer is false and the outputs stay at -1. Text cannot
    // become a vector at all, so that case throws instead.
    EXPECT_FALSE(qve::readPropertyPair(p, p, "One", a, b));
    EXPECT_EQ(a, -1);
    EXPECT_THROW(qve::readPropertyPair(p, p, "Text", a, b), kvra::Error);

    // The flag decides whether a miss may go on to the alternative: the loose lookup turns "Nope"
    // into "Catalog:Name" and finds Gaia, while the strict one stops at null.
    const AlternativeLookup strict{map, false, "Catalog:"};
    const AlternativeLookup loose{map, true, "Catalog:"};
    EXPECT_EQ(findWithAlternative(strict, "Version", "Name")->text, "1.0");
    EXPECT_EQ(findWithAlternative(strict, "Nope", "Name"), nullptr);
    EXPECT_EQ(findWithAlternative(loose, "Nope", "Name")->text, "Gaia");
    EXPECT_EQ(findWithAlternative(loose, "Nope", "Nope"), nullptr);
}

