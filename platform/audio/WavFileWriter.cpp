/*
 * Writes 16-bit PCM after a 44-byte header that states zero bytes of data until the file is
 * closed. Opening fixes the rate and channel count, writing appends samples and adds to a byte
 * count, and closing goes back to patch the header's two sizes from that count. Samples are
 * therefore accepted only between Open and Close.
 */
#include "platform/audio/WavFileWriter.h"

#include <cstring>

#include "platform/SystemLog.h"

namespace zerivo::nerbo {

namespace {

void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Header(uint8_t* h, uint32_t rate, uint32_t channels, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the file's first 8 bytes: 44 - 8 = 36, plus the data.
    Put32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, static_cast<uint16_t>(channels));
    Put32(h + 24, rate);
    Put32(h + 28, rate * channels * 2);
    Put16(h + 32, static_cast<uint16_t>(channels * 2));
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, data_bytes);
}

}  // namespace

bool WavFileWriter::Open(const std::string& path, uint32_t sampleRate, uint32_t channels) {
    // Finishes a file that is still open, so its sizes are patched before the handle is replaced.
    Close();
    if (sampleRate == 0 || channels < 1 || channels > 8) {
        PLATFORM_LOG(kWarning, "audio", "wav writer: bad format %u Hz %u channels", sampleRate,
                     channels);
        return false;
    }
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        PLATFORM_LOG(kWarning, "audio", "wav writer cannot open %s", path.c_str());
        return false;
    }
    uint8_t header[44];
    Header(header, sampleRate, channels, 0);
    if (std::fwrite(header, 1, sizeof(header), file_.get()) != sizeof(header)) {
        PLATFORM_LOG(kWarning, "audio", "wav writer cannot write %s", path.c_str());
        file_.reset();
        return false;
    }
    channels_ = channels;
    data_bytes_ = 0;
    // The rate is kept in the header written now; Close rewrites only the sizes.
    return true;
}

bool WavFileWriter::Write(const int16_t* frames, uint32_t count) {
    if (!file_) return false;
    const size_t bytes = static_cast<size_t>(count) * channels_ * 2;
    if (std::fwrite(frames, 1, bytes, file_.get()) != bytes) return false;
    data_bytes_ += bytes;
    return true;
}

void WavFileWriter::Close() {
    if (!file_) return;
    // 36 + 0xFFFFFFDB is 0xFFFFFFFF, the most a 32-bit size holds; a larger count is capped so the
    // sum cannot wrap.
    const auto data = static_cast<uint32_t>(data_bytes_ > 0xFFFFFFDBu ? 0xFFFFFFDBu : data_bytes_);
    uint8_t sizes[4];
    Put32(sizes, 36 + data);
    // Offset 4 holds the RIFF size and offset 40 the data size, as Header lays them out.
    std::fseek(file_.get(), 4, SEEK_SET);
    std::fwrite(sizes, 1, 4, file_.get());
    Put32(sizes, data);
    std::fseek(file_.get(), 40, SEEK_SET);
    std::fwrite(sizes, 1, 4, file_.get());
    file_.reset();
}

}  // namespace zerivo::nerbo
