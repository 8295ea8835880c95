/*
 * Turns an astrometric solution into FITS keywords and FITS keywords back into the numbers a
 * solution is built from. For output, writeObservationKeywords clears old WCS entries from the
 * caller's list and writeWcsKeywords then appends the new ones; in the other order the new entries
 * would be cleared too. For input, scanWcsKeywords gathers values into a KeywordSolution, from
 * which projectionCodeFromCtype takes the projection and linearFromKeywords the image-to-plane
 * transform. decomposeCdMatrix serves both directions, so the written CDELT/CROTA form and the row
 * order assumed on reading follow one convention.
 */
#include "astrometry/solution_keywords.h"

#include "astrometry/astrometry_error.h"
#include "engine/number_text.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 57.29577951308232;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text already as long as the width comes back uncut. Otherwise "5" at width 2 becomes "05" and
// "-5" at width 3 becomes "-05".
std::string padLeft(std::string text, std::size_t width, char fill)
{
    // A sign stays in front of the zeros, as printf's 0 flag puts it.
    if (text.size() >= width)
        return text;
    const std::size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    text.insert(at, width - text.size(), fill);
    return text;
}

// A FITS string value. Built by appending: g++ 12 warns falsely about
// "'" + a temporary string.
std::string quoted(const std::string& text)
{
    std::string q(1, '\'');
    q += text;
    q += '\'';
    return q;
}

} // namespace

void appendKeyword(std::vector<FitsKeyword>& keywords, const std::string& name, const std::string& value,
                   const std::string& comment)
{
    keywords.push_back({name, value, comment});
}

void setKeyword(std::vector<FitsKeyword>& keywords, const std::string& name, const std::string& value,
                const std::string& comment)
{
    // Stops at the first match, so the keyword keeps its place in the list and later duplicates of
    // the name stay untouched.
    for (FitsKeyword& k : keywords) {
        if (k.name == name) {
            k.value = value;
            k.comment = comment;
            return;
        }
    }
    appendKeyword(keywords, name, value, comment);
}

// Takes out duplicates of the name as well and keeps the order of the rest; a name that is not in
// the list changes nothing.
void removeKeyword(std::vector<FitsKeyword>& keywords, const std::string& name)
{
    keywords.erase(std::remove_if(keywords.begin(), keywords.end(),
                                  [&](const FitsKeyword& k) { return k.name == name; }),
                   keywords.end());
}

std::string formatKeywordNumber(double value) { return qve::formatGeneral(value, 16); }

// Interprets the format by hand instead of calling printf. A format without a percent sign, or
// with a conversion outside the supported form such as "%d" or "%5.2f", is returned unchanged.
std::string formatNumber(const char* format, double value)
{
    const std::string f(format);
    const std::size_t percent = f.find('%');
    if (percent == std::string::npos)
        return f;
    std::size_t i = percent + 1;
    // As in printf, a missing precision means 6 and a bare point means 0. The cap of 60, applied
    // at each digit, also keeps a long digit string from overflowing the int.
    int precision = 6;
    if (i < f.size() && f[i] == '.') {
        ++i;
        precision = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9')
            precision = std::min(precision * 10 + (f[i++] - '0'), 60);
    }
    std::string number;
    if (i < f.size() && f[i] == 'f')
        number = qve::formatFixed(value, precision);
    else if (i < f.size() && f[i] == 'g')
        number = qve::formatGeneral(value, precision);
    else
        return f;
    // The buffer of the printed text is 64 characters, terminator included.
    std::string out = f.substr(0, percent) + number + f.substr(i + 1);
    if (out.size() > 63)
        out.resize(63);
    return out;
}

