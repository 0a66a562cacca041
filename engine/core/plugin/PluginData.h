#pragma once
// Base of everything that travels along links between plugins: frames, packets, buffers.
// The data type names the kind of item; the queue statistics count types 10 and 11 as a kind of
// their own. Concrete data classes that are cast at run time declare class ids (RTTI.h).
// Immutable once sent; always held by shared pointer.

#include <cstdint>

namespace zerivo {

class PluginData {
  public:
    explicit PluginData(uint32_t data_type) : data_type_(data_type) {}
    virtual ~PluginData() = default;
    PluginData(const PluginData&) = delete;
    PluginData& operator=(const PluginData&) = delete;

    uint32_t data_type() const { return data_type_; }

    // The class-id cast (RTTI.h): the address of the part of this object that has class id
    // `cls_id`, or null. Data classes that are cast override it; plain data answers null.
    virtual void* RTTI_CastTo(uint64_t cls_id) {
        (void)cls_id;
        return nullptr;
    }

  private:
    const uint32_t data_type_;
};

}  // namespace zerivo
