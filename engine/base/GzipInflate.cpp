#include "engine/base/GzipInflate.h"

#include <zlib.h>

#include "platform/SystemLog.h"

namespace avbase::util {

std::string GzipInflate(const void* data, uint32_t length) {
    constexpr uInt kChunk = 16384;
    z_stream zs{};
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zs.avail_in = data ? length : 0;
    std::string out;
    if (inflateInit2(&zs, 15 + 16) == Z_OK) {
        unsigned char chunk[kChunk];
        for (;;) {
            zs.next_out = chunk;
            zs.avail_out = kChunk;
            const int rc = inflate(&zs, Z_SYNC_FLUSH);
            const size_t produced = kChunk - zs.avail_out;
            if (rc == Z_STREAM_END) {
                out.append(reinterpret_cast<const char*>(chunk), produced);
                break;
            }
            if (rc != Z_OK) {  // an error: the bytes of this call are dropped
                // Z_BUF_ERROR: the input ran out (a truncated stream), no fault of the data.
                if (rc != Z_BUF_ERROR)
                    PLATFORM_LOG(kError, nullptr, "gzip uncompress data error!!");
                break;
            }
            out.append(reinterpret_cast<const char*>(chunk), produced);
            if (zs.avail_out != 0) break;  // input used up before the end of the stream
        }
    }
    if (inflateEnd(&zs) != Z_OK) {
        PLATFORM_LOG(kError, nullptr, "gzip uncompress data error!!");
        return {};
    }
    return out;
}

}  // namespace avbase::util
