// Typed values of XISF properties and the small records that travel with
// them between the file readers and the astrometric solution code.
// Conventions: values are plain copyable data; the typed conversions are
// const and throw kvra::Error with a fixed message when the value has the
// wrong type or shape; the map helpers return non-owning pointers that stay
// valid while the property list they came from lives unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Type codes; the names are those XISF itself uses.
enum PropertyType : int {
    PropertyNone = 0,
    PropertyBoolean = 1,
    PropertyInt32 = 2,
    PropertyFloat32 = 3,
    PropertyFloat64 = 4,
    PropertyString = 5,
    PropertyTimePoint = 6,
    PropertyI32Vector = 7,
    PropertyF64Vector = 8,
    PropertyF64Matrix = 9,
    PropertyUI8Vector = 10,
};

struct PropertyValue {
    int type = PropertyNone;
    bool boolean = false;
    int32_t int32 = 0;
    float float32 = 0.0f;
    double float64 = 0.0;
    std::string text;                 // String and TimePoint
    std::vector<int32_t> i32Values;
    std::vector<double> f64Values;    // vector, or matrix row-major
    int rows = 0;
    int columns = 0;
    std::vector<uint8_t> ui8Values;

    PropertyValue() = default;
    explicit PropertyValue(bool v);
    explicit PropertyValue(int32_t v);
    explicit PropertyValue(float v);
    explicit PropertyValue(double v);
    explicit PropertyValue(const std::vector<double>& values);
    // The shape is stored as given, not checked against the element count.
    PropertyValue(const std::vector<double>& values, int rows, int columns);
    explicit PropertyValue(const std::vector<int>& values);
    static PropertyValue makeString(const std::string& s);
    static PropertyValue makeTimePoint(const std::string& s);

    PropertyValue(const PropertyValue&) = default;
    PropertyValue& operator=(const PropertyValue&) = default;
    // A moved-from value keeps its type and scalars; its text and vectors
    // are left empty (callers test them after a move).
    PropertyValue(PropertyValue&& other) noexcept;
    PropertyValue& operator=(PropertyValue&& other) noexcept;

    const char* typeName() const;
    double toNumber() const;
    bool toBool() const;
    float toFloat() const;
    int32_t toInt32() const;
    std::string toString() const;
    std::vector<double> toVector() const;
    std::array<double, 9> toMatrix3x3(const std::string& name) const;
    void toPointColumns(const std::string& name, int minimumRows,
                        std::vector<double>& first, std::vector<double>& second) const;
};

struct XisfProperty {
    std::string id;
    PropertyValue value;

    XisfProperty() = default;
    XisfProperty(const std::string& id, const PropertyValue& value);
};

// One FITS header card as an XISF header stores it; a string value keeps
// its single quotes.
struct FitsKeyword {
    std::string name;
    std::string value;
    std::string comment;
};

// What is stored beside a solution besides the WCS itself. Numbers are
// written only when positive, texts only when not empty; an empty reference
// system stands for "ICRS".
struct SolutionMetadata {
    double focalLength = 0.0;  // millimetres; 0 or less: unknown
    double pixelSize = 0.0;    // micrometres including binning, both axes; 0 or less: unknown
    std::string referenceSystem;
    std::string creationTime;
    std::string catalog;
    std::string creatorApplication;
    std::string creatorModule;
    std::string creatorOS;
};

using PropertyMap = std::map<std::string, const PropertyValue*>;

PropertyMap collectProperties(const std::vector<XisfProperty>& properties, const std::string& prefix);
PropertyMap subMap(const PropertyMap& map, const std::string& prefix);
const PropertyValue* findProperty(const PropertyMap& map, const std::string& key);
const PropertyValue* findSolutionProperty(const PropertyMap& first, const PropertyMap& second,
                                          const char* name);

// A map searched under a second naming scheme as well, when allowed.
struct AlternativeLookup {
    const PropertyMap& map;
    bool allowAlternatives;
    std::string alternativePrefix;
};
const PropertyValue* findWithAlternative(const AlternativeLookup& lookup, const char* key,
                                         const char* alternativeKey);

namespace qve {
bool readPropertyPair(const PropertyMap& first, const PropertyMap& second, const char* name,
                      double& a, double& b);
} // namespace qve
