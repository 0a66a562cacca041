#pragma once
// PixelBuffer: an image in CPU memory with one to three planes, each with its own size and row
// stride, as decoders, the camera, the renderer and the encoders hand frames to each other.
//
// Ownership: always held by std::shared_ptr (the reference count); the memory lives until the last
// holder lets go. A buffer either owns its memory (Create) or wraps memory that someone else
// provides (CreateWithPlanes); wrapped memory is given back through the release callback, which
// runs exactly once, on the thread that drops the last reference, after the buffer stopped using
// the memory. Pools build on CreateWithPlanes to recycle their blocks.
//
// Thread contract: every method may be called from any thread. Plane base addresses are handed
// out only while the buffer is locked; the pixels themselves are not guarded: one writer at a time,
// and no reader while it writes (lock read-only to read). Each unlock of a writable lock changes
// Seed(), so a consumer can tell that the pixels changed since it last looked.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>
#include "platform/Mutex.h"

namespace platform {

// A four-character pixel-format code read as a big-endian 32-bit number ("BGRA" is 0x42475241).
constexpr uint32_t FourCharCode(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

enum class PixelFormat : uint32_t {
    kRGB24 = 24,                                         // one plane, bytes R, G, B
    kBGRA32 = FourCharCode('B', 'G', 'R', 'A'),          // one plane, bytes B, G, R, A
    kRGBA32 = FourCharCode('R', 'G', 'B', 'A'),          // one plane, bytes R, G, B, A
    kNV12VideoRange = FourCharCode('4', '2', '0', 'v'),  // Y plane, then interleaved CbCr
    kNV12FullRange = FourCharCode('4', '2', '0', 'f'),
    kI420VideoRange = FourCharCode('y', '4', '2', '0'),  // Y, Cb, Cr planes
    kI420FullRange = FourCharCode('f', '4', '2', '0'),
};

// The four characters of a format code, or its decimal value when they are not printable.
std::string PixelFormatName(PixelFormat format);

// Geometry of one plane of a format at a frame size: the plane's size in pixels and the bytes of
// one of its pixels. Empty for an unknown format or a plane index the format lacks.
struct PlaneGeometry {
    size_t width = 0;
    size_t height = 0;
    size_t bytesPerPixel = 0;
};
size_t PlaneCountOf(PixelFormat format);  // 0 for an unknown format
std::optional<PlaneGeometry> PlaneGeometryOf(PixelFormat format, size_t width, size_t height,
                                             size_t plane);

enum PixelBufferLockFlags : uint32_t {
    kLockReadWrite = 0,
    kLockReadOnly = 1,
};

// Whether an attachment is copied by PropagateAttachments.
enum class AttachmentMode { kShouldNotPropagate, kShouldPropagate };
using AttachmentValue = std::variant<int64_t, double, std::string>;

// Attachment of an image buffer that names its YCbCr-to-RGB matrix (a string value).
inline constexpr const char* kImageBufferYCbCrMatrixKey = "YCbCrMatrix";
inline constexpr const char* kYCbCrMatrixBT601 = "BT.601";
inline constexpr const char* kYCbCrMatrixBT709 = "BT.709";
inline constexpr const char* kYCbCrMatrixBT2020 = "BT.2020";

class PixelBuffer {
  public:
    struct Attributes {
        // Each row of an owned plane starts at a multiple of this many bytes (a power of two, at
        // least 1). Default 64.
        size_t bytesPerRowAlignment = 64;
    };
    using ReleaseCallback = std::function<void()>;

    // A buffer with its own zeroed memory. Null for a zero size, an unknown format or a bad
    // alignment.
    static std::shared_ptr<PixelBuffer> Create(size_t width, size_t height, PixelFormat format,
                                               const Attributes& attributes);
    static std::shared_ptr<PixelBuffer> Create(size_t width, size_t height, PixelFormat format);

    // A buffer over memory that the caller provides: one base address and one row stride per plane
    // of the format. Borrows the memory until the last reference is dropped, then calls `release`
    // (may be empty). Null, with `release` called at once, when the planes do not fit the format
    // (wrong count, a null plane, or a stride below the plane's row bytes).
    static std::shared_ptr<PixelBuffer> CreateWithPlanes(size_t width, size_t height,
                                                         PixelFormat format,
                                                         std::span<uint8_t* const> planes,
                                                         std::span<const size_t> bytesPerRow,
                                                         ReleaseCallback release);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    size_t Width() const { return width_; }
    size_t Height() const { return height_; }
    PixelFormat Format() const { return format_; }
    bool IsPlanar() const { return planes_.size() > 1; }
    size_t PlaneCount() const { return planes_.size(); }
    // Plane queries answer 0 for a plane index the buffer lacks.
    size_t WidthOfPlane(size_t plane) const;
    size_t HeightOfPlane(size_t plane) const;
    size_t BytesPerRowOfPlane(size_t plane) const;
    size_t BytesPerPixelOfPlane(size_t plane) const;

    // Lock before touching the pixels; each Lock needs one Unlock with the same flags. Answers
    // kMediaOk, or kMediaNotLocked for an unlock without a matching lock.
    int32_t Lock(uint32_t flags);
    int32_t Unlock(uint32_t flags);
    bool IsLocked() const;
    // The first byte of a plane while the buffer is locked; null when unlocked or out of range.
    uint8_t* BaseAddressOfPlane(size_t plane) const;

    // Changes whenever a read-write lock is released (and never otherwise).
    uint64_t Seed() const { return seed_.load(); }

    void SetAttachment(const std::string& key, AttachmentValue value, AttachmentMode mode);
    std::optional<AttachmentValue> GetAttachment(const std::string& key,
                                                 AttachmentMode* mode = nullptr) const;
    void RemoveAttachment(const std::string& key);
    void RemoveAllAttachments();
    // Copies every attachment marked kShouldPropagate onto `destination`, replacing entries with
    // the same keys there.
    void PropagateAttachments(PixelBuffer& destination) const;

  private:
    struct Plane {
        uint8_t* base = nullptr;
        PlaneGeometry geometry;
        size_t bytesPerRow = 0;
    };
    PixelBuffer(size_t width, size_t height, PixelFormat format);

    const size_t width_;
    const size_t height_;
    const PixelFormat format_;
    std::vector<Plane> planes_;
    std::unique_ptr<uint8_t[]> owned_;  // memory of Create, null for wrapped memory
    ReleaseCallback release_;
    mutable platform::Mutex lockMutex_;
    int32_t locks_ GUARDED_BY(lockMutex_) = 0;
    int32_t writeLocks_ GUARDED_BY(lockMutex_) = 0;
    std::atomic<uint64_t> seed_{1};

    mutable platform::Mutex attachmentsMutex_;
    std::map<std::string, std::pair<AttachmentValue, AttachmentMode>> attachments_
        GUARDED_BY(attachmentsMutex_);
};

// Holds one lock of a buffer for a scope: Lock(flags) on construction, Unlock(flags) on exit.
class PixelBufferLock {
  public:
    PixelBufferLock(PixelBuffer& buffer, uint32_t flags) : buffer_(buffer), flags_(flags) {
        buffer_.Lock(flags_);
    }
    ~PixelBufferLock() { buffer_.Unlock(flags_); }
    PixelBufferLock(const PixelBufferLock&) = delete;
    PixelBufferLock& operator=(const PixelBufferLock&) = delete;

  private:
    PixelBuffer& buffer_;
    const uint32_t flags_;
};

}  // namespace platform
