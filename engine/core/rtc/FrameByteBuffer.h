#pragma once
// The reference-counted payload of the encoder layer's frame records: copies of a frame share one
// buffer. Counting is intrusive (AddRef/Release); FrameBufferRef holds one reference for its
// lifetime. Thread contract: the count is atomic, so references may be taken and dropped on any
// thread; the bytes themselves belong to whoever fills them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace avbase {

class FrameBufferRef;

class FrameByteBuffer {
  public:
    // A zero-filled buffer of `size` bytes (offset 0, size = capacity).
    static FrameBufferRef Create(uint32_t size);
    // A private copy of `size` bytes (zero-filled when bytes is null).
    static FrameBufferRef CreateCopy(const uint8_t* bytes, uint32_t size);

    virtual void AddRef() const;
    // Drops one reference; the last one deletes the buffer.
    virtual void Release() const;

    uint8_t* data() const { return data_.get(); }
    uint32_t offset() const { return offset_; }
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    // offset + size must stay within the capacity; false (and nothing changes) otherwise.
    bool SetRange(uint32_t offset, uint32_t size);
    int32_t ref_count() const { return ref_count_.load(std::memory_order_acquire); }

  protected:
    explicit FrameByteBuffer(uint32_t capacity);
    virtual ~FrameByteBuffer();

  private:
    std::unique_ptr<uint8_t[]> data_;
    uint32_t offset_ = 0;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    mutable std::atomic<int32_t> ref_count_{0};
};

// One reference to a FrameByteBuffer (like a shared pointer over the intrusive count).
class FrameBufferRef {
  public:
    FrameBufferRef() = default;
    // Takes a new reference on `buffer` (may be null).
    explicit FrameBufferRef(FrameByteBuffer* buffer) : buffer_(buffer) {
        if (buffer_) buffer_->AddRef();
    }
    FrameBufferRef(const FrameBufferRef& other) : FrameBufferRef(other.buffer_) {}
    FrameBufferRef(FrameBufferRef&& other) noexcept
        : buffer_(std::exchange(other.buffer_, nullptr)) {}
    FrameBufferRef& operator=(FrameBufferRef other) noexcept {
        std::swap(buffer_, other.buffer_);
        return *this;
    }
    ~FrameBufferRef() { reset(); }

    void reset() {
        if (auto* b = std::exchange(buffer_, nullptr)) b->Release();
    }
    FrameByteBuffer* get() const { return buffer_; }
    FrameByteBuffer* operator->() const { return buffer_; }
    explicit operator bool() const { return buffer_ != nullptr; }

  private:
    FrameByteBuffer* buffer_ = nullptr;
};

}  // namespace avbase
