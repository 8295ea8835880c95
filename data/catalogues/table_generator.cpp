// Build-time generator of the built-in catalogue tables: reads the open
// catalogue CSV files of this folder and writes C++ sources with constant
// arrays, so the program carries the tables without reading any file at run
// time. Every row is checked (column names, field counts, numbers, ranges,
// order of the name index) and any fault stops the build with the file and
// line, instead of compiling a silently damaged table.
//
//   table_generator objects <out.cpp> object_table.csv
//   table_generator labels  <out.cpp> catalog_objects.csv catalog_names.csv
//   table_generator bright  <out.cpp> bright_stars.csv
//
// Numbers are copied as written (the catalogues' own decimals) after a
// locale-independent check that they are finite decimal numbers.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Table {
    std::string path;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;  // 1-based source line of each row
};

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw std::runtime_error(where + ": " + what);
}

std::string at(const Table& t, std::size_t row)
{
    return t.path + ":" + std::to_string(t.lines[row]);
}

// One record of a CSV line: ',' separates fields, '"' quotes a field that
// holds a comma, "" inside quotes is one quote.
std::vector<std::string> splitRecord(const std::string& line, const std::string& where)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    fields.back() += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            if (!fields.back().empty())
                fail(where, "quote inside an unquoted field");
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\r') {
            fail(where, "carriage return (line ends must be \\n)");
        } else {
            fields.back() += c;
        }
    }
    if (quoted)
        fail(where, "unterminated quoted field");
    return fields;
}

Table readTable(const std::string& path, const std::vector<std::string>& expectedHeader)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(path, "cannot open");
    Table t;
    t.path = path;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number);
        if (line.empty())
            fail(where, "empty line");
        std::vector<std::string> fields = splitRecord(line, where);
        if (number == 1) {
            if (fields != expectedHeader)
                fail(where, "unexpected column names");
            t.header = std::move(fields);
            continue;
        }
        if (fields.size() != expectedHeader.size())
            fail(where, "expected " + std::to_string(expectedHeader.size()) + " fields, found " +
                            std::to_string(fields.size()));
        t.rows.push_back(std::move(fields));
        t.lines.push_back(number);
    }
    if (t.header.empty())
        fail(path, "no header line");
    if (t.rows.empty())
        fail(path, "no rows");
    return t;
}

// A plain decimal number: optional sign, digits with an optional fraction,
// optional exponent. Returns its value; fails on anything else.
double number(const Table& t, std::size_t row, std::size_t col)
{
    const std::string& s = t.rows[row][col];
    const std::string where = at(t, row) + " column " + t.header[col];
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        std::size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++exp;
        if (!exp)
            digits = 0;
    }
    if (!digits || i != s.size())
        fail(where, "not a number: \"" + s + "\"");
    const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
    double v = 0.0;
    const auto res = std::from_chars(begin, s.data() + s.size(), v);
    if (res.ec != std::errc() || !std::isfinite(v))
        fail(where, "number out of range: \"" + s + "\"");
    return v;
}

void checkRange(const Table& t, std::size_t row, std::size_t col, double lo, double hi, bool hiOpen)
{
    const double v = number(t, row, col);
    if (v < lo || v > hi || (hiOpen && v == hi))
        fail(at(t, row) + " column " + t.header[col], "value " + t.rows[row][col] + " out of range");
}

// The number as a C++ literal of the given kind ("" double, "f" float).
std::string literal(const std::string& text, const char* suffix)
{
    std::string digits = text[0] == '+' || text[0] == '-' ? text.substr(1) : text;
    if (digits.find_first_of(".eE") == std::string::npos)
        digits += ".0";
    const std::string sign = text[0] == '-' ? "-" : "";
    const std::string lead = digits[0] == '.' ? "0" : "";
    return sign + lead + digits + suffix;
}

// A C++ string literal; bytes outside printable ASCII as three-digit octal
// escapes, so a following digit can never extend an escape.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", unsigned(c));
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string preamble(const std::vector<std::string>& inputs, const char* include)
{
    std::string s = "// Generated at build time by data/catalogues/table_generator.cpp from";
    for (const std::string& in : inputs) {
        const std::size_t slash = in.find_last_of('/');
        s += " " + (slash == std::string::npos ? in : in.substr(slash + 1));
    }
    s += ".\n// Do not edit: edit the CSV files instead.\n";
    s += "#include \"" + std::string(include) + "\"\n\n";
    return s;
}

std::string objectsSource(const std::vector<std::string>& inputs)
{
    const Table t = readTable(inputs.at(0), {"id", "aliases", "name", "ra_deg", "dec_deg",
                                             "size_arcmin", "distance_pc", "note"});
    std::ostringstream o;
    o << preamble(inputs, "astrometry/object_table.h") << "namespace qve {\n\n"
      << "const ObjectRecord objectTable[] = {\n";
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const auto& f = t.rows[r];
        if (f[0].empty())
            fail(at(t, r), "empty id");
        checkRange(t, r, 3, 0.0, 360.0, true);
        checkRange(t, r, 4, -90.0, 90.0, false);
        checkRange(t, r, 5, 0.0, 1e4, false);
        if (!(number(t, r, 6) > 0.0))
            fail(at(t, r), "distance must be positive");
        o << "    {" << quoted(f[0]) << ", " << quoted(f[1]) << ", " << quoted(f[2]) << ", "
          << literal(f[3], "") << ", " << literal(f[4], "") << ", " << literal(f[5], "f") << ", "
          << literal(f[6], "f") << ", " << quoted(f[7]) << "},\n";
    }
    o << "};\n\nconst int objectTableSize = int(sizeof(objectTable) / sizeof(objectTable[0]));\n\n"
      << "} // namespace qve\n";
    return o.str();
}

