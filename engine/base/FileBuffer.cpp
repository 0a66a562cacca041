/*
 * Implements an owned byte array whose size and pointer change together, with copies going through
 * Allocate.
 */
#include "engine/base/FileBuffer.h"

#include <cstring>
#include <new>

namespace avbase::util {

FileBuffer::FileBuffer(const FileBuffer& other) {
    *this = other;
}

FileBuffer& FileBuffer::operator=(const FileBuffer& other) {
    if (this == &other) return *this;
    if (!other.data_) {
        Clear();
    } else if (Allocate(other.size_) && size_ != 0) {
        std::memcpy(data_.get(), other.data_.get(), size_);
    }
    return *this;
}

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : size_(other.size_), data_(std::move(other.data_)) {
    // Moving data_ empties only the pointer, so the source's size is zeroed by hand.
    other.size_ = 0;
}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
    size_ = other.size_;
    data_ = std::move(other.data_);
    other.size_ = 0;
    return *this;
}

bool FileBuffer::Allocate(uint64_t size) {
    // The new array is obtained before the old one is freed, so both briefly exist.
    data_.reset(new (std::nothrow) uint8_t[size]);
    if (!data_) {
        size_ = 0;
        return false;
    }
    size_ = size;
    return true;
}

void FileBuffer::Clear() {
    data_.reset();
    size_ = 0;
}

}  // namespace avbase::util
