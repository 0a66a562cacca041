/*
 * Keeps one matrix and one vector per id; both setters go through EntryFor, which finds or makes
 * the entry, while the lookups never create one.
 */
#include "renderer/loaders/MatrixRegistry.h"

namespace tolm {

MatrixRegistry::Entry* MatrixRegistry::FindEntry(uint32_t id) {
    for (Entry& entry : entries_) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

const MatrixRegistry::Entry* MatrixRegistry::FindEntry(uint32_t id) const {
    for (const Entry& entry : entries_) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

MatrixRegistry::Entry& MatrixRegistry::EntryFor(uint32_t id) {
    if (Entry* entry = FindEntry(id)) return *entry;
    // Growing a deque at its end leaves references to existing entries valid. The entry holds both
    // values, so after SetVector(7, v) alone, Find(7) answers the default matrix instead of null.
    entries_.push_back(Entry{id, Mat4(), Vec2(0.0f, 0.0f)});
    return entries_.back();
}

const Mat4* MatrixRegistry::Find(uint32_t id) const {
    const Entry* entry = FindEntry(id);
    return entry ? &entry->matrix : nullptr;
}

const Vec2* MatrixRegistry::FindVector(uint32_t id) const {
    const Entry* entry = FindEntry(id);
    return entry ? &entry->vector : nullptr;
}

void MatrixRegistry::SetMatrix(uint32_t id, const Mat4& matrix) {
    EntryFor(id).matrix = matrix;
}

void MatrixRegistry::SetVector(uint32_t id, const Vec2& vector) {
    EntryFor(id).vector = vector;
}

}  // namespace tolm
