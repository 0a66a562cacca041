/*
 * Converts log lines to and from their stored form. Version 3 is version 2 plus a byte-for-byte
 * substitution, so encoding runs Base64 first and the forward table second, and decoding undoes
 * them in the opposite order. Both directions share one pair of lookup tables built on first use.
 */
#include "engine/core/log/LogLineCodec.h"

#include <array>

#include "engine/base/TextEncoding.h"

namespace umb_logger {
namespace detail {

// A fixed permutation of the 62 letters and digits. Index 0-25 stands for "A"-"Z", 26-51 for
// "a"-"z", 52-61 for "0"-"9". Never change it: stored files of version 3 depend on it.
constexpr char kSubstitution[63] = "4cRSPlKfoC5ZqYEgIiebkyn8GhNpd3jAUM7uLFv1WaDH9TrsOB62wtXJzQVx0m";

// Position in the A-Z, a-z, 0-9 order: "c" gives 26 + 2 = 28, "7" gives 52 + 7 = 59, and -1 marks
// any other byte.
int AlphabetIndex(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return 26 + (c - 'a');
    if (c >= '0' && c <= '9') return 52 + (c - '0');
    return -1;
}

// Expects an index of 0 to 61; there is no range check.
char AlphabetChar(int index) {
    if (index < 26) return static_cast<char>('A' + index);
    if (index < 52) return static_cast<char>('a' + index - 26);
    return static_cast<char>('0' + index - 52);
}

struct Tables {
    std::array<char, 256> forward{};
    std::array<char, 256> inverse{};
    Tables() {
        // Both tables start as the identity, which is what leaves "+", "/", "=" and other bytes
        // unchanged; the next loop overwrites just the 62 letters and digits.
        for (int i = 0; i < 256; ++i) forward[i] = inverse[i] = static_cast<char>(i);
        for (int i = 0; i < 62; ++i) {
            const unsigned char from = static_cast<unsigned char>(AlphabetChar(i));
            const unsigned char to = static_cast<unsigned char>(kSubstitution[i]);
            forward[from] = static_cast<char>(to);
            inverse[to] = static_cast<char>(from);
        }
    }
};

const Tables& SubstitutionTables() {
    // Initialised once, even when several threads make the first call together, and read-only
    // afterwards.
    static const Tables tables;
    return tables;
}

}  // namespace detail

std::string EncodeLogLine(std::string_view line, uint32_t version) {
    switch (version) {
        case 0:
        case 1:
            return std::string(line);
        case 2:
            return avbase::util::Base64Encode(line.data(), line.size());
        case 3: {
            std::string text = avbase::util::Base64Encode(line.data(), line.size());
            const auto& forward = detail::SubstitutionTables().forward;
            // The cast matters where char is signed: a byte above 127 would otherwise become a
            // negative index.
            for (char& c : text) c = forward[static_cast<unsigned char>(c)];
            return text;
        }
        default:
            return {};
    }
}

std::string DecodeLogLine(std::string_view text, uint32_t version) {
    switch (version) {
        case 0:
        case 1:
            return std::string(text);
        case 2:
        case 3: {
            std::string base64(text);
            if (version == 3) {
                const auto& inverse = detail::SubstitutionTables().inverse;
                for (char& c : base64) c = inverse[static_cast<unsigned char>(c)];
            }
            // Passed as a C string, so nothing after a first zero byte is decoded; valid Base64
            // contains none.
            return avbase::util::Base64Decode(base64.c_str());
        }
        default:
            return {};
    }
}

}  // namespace umb_logger
