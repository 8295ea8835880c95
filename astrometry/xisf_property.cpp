/*
 * Holds dynamically typed property values and turns them into plain C++ types on request. A list
 * of properties is indexed by collectProperties under the part of each id that follows a prefix,
 * subMap narrows such an index further, and the find helpers look up one key. The caller then
 * converts the value found, and the conversion tests the type tag before it reads a field. An
 * absent property therefore shows as a null pointer, while one of the wrong type or shape throws.
 */
#include "astrometry/xisf_property.h"

#include "astrometry/astrometry_error.h"
#include "engine/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

PropertyValue::PropertyValue(bool v) : type(PropertyBoolean), boolean(v) {}
PropertyValue::PropertyValue(int32_t v) : type(PropertyInt32), int32(v) {}
PropertyValue::PropertyValue(float v) : type(PropertyFloat32), float32(v) {}
PropertyValue::PropertyValue(double v) : type(PropertyFloat64), float64(v) {}
PropertyValue::PropertyValue(const std::vector<double>& values)
    : type(PropertyF64Vector), f64Values(values) {}
PropertyValue::PropertyValue(const std::vector<double>& values, int r, int c)
    : type(PropertyF64Matrix), f64Values(values), rows(r), columns(c) {}
PropertyValue::PropertyValue(const std::vector<int>& values)
    : type(PropertyI32Vector), i32Values(values.begin(), values.end()) {}

PropertyValue PropertyValue::makeString(const std::string& s) {
    PropertyValue v;
    v.type = PropertyString;
    v.text = s;
    return v;
}

PropertyValue PropertyValue::makeTimePoint(const std::string& s) {
    PropertyValue v;
    v.type = PropertyTimePoint;
    v.text = s;
    return v;
}

// The members are listed by hand, so a field added to the struct must be added here and in the
// move assignment too. Otherwise this constructor would leave it at its default and the assignment
// would keep the target's old value.
PropertyValue::PropertyValue(PropertyValue&& o) noexcept
    : type(o.type), boolean(o.boolean), int32(o.int32), float32(o.float32),
      float64(o.float64), text(std::move(o.text)), i32Values(std::move(o.i32Values)),
      f64Values(std::move(o.f64Values)), rows(o.rows), columns(o.columns),
      ui8Values(std::move(o.ui8Values)) {
    // A moved-from string is only guaranteed to be valid, and a short text may still be in it. The
    // explicit clears make emptiness certain.
    o.text.clear();
    o.i32Values.clear();
    o.f64Values.clear();
    o.ui8Values.clear();
}

PropertyValue& PropertyValue::operator=(PropertyValue&& o) noexcept {
    // Without this test a self-move would reach the clears below and erase the value's own text
    // and vectors.
    if (this != &o) {
        type = o.type;
        boolean = o.boolean;
        int32 = o.int32;
        float32 = o.float32;
        float64 = o.float64;
        text = std::move(o.text);
        i32Values = std::move(o.i32Values);
        f64Values = std::move(o.f64Values);
        rows = o.rows;
        columns = o.columns;
        ui8Values = std::move(o.ui8Values);
        o.text.clear();
        o.i32Values.clear();
        o.f64Values.clear();
        o.ui8Values.clear();
    }
    return *this;
}

const char* PropertyValue::typeName() const {
    switch (type) {
    case PropertyBoolean: return "Boolean";
    case PropertyInt32: return "Int32";
    case PropertyFloat32: return "Float32";
    case PropertyFloat64: return "Float64";
    case PropertyString: return "String";
    case PropertyTimePoint: return "TimePoint";
    case PropertyI32Vector: return "I32Vector";
    case PropertyF64Vector: return "F64Vector";
    case PropertyF64Matrix: return "F64Matrix";
    case PropertyUI8Vector: return "UI8Vector";
    // The type is a plain int, so PropertyNone and codes outside the enumeration both end here.
    default: return "";
    }
}

// The common path of toBool, toFloat and toInt32 for types they don't handle themselves, so its
// exception passes through them. A TimePoint throws although it holds text.
double PropertyValue::toNumber() const {
    switch (type) {
    case PropertyBoolean: return boolean ? 1.0 : 0.0;
    case PropertyInt32: return double(int32);
    case PropertyFloat32: return double(float32);
    case PropertyFloat64: return float64;
    case PropertyString: {
        double v = 0.0;
        qve::readCNumber(text, v);
        return v;
    }
    default: throw kvra::Error("Invalid conversion of a property value to a number");
    }
}

bool PropertyValue::toBool() const {
    // Strings skip number parsing here: the match is exact and case-sensitive, so "TRUE" and "2"
    // both give false without an error.
    if (type == PropertyString) return text == "true" || text == "1";
    // NaN compares unequal to zero and so reads as true.
    return toNumber() != 0.0;
}

float PropertyValue::toFloat() const {
    if (type == PropertyFloat32) return float32;
    return qve::narrowToFloat(toNumber());
}

