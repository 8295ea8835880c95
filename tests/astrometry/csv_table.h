// Test helper: reads the committed reference tables (comma-separated, one
// header line) with locale-independent number parsing.
#pragma once

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

namespace qvtest {

struct CsvRow {
    std::vector<std::string> cells;
    // A missing cell throws through at(), but text that is not a number reads as 0.0.
    double num(std::size_t i) const
    {
        double v = 0.0;
        const std::string& s = cells.at(i);
        std::from_chars(s.data(), s.data() + s.size(), v);
        return v;
    }
};

// Splits at every comma with no quote handling, so cells must not contain commas. A file that
// cannot be opened gives no rows.
inline std::vector<CsvRow> readCsv(const std::string& path)
{
    std::vector<CsvRow> rows;
    std::ifstream f(path);
    std::string line;
    bool header = true;
    while (std::getline(f, line)) {
        if (header) {
            header = false;
            continue;
        }
        if (line.empty())
            continue;
        CsvRow r;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            // For the last cell comma is npos, and the huge length makes substr take the rest of
            // the line. "1,2," yields three cells, the last one empty.
            r.cells.push_back(line.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace qvtest
