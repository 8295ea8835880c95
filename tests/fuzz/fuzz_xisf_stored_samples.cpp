// Feeds arbitrary bytes to the stored-sample look of the XISF read report:
// it must answer (or give up) without reading past what is there, whatever
// the header claims about geometry, compression and subblocks.
#include "selftest/xisf_stored_samples.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    (void)storedXisfSamplesFinite(in);
    return 0;
}
