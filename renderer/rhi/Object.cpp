/*
 * Ends object lifetimes through two separate counts and answers type queries by walking parent
 * records.
 */
#include "renderer/rhi/Object.h"

namespace tolm {

const TypeInfo& RootTypeInfo() {
    static const TypeInfo root{nullptr, 0, ""};
    return root;
}

uint32_t NextClassId() {
    static std::atomic<uint32_t> counter{0};
    return counter.fetch_add(1) + 1;
}

Object::Object() : weak_(new WeakHandle{this, 1}) {}

Object::~Object() {
    // The pointer is cleared before the count drops, because afterwards another holder may free
    // the handle.
    weak_->object.store(nullptr);
    if (weak_->count.fetch_sub(1) == 1) delete weak_;
}

void Object::SetOwner(EngineContext* owner) {
    owner_ = owner;
    OnAttach(owner);
}

void Object::Release() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool Object::IsKindOf(const Object* object, uint32_t classId) {
    if (!object) return false;
    if (object->GetClassId() == classId) return true;
    // The object's own id was tested above, so the walk starts at its parent.
    for (const TypeInfo* info = object->GetTypeInfo().parent; info; info = info->parent) {
        if (info->classId == classId) return true;
    }
    return false;
}

}  // namespace tolm
