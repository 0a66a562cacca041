/*
 * Converts bytes to and from text forms for URLs, query strings and plain-text fields. The Base64
 * encoder packs three bytes into a 24-bit number and cuts it into four 6-bit indexes, while the
 * decoder collects 6 bits per character and releases a byte whenever 8 are ready. Percent-encoding
 * goes through one shared test of which bytes stay as they are, and the query builder applies it
 * to values only. No function keeps state between calls.
 */
#include "engine/base/TextEncoding.h"

#include <cstdlib>
#include <vector>

namespace avbase::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The -1 result is what ends the loop in Base64Decode: NUL and "=" both get it, so no separate
// length is needed there.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool KeptInUrl(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '-':
        case '.':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

int32_t Base64EncodeTo(const void* data, size_t length, char* out, bool nul) {
    const auto* in = static_cast<const unsigned char*>(data);
    char* p = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Example: "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and is written as "TWFu".
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    // One byte left fills two characters, the second padded with zero bits: "M" gives 19 and 16,
    // so "TQ==".
    if (length - i == 1) {
        const uint32_t v = uint32_t{in[i]} << 16;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (length - i == 2) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    if (nul) *p++ = '\0';
    return static_cast<int32_t>(p - out);
}

std::string Base64Encode(const void* data, size_t length) {
    // The extra byte is for the NUL. With length 0 the buffer holds that byte alone, n is 1 and
    // the result is empty.
    std::vector<char> scratch((length + 2) / 3 * 4 + 1);
    const int32_t n = Base64EncodeTo(data, length, scratch.data(), true);
    return std::string(scratch.data(), static_cast<size_t>(n - 1));
}

std::string Base64Decode(const char* text) {
    std::string out;
    if (!text) return out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char* p = text; Base64Value(static_cast<unsigned char>(*p)) >= 0; ++p) {
        acc = (acc << 6) | static_cast<uint32_t>(Base64Value(static_cast<unsigned char>(*p)));
        bits += 6;
        // At most 6 bits wait between characters, so old bits shifted out of the top of acc are
        // ones already written. In "TWE=", T and W give 'M' with 4 bits over, E gives 'a', and the
        // last 2 bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string BytesToHex(const void* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[in[i] >> 4]);
        out.push_back(kDigits[in[i] & 15]);
    }
    return out;
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F; a plain char may be
    // negative and would index outside kDigits.
    for (unsigned char c : text) {
        if (KeptInUrl(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 15]);
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && text.size() - i > 2) {
            const char pair[3] = {text[i + 1], text[i + 2], '\0'};
            const long v = std::strtol(pair, nullptr, 16);
            out.push_back(static_cast<char>(static_cast<unsigned long>(v) & 0xFF));
            // Skips the two digits; the loop's own step skips the "%".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string AppendQueryString(std::string_view url,
                              const std::map<std::string, std::string>& params) {
    std::string out(url);
    if (params.empty()) return out;
    bool first = true;
    // Example: "path" with a = "1 2" and b = "x" becomes "path?a=1%202&b=x"; had the URL already
    // held a "?", the first pair would be joined by "&" too.
    if (out.find('?') == std::string::npos) {
        out.push_back('?');
    } else {
        first = false;
    }
    for (const auto& [key, value] : params) {
        if (!first) out.push_back('&');
        first = false;
        out += key;
        out.push_back('=');
        out += UrlEncode(value);
    }
    return out;
}

std::string EscapeSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace avbase::util
