#pragma once
// The package configurations of many filters read once: for a folder and the parameter string
// applied to it, the configuration ZanfoEffectConfig::initWithPackage made and its parameter JSON
// (getParamsJsonString, taken after it, so the node ids are given). A kept configuration is never
// changed again: a filter that takes one copies it before its first change (ZanfoEffectFilter), so
// no two filters share a configuration they can change. Only configurations that were read are
// kept: a package that does not read is tried (and logged) again each time.
//
// It never looks at the disk again, so a package rewritten while it lives is not seen: its owner
// bounds its life to one pass over the records (one replay). Not thread-safe: one thread at a time.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoEffectConfig.h"

namespace zanfo {

class ZanfoEffectConfigCache {
  public:
    struct Entry {
        std::shared_ptr<const ZanfoEffectConfig> config;
        std::optional<std::string> paramsJson;
    };

    // The entry kept for `folder` with `paramString` applied; none when there is none.
    const Entry* find(std::string_view folder, const std::optional<std::string>& paramString) const;
    // Keeps a copy of `config` (nothing for no configuration) and its parameter JSON.
    void keep(std::string_view folder, const std::optional<std::string>& paramString,
              const ZanfoEffectConfig* config, std::optional<std::string> paramsJson);

  private:
    struct KeyView {
        std::string_view folder;
        bool hasParams;
        std::string_view params;
    };
    struct Key {
        std::string folder;
        bool hasParams;
        std::string params;
        KeyView view() const { return {folder, hasParams, params}; }
    };
    struct Less {
        using is_transparent = void;
        static bool Compare(const KeyView& a, const KeyView& b);
        bool operator()(const Key& a, const Key& b) const { return Compare(a.view(), b.view()); }
        bool operator()(const Key& a, const KeyView& b) const { return Compare(a.view(), b); }
        bool operator()(const KeyView& a, const Key& b) const { return Compare(a, b.view()); }
    };
    static KeyView ViewOf(std::string_view folder, const std::optional<std::string>& paramString);

    std::map<Key, Entry, Less> entries_;
};

}  // namespace zanfo
