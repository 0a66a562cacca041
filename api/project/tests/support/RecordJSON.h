#pragma once
// JSON text in and out of the project records' tests.

#include <memory>
#include <string>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo::project_test {

// The object the text holds; nothing for bad JSON or another top level.
std::shared_ptr<KTPDictionary> ParseObject(const std::string& text);
// Compact text of the dictionary, or "(unwritable)".
std::string Text(const std::shared_ptr<KTPDictionary>& dictionary);

}  // namespace zanfo::project_test
