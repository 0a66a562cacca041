/*
 * Loads a package configuration into a tree of nodes and moves parameter values between that tree
 * and a JSON array. initWithPackage chains the steps: initWithPath reads the file,
 * initWithDictionary fills the object, and applyParamsJsonString then overrides values. Nodes are
 * held by shared pointer, and reading the parameter JSON also writes node ids into the parameters,
 * so a caller that needs the original untouched has to work on a copy().
 */
#include "api/edit/objects/ZanfoEffectConfig.h"

#include <unordered_map>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoPackageObjects.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kEffectConfigLogTag = "ZanfoEffectConfig";

}  // namespace

std::shared_ptr<ZanfoEffectConfig> ZanfoEffectConfig::initWithPath(const std::string& path) {
    const KTPJSONFileRead read = KTPJSONParseFile(path, kMaxConfigBytes);
    switch (read.status) {
        case KTPJSONFileRead::Status::kOk:
            break;
        case KTPJSONFileRead::Status::kNotOpened:
            UMB_LOGW(kEffectConfigLogTag, "cannot read %s", path.c_str());
            return nullptr;
        case KTPJSONFileRead::Status::kTooLarge:
            UMB_LOGW(kEffectConfigLogTag, "%s is larger than %llu bytes; not read", path.c_str(),
                     static_cast<unsigned long long>(kMaxConfigBytes));
            return nullptr;
        case KTPJSONFileRead::Status::kNotJSON:
            UMB_LOGW(kEffectConfigLogTag, "%s is not JSON; read as an empty package", path.c_str());
            // An empty object rather than null, so initWithPackage can still go on with it; null
            // is kept for files that could not be read at all.
            return std::make_shared<ZanfoEffectConfig>();
    }
    // The other statuses return inside the switch, so read.value is dereferenced only after a
    // successful parse.
    const std::shared_ptr<KTPDictionary> dictionary = read.value->dictionary();
    if (!dictionary) {
        UMB_LOGW(kEffectConfigLogTag, "the top level of %s is not an object; read as empty",
                 path.c_str());
    }
    return initWithDictionary(dictionary.get());
}

std::shared_ptr<ZanfoEffectConfig> ZanfoEffectConfig::initWithDictionary(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto config = std::make_shared<ZanfoEffectConfig>();
    config->name_ = stored.pemrik_stringValueForKey("name");
    config->module_ = stored.pemrik_stringValueForKey("module");
    config->version_ = stored.pemrik_longLongValueForKey("version");
    config->type_ = stored.pemrik_longLongValueForKey("type");
    ZanfoForEachPackageObject(stored, "nodeTree", [&](const KTPDictionary& node) {
        config->nodeTree_.push_back(ZanfoNode::initWithDictionary(&node));
    });
    return config;
}

std::shared_ptr<ZanfoEffectConfig> ZanfoEffectConfig::initWithPackage(
    const std::optional<std::string>& folder, const std::optional<std::string>& paramString) {
    if (!folder || folder->empty()) return nullptr;
    std::shared_ptr<ZanfoEffectConfig> config = initWithPath(*folder + "/config.json");
    // The result is ignored on purpose of the return value alone: a string that is not an array
    // leaves the file's values in place and the configuration is still returned.
    if (config && paramString) config->applyParamsJsonString(*paramString);
    return config;
}

// Runs at the start of both parameter calls rather than at loading, so nodes handed in through
// setNodeTree are covered as well.
void ZanfoEffectConfig::giveNodeIds() {
    for (const auto& node : nodeTree_) {
        if (!node) continue;
        for (const auto& param : node->params()) {
            if (param) param->setNodeId(node->nodeId());
        }
    }
}

std::optional<std::string> ZanfoEffectConfig::getParamsJsonString() {
    giveNodeIds();
    auto list = std::make_shared<KTPArray>();
    for (const auto& node : nodeTree_) {
        if (!node) continue;
        for (const auto& param : node->params()) {
            if (param) list->items().emplace_back(param->toDictionary());
        }
    }
    // A package without parameters answers none instead of the text of an empty array.
    if (list->size() == 0) return std::nullopt;
    return string2json(KTPValue(list));
}

bool ZanfoEffectConfig::applyParamsJsonString(std::string_view text) {
    giveNodeIds();
    const std::optional<KTPValue> parsed = KTPJSONParse(text);
    const std::shared_ptr<KTPArray> elements = parsed ? parsed->array() : nullptr;
    if (!elements) {
        UMB_LOGW(kEffectConfigLogTag, "the parameter JSON is not an array; no value set");
        return false;
    }
    // The last element of each name wins.
    std::unordered_map<std::string_view, const KTPDictionary*> lastByName;
    size_t skipped = 0;
    for (const KTPValue& element : elements->items()) {
        const KTPDictionary* object = element.dictionary().get();
        const KTPValue* name = object ? object->find("name") : nullptr;
        if (!name || !name->string()) {
            ++skipped;
            continue;
        }
        // The map borrows the name text and the object from parsed, which has to stay alive until
        // the loop below ends. Assignment overwrites an earlier entry, so of two elements with the
        // same name holding 1 and then 2, the 2 is applied.
        lastByName[*name->string()] = object;
    }
    if (skipped > 0) {
        UMB_LOGW(kEffectConfigLogTag, "%zu parameter JSON elements name no parameter; skipped",
                 skipped);
    }
    for (const auto& node : nodeTree_) {
        if (!node) continue;
        for (const auto& param : node->params()) {
            if (!param || !param->name()) continue;
            const auto match = lastByName.find(*param->name());
            if (match == lastByName.end()) continue;
            // The parameter's own type decides how the value is read; a type carried by the
            // element is not consulted.
            param->setValue(
                ZanfoValue::initWithDictionary(match->second->find("value"), param->type()));
        }
    }
    return true;
}

std::optional<std::string> ZanfoEffectConfig::string2json(const KTPValue& object) {
    return KTPJSONString(object, true);
}

// Copying the object duplicates the vector but still shares the nodes, so each pointer is then
// replaced by a copy of its node. Without that loop, setting a value on the copy would change the
// original too.
std::shared_ptr<ZanfoEffectConfig> ZanfoEffectConfig::copy() const {
    auto config = std::make_shared<ZanfoEffectConfig>(*this);
    for (auto& node : config->nodeTree_) {
        if (node) node = node->copy();
    }
    return config;
}

}  // namespace zanfo
