/*
 * Measures the bytes left in a stream by seeking to its end and back.
 */
#include "files/xisf_stream.h"

bool xisfStreamRemaining(std::istream& in, uint64_t& left) {
    if (!in) return false;
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) return false;
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in) {
        // A failed stream ignores seekg, so the flags are cleared before the position is restored.
        in.clear();
        in.seekg(here);
        return false;
    }
    left = end >= here ? uint64_t(std::streamoff(end - here)) : 0;
    return true;
}
