/*
 * Cuts XISF header text into usable values and writes values back as header text. A caller finds
 * where a tag ends with findTagEnd, pulls raw attribute text out with xmlAttribute, then either
 * unescapes it or splits it at its separators and converts the number fields. The base64 pair
 * carries binary data inside the same kind of text. No state is kept between calls, but searching
 * has to come before unescaping, because an unescaped quote or angle bracket would be taken for
 * markup.
 */
#include "files/xisf_format.h"

#include "engine/number_text.h"

#include <cerrno>

#include <charconv>
#include <cstdlib>

int xisfSampleSize(const std::string& format) {
    // The 8-byte formats have a size here although loadXisfFrom refuses them for pixels, so a
    // non-zero result does not mean that an image can be loaded.
    if (format == "UInt8") return 1;
    if (format == "UInt16") return 2;
    if (format == "UInt32" || format == "Float32") return 4;
    if (format == "UInt64" || format == "Float64") return 8;
    return 0;
}

std::string xmlAttribute(const std::string& tag, const std::string& name) {
    // The opening quote is part of the search key, so the value starts right after the match. A
    // value without its closing quote gives the same empty text as a missing attribute.
    const std::string key = name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + key.size();
    const std::size_t close = tag.find('"', begin);
    if (close == std::string::npos) return {};
    return tag.substr(begin, close - begin);
}

std::size_t findTagEnd(const std::string& text, std::size_t start) {
    char quote = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        // A quoted run ends at the same quote character that opened it, so an apostrophe inside
        // double quotes changes nothing. The scan begins unquoted, so start must not lie inside an
        // attribute value.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

void splitString(const std::string& text, char separator, std::vector<std::string>& out) {
    out.clear();
    std::size_t begin = 0;
    for (;;) {
        const std::size_t at = text.find(separator, begin);
        if (at == std::string::npos) {
            // The last field is whatever follows the final separator: "a::b:" gives "a", "", "b"
            // and "".
            out.push_back(text.substr(begin));
            return;
        }
        out.push_back(text.substr(begin, at - begin));
        begin = at + 1;
    }
}

// One pass over the source, so the ampersands it adds are not escaped again. The apostrophe stays
// as it is, which suits element text and double-quoted attributes.
std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

namespace {

// Expects a code point up to 0x10FFFF, which resolveEntity has checked. For example 0xE9 takes two
// bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Resolves the entity name between '&' and ';'; false leaves the '&' as text.
bool resolveEntity(const std::string& name, std::string& out) {
    if (name == "amp") { out += '&'; return true; }
    if (name == "lt") { out += '<'; return true; }
    if (name == "gt") { out += '>'; return true; }
    if (name == "quot") { out += '"'; return true; }
    if (name == "apos") { out += '\''; return true; }
    if (name.empty() || name[0] != '#') return false;
    // Character reference, read as strtoul would: digits after "#x" in
    // base 16, else after '#' in base 10; trailing text before ';' ignored.
    const bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
    const std::string digits = name.substr(hex ? 2 : 1);
    char* endp = nullptr;
    const unsigned long cp = std::strtoul(digits.c_str(), &endp, hex ? 16 : 10);
    if (endp == digits.c_str()) return false;
    // A number too large for strtoul comes back as ULONG_MAX and fails the upper bound here too.
    if (cp == 0 || cp > 0x10FFFF) return false;
    appendUtf8(out, cp);
    return true;
}

} // namespace

std::string xmlUnescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t semi = text.find(';', i + 1);
        // The distance limit leaves up to nine characters for the name, enough for "#x10FFFF", and
        // spares a stray '&' from copying text up to a distant ';'.
        if (semi == std::string::npos || semi - i > 10 ||
            !resolveEntity(text.substr(i + 1, semi - i - 1), out)) {
            // Just the '&' is consumed, so an entity further on is still found: "&x&lt;" becomes
            // "&x<".
            out += '&';
            ++i;
            continue;
        }
        i = semi + 1;
    }
    return out;
}

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over fills two digits: 0x4D gives v = 0x4D0000, digits 19 and 16, so "TQ==".
    if (rest == 1) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool base64Decode(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        int d = 0;
        if (c == '=') {
            ++padding;
        } else {
            d = base64Digit(c);
            // A digit after any '=' is refused, even at the start of a new group.
            if (d < 0 || padding > 0) return false;
        }
        group = (group << 6) | uint32_t(d);
        if (++count == 4) {
            // Padding enters the group as zero bits and is then left out: "TQ==" gives 0x4D0000
            // with keep = 1, so 0x4D alone is stored.
            const int keep = 3 - padding;
            if (keep > 0) out.push_back(uint8_t(group >> 16));
            if (keep > 1) out.push_back(uint8_t(group >> 8));
            if (keep > 2) out.push_back(uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    // An unfinished group fails, so unpadded text is refused; out may then hold the earlier
    // groups. Empty text succeeds with no bytes.
    return count == 0;
}

// Seventeen significant digits are enough for a finite double to read back as the same value.
std::string formatDoubleExact(double value) { return qve::formatGeneral(value, 17); }

bool readUnsignedPrefix(const std::string& field, uint64_t& value) {
    const char* begin = field.c_str();
    char* end = nullptr;
    // strtoull does not clear errno on success, so an old ERANGE would make a good number fail.
    errno = 0;
    const unsigned long long v = std::strtoull(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    value = v;
    return true;
}

bool readDecimalDigits(const std::string& field, uint64_t& value) {
    if (field.empty()) return false;
    for (char c : field)
        if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    // After the loop above, overflow is what can still fail, as with 18446744073709551616. The
    // caller's value is then left unchanged.
    const auto r = std::from_chars(field.data(), field.data() + field.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != field.data() + field.size()) return false;
    value = v;
    return true;
}
