#include "windows/object_name_match.h"

#include "astrometry/label_catalog.h"
#include "astrometry/object_table.h"

#include <algorithm>
#include <cstring>

namespace qvwin {

namespace {

bool alreadyTaken(const int* out, int count, int object)
{
    for (int i = 0; i < count; ++i)
        if (out[i] == object)
            return true;
    return false;
}

} // namespace

int matchObjectNames(const char* typed, int* out, int capacity)
{
    if (!typed || !out || capacity < 1)
        return 0;
    char key[kMatchNameLength + 1];
    qve::normalizeDesignation(typed, key, sizeof key);
    const std::size_t keyLength = std::strlen(key);
    if (keyLength == 0)
        return 0;

    int count = 0;
    // The index is sorted, so the names that begin with the text form one
    // run starting at its lower bound.
    const qvlabel::CatalogName* const begin = qvlabel::catalogNames;
    const qvlabel::CatalogName* const end = begin + qvlabel::catalogNameCount;
    const qvlabel::CatalogName* run = std::lower_bound(
        begin, end, key, [](const qvlabel::CatalogName& e, const char* k) { return std::strcmp(e.name, k) < 0; });
    for (; run != end && count < capacity && std::strncmp(run->name, key, keyLength) == 0; ++run)
        if (!alreadyTaken(out, count, run->object))
            out[count++] = run->object;
    // Then the names that hold the text further in.
    for (const qvlabel::CatalogName* e = begin; e != end && count < capacity; ++e)
        if (std::strncmp(e->name, key, keyLength) != 0 && std::strstr(e->name, key) != nullptr &&
            !alreadyTaken(out, count, e->object))
            out[count++] = e->object;
    return count;
}

} // namespace qvwin
