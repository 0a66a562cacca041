/*
 * Recognises a format by its leading bytes and takes the size from the header fields. PNG and GIF
 * keep it at fixed offsets, so one short read is enough; a JPEG has to be walked segment by
 * segment until a frame header turns up. Each path ends in Accept, the one place that writes the
 * caller's size.
 */
#include "platform/image/ImageSize.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace platform {
namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t Big16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t Big32(const uint8_t* p) {
    return (Big16(p) << 16) | Big16(p + 2);
}
uint32_t Little16(const uint8_t* p) {
    return (uint32_t{p[1]} << 8) | p[0];
}

// Header fields are unsigned and PNG's are 32 bits wide, so a side above INT32_MAX is refused
// before the cast could make it negative.
bool Accept(uint32_t width, uint32_t height, ImageSize* size) {
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
    size->width = static_cast<int32_t>(width);
    size->height = static_cast<int32_t>(height);
    return true;
}

// Walks the JPEG segments up to the first start-of-frame marker.
bool ReadJpegSize(FILE* file, ImageSize* size) {
    uint8_t marker[2];
    while (std::fread(marker, 1, 2, file) == 2) {
        if (marker[0] != 0xFF) return false;
        const uint8_t code = marker[1];
        // Steps back one byte so that the second 0xFF can open the next pair: FF FF C0 is read as
        // FF FF, then as FF C0.
        if (code == 0xFF) {  // fill byte
            std::fseek(file, -1, SEEK_CUR);
            continue;
        }
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
        uint8_t length[2];
        if (std::fread(length, 1, 2, file) != 2 || Big16(length) < 2) return false;
        // C4, C8 and CC lie inside the start-of-frame range but mark other segments, so they are
        // skipped by their length.
        const bool frame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            // One byte of sample precision, then height before width, each two bytes big-endian.
            uint8_t header[5];
            if (std::fread(header, 1, 5, file) != 5) return false;
            return Accept(Big16(header + 3), Big16(header + 1), size);
        }
        // The length counts its own two bytes, already read: a length of 16 leaves 14 to skip.
        if (std::fseek(file, static_cast<long>(Big16(length)) - 2, SEEK_CUR) != 0) return false;
    }
    return false;
}

}  // namespace

bool ReadImageSize(const std::string& path, ImageSize* size) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    uint8_t head[26] = {};
    const size_t got = std::fread(head, 1, sizeof(head), file.get());
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 24 && std::equal(kPng, kPng + 8, head) && std::equal(head + 12, head + 16, "IHDR"))
        return Accept(Big32(head + 16), Big32(head + 20), size);
    if (got >= 10 && (std::equal(head, head + 6, "GIF87a") || std::equal(head, head + 6, "GIF89a")))
        return Accept(Little16(head + 6), Little16(head + 8), size);
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        // The header read went past the first segments, so the walk restarts just behind the
        // two-byte start marker.
        if (std::fseek(file.get(), 2, SEEK_SET) != 0) return false;
        return ReadJpegSize(file.get(), size);
    }
    return false;
}

}  // namespace platform
