/*
 * Turns the bytes of a WAV file into interleaved samples, then copies them out in whole frames.
 * Parse resets the reader, walks the chunks from offset 12, takes the rate and channel count from
 * the format chunk and stops at the first data chunk. Its refusals go through Fail, which leaves
 * no samples and a channel count of 0. Read relies on that count and on a position kept between
 * calls, so it returns 0 until a parse succeeds.
 */
#include "platform/audio/WavPcmReader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/SystemLog.h"

namespace zerivo::nerbo {

namespace {

uint32_t Le32(const uint8_t* p) {
    // p[3] is widened to unsigned first: shifted by 24 as an int, a byte of 0x80 or more would
    // reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

// Clears what an earlier chunk had set, so a file refused after its format chunk reports no rate
// or channels. It returns false so that Parse can return the call itself.
bool WavPcmReader::Fail(const char* reason) {
    error_ = reason;
    samples_.clear();
    sample_rate_ = 0;
    channels_ = 0;
    PLATFORM_LOG(kWarning, "audio", "wav reader refused the file: %s", reason);
    return false;
}

bool WavPcmReader::Parse(const uint8_t* data, size_t size) {
    error_.clear();
    samples_.clear();
    position_ = 0;
    sample_rate_ = 0;
    channels_ = 0;
    if (!data || size < 12) return Fail("too short for a RIFF header");
    if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return Fail("not a RIFF/WAVE file");
    }
    bool have_format = false;
    size_t offset = 12;
    while (offset + 8 <= size) {
        const uint8_t* chunk = data + offset;
        const uint32_t length = Le32(chunk + 4);
        const size_t body = offset + 8;
        // Cannot wrap below zero: the loop condition keeps body at or below size.
        const size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || available < 16) return Fail("format chunk too short");
            const uint8_t* f = data + body;
            uint16_t tag = Le16(f);
            if (tag == kFormatExtensible) {
                if (length < 40 || available < 40) return Fail("extensible format chunk too short");
                tag = Le16(f + 24);  // first two bytes of the sub-format GUID
            }
            const uint16_t channels = Le16(f + 2);
            const uint32_t rate = Le32(f + 4);
            const uint16_t block_align = Le16(f + 12);
            const uint16_t bits = Le16(f + 14);
            if (tag != kFormatPcm) return Fail("not linear PCM");
            if (bits != 16) return Fail("not 16 bits per sample");
            if (channels < 1 || channels > 8) return Fail("channel count outside 1-8");
            if (block_align != channels * 2) return Fail("block alignment does not match");
            if (rate < 1000 || rate > 384000) return Fail("sample rate outside 1000-384000 Hz");
            channels_ = channels;
            sample_rate_ = rate;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Without a format chunk channels_ is still 0, and the division below needs it.
            if (!have_format) return Fail("data chunk before the format chunk");
            const size_t bytes = std::min<size_t>(length, available);
            // Rounds down to whole frames, then counts in samples: 7 stereo bytes give 7 / 4 = 1
            // frame, so 2 samples.
            const size_t whole = bytes / (channels_ * 2) * channels_;
            samples_.resize(whole);
            const uint8_t* p = data + body;
            for (size_t i = 0; i < whole; ++i) {
                samples_[i] = static_cast<int16_t>(Le16(p + 2 * i));
            }
            return true;
        }
        // Chunks are padded to even lengths; a length past the end ends the walk.
        const uint64_t next = static_cast<uint64_t>(body) + length + (length & 1);
        // The sum is taken in 64 bits because a length near 4 GiB could wrap a 32-bit size_t and
        // send the walk backwards.
        if (next > size) break;
        offset = static_cast<size_t>(next);
    }
    return Fail(have_format ? "no data chunk" : "no format chunk");
}

bool WavPcmReader::Open(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error_ = "cannot open " + path;
        PLATFORM_LOG(kWarning, "audio", "wav reader cannot open %s", path.c_str());
        return false;
    }
    // An empty file reaches Parse with size 0 and is refused there as too short.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    return Parse(bytes.data(), bytes.size());
}

uint32_t WavPcmReader::Read(int16_t* out, uint32_t frames) {
    if (!out || channels_ == 0) return 0;
    // position_ moves by whole frames and stops at the end of samples_, so this neither wraps nor
    // leaves a remainder.
    const size_t left = (samples_.size() - position_) / channels_;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames, left));
    if (n == 0) return 0;  // an empty data chunk has no samples to copy from
    std::memcpy(out, samples_.data() + position_, static_cast<size_t>(n) * channels_ * 2);
    position_ += static_cast<size_t>(n) * channels_;
    return n;
}

}  // namespace zerivo::nerbo
