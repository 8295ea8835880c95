// Test helper: reads the built-in tables' source files in data/catalogues
// (header line, ',' separators, '"' quoting) so tests can compare the
// compiled tables with them row by row, and find rows by name.
#pragma once

#include <charconv>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

inline std::string catalogueDir()
{
    return std::string(QV_TEST_SOURCE_DIR) + "/../../data/catalogues";
}

struct CatalogueCsv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    // An unknown name gives npos, which makes the at() calls in cell, num and find throw
    // std::out_of_range, so a misspelt column fails the test instead of reading a wrong one.
    std::size_t column(const std::string& name) const
    {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name)
                return i;
        return std::string::npos;
    }
    const std::string& cell(std::size_t row, const std::string& name) const { return rows.at(row).at(column(name)); }
    double num(std::size_t row, const std::string& name) const
    {
        const std::string& s = cell(row, name);
        // from_chars reports errors without throwing and the result is not checked: an empty or
        // non-numeric cell reads as 0.0, and "12abc" as 12.
        double v = 0.0;
        std::from_chars(s.data(), s.data() + s.size(), v);
        return v;
    }
    // First row whose column holds exactly value, or -1.
    int find(const std::string& name, const std::string& value) const
    {
        const std::size_t c = column(name);
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].at(c) == value)
                return int(r);
        return -1;
    }
};

inline std::vector<std::string> splitCsvLine(const std::string& line)
{
    // Starts with one empty cell, so an empty line yields one cell and a trailing comma yields an
    // empty last one.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote must be tested before the toggle below, or it would close and reopen the
        // quoting and lose the character. The field "a ""b"", c" comes out as a "b", c in one
        // cell.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// A file that cannot be opened gives an empty table without an error. Lines are split before
// quotes are looked at, so a quoted field cannot span lines.
inline CatalogueCsv readCatalogueCsv(const std::string& file)
{
    CatalogueCsv t;
    std::ifstream in(catalogueDir() + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (t.header.empty())
            t.header = splitCsvLine(line);
        else if (!line.empty())
            t.rows.push_back(splitCsvLine(line));
    }
    return t;
}

} // namespace qvtest
