#pragma once
// Inflation of one gzip stream (RFC 1952), used for resource payloads. Stateless; safe from any
// thread.

#include <cstdint>
#include <string>

namespace avbase::util {

// Inflates a gzip-wrapped stream. A truncated stream gives what was inflated before the input ran
// out; a corrupt one gives the output up to the chunk in which the error was found; input without
// the gzip wrapper gives an empty result. Corrupt input and a wrapper error log an error line.
std::string GzipInflate(const void* data, uint32_t length);

}  // namespace avbase::util
