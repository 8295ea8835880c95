// Shared pieces of the XISF 1.0 monolithic format as this program reads and
// writes it: limits, sample formats and the small text helpers of the header
// XML. Conventions: free functions on std::string and byte vectors, no Qt;
// lookups give an empty text for "absent"; nothing here throws for bad input.
#pragma once

#include "files/named_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kXisfSignature[] = "XISF0100";  // eight bytes, no terminator in the file
inline constexpr uint32_t kXisfMaxHeaderLength = 67108864u;     // 64 MiB
inline constexpr uint64_t kXisfMaxPropertyBlockLength = 268435456u;  // 256 MiB
// All Property blocks of one header together hold no more than one may.
inline constexpr uint64_t kXisfMaxPropertyBytesPerHeader = kXisfMaxPropertyBlockLength;
inline constexpr char kXisfNamespace[] = "http://www.pixinsight.com/xisf";
// The largest XISF file read: three Float32 channels of 2^32 samples each
// (48 GiB) and the largest header fit with room to spare.
inline constexpr NamedFileKind kXisfFileKind{"an XISF image", int64_t(64) << 30};

// Bytes per sample of an XISF sample format name (exact, case-sensitive);
// 0 for a name this program does not know.
int xisfSampleSize(const std::string& format);

// Value of name="..." in a start tag, as written (not unescaped); empty when
// absent. Only double quotes are recognised.
std::string xmlAttribute(const std::string& tag, const std::string& name);

// Position of the '>' that ends the tag starting at or before start,
// skipping quoted runs; std::string::npos when there is none.
std::size_t findTagEnd(const std::string& text, std::size_t start);

// Replaces out with the fields between separators; empty fields count and
// an empty text gives one empty field.
void splitString(const std::string& text, char separator, std::vector<std::string>& out);

std::string xmlEscape(const std::string& text);
std::string xmlUnescape(const std::string& text);

std::string base64Encode(const std::vector<uint8_t>& bytes);
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

// "%.17g" of the value, independent of the process locale.
std::string formatDoubleExact(double value);

// An unsigned decimal at the start of field as strtoull reads it (leading
// blanks allowed, text after the digits ignored); false without digits or
// on overflow.
bool readUnsignedPrefix(const std::string& field, uint64_t& value);

// A field made of decimal digits only (no blanks, sign or trailing text),
// as the compression, attachment and shape attributes must be; false when
// empty, when anything else is in it, or on overflow.
bool readDecimalDigits(const std::string& field, uint64_t& value);
