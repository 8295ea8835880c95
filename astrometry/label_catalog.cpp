/*
 * Finds catalogue objects by name and, in the other direction, derives an object's category and
 * display text from its names. Lookup is a binary search over the sorted name index; the reverse
 * direction walks that whole index, since it is not ordered by object. Flags gathered from the
 * names are reduced to one category by a fixed precedence, with the primary text as fallback.
 */
#include "astrometry/label_catalog.h"

#include "astrometry/object_table.h"
#include "astrometry/plabel_catalog.h"

#include <cstring>

namespace qvlabel {

namespace {

// True when text starts with prefix and continues with one or more digits
// up to its end; digits then points at the first digit.
bool prefixDigits(const char* text, const char* prefix, const char** digits = nullptr)
{
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0)
        return false;
    const char* p = text + n;
    if (!*p)
        return false;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9')
            return false;
    if (digits)
        *digits = p;
    return true;
}

// Digits must follow the prefix directly, so "M" does not match "MESSIER31"; the longer prefix
// does.
bool isMessierName(const char* name, const char** digits = nullptr)
{
    return prefixDigits(name, "MESSIER", digits) || prefixDigits(name, "M", digits);
}

// Flags accumulate over an object's names: "M42" and "NGC1976" on one object set both messier and
// ngc. Matching is case-sensitive, and a name that fits no pattern changes nothing.
void addNameFlags(const char* name, CategoryFlags& f)
{
    if (isMessierName(name))
        f.messier = true;
    else if (prefixDigits(name, "NGC"))
        f.ngc = true;
    else if (prefixDigits(name, "IC"))
        f.ic = true;
    else if (prefixDigits(name, "B") || prefixDigits(name, "SH2") || prefixDigits(name, "VDB") ||
             prefixDigits(name, "C") || prefixDigits(name, "CALDWELL"))
        f.other = true;
}

// The order of the tests decides for objects in several catalogues: Messier wins over NGC, and NGC
// over IC.
int categoryOf(const CategoryFlags& f, const char* primary)
{
    if (f.messier)
        return CategoryMessier;
    if (f.ngc)
        return CategoryNgc;
    if (f.ic)
        return CategoryIc;
    if (f.other)
        return CategoryOther;
    return classifyDesignation(QString::fromUtf8(primary));
}

bool inCatalogue(int object)
{
    return object >= 0 && object < catalogObjectCount;
}

// Letters then digits and nothing else.
bool isDesignation(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isLetter())
        ++i;
    if (i == 0 || i == text.size())
        return false;
    for (qsizetype j = i; j < text.size(); ++j)
        if (!text[j].isDigit())
            return false;
    return true;
}

} // namespace

int lookupUtf8(const char* name, double* raDeg, double* decDeg)
{
    char q[64];
    qve::normalizeDesignation(name, q, sizeof q);
    if (!q[0])
        return -1;
    // Both bounds are inclusive, and the search depends on catalogNames being in strcmp order. An
    // empty index gives hi = -1 and skips the loop.
    int lo = 0, hi = catalogNameCount - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = std::strcmp(catalogNames[mid].name, q);  // strcmp compares bytes as unsigned
        if (c == 0) {
            const int object = catalogNames[mid].object;
            if (raDeg)
                *raDeg = catalogObjects[object].raDeg;
            if (decDeg)
                *decDeg = catalogObjects[object].decDeg;
            return object;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

int lookup(const QString& name, double* raDeg, double* decDeg)
{
    return lookupUtf8(name.toUtf8().constData(), raDeg, decDeg);
}

// The index is not range-checked: one that no name refers to gives no flags. Each call walks all
// names, so allCategories is cheaper for the whole catalogue.
CategoryFlags categoryFlags(int object)
{
    CategoryFlags f;
    for (int i = 0; i < catalogNameCount; ++i)
        if (catalogNames[i].object == object)
            addNameFlags(catalogNames[i].name, f);
    return f;
}

int classifyDesignation(const QString& text)
{
    if (text.isEmpty())
        return CategoryNamed;
    if (!isDesignation(text))
        return CategoryNamed;
    qsizetype i = 0;
    // No bounds test is needed, because isDesignation has established that a digit follows the
    // letters.
    while (text[i].isLetter())
        ++i;
    // Upper-casing lets "ngc1219" count as NGC.
    const QString prefix = text.left(i).toUpper();
    if (prefix == QLatin1String("M") || prefix == QLatin1String("MESSIER"))
        return CategoryMessier;
    if (prefix == QLatin1String("NGC"))
        return CategoryNgc;
    if (prefix == QLatin1String("IC"))
        return CategoryIc;
    return CategoryOther;
}

int category(int object)
{
    if (!inCatalogue(object))
        return CategoryOther;
    return categoryOf(categoryFlags(object), catalogObjects[object].primary);
}

// One pass over the names and one over the objects give the same result as calling category for
// each index. The object field of a name is used as a subscript unchecked, so it must be a valid
// index.
void allCategories(std::vector<int>& out)
{
    std::vector<CategoryFlags> flags(static_cast<std::size_t>(catalogObjectCount));
    for (int i = 0; i < catalogNameCount; ++i)
        addNameFlags(catalogNames[i].name, flags[std::size_t(catalogNames[i].object)]);
    out.resize(flags.size());
    for (std::size_t i = 0; i < flags.size(); ++i)
        out[i] = categoryOf(flags[i], catalogObjects[i].primary);
}

Designations scanDesignations(int object)
{
    Designations d;
    for (int i = 0; i < catalogNameCount; ++i) {
        if (catalogNames[i].object != object)
            continue;
        const char* name = catalogNames[i].name;
        const char* digits = nullptr;
        if (isMessierName(name, &digits)) {
            // Catalogue numbers are short; a longer run cannot be a Messier number.
            if (std::strlen(digits) <= 6) {
                // At most six digits keep n within int. Zero is dropped, and "M042" counts as 42.
                int n = 0;
                for (const char* p = digits; *p; ++p)
                    n = n * 10 + (*p - '0');
                if (n > 0 && (d.messier == 0 || n < d.messier))
                    d.messier = n;
            }
        } else if (d.ngc.isEmpty() && prefixDigits(name, "NGC")) {
            // The index is in byte order, so of several NGC names "NGC10" is found before "NGC9".
            d.ngc = QString::fromLatin1(name);
        } else if (d.ic.isEmpty() && prefixDigits(name, "IC")) {
            d.ic = QString::fromLatin1(name);
        }
    }
    return d;
}

QString displayName(int object)
{
    if (!inCatalogue(object))
        return QString();
    const Designations d = scanDesignations(object);
    const QString designation = d.messier > 0 ? QStringLiteral("M") + QString::number(d.messier)
                                : !d.ngc.isEmpty() ? d.ngc
                                                   : d.ic;
    const QString primary = QString::fromUtf8(catalogObjects[object].primary);
    // A primary that is itself a designation gives way to the preferred one: "NGC1976" with the
    // further name "M42" shows as "M42".
    if (isDesignation(primary))
        return designation.isEmpty() ? primary : designation;
    if (designation.isEmpty())
        return primary;
    // The two-argument arg fills both places in one pass, so a "%2" inside primary would stay as
    // text.
    return QStringLiteral("%1 (%2)").arg(primary, designation);
}

int objectCount()
{
    return catalogObjectCount;
}

} // namespace qvlabel
