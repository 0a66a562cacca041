#pragma once
// Base of every message that plugins exchange. A message carries the type id of its class
// (see TypeIdFamily.h) and its payload after it; it is immutable once sent and always held by
// shared pointer. Thread contract: none needed (immutable).

#include <cstdint>

namespace zerivo {

class PluginMsg {
  public:
    explicit PluginMsg(uint64_t type_id) : type_id_(type_id) {}
    virtual ~PluginMsg() = default;
    PluginMsg(const PluginMsg&) = delete;
    PluginMsg& operator=(const PluginMsg&) = delete;

    uint64_t type_id() const { return type_id_; }

  private:
    const uint64_t type_id_;
};

}  // namespace zerivo
