#pragma once
// The public error value: a domain, a code and a readable description, in place of the platform's
// error objects. Operations that can fail answer std::optional<ZanfoError> (none on success).

#include <cstdint>
#include <string>

namespace zanfo {

// The domain of the SDK's own file and utility errors.
inline constexpr const char* kZanfoNerboErrorDomain = "com.zanfo.nerbo";

struct ZanfoError {
    std::string domain;
    int64_t code = 0;
    std::string description;

    bool operator==(const ZanfoError&) const = default;
};

}  // namespace zanfo
