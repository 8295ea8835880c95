// The star-pack service's reply comes from the network unsigned; the name it
// gives becomes a file in the user's catalogue folder. Whatever the bytes, a
// usable reply names only a plain supplement file of the base catalogue,
// carries a full lower-case digest and an address; an unusable one carries
// the message to show.
#include "online/star_pack_reply.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the HTTP status; the rest is the body.
    const int status = data[0] == 0 ? 0 : 100 + data[0] * 2;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (const char* base : {"gaia_qv", "gaia_qv4"}) {
        const StarPackReply reply =
            readStarPackReply(body, status, QStringLiteral("https://stars.example.org/packs/"), QLatin1String(base));
        if (!reply.usable) {
            check(!reply.failure.isEmpty());
            continue;
        }
        check(reply.failure.isEmpty());
        check(isSupplementFileName(reply.name, QLatin1String(base)));
        check(reply.name.size() == qsizetype(std::strlen(base)) + 8);
        check(!reply.name.contains(QLatin1Char('/')) && !reply.name.contains(QLatin1Char('\\')));
        check(reply.sha256.size() == 64 && reply.sha256 == reply.sha256.toLower());
        check(!reply.url.isEmpty());
        check(reply.size == -1 || reply.size > 0);
    }
    return 0;
}
