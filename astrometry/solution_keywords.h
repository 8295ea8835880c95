// The FITS keyword form of an astrometric solution: keyword list helpers,
// keyword value texts, the two writers the XISF header writer calls and the
// keyword side of the solution reader. Conventions: FITS pixels (p1, p2) are
// 1-based with centres on whole numbers, p1 = x + 0.5 and, with rows counted
// from the bottom (how this program writes), p2 = height + 0.5 - y; numbers
// are printed and parsed independently of the process locale; missing or
// unparsable keywords mean "no solution", never an error; the errors the
// reader does raise are kvra::Error.
#pragma once

#include "astrometry/projection.h"
#include "astrometry/wcs.h"
#include "astrometry/xisf_property.h"

#include <optional>
#include <string>
#include <vector>

void appendKeyword(std::vector<FitsKeyword>& keywords, const std::string& name, const std::string& value,
                   const std::string& comment);
// Replaces value and comment of the first keyword of that name, else appends.
void setKeyword(std::vector<FitsKeyword>& keywords, const std::string& name, const std::string& value,
                const std::string& comment);
void removeKeyword(std::vector<FitsKeyword>& keywords, const std::string& name);

// "%.16g".
std::string formatKeywordNumber(double value);
// A printf format holding one "%.<n>g" or "%.<n>f" conversion (other text
// copied as it stands) applied to value.
std::string formatNumber(const char* format, double value);
// Without leading and trailing space, tab, line feed and carriage return.
std::string trimBlanks(const std::string& text);
// Trimmed; a quoted text longer than one character loses its outer quotes
// and is trimmed again (doubled quotes inside are kept as they are).
std::string unquoteKeywordValue(const std::string& value);
// The whole unquoted text must be one number as strtod reads it.
bool parseKeywordNumber(const std::string& value, double& out);
// "units minutes seconds" of a value in units (hours or degrees): decimals
// of the seconds clamped to 0..9, a "+" when asked for and the value is not
// negative after rounding, the units wrapped when wrap > 0.
std::string formatSexagesimal(double value, int decimals, bool plusSign, int wrap);

// Scales and rotation (radians) of a CD matrix, with CDELT2 made positive.
void decomposeCdMatrix(double cd11, double cd12, double cd21, double cd22, double& cdelt1, double& cdelt2,
                       double& rotation);

// Drops every WCS keyword of the list, then sets FOCALLEN, XPIXSZ, YPIXSZ,
// TIMESYS and, when the image centre converts, RA, OBJCTRA, DEC, OBJCTDEC.
void writeObservationKeywords(std::vector<FitsKeyword>& keywords, const kvra::WCS& solution,
                              const SolutionMetadata& metadata);
// Appends RADESYS, CTYPE1/2, CRPIX1/2, CRVAL1/2, PV1_1/2, LONPOLE, CD1_1 to
// CD2_2, CDELT1/2 and CROTA1/2 for the transform t about the projection's
// reference point, rows counted from the bottom.
void writeWcsKeywords(std::vector<FitsKeyword>& keywords, const kvra::Projection& projection,
                      const kvra::LinearCoefficients& t, int height, const SolutionMetadata& metadata);

// How image rows relate to FITS pixel rows (the WCSROWS keyword).
enum RowOrder : int { RowOrderUnstated = 0, RowOrderTopDown = 1, RowOrderBottomUp = 2 };

// What the keyword scan found; an empty optional is a keyword not found.
struct KeywordSolution {
    std::optional<std::string> ctype1, ctype2;
    std::optional<double> crval1, crval2, crpix1, crpix2;
    std::optional<double> cd1_1, cd1_2, cd2_1, cd2_2;
    std::optional<double> pc1_1, pc1_2, pc2_1, pc2_2;
    std::optional<double> cdelt1, cdelt2, crota2;
    std::optional<double> lonpole, latpole;
    int rowOrder = RowOrderUnstated;
};

KeywordSolution scanWcsKeywords(const std::vector<FitsKeyword>& keywords);
// The three-letter code both CTYPEs name ("TAN" of "RA---TAN"); none when the
// keywords name no celestial RA/DEC pair. Throws for a pair that names no
// code or two different ones.
std::optional<std::string> projectionCodeFromCtype(const KeywordSolution& keywords);
// Image-to-plane coefficients of the CD, PC or CDELT/CROTA keywords about the
// reference pixel (p1, p2) in FITS pixels; none without a matrix. Throws for
// a LATPOLE that is no latitude or a LONPOLE that is not finite.
std::optional<kvra::LinearCoefficients> linearFromKeywords(const KeywordSolution& keywords, double p1, double p2,
                                                           int height, double referenceDec);
// Whether a CD matrix whose file does not state its row order counts its
// rows from the bottom.
bool isBottomUpCd(double cd11, double cd12, double cd21, double cd22);
