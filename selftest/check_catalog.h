// The star-catalogue checks: the indexed cone query against one that reads
// every chunk, and a catalogue set with its supplements, the supplement
// gate and the extra folder. Each builds its report text and returns the
// exit code (0 all pass, 1 failures, 2 a file or query could not be used or
// the gate failed).
#pragma once

#include "astrometry/catalog_set.h"

#include <QString>

#include <string>

struct CatalogCheckOutcome {
    int code = 0;
    QString report;
};

CatalogCheckOutcome runCatalogSelfTest(const QString& catalogPath, double ra, double dec, double radius);

// How the set check opens a set; the program passes qve::openCatalogSet.
using CatalogSetOpener = bool (*)(qve::StarCatalogSet& set, const std::string& basePath, bool allowSupplements,
                                  std::string* messages, const std::string& extraFolder);

CatalogCheckOutcome runCatalogSetSelfTest(const QString& basePath, double ra, double dec, double radius,
                                          const QString& extraFolder,
                                          CatalogSetOpener openSet = &qve::openCatalogSet);
