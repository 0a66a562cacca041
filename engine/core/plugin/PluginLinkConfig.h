#pragma once
// Base of the configuration attached to a link between two plugins (what the link is for).
// Subclasses take their type id from the link-configuration family (type_id::kLinkConfigs).
// Equals first checks that the other configuration is of the same class, then compares fields;
// the micro core uses it to find a link. Immutable once attached; held by shared pointer.

#include <cstdint>
#include <string>

namespace zerivo {

class PluginLinkConfig {
  public:
    explicit PluginLinkConfig(uint64_t type_id) : type_id_(type_id) {}
    virtual ~PluginLinkConfig() = default;
    PluginLinkConfig(const PluginLinkConfig&) = delete;
    PluginLinkConfig& operator=(const PluginLinkConfig&) = delete;

    // Whether `other` describes the same link.
    virtual bool Equals(const PluginLinkConfig& other) const = 0;
    // Text for log lines; empty unless a subclass says more.
    virtual std::string ToString() const { return {}; }

    uint64_t type_id() const { return type_id_; }

  private:
    const uint64_t type_id_;
};

}  // namespace zerivo
