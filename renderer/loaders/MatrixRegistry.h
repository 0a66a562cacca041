#pragma once
// MatrixRegistry: per-id matrices and vectors that nodes of one stream share (the loadable node
// publishes its frame matrix and frame size; the colour nodes of the same stream read them). An
// entry is made on the first set of either value: identity matrix, zero vector. Lookups are
// linear over the entries in order of creation.
// Pointers answered stay valid as long as the registry. Thread contract: render thread only.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "renderer/rhi/Mat4.h"
#include "renderer/rhi/Vector.h"

namespace tolm {

class MatrixRegistry {
  public:
    const Mat4* Find(uint32_t id) const;
    const Vec2* FindVector(uint32_t id) const;
    void SetMatrix(uint32_t id, const Mat4& matrix);
    void SetVector(uint32_t id, const Vec2& vector);
    size_t Size() const { return entries_.size(); }

  private:
    struct Entry {
        uint32_t id = 0;
        Mat4 matrix;
        Vec2 vector;
    };
    Entry* FindEntry(uint32_t id);
    const Entry* FindEntry(uint32_t id) const;
    Entry& EntryFor(uint32_t id);

    std::deque<Entry> entries_;
};

}  // namespace tolm
