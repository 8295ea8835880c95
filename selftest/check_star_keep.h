// "--selftest-omitkeep": the catalogue keep selection (brightest and
// balanced picks, count and percentage metrics, the off switch and
// determinism) on 100 000 synthetic brightness values.
#pragma once

#include "stars/catalog_star_depths.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The selection under test: one byte per value, 1 = kept.
using KeepSelector =
    std::function<std::vector<uint8_t>(const std::vector<float>& brightness, const qve::CatalogDepthSettings&)>;
KeepSelector programKeepSelector();

// The judged items into the report; returns the number that failed (0 to 11).
int omitKeepItems(QString* report, const KeepSelector& select);

// Writes the tab-separated report; the exit code is the failure count
// (at most 125), or 2 when a passing report was lost.
int runOmitKeepSelfTest(const QString& reportPath, const KeepSelector& select = programKeepSelector());
