/*
 * Opens a base star catalogue with its numbered supplement files and lets them be searched as one.
 * openCatalogSet opens the base, has findCatalogSupplements list the supplements from up to two
 * folders, and adds those that open. The cone query, signature and row count then walk the
 * catalogues in that stored order, so the set must be opened first.
 */
#include "astrometry/catalog_set.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qve {

namespace fs = std::filesystem;

namespace {

// Makes a file stem match literally inside a pattern: "stars.v2+" becomes "stars\.v2\+", so the
// dot no longer stands for just any character.
std::string escapeForRegex(const std::string& text)
{
    static const std::string special = ".^$|()[]{}*+?\\";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string withoutTrailingSeparators(std::string s)
{
    // One character is always left, so the root folder "/" does not turn into an empty path.
    while (s.size() > 1 && (s.back() == '/' || s.back() == fs::path::preferred_separator))
        s.pop_back();
    return s;
}

} // namespace

void scanSupplementFolder(const std::string& folder, const std::regex& pattern,
                          std::vector<SupplementFile>& found)
{
    if (folder.empty())
        return;
    std::error_code ec;
    // A folder that is missing or cannot be read counts as one without supplements; found stays as
    // it was and nothing is reported.
    if (!fs::exists(fs::path(folder), ec) || ec)
        return;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec)
        return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || typeError)
            continue;
        const std::string name = it->path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, pattern))
            continue;
        // The pattern must capture the number in its first group. Three digits keep stoi within
        // range, and "012" gives 12.
        const int number = std::stoi(m[1].str());
        // The first file found with a number wins, so the order in which folders are scanned
        // decides which one is used.
        const bool known = std::any_of(found.begin(), found.end(),
                                       [&](const SupplementFile& f) { return f.number == number; });
        if (!known)
            found.push_back({number, it->path().string()});
    }
}

std::vector<SupplementFile> findCatalogSupplements(const std::string& basePath, const std::string& extraFolder)
{
    const fs::path base_(basePath);
    // The stem lacks the last extension: for "stars.cat" the pattern accepts "stars_007.cat" in
    // upper or lower case, but not "stars_7.cat".
    const std::regex pattern(escapeForRegex(base_.stem().string()) + "_(\\d{3})\\.cat",
                             std::regex::ECMAScript | std::regex::icase);

    std::vector<SupplementFile> found;
    // A bare file name lies in the current folder, like "./name": both
    // spellings of one catalogue open the same set.
    std::string baseFolder = withoutTrailingSeparators(base_.parent_path().string());
    if (baseFolder.empty())
        baseFolder = ".";
    scanSupplementFolder(baseFolder, pattern, found);
    if (!extraFolder.empty()) {
        std::error_code e1, e2;
        const fs::path a = fs::weakly_canonical(fs::path(extraFolder), e1);
        const fs::path b = fs::weakly_canonical(fs::path(baseFolder), e2);
        auto tidy = [](const fs::path& p) { return withoutTrailingSeparators(p.lexically_normal().string()); };
        // When either path cannot be resolved the extra folder is scanned anyway. At worst it is
        // the same folder again, whose numbers are already in the list.
        if (e1 || e2 || tidy(a) != tidy(b))
            scanSupplementFolder(extraFolder, pattern, found);
    }
    // Directory iteration has no defined order, so sorting is what makes the order of the set
    // repeatable.
    std::stable_sort(found.begin(), found.end(),
                     [](const SupplementFile& x, const SupplementFile& y) { return x.number < y.number; });
    return found;
}

bool openCatalogSet(StarCatalogSet& set, const std::string& basePath, bool allowSupplements,
                    std::string* error, const std::string& extraFolder)
{
    set.catalogs.clear();
    set.suppressed = 0;
    StarCatalog base;
    std::string baseError;
    if (!openCatalog(base, basePath, &baseError)) {
        if (error)
            *error = baseError;
        return false;
    }
    set.catalogs.push_back(std::move(base));

    const std::vector<SupplementFile> found = findCatalogSupplements(basePath, extraFolder);

    std::string report;
    if (allowSupplements) {
        for (const SupplementFile& s : found) {
            StarCatalog c;
            std::string why;
            if (openCatalog(c, s.path, &why)) {
                set.catalogs.push_back(std::move(c));
            } else {
                if (!report.empty())
                    report += "; ";
                // A supplement that fails does not fail the set: the call still returns true, and
                // the caller must read the error text to learn of it.
                report += fs::path(s.path).filename().string() + ": " + why;
            }
        }
    } else {
        set.suppressed = int(found.size());
    }
    if (error)
        *error = report;
    return true;
}

bool queryCatalogSetCone(const StarCatalogSet& set, double ra, double dec, double radiusDeg,
                         double magLimit, std::vector<CatalogStar>* out, std::string* error,
                         double marginDeg)
{
    if (set.catalogs.empty()) {
        if (error)
            *error = "catalog not open";
        return false;
    }
    // The same out list is handed to each catalogue in turn, and the first failure ends the
    // search.
    for (const StarCatalog& c : set.catalogs)
        if (!queryCatalogCone(c, ra, dec, radiusDeg, magLimit, out, error, marginDeg))
            return false;
    return true;
}

std::string catalogSetSignature(const StarCatalogSet& set)
{
    std::string s;
    // Joins the paths with "|", base first, so sets that opened different supplements get
    // different signatures.
    for (std::size_t i = 0; i < set.catalogs.size(); ++i) {
        if (i)
            s += "|";
        s += set.catalogs[i].path;
    }
    return s;
}

uint64_t catalogSetRowCount(const StarCatalogSet& set)
{
    uint64_t n = 0;
    for (const StarCatalog& c : set.catalogs)
        n += c.totalRows;
    return n;
}

} // namespace qve
