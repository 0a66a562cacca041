/*
 * Builds length-prefixed character strings whose size and spare room sit in the eight bytes before
 * the characters. Appends go through log_str_make_room, which may move the block, so each step
 * continues with the handle it gets back. The formatted append first renders into a scratch buffer
 * and then joins the plain append path.
 */
#include "telemetry/log_producer/LogStr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace umb_grx {
namespace {

constexpr size_t kHeader = 2 * sizeof(uint32_t);
// Keeps header, text and terminator within 32 bits: the largest block is kMaxLen + 9 = 2^32 - 8
// bytes.
constexpr size_t kMaxLen = std::numeric_limits<uint32_t>::max() - 16;
constexpr size_t kPrealloc = 1024 * 1024;

struct Header {
    uint32_t len;
    uint32_t free;
};

Header* HeaderOf(const log_str s) {
    return reinterpret_cast<Header*>(s - kHeader);
}

}  // namespace

log_str log_str_new_len(const void* init, size_t n) {
    if (n > kMaxLen) return nullptr;
    auto* block = static_cast<char*>(std::malloc(kHeader + n + 1));
    if (!block) return nullptr;
    auto* h = reinterpret_cast<Header*>(block);
    h->len = static_cast<uint32_t>(n);
    h->free = 0;
    char* s = block + kHeader;
    if (n > 0) {
        // A null init with n > 0 yields n zero bytes that count towards the length.
        if (init) {
            std::memcpy(s, init, n);
        } else {
            std::memset(s, 0, n);
        }
    }
    s[n] = '\0';
    return s;
}

log_str log_str_new(const char* text) {
    return log_str_new_len(text, text ? std::strlen(text) : 0);
}

log_str log_str_new_empty(size_t capacity) {
    if (capacity > kMaxLen) return nullptr;
    auto* block = static_cast<char*>(std::malloc(kHeader + capacity + 1));
    if (!block) return nullptr;
    auto* h = reinterpret_cast<Header*>(block);
    h->len = 0;
    h->free = static_cast<uint32_t>(capacity);
    char* s = block + kHeader;
    s[0] = '\0';
    return s;
}

void log_str_free(log_str s) {
    if (s) std::free(s - kHeader);
}

size_t log_str_len(const log_str s) {
    return s ? HeaderOf(s)->len : 0;
}

size_t log_str_avail(const log_str s) {
    return s ? HeaderOf(s)->free : 0;
}

log_str log_str_make_room(log_str s, size_t add) {
    if (!s) return nullptr;
    Header* h = HeaderOf(s);
    if (h->free >= add) return s;
    const size_t len = h->len;
    if (add > kMaxLen - len) return nullptr;
    size_t length = len + add;
    // Growing past the request keeps repeated small appends from reallocating each time. With len
    // 10, free 0 and add 5, the need is 15, the new capacity 30 and free becomes 20.
    length = length < kPrealloc ? length * 2 : length + kPrealloc;
    if (length > kMaxLen) length = kMaxLen;
    auto* block = static_cast<char*>(std::realloc(s - kHeader, kHeader + length + 1));
    if (!block) return nullptr;
    h = reinterpret_cast<Header*>(block);
    h->free = static_cast<uint32_t>(length - len);
    return block + kHeader;
}

log_str log_str_cat_len(log_str s, const void* bytes, size_t n) {
    s = log_str_make_room(s, n);
    if (!s) return nullptr;
    Header* h = HeaderOf(s);
    // The bytes must not lie inside s, because make_room may already have moved the block they
    // point into.
    if (n > 0) std::memcpy(s + h->len, bytes, n);
    h->len += static_cast<uint32_t>(n);
    h->free -= static_cast<uint32_t>(n);
    s[h->len] = '\0';
    return s;
}

log_str log_str_cat(log_str s, const char* text) {
    if (!s || !text) return s;
    return log_str_cat_len(s, text, std::strlen(text));
}

log_str log_str_copy_len(log_str s, const char* bytes, size_t n) {
    if (!s) return nullptr;
    Header* h = HeaderOf(s);
    // Only a capacity below n needs growth, so n exceeds len here and n - len cannot wrap. With
    // len 3, free 2 and n 10, room for 7 is requested.
    if (size_t{h->len} + h->free < n) {
        s = log_str_make_room(s, n - h->len);
        if (!s) return nullptr;
        h = HeaderOf(s);
    }
    const size_t total = size_t{h->len} + h->free;
    if (n > 0) std::memmove(s, bytes, n);
    s[n] = '\0';
    h->len = static_cast<uint32_t>(n);
    h->free = static_cast<uint32_t>(total - n);
    return s;
}

log_str log_str_cat_vprintf(log_str s, const char* format, va_list ap) {
    if (!s || !format) return s;
    size_t size = std::max<size_t>(1024, std::strlen(format) * 2);
    for (;;) {
        char* scratch = static_cast<char*>(std::malloc(size));
        if (!scratch) return nullptr;
        // This byte tells whether the text may have been cut. With size 1024, 1022 characters put
        // the terminator at index 1022 and pass, while 1023 put a character there and cause a
        // retry with 2048.
        scratch[size - 2] = '\0';
        va_list copy;
        // Formatting uses up an argument list, so every attempt needs its own copy of ap.
        va_copy(copy, ap);
        std::vsnprintf(scratch, size, format, copy);
        va_end(copy);
        if (scratch[size - 2] != '\0' && size < kMaxLen) {
            std::free(scratch);  // the text may have been cut: try a larger scratch buffer
            size *= 2;
            continue;
        }
        log_str out = log_str_cat(s, scratch);
        std::free(scratch);
        return out;
    }
}

log_str log_str_cat_printf(log_str s, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    log_str out = log_str_cat_vprintf(s, format, ap);
    va_end(ap);
    return out;
}

}  // namespace umb_grx
