#pragma once
// A whole file read as bytes: a size and an owned byte array. A new buffer has size 0 and no
// array. Copies are deep. One thread at a time per buffer.

#include <cstdint>
#include <memory>

namespace avbase::util {

class FileBuffer {
  public:
    FileBuffer() = default;
    virtual ~FileBuffer() = default;
    FileBuffer(const FileBuffer& other);
    FileBuffer& operator=(const FileBuffer& other);
    FileBuffer(FileBuffer&& other) noexcept;
    FileBuffer& operator=(FileBuffer&& other) noexcept;

    // Replaces the array by a new, uninitialised one of `size` bytes (the old bytes are not
    // kept). When the memory cannot be had the buffer ends cleared; returns whether it worked.
    virtual bool Allocate(uint64_t size);
    // Size 0, array freed.
    virtual void Clear();

    uint64_t size() const { return size_; }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }

  private:
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> data_;
};

}  // namespace avbase::util
