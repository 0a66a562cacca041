#pragma once
// Pieces of URL texts for scheduling and reporting. Stateless; safe from any thread.

#include <string>
#include <string_view>

namespace avbase::network {

// The host (with port) of a URL: the text after the first "://" (or from the start) up to the
// next "/", "?" or "#", without user information ("user:password@").
std::string HostOfUrl(std::string_view url);
// The URL without user information, query and fragment: what may be written to reports.
std::string UrlWithoutSecrets(std::string_view url);

}  // namespace avbase::network
