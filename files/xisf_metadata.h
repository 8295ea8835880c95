// The FITSKeyword and Property children of an XISF header's Image element.
// Conventions: an element the parser cannot use is skipped, and the scan
// ends quietly where the structure breaks; lists are appended to in file
// order; the stream is only used for Property blocks stored as attachments.
#pragma once

#include "astrometry/xisf_property.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Appends the header's keywords and Properties. Fails as a whole only when
// its Property blocks declare more than kXisfMaxPropertyBytesPerHeader
// bytes together: then nothing is read and *error (when given) says why.
bool parseXisfHeaderXml(std::istream& in, const std::string& header, bool bigEndian,
                        std::vector<XisfProperty>& properties, std::vector<FitsKeyword>& keywords,
                        std::string* error = nullptr);

// One Property element (its start tag and content); true when a value was stored.
bool parseXisfProperty(std::istream& in, const std::string& tag, const std::string& content,
                       bool bigEndian, PropertyValue& out);

// The bytes of a Property data block by its location and compression.
bool readXisfDataBlock(std::istream& in, const std::string& location, const std::string& compression,
                       const std::string& content, std::vector<uint8_t>& out);

// A number from the value attribute, else from the unescaped content.
bool parsePropertyNumber(const std::string& value, const std::string& content, double& out);