int32_t PropertyValue::toInt32() const {
    if (type == PropertyBoolean) return boolean ? 1 : 0;
    if (type == PropertyInt32) return int32;
    // Truncation goes toward zero, so 2.9 gives 2 and -2.7 gives -2.
    const double v = std::trunc(toNumber());
    // Out-of-range and NaN values would be undefined behaviour in a plain
    // cast: saturate, and read NaN as 0.
    if (std::isnan(v)) return 0;
    // Both int32 limits are exact as doubles, so these comparisons lose nothing. Infinities are
    // caught as well, and 3e9 gives 2147483647.
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// Numbers are not formatted: a Float64 throws here instead of becoming text.
std::string PropertyValue::toString() const {
    if (type == PropertyString || type == PropertyTimePoint) return text;
    throw kvra::Error("Invalid conversion of a property value to a string");
}

std::vector<double> PropertyValue::toVector() const {
    if (type == PropertyI32Vector) {
        std::vector<double> out(i32Values.size());
        for (std::size_t i = 0; i < i32Values.size(); ++i) out[i] = double(i32Values[i]);
        return out;
    }
    // A matrix comes back as its flat row-major elements without its shape, so callers that depend
    // on the shape need the matrix methods below.
    if (type == PropertyF64Vector || type == PropertyF64Matrix) return f64Values;
    throw kvra::Error("Invalid conversion of a property value to a vector");
}

std::array<double, 9> PropertyValue::toMatrix3x3(const std::string& name) const {
    // The element count is tested besides the shape because the constructor accepts any shape. A 3
    // x 3 label on fewer values would otherwise make the loop read past the end.
    if (type != PropertyF64Matrix || rows != 3 || columns != 3 || f64Values.size() != 9)
        throw kvra::Error("Invalid " + name + " matrix dimensions");
    std::array<double, 9> m{};
    for (int i = 0; i < 9; ++i) m[i] = f64Values[i];
    return m;
}

void PropertyValue::toPointColumns(const std::string& name, int minimumRows,
                                   std::vector<double>& first, std::vector<double>& second) const {
    // The negative test matters when minimumRows is itself negative: a row count of -1 would
    // become a huge size in the cast. All checks precede the resizes, so a throw from them leaves
    // both outputs as they were.
    if (type != PropertyF64Matrix || columns != 2 || rows < minimumRows || rows < 0 ||
        f64Values.size() != 2 * std::size_t(rows))
        throw kvra::Error("Invalid matrix of points '" + name + "'");
    first.resize(std::size_t(rows));
    second.resize(std::size_t(rows));
    for (std::size_t i = 0; i < std::size_t(rows); ++i) {
        // Each row is one point: {10, 20, 11, 21} with 2 rows gives first {10, 11} and second {20,
        // 21}.
        first[i] = f64Values[2 * i];
        second[i] = f64Values[2 * i + 1];
    }
}

XisfProperty::XisfProperty(const std::string& i, const PropertyValue& v) : id(i), value(v) {}

PropertyMap collectProperties(const std::vector<XisfProperty>& properties, const std::string& prefix) {
    PropertyMap map;
    for (const XisfProperty& p : properties) {
        if (p.id.size() < prefix.size() || p.id.compare(0, prefix.size(), prefix) != 0) continue;
        // With prefix "A:" the id "A:B:C" gets the key "B:C", and subMap with "B:" then gives "C".
        // The stored address is that of the list's own element, not of a copy.
        map.emplace(p.id.substr(prefix.size()), &p.value);  // emplace keeps the first
    }
    return map;
}

PropertyMap subMap(const PropertyMap& map, const std::string& prefix) {
    PropertyMap out;
    for (const auto& [key, value] : map) {
        if (key.size() < prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
        // Only pointers are copied, so the result stays usable after the source map is gone.
        // Distinct keys stay distinct once a shared prefix is cut, so no entry is lost.
        out.emplace(key.substr(prefix.size()), value);
    }
    return out;
}

const PropertyValue* findProperty(const PropertyMap& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

const PropertyValue* findSolutionProperty(const PropertyMap& first, const PropertyMap& second,
                                          const char* name) {
    // Presence alone decides: a value of the wrong type in the first map still hides the one in
    // the second.
    if (const PropertyValue* v = findProperty(first, name)) return v;
    return findProperty(second, name);
}

const PropertyValue* findWithAlternative(const AlternativeLookup& lookup, const char* key,
                                         const char* alternativeKey) {
    if (const PropertyValue* v = findProperty(lookup.map, key)) return v;
    if (lookup.allowAlternatives)
        return findProperty(lookup.map, lookup.alternativePrefix + alternativeKey);
    return nullptr;
}

namespace qve {

// Absence or fewer than two elements returns false with a and b untouched, but a value that is no
// vector or matrix throws from toVector. Elements after the second are ignored.
bool readPropertyPair(const PropertyMap& first, const PropertyMap& second, const char* name,
                      double& a, double& b) {
    const PropertyValue* v = findSolutionProperty(first, second, name);
    if (!v) return false;
    const std::vector<double> values = v->toVector();
    if (values.size() < 2) return false;
    a = values[0];
    b = values[1];
    return true;
}

} // namespace qve
