#pragma once
// One failure of a project replay: an error value of the domain "com.zanfo.nerbo.edit.project"
// (the failing operation's code; the description is the message, or the code in decimal), the
// project record that failed ("Target") and the part of it or value that failed ("SubTarget"),
// each when there is one, with their text forms for logs. A plain value.

#include <memory>
#include <string>

#include "api/project/KTPDataProtocol.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

inline constexpr const char* kZanfoEditorProjectErrorDomain = "com.zanfo.nerbo.edit.project";

struct ZanfoEditorLoadError {
    ZanfoError error;
    std::shared_ptr<KTPDataProtocol> target;  // the record, or none
    std::string targetText;                   // its text form ("" without one)
    std::string subTargetText;                // the failing part or value ("" without one)
};

}  // namespace zanfo