std::string trimBlanks(const std::string& text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string unquoteKeywordValue(const std::string& value)
{
    const std::string t = trimBlanks(value);
    // The length test keeps a lone quote from serving as both the opening and the closing one. The
    // second trim drops padding inside the quotes, so "'TAN  '" gives "TAN".
    if (t.size() > 1 && t.front() == '\'' && t.back() == '\'')
        return trimBlanks(t.substr(1, t.size() - 2));
    return t;
}

// Writes out only on success, so a caller's earlier value survives a failed parse. Trailing text
// makes the parse fail: "12 px" is rejected, not read as 12.
bool parseKeywordNumber(const std::string& value, double& out)
{
    const std::string t = unquoteKeywordValue(value);
    // Zero characters read would equal the length of an empty text and pass the test below, so
    // emptiness is refused first.
    if (t.empty())
        return false;
    double v = 0.0;
    if (qve::readCNumber(t, v) != t.size())
        return false;
    out = v;
    return true;
}

std::string formatSexagesimal(double value, int decimals, bool plusSign, int wrap)
{
    const int c = std::clamp(decimals, 0, 9);
    const double e = std::pow(10.0, c);
    // Rounds once, to a whole count of the smallest printed unit, before splitting into fields.
    // Rounding the seconds on their own could print 60. With two decimals 1.9999999999 becomes
    // 720000 hundredths of a second, which splits into "2 00 00.00".
    const double f = std::floor(std::fabs(value) * 3600.0 * e + 0.5);
    const double g = 3600.0 * e;
    double units = std::floor(f / g);
    const double minutes = std::floor((f - units * g) / (60.0 * e));
    const double seconds = (f - units * g - minutes * 60.0 * e) / e;
    // Wraps after the rounding carry has reached the units, so 23.99999999999 hours with wrap 24
    // gives 0 and not 24.
    if (wrap > 0)
        units = std::fmod(units, double(wrap));
    // Taking the sign from the rounded count as well avoids "-0 00 00" for a tiny negative value,
    // which gets "+" or nothing.
    const char* sign = (value < 0.0 && f > 0.0) ? "-" : (plusSign ? "+" : "");
    // Two whole digits, the point and c decimals: with two decimals the width is 5, as in "05.30".
    const std::size_t width = decimals > 0 ? std::size_t(c + 3) : 2;
    return std::string(sign) + qve::formatFixed(units, 0) + " " + padLeft(qve::formatFixed(minutes, 0), 2, '0') +
           " " + padLeft(qve::formatFixed(seconds, c), width, '0');
}

// Fits the form cd11 = d1 cos(rho), cd12 = -d2 sin(rho), cd21 = d1 sin(rho), cd22 = d2 cos(rho).
// Each matrix column gives its own estimate of rho, and the two are averaged. They agree when the
// axes are perpendicular; a skewed matrix is only approximated by the result.
void decomposeCdMatrix(double cd11, double cd12, double cd21, double cd22, double& cdelt1, double& cdelt2,
                       double& rotation)
{
    // The sign of a scale is not known yet, so a column fixes the angle only up to a half turn.
    // Flipping both elements when cd21 is negative folds ra into the range from 0 to pi; rb is
    // treated the same way.
    double ra = 0.0;
    if (cd21 > 0.0)
        ra = std::atan2(cd21, cd11);
    else if (cd21 < 0.0)
        ra = std::atan2(-cd21, -cd11);
    double rb = 0.0;
    if (cd12 > 0.0)
        rb = std::atan2(cd12, -cd22);
    else if (cd12 < 0.0)
        rb = std::atan2(-cd12, cd22);
    // Doubling the angles makes directions a half turn apart coincide, so 1 and 179 degrees
    // average to 0 and not to 90. If the doubled directions cancel exactly there is no mean, and
    // ra is used.
    const double s = std::sin(2.0 * ra) + std::sin(2.0 * rb);
    const double k = std::cos(2.0 * ra) + std::cos(2.0 * rb);
    double rho = (s == 0.0 && k == 0.0) ? ra : std::atan2(s, k) / 2.0;
    double d1, d2;
    // Divides by the larger of sine and cosine. Near 90 degrees the cosine is almost zero and
    // would blow up the scales.
    if (std::fabs(std::sin(rho)) > std::fabs(std::cos(rho))) {
        d1 = cd21 / std::sin(rho);
        d2 = -cd12 / std::sin(rho);
    } else {
        d1 = cd11 / std::cos(rho);
        d2 = cd22 / std::cos(rho);
    }
    // A half turn of rho with both scales negated describes the same matrix. For cd11 = 1, cd22 =
    // -1 and zeros elsewhere, rho 0 with scales 1 and -1 becomes rho pi with scales -1 and 1.
    // Choosing the direction by the sign of rho keeps it within -pi to pi.
    if (d2 < 0.0) {
        rho = rho > 0.0 ? rho - kPi : rho + kPi;
        d1 = -d1;
        d2 = -d2;
    }
    cdelt1 = d1;
    cdelt2 = d2;
    rotation = rho;
}

void writeObservationKeywords(std::vector<FitsKeyword>& keywords, const kvra::WCS& solution,
                              const SolutionMetadata& metadata)
{
    // Includes names that writeWcsKeywords does not write again, such as WCSROWS and the PC
    // matrix. A WCSROWS left behind would override the row order when the new solution is read
    // back.
    static const char* const kStale[] = {"CTYPE1", "CTYPE2", "CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2",
                                         "CDELT1", "CDELT2", "CROTA1", "CROTA2", "LONPOLE", "LATPOLE",
                                         "RADESYS", "EQUINOX", "EPOCH", "WCSROWS", "CD1_1", "CD1_2",
                                         "CD2_1", "CD2_2", "PC1_1", "PC1_2", "PC2_1", "PC2_2"};
    for (const char* name : kStale)
        removeKeyword(keywords, name);
    keywords.erase(std::remove_if(keywords.begin(), keywords.end(),
                                  [](const FitsKeyword& k) { return k.name.compare(0, 4, "PV1_") == 0; }),
                   keywords.end());

    // A value that is not positive counts as unknown, and the old keyword is dropped so that it
    // cannot contradict the solution.
    if (metadata.focalLength > 0.0)
        setKeyword(keywords, "FOCALLEN", formatKeywordNumber(metadata.focalLength), "Focal length (mm)");
    else
        removeKeyword(keywords, "FOCALLEN");
    if (metadata.pixelSize > 0.0) {
        const std::string size = formatKeywordNumber(metadata.pixelSize);
        setKeyword(keywords, "XPIXSZ", size, "Pixel size including binning, X-axis (um)");
        setKeyword(keywords, "YPIXSZ", size, "Pixel size including binning, Y-axis (um)");
    } else {
        removeKeyword(keywords, "XPIXSZ");
        removeKeyword(keywords, "YPIXSZ");
    }
    setKeyword(keywords, "TIMESYS", "'UTC'", "Time scale: Universal Time, Coordinated");

    // Image coordinates start at the outer edge of the first pixel, so half the size is the exact
    // centre. If it does not convert, the four position keywords are not touched.
    const double centre[2] = {double(solution.width()) * 0.5, double(solution.height()) * 0.5};
    double sky[2];
    if (!solution.imageToSky(sky, centre))
        return;
    setKeyword(keywords, "RA", formatKeywordNumber(sky[0]), "Right ascension of the center of the image (deg)");
    // 15 degrees make one hour. The wrap at 24 matters when a right ascension just below 360
    // degrees rounds up.
    setKeyword(keywords, "OBJCTRA", quoted(formatSexagesimal(sky[0] / 15.0, 3, false, 24)),
               "Right ascension (hours) (compatibility)");
    setKeyword(keywords, "DEC", formatKeywordNumber(sky[1]), "Declination of the center of the image (deg)");
    setKeyword(keywords, "OBJCTDEC", quoted(formatSexagesimal(sky[1], 2, true, 0)),
               "Declination (deg) (compatibility)");
}

void writeWcsKeywords(std::vector<FitsKeyword>& keywords, const kvra::Projection& projection,
                      const kvra::LinearCoefficients& t, int height, const SolutionMetadata& metadata)
{
    const std::string rs = metadata.referenceSystem.empty() ? std::string("ICRS") : metadata.referenceSystem;
    const std::string name = projection.name();
    const std::string code = projection.fitsCode();
    // The offsets of the inverse transform are the image point that maps to the plane's origin,
    // which is the reference point.
    const kvra::LinearCoefficients u = kvra::invertLinear(t);
    const double x0 = u[2];
    const double y0 = u[5];
    // FITS rows count upwards while y grows downwards, so the second column changes sign. The same
    // flip shows in CRPIX2: for height 100 and y0 = 50 it is 50.5.
    const double cd11 = t[0], cd12 = -t[1], cd21 = t[3], cd22 = -t[4];
    double cdelt1, cdelt2, rotation;
    decomposeCdMatrix(cd11, cd12, cd21, cd22, cdelt1, cdelt2, rotation);
    const std::string crota = formatKeywordNumber(rotation * kRadToDeg);

    auto add = [&](const char* key, const std::string& value, const std::string& comment) {
        appendKeyword(keywords, key, value, comment);
    };
    add("RADESYS", quoted(rs), "Coordinates referred to " + rs + (rs == "ICRS" ? " / J2000.0" : ""));
    add("CTYPE1", quoted("RA---" + code), "Axis1 projection: " + name);
    add("CTYPE2", quoted("DEC--" + code), "Axis2 projection: " + name);
    add("CRPIX1", formatKeywordNumber(x0 + 0.5), "Axis1 reference pixel coordinate");
    add("CRPIX2", formatKeywordNumber(double(height) + 0.5 - y0), "Axis2 reference pixel coordinate");
    add("CRVAL1", formatKeywordNumber(projection.referenceRA()), "Axis1 reference celestial coordinate");
    add("CRVAL2", formatKeywordNumber(projection.referenceDec()), "Axis2 reference celestial coordinate");
    add("PV1_1", "0", "Native longitude of the reference point (deg)");
    add("PV1_2", "90", "Native latitude of the reference point (deg)");
    add("LONPOLE", "180", "Native longitude of the celestial pole (deg)");
    add("CD1_1", formatKeywordNumber(cd11), "Linear transformation matrix (1,1)");
    add("CD1_2", formatKeywordNumber(cd12), "Linear transformation matrix (1,2)");
    add("CD2_1", formatKeywordNumber(cd21), "Linear transformation matrix (2,1)");
    add("CD2_2", formatKeywordNumber(cd22), "Linear transformation matrix (2,2)");
    add("CDELT1", formatKeywordNumber(cdelt1), "Axis1 scale");
    add("CDELT2", formatKeywordNumber(cdelt2), "Axis2 scale");
    add("CROTA1", crota, "Axis1 rotation angle (deg)");
    add("CROTA2", crota, "Axis2 rotation angle (deg)");
}

KeywordSolution scanWcsKeywords(const std::vector<FitsKeyword>& keywords)
{
    KeywordSolution s;
    struct FirstNumber {
        const char* name;
        std::optional<double> KeywordSolution::*field;
    };
    // For these names the first value that parses wins. An unparsable one leaves the field empty,
    // so a later duplicate can still fill it.
    static const FirstNumber kFirst[] = {
        {"CRVAL1", &KeywordSolution::crval1}, {"CRVAL2", &KeywordSolution::crval2},
        {"CRPIX1", &KeywordSolution::crpix1}, {"CRPIX2", &KeywordSolution::crpix2},
        {"CD1_1", &KeywordSolution::cd1_1},   {"CD1_2", &KeywordSolution::cd1_2},
        {"CD2_1", &KeywordSolution::cd2_1},   {"CD2_2", &KeywordSolution::cd2_2},
        {"PC1_1", &KeywordSolution::pc1_1},   {"PC1_2", &KeywordSolution::pc1_2},
        {"PC2_1", &KeywordSolution::pc2_1},   {"PC2_2", &KeywordSolution::pc2_2},
        {"LONPOLE", &KeywordSolution::lonpole}, {"LATPOLE", &KeywordSolution::latpole},
    };
    // For these names the last value that parses wins: CDELT1 given as 0.1 and then 0.2 yields
    // 0.2, where CRVAL1 would keep the first.
    static const FirstNumber kLast[] = {
        {"CDELT1", &KeywordSolution::cdelt1}, {"CDELT2", &KeywordSolution::cdelt2},
        {"CROTA2", &KeywordSolution::crota2},
    };
    for (const FitsKeyword& k : keywords) {
        if (k.name == "CTYPE1") {
            if (!s.ctype1)
                s.ctype1 = unquoteKeywordValue(k.value);
            continue;
        }
        if (k.name == "CTYPE2") {
            if (!s.ctype2)
                s.ctype2 = unquoteKeywordValue(k.value);
            continue;
        }
        if (k.name == "WCSROWS") {
            // An unknown WCSROWS text leaves the order unstated, so a later duplicate with a known
            // one still counts.
            if (s.rowOrder == RowOrderUnstated) {
                const std::string v = unquoteKeywordValue(k.value);
                if (v == "TOP-DOWN")
                    s.rowOrder = RowOrderTopDown;
                else if (v == "BOTTOM-UP")
                    s.rowOrder = RowOrderBottomUp;
            }
            continue;
        }
        bool matched = false;
        for (const FirstNumber& f : kFirst) {
            if (k.name != f.name)
                continue;
            matched = true;
            double v;
            if (!(s.*f.field) && parseKeywordNumber(k.value, v))
                s.*f.field = v;
            break;
        }
        if (matched)
            continue;
        for (const FirstNumber& f : kLast) {
            double v;
            if (k.name == f.name && parseKeywordNumber(k.value, v)) {
                s.*f.field = v;
                break;
            }
        }
    }
    return s;
}

std::optional<std::string> projectionCodeFromCtype(const KeywordSolution& k)
{
    // Only the first four characters decide whether this is an RA/DEC pair. Other axes, such as
    // galactic ones, give no code instead of an error.
    if (!k.ctype1 || !k.ctype2 || k.ctype1->compare(0, 4, "RA--") != 0 || k.ctype2->compare(0, 4, "DEC-") != 0)
        return std::nullopt;
    const std::string* axes[2] = {&*k.ctype1, &*k.ctype2};
    for (int axis = 0; axis < 2; ++axis) {
        if (axes[axis]->size() < 8)
            throw kvra::Error("Unsupported WCS coordinates: CTYPE" + std::to_string(axis + 1) + " = '" +
                              *axes[axis] +
                              "' names no projection (the projection code is characters 6 to 8, as in "
                              "'RA---TAN').");
    }
    // Characters past the eighth are ignored, so "RA---TAN-SIP" also yields "TAN".
    const std::string code1 = k.ctype1->substr(5, 3);
    if (code1 != k.ctype2->substr(5, 3))
        throw kvra::Error("Unsupported WCS coordinates: the two axes have different projections.");
    return code1;
}

bool isBottomUpCd(double cd11, double cd12, double cd21, double cd22)
{
    // FITS counts rows from the bottom, and the writer of the CDELT form
    // always makes CDELT2 positive, which that form reads as bottom-up. A CD
    // matrix reads the way its own CDELT form would, so the two forms of one
    // matrix agree; a guess from the sign of one element would mirror half
    // of all rotations.
    double cdelt1, cdelt2, rotation;
    decomposeCdMatrix(cd11, cd12, cd21, cd22, cdelt1, cdelt2, rotation);
    // decomposeCdMatrix has already turned a negative CDELT2 positive, so only a zero one, as from
    // an empty second column, gives false. Written as a negation, the test counts NaN as
    // bottom-up.
    return !(cdelt2 <= 0.0);
}

std::optional<kvra::LinearCoefficients> linearFromKeywords(const KeywordSolution& k, double c1, double c2,
                                                           int height, double referenceDec)
{
    double cd11, cd12, cd21, cd22;
    bool bottomUp;
    // One CD keyword is enough to choose this form, and the absent elements count as 0. PC
    // elements default to the identity matrix and their scales to 1, while the CDELT form needs
    // both scales.
    if (k.cd1_1 || k.cd1_2 || k.cd2_1 || k.cd2_2) {
        cd11 = k.cd1_1.value_or(0.0);
        cd12 = k.cd1_2.value_or(0.0);
        cd21 = k.cd2_1.value_or(0.0);
        cd22 = k.cd2_2.value_or(0.0);
        bottomUp = isBottomUpCd(cd11, cd12, cd21, cd22);
    } else if (k.pc1_1 || k.pc1_2 || k.pc2_1 || k.pc2_2) {
        const double d1 = k.cdelt1.value_or(1.0);
        const double d2 = k.cdelt2.value_or(1.0);
        cd11 = k.pc1_1.value_or(1.0) * d1;
        cd12 = k.pc1_2.value_or(0.0) * d1;
        cd21 = k.pc2_1.value_or(0.0) * d2;
        cd22 = k.pc2_2.value_or(1.0) * d2;
        bottomUp = isBottomUpCd(cd11, cd12, cd21, cd22);
    } else {
        if (!k.cdelt1 || !k.cdelt2)
            return std::nullopt;
        const double rho = k.crota2.value_or(0.0) * (kPi / 180.0);
        cd11 = std::cos(rho) * *k.cdelt1;
        cd12 = -std::sin(rho) * *k.cdelt2;
        cd21 = std::sin(rho) * *k.cdelt1;
        cd22 = std::cos(rho) * *k.cdelt2;
        bottomUp = *k.cdelt2 > 0.0;
    }
    // A stated row order overrides what was inferred from the matrix.
    if (k.rowOrder == RowOrderTopDown || k.rowOrder == RowOrderBottomUp)
        bottomUp = k.rowOrder == RowOrderBottomUp;

    // FITS row p2 equals kk + m * y. With height 100 and rows from the bottom, the top row's
    // centre y = 0.5 gives 100; from the top it gives 1. Substituting this and p1 = x + 0.5 into
    // the CD equations yields the offsets t[2] and t[5].
    const double m = bottomUp ? -1.0 : 1.0;
    const double kk = bottomUp ? double(height) + 0.5 : 0.5;
    kvra::LinearCoefficients t;
    t[0] = cd11;
    t[1] = m * cd12;
    t[2] = kk * cd12 + 0.5 * cd11 - (c1 * cd11 + c2 * cd12);
    t[3] = cd21;
    t[4] = m * cd22;
    t[5] = kk * cd22 + 0.5 * cd21 - (c1 * cd21 + c2 * cd22);

    // LATPOLE is only checked; its value does not enter the coefficients.
    if (k.latpole && !(std::isfinite(*k.latpole) && std::fabs(*k.latpole) <= 90.0))
        throw kvra::Error("Invalid astrometric solution: LATPOLE = " + formatNumber("%.10g", *k.latpole) +
                          " is not a latitude.");
    // These defaults are the FITS ones for a zenithal projection: 180 degrees, or 0 when the
    // reference point is the north celestial pole.
    const double phiP = k.lonpole ? *k.lonpole : (referenceDec >= 90.0 ? 0.0 : 180.0);
    if (!std::isfinite(phiP))
        throw kvra::Error("Invalid astrometric solution: LONPOLE is not a finite number.");
    // The projection plane assumes a LONPOLE of 180, so only the difference has to be turned out,
    // reduced to above -180 and up to 180. LONPOLE 0 gives -180, then 180, and negates both rows.
    double d = std::fmod(phiP - 180.0, 360.0);
    if (d <= -180.0)
        d += 360.0;
    else if (d > 180.0)
        d -= 360.0;
    if (d != 0.0) {
        double a, b;
        // Exact factors for quarter and half turns; computed sines and cosines would leave tiny
        // residues where zeros belong.
        if (d == 180.0) {
            a = -1.0;
            b = 0.0;
        } else if (d == 90.0) {
            a = 0.0;
            b = 1.0;
        } else if (d == -90.0) {
            a = 0.0;
            b = -1.0;
        } else {
            a = std::cos(d * (kPi / 180.0));
            b = std::sin(d * (kPi / 180.0));
        }
        // Both new rows need both old ones, hence the copy. The offsets turn along, so the
        // reference pixel still maps to the origin.
        const kvra::LinearCoefficients r = t;
        for (int i = 0; i < 3; ++i) {
            t[i] = a * r[i] + b * r[3 + i];
            t[3 + i] = a * r[3 + i] - b * r[i];
        }
    }
    return t;
}
