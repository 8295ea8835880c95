// Compressed XISF pixel blocks and their subblock tables, for the three
// codecs the program writes: small files with known pixels go through the
// reader, and every valid encoding must give back exactly the stored
// samples while every malformed one must be refused. The files live in a
// private folder made for the run and removed with it.
#pragma once

#include "engine/image.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the check judges: the file reader and the block decoder, the
// program's own unless a test hands in others.
struct XisfSubblockSubject {
    std::function<bool(const std::string& path, qve::Image& image, std::string* error)> load;
    std::function<bool(const std::string& codec, const uint8_t* stored, uint64_t storedLength,
                       std::vector<uint8_t>& out, uint64_t uncompressedLength, const std::string& subblocks,
                       std::string* error)>
        decompress;
};
XisfSubblockSubject programXisfSubblockSubject();

// The 97 x 61 three-channel test image and its little-endian payload.
qve::Image xisfSubblockTestImage();
std::vector<uint8_t> xisfSubblockPayload(const qve::Image& image);

// Runs every case with its files under tempFolder and returns the report;
// it holds "ALL PASS" only when every case passed.
std::string runXisfSubblockSelfTest(const std::string& tempFolder,
                                    const XisfSubblockSubject& subject = programXisfSubblockSubject());

// "--selftest-xisfsub": refuses an existing report path (2), writes and
// prints the report; 0 on "ALL PASS", else 1; 2 for a lost report.
int runXisfSubblockCheck(const QString& reportPath);