std::string labelsSource(const std::vector<std::string>& inputs)
{
    const Table objects =
        readTable(inputs.at(0), {"index", "primary", "ra_deg", "dec_deg", "position_source"});
    const Table names = readTable(inputs.at(1), {"name", "object"});
    std::ostringstream o;
    o << preamble(inputs, "astrometry/label_catalog.h") << "namespace qvlabel {\n\n"
      << "const CatalogObject catalogObjects[] = {\n";
    for (std::size_t r = 0; r < objects.rows.size(); ++r) {
        const auto& f = objects.rows[r];
        if (number(objects, r, 0) != double(r))
            fail(at(objects, r), "index " + f[0] + " is not the row number " + std::to_string(r));
        if (f[1].empty())
            fail(at(objects, r), "empty primary designation");
        checkRange(objects, r, 2, 0.0, 360.0, true);
        checkRange(objects, r, 3, -90.0, 90.0, false);
        o << "    {" << quoted(f[1]) << ", " << literal(f[2], "") << ", " << literal(f[3], "")
          << "},\n";
    }
    o << "};\n\nconst int catalogObjectCount = int(sizeof(catalogObjects) / sizeof(catalogObjects[0]));\n\n"
      << "const CatalogName catalogNames[] = {\n";
    for (std::size_t r = 0; r < names.rows.size(); ++r) {
        const auto& f = names.rows[r];
        if (f[0].empty())
            fail(at(names, r), "empty name");
        for (char c : f[0])
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                fail(at(names, r), "name \"" + f[0] + "\" is not in normalised form");
        if (r > 0 && !(names.rows[r - 1][0] < f[0]))  // std::string compares bytes as unsigned
            fail(at(names, r), "names not unique and ascending at \"" + f[0] + "\"");
        const double object = number(names, r, 1);
        if (object != std::floor(object) || object < 0 || object >= double(objects.rows.size()))
            fail(at(names, r), "object index " + f[1] + " outside the object list");
        o << "    {" << quoted(f[0]) << ", " << f[1] << "},\n";
    }
    o << "};\n\nconst int catalogNameCount = int(sizeof(catalogNames) / sizeof(catalogNames[0]));\n\n"
      << "} // namespace qvlabel\n";
    return o.str();
}

std::string brightSource(const std::vector<std::string>& inputs)
{
    const Table t = readTable(inputs.at(0), {"hip", "ra_deg", "dec_deg", "pmra_mas_yr", "pmdec_mas_yr",
                                             "parallax_mas", "vmag", "bv"});
    std::ostringstream o;
    o << preamble(inputs, "stars/bright_star_table.h") << "namespace qve {\n\n"
      << "const BrightStar brightStarTable[] = {\n";
    double lastRa = -1.0;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const auto& f = t.rows[r];
        checkRange(t, r, 1, 0.0, 360.0, true);
        checkRange(t, r, 2, -90.0, 90.0, false);
        for (std::size_t c = 3; c < 8; ++c)
            number(t, r, c);
        if (!(number(t, r, 5) > 0.0))
            fail(at(t, r), "parallax must be positive");
        const double ra = number(t, r, 1);
        if (ra < lastRa)
            fail(at(t, r), "rows not in ascending RA");
        lastRa = ra;
        o << "    {" << literal(f[1], "") << ", " << literal(f[2], "") << ", " << literal(f[3], "f")
          << ", " << literal(f[4], "f") << ", " << literal(f[5], "f") << ", " << literal(f[6], "f")
          << ", " << literal(f[7], "f") << "},\n";
    }
    o << "};\n\nconst int brightStarTableSize = int(sizeof(brightStarTable) / sizeof(brightStarTable[0]));\n\n"
      << "} // namespace qve\n";
    return o.str();
}

// Writes only when the text changed, so an unchanged table recompiles nothing.
void writeIfChanged(const std::string& path, const std::string& text)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text)
                return;
        }
    }
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            fail(temp, "cannot write");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        fail(path, "cannot replace");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s objects|labels|bright OUTPUT.cpp INPUT.csv...\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const std::string output = argv[2];
    const std::vector<std::string> inputs(argv + 3, argv + argc);
    try {
        std::string text;
        if (kind == "objects")
            text = objectsSource(inputs);
        else if (kind == "labels" && inputs.size() == 2)
            text = labelsSource(inputs);
        else if (kind == "bright")
            text = brightSource(inputs);
        else
            fail(kind, "unknown table kind or wrong number of inputs");
        writeIfChanged(output, text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "table_generator: %s\n", e.what());
        return 1;
    }
    return 0;
}
