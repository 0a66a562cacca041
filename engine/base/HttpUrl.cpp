/*
 * Cuts URL texts at their delimiters, without validating or decoding them. Both public functions
 * take the host's bounds from AuthorityBounds, and UrlWithoutSecrets reuses HostOfUrl, so the two
 * drop user information in the same way.
 */
#include "engine/base/HttpUrl.h"

namespace avbase::network {
namespace {

// Offsets of the authority (host part) of a URL: [begin, end).
void AuthorityBounds(std::string_view url, size_t* begin, size_t* end) {
    const size_t scheme = url.find("://");
    *begin = scheme == std::string_view::npos ? 0 : scheme + 3;
    *end = url.find_first_of("/?#", *begin);
    if (*end == std::string_view::npos) *end = url.size();
}

}  // namespace

std::string HostOfUrl(std::string_view url) {
    size_t begin = 0, end = 0;
    AuthorityBounds(url, &begin, &end);
    std::string_view authority = url.substr(begin, end - begin);
    // The last "@" counts, so a password containing one is dropped whole: "u:p@q@host:80" gives
    // "host:80".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    return std::string(authority);
}

std::string UrlWithoutSecrets(std::string_view url) {
    size_t begin = 0, end = 0;
    AuthorityBounds(url, &begin, &end);
    std::string out(url.substr(0, begin));
    out += HostOfUrl(url);
    std::string_view rest = url.substr(end);
    // Without "?" or "#" the search gives npos, and substr keeps the whole path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    out += rest;
    return out;
}

}  // namespace avbase::network
