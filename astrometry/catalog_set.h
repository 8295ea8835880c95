// A base star catalogue plus its numbered supplement files ("<stem>_NNN.cat"
// beside the base or in an extra folder). Sets are filled by reference;
// failures are a false result plus an error text whose pointer may be null.
#pragma once

#include "astrometry/star_catalog.h"

#include <regex>
#include <string>
#include <vector>

namespace qve {

struct StarCatalogSet {
    std::vector<StarCatalog> catalogs;  // base first, then supplements by number
    int suppressed = 0;                 // supplements found but not opened (not allowed)
};

struct SupplementFile {
    int number = 0;
    std::string path;
};

// The error text receives the base file's failure, or on success the list of
// supplements that could not be opened ("name: reason; ..."), empty if none.
bool openCatalogSet(StarCatalogSet& set, const std::string& basePath, bool allowSupplements,
                    std::string* error, const std::string& extraFolder);

bool queryCatalogSetCone(const StarCatalogSet& set, double ra, double dec, double radiusDeg,
                         double magLimit, std::vector<CatalogStar>* out, std::string* error,
                         double marginDeg = -1.0);

std::string catalogSetSignature(const StarCatalogSet& set);
uint64_t catalogSetRowCount(const StarCatalogSet& set);

// The supplements of a base catalogue, by number: "<stem>_NNN.cat" beside
// it (a bare file name lies in the current folder) and in the extra folder
// (empty: none), the base's own folder first where both hold a number.
std::vector<SupplementFile> findCatalogSupplements(const std::string& basePath, const std::string& extraFolder);

// Adds the regular files of folder whose whole name matches pattern, unless
// the list already holds that number.
void scanSupplementFolder(const std::string& folder, const std::regex& pattern,
                          std::vector<SupplementFile>& found);

} // namespace qve
