#pragma once
// CustomizedEffectLoader: reads a customized effect package folder (config.json) into a shared
// CustomizedEffectConfig, and parameter-override texts (a JSON array of param objects) into a
// list of CustomizedParam.
//
// Codes (the caller sets 0 first; written only on failure): -1 config.json does not open, -2 the
// text is not one JSON document, -3 refused: the module is not "TESQO_GECF" (any case), the root or
// an entry is not an object, a path leaves the package folder (absolute, "..", a symbolic link
// out), config.json or a shader file is larger than kMaxFileBytes, "nodeTree" holds more than
// kMaxNodes entries, a param's value has too few or non-numeric parts for its type, the package
// has no root, its node references form a cycle or expand to too many components. Refusals other
// than the module check write one log line. Loading is linear in the size of the package.
//
// Paths named by the package are resolved inside the folder's canonical path and stored
// canonical. A shader file that does not open leaves the inline (or built-in) source.
//
// Thread contract: runs on its caller's thread and touches no shared state (the name tables are
// built once, thread-safely).

#include <memory>
#include <string>
#include <string_view>

#include "renderer/nodes/CustomizedEffectConfig.h"

namespace tolm {

class CustomizedEffectLoader {
  public:
    static constexpr int kNoConfigFile = -1;
    static constexpr int kBadJson = -2;
    static constexpr int kRefused = -3;
    // Most shader components one package may expand to (a node named twice is built twice).
    static constexpr size_t kMaxComponents = 64;
    // Largest config.json or shader file read, the cap of the other package readers (16 MiB).
    static constexpr long kMaxFileBytes = 16L * 1024 * 1024;
    // Most "nodeTree" entries one package may hold; only the nodes reachable from the root are
    // kept, but every entry is parsed first.
    static constexpr size_t kMaxNodes = 65536;

    static std::shared_ptr<CustomizedEffectConfig> LoadConfig(const std::string& folder, int& code);
    // LoadConfig's work after reading config.json: `text` parsed as the package of `folder`.
    static std::shared_ptr<CustomizedEffectConfig> LoadConfigText(const std::string& folder,
                                                                  std::string_view text, int& code);
    // Never null; empty for text that is not a JSON array. Entries that are not objects or whose
    // value does not fit their type are dropped with a log line.
    static std::shared_ptr<CustomizedParamList> ParseConfig(std::string_view text);

    // Name lookups (case ignored); 0 for names outside the tables. Value-type names answer the
    // table code (9 to 16 for the "VEC" names), which CustomizedParam::SetValueType shifts.
    static uint8_t ValueTypeOfName(const std::string& name);
    static uint32_t SourceTypeOfName(const std::string& name);
    static uint32_t AttributeTypeOfName(const std::string& name);
    // Whether a param's value text has the numeric parts its type reads (integers within 32
    // bits); always true for types without bytes.
    static bool ValueTextIsValid(const CustomizedParam& param);
};

}  // namespace tolm
