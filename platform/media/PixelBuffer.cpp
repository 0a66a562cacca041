/*
 * Builds images of one to three planes in CPU memory and controls access to them. PlaneCountOf and
 * PlaneGeometryOf describe each format, and the factories lay out planes from them, either in a
 * zeroed block of their own or over the caller's pointers. The plane list is complete before a
 * factory returns the buffer and stays unchanged until destruction, so geometry queries read it
 * without a mutex. Lock counts and attachments change later, each under its own mutex. Pixel
 * access runs Lock, BaseAddressOfPlane, Unlock.
 */
#include "platform/media/PixelBuffer.h"

#include <cctype>
#include <cstring>
#include <new>

#include "platform/MutexLock.h"
#include "platform/media/MediaStatus.h"

namespace platform {

// Reads the bytes from the highest down, so kBGRA32 gives "BGRA". One unprintable byte discards
// the characters gathered so far: kRGB24 is the number 24, its top byte is 0, and the result is
// "24".
std::string PixelFormatName(PixelFormat format) {
    const uint32_t code = static_cast<uint32_t>(format);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        if (!std::isprint(static_cast<unsigned char>(c))) return std::to_string(code);
        text.push_back(c);
    }
    return text;
}

// A new PixelFormat value needs a case here and in PlaneGeometryOf; without one here, both
// factories refuse it as unknown.
size_t PlaneCountOf(PixelFormat format) {
    switch (format) {
        case PixelFormat::kRGB24:
        case PixelFormat::kBGRA32:
        case PixelFormat::kRGBA32:
            return 1;
        case PixelFormat::kNV12VideoRange:
        case PixelFormat::kNV12FullRange:
            return 2;
        case PixelFormat::kI420VideoRange:
        case PixelFormat::kI420FullRange:
            return 3;
    }
    return 0;
}

std::optional<PlaneGeometry> PlaneGeometryOf(PixelFormat format, size_t width, size_t height,
                                             size_t plane) {
    if (plane >= PlaneCountOf(format)) return std::nullopt;
    // Chroma is halved in both directions and rounded up, so an odd last column or row is still
    // covered: a 5 x 3 frame has 3 x 2 chroma samples.
    const size_t halfWidth = (width + 1) / 2;
    const size_t halfHeight = (height + 1) / 2;
    switch (format) {
        case PixelFormat::kRGB24:
            return PlaneGeometry{width, height, 3};
        case PixelFormat::kBGRA32:
        case PixelFormat::kRGBA32:
            return PlaneGeometry{width, height, 4};
        case PixelFormat::kNV12VideoRange:
        case PixelFormat::kNV12FullRange:
            return plane == 0 ? PlaneGeometry{width, height, 1}
                              : PlaneGeometry{halfWidth, halfHeight, 2};
        case PixelFormat::kI420VideoRange:
        case PixelFormat::kI420FullRange:
            return plane == 0 ? PlaneGeometry{width, height, 1}
                              : PlaneGeometry{halfWidth, halfHeight, 1};
    }
    return std::nullopt;
}

PixelBuffer::PixelBuffer(size_t width, size_t height, PixelFormat format)
    : width_(width), height_(height), format_(format) {}

// The plane pointers go before release_ runs, because the callback may free the wrapped memory or
// hand it to a new user at once. A buffer from Create has no callback; its memory goes with
// owned_.
PixelBuffer::~PixelBuffer() {
    planes_.clear();
    owned_.reset();
    if (release_) release_();
}

std::shared_ptr<PixelBuffer> PixelBuffer::Create(size_t width, size_t height, PixelFormat format) {
    return Create(width, height, format, Attributes{});
}

std::shared_ptr<PixelBuffer> PixelBuffer::Create(size_t width, size_t height, PixelFormat format,
                                                 const Attributes& attributes) {
    const size_t align = attributes.bytesPerRowAlignment;
    const size_t planeCount = PlaneCountOf(format);
    // align & (align - 1) clears the lowest set bit, leaving 0 for a power of two: 64 & 63 is 0,
    // but 48 & 47 is 32. Zero would pass that test too, so it is refused separately.
    if (width == 0 || height == 0 || planeCount == 0 || align == 0 || (align & (align - 1)) != 0) {
        return nullptr;
    }
    // Guard the size arithmetic against absurd frames.
    if (width > (size_t{1} << 16) || height > (size_t{1} << 16)) return nullptr;

    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer(width, height, format));
    std::vector<size_t> offsets;
    size_t total = 0;
    // Records offsets first, since the base address is known only after the total. A 100 x 50
    // kBGRA32 frame at alignment 64 has 400-byte rows, a stride of 448 and a total of 22400 bytes.
    for (size_t i = 0; i < planeCount; ++i) {
        const PlaneGeometry g = *PlaneGeometryOf(format, width, height, i);
        const size_t rowBytes = g.width * g.bytesPerPixel;
        const size_t stride = (rowBytes + align - 1) / align * align;
        total = (total + align - 1) / align * align;
        offsets.push_back(total);
        buffer->planes_.push_back(Plane{nullptr, g, stride});
        total += stride * g.height;
    }
    // The block itself starts on the alignment: over-allocate and round the base up.
    buffer->owned_.reset(new (std::nothrow) uint8_t[total + align]());
    if (!buffer->owned_) return nullptr;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(buffer->owned_.get());
    // With align 64 and raw % 64 equal to 16, the base moves up 48 bytes; the outer remainder
    // turns a full step of 64 into 0 when raw is already aligned. The move is always smaller than
    // align, so the planes still end inside the block. owned_ keeps the unmoved pointer, the one
    // that must be deleted.
    uint8_t* base = buffer->owned_.get() + ((align - raw % align) % align);
    for (size_t i = 0; i < planeCount; ++i) buffer->planes_[i].base = base + offsets[i];
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::CreateWithPlanes(size_t width, size_t height,
                                                           PixelFormat format,
                                                           std::span<uint8_t* const> planes,
                                                           std::span<const size_t> bytesPerRow,
                                                           ReleaseCallback release) {
    const size_t planeCount = PlaneCountOf(format);
    bool fits = width > 0 && height > 0 && planeCount > 0 && planes.size() == planeCount &&
                bytesPerRow.size() == planeCount;
    std::vector<Plane> layout;
    // Testing fits before the index keeps a wrong plane count from reading past either span.
    for (size_t i = 0; fits && i < planeCount; ++i) {
        const PlaneGeometry g = *PlaneGeometryOf(format, width, height, i);
        fits = planes[i] != nullptr && bytesPerRow[i] >= g.width * g.bytesPerPixel;
        layout.push_back(Plane{planes[i], g, bytesPerRow[i]});
    }
    if (!fits) {
        if (release) release();
        return nullptr;
    }
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer(width, height, format));
    buffer->planes_ = std::move(layout);
    buffer->release_ = std::move(release);
    return buffer;
}

