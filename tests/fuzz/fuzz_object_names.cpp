// Typed object names are outside input to the suggestion list. Beyond not
// crashing: at most the capacity, real and distinct objects, each naming
// the normalised text, and every prefix match ahead of the inner ones.
#include "astrometry/label_catalog.h"
#include "astrometry/object_table.h"
#include "windows/object_name_match.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 2 when one of the object's names begins with the key, 1 when one holds
// it, 0 otherwise.
int nameMatch(int object, const char* key)
{
    int best = 0;
    for (int i = 0; i < qvlabel::catalogNameCount; ++i) {
        if (qvlabel::catalogNames[i].object != object)
            continue;
        const char* name = qvlabel::catalogNames[i].name;
        if (std::strncmp(name, key, std::strlen(key)) == 0)
            return 2;
        if (std::strstr(name, key))
            best = 1;
    }
    return best;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int capacity = int(data[0] % 20);
    const std::string typed(reinterpret_cast<const char*>(data + 1), size - 1);  // stops at a zero byte
    int out[20];
    const int n = qvwin::matchObjectNames(typed.c_str(), out, capacity);
    if (n < 0 || n > capacity)
        std::abort();
    char key[qvwin::kMatchNameLength + 1];
    qve::normalizeDesignation(typed.c_str(), key, sizeof key);
    bool innerSeen = false;
    for (int i = 0; i < n; ++i) {
        if (out[i] < 0 || out[i] >= qvlabel::catalogObjectCount)
            std::abort();
        for (int j = 0; j < i; ++j)
            if (out[j] == out[i])
                std::abort();
        const int how = nameMatch(out[i], key);
        if (how == 0 || (how == 2 && innerSeen))
            std::abort();
        innerSeen = innerSeen || how == 1;
    }
    return 0;
}
