/*
 * Locates units in a caller's buffer by their zero-run start codes, and turns length-prefixed data
 * into that form by overwriting the prefixes where they stand.
 */
#include "engine/media/container/SpsParser.h"

#include "engine/media/container/ContainerLog.h"

namespace zerivo::nerbo {

int32_t FindNaluPos(const uint8_t* data, int32_t size, int32_t n) {
    if (n < 1) return 0;
    if (!data || size <= 0) return -1;
    int32_t found = 0;
    int32_t i = 0;
    while (i < size) {
        int32_t code = 0;
        if (i + 4 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 &&
            data[i + 3] == 1) {
            code = 4;
        } else if (i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            code = 3;
        }
        if (code == 0) {
            ++i;
            continue;
        }
        if (++found == n) return i;
        // Skipping the whole code keeps the 00 00 01 inside 00 00 00 01 from counting as a second
        // match.
        i += code;
    }
    return -1;
}

int32_t FindSpsSize(const uint8_t* data, int32_t size) {
    if (!data) return -1;
    for (int32_t i = 4; i <= size - 5; ++i) {
        // The leading start code is taken off the result: a next code at offset 10 gives 6, the
        // bytes 4 to 9.
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) return i - 4;
    }
    return -1;
}

void RtpToAnnexB(uint8_t* data, int32_t size) {
    if (!data || size < 5) return;
    // 64 bits wide, because a length near the int32_t maximum plus its 4 prefix bytes would
    // overflow 32 bits.
    int64_t offset = 0;
    while (offset < size - 4) {
        uint8_t* p = data + offset;
        const int32_t len = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                                 (uint32_t{p[2]} << 8) | p[3]);
        if (len <= 0) {
            CONTAINER_LOGE("stream tool", "read size %d size %d sliceLength %d",
                           static_cast<int32_t>(offset), size, len);
            return;
        }
        if (len < size - offset) {
            p[0] = 0;
            p[1] = 0;
            p[2] = 0;
            p[3] = 1;
        }
        offset += static_cast<int64_t>(len) + 4;
    }
}

}  // namespace zerivo::nerbo