size_t PixelBuffer::WidthOfPlane(size_t plane) const {
    return plane < planes_.size() ? planes_[plane].geometry.width : 0;
}

size_t PixelBuffer::HeightOfPlane(size_t plane) const {
    return plane < planes_.size() ? planes_[plane].geometry.height : 0;
}

size_t PixelBuffer::BytesPerRowOfPlane(size_t plane) const {
    return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}

size_t PixelBuffer::BytesPerPixelOfPlane(size_t plane) const {
    return plane < planes_.size() ? planes_[plane].geometry.bytesPerPixel : 0;
}

// Counts holders and does not wait for them: readers and writers can hold locks together, so
// callers must arrange their own turns.
int32_t PixelBuffer::Lock(uint32_t flags) {
    platform::MutexLock lock(lockMutex_);
    ++locks_;
    if ((flags & kLockReadOnly) == 0) ++writeLocks_;
    return kMediaOk;
}

// Both counts are checked before either changes, so a refused call alters nothing. After a single
// read-only lock, a read-write unlock finds writeLocks_ at 0 and is refused.
int32_t PixelBuffer::Unlock(uint32_t flags) {
    const bool write = (flags & kLockReadOnly) == 0;
    platform::MutexLock lock(lockMutex_);
    if (locks_ <= 0 || (write && writeLocks_ <= 0)) return kMediaNotLocked;
    --locks_;
    if (write) {
        --writeLocks_;
        seed_.fetch_add(1);
    }
    return kMediaOk;
}

bool PixelBuffer::IsLocked() const {
    platform::MutexLock lock(lockMutex_);
    return locks_ > 0;
}

// Any holder's lock satisfies the check, and only at this moment. A later Unlock does not withdraw
// the pointer, so the caller must keep its own lock while using it.
uint8_t* PixelBuffer::BaseAddressOfPlane(size_t plane) const {
    if (plane >= planes_.size() || !IsLocked()) return nullptr;
    return planes_[plane].base;
}

void PixelBuffer::SetAttachment(const std::string& key, AttachmentValue value,
                                AttachmentMode mode) {
    platform::MutexLock lock(attachmentsMutex_);
    attachments_[key] = {std::move(value), mode};
}

// Hands back a copy, which outlives a later change to the entry. For a missing key, *mode is left
// untouched.
std::optional<AttachmentValue> PixelBuffer::GetAttachment(const std::string& key,
                                                          AttachmentMode* mode) const {
    platform::MutexLock lock(attachmentsMutex_);
    auto it = attachments_.find(key);
    if (it == attachments_.end()) return std::nullopt;
    if (mode) *mode = it->second.second;
    return it->second.first;
}

void PixelBuffer::RemoveAttachment(const std::string& key) {
    platform::MutexLock lock(attachmentsMutex_);
    attachments_.erase(key);
}

void PixelBuffer::RemoveAllAttachments() {
    platform::MutexLock lock(attachmentsMutex_);
    attachments_.clear();
}

// The source's mutex is released before the destination's is taken, so two buffers propagating to
// each other cannot deadlock. Entries arrive one at a time, and another thread may see only some
// of them.
void PixelBuffer::PropagateAttachments(PixelBuffer& destination) const {
    if (&destination == this) return;
    std::vector<std::pair<std::string, AttachmentValue>> copied;
    {
        platform::MutexLock lock(attachmentsMutex_);
        for (const auto& [key, entry] : attachments_) {
            if (entry.second == AttachmentMode::kShouldPropagate)
                copied.emplace_back(key, entry.first);
        }
    }
    for (auto& [key, value] : copied) {
        destination.SetAttachment(key, std::move(value), AttachmentMode::kShouldPropagate);
    }
}

}  // namespace platform
