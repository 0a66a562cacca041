#pragma once
// WavPcmReader: reads 16-bit linear PCM from a RIFF/WAVE file held in memory (format tag 1, or
// the extensible tag with a PCM sub-format), skipping unknown chunks. Malformed or unsupported
// files are refused with a reason; a data chunk shorter than its header says is read as far as it
// goes. Read() then hands out interleaved frames in order.
// Thread contract: one thread at a time per reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zerivo::nerbo {

class WavPcmReader {
  public:
    // Parses bytes; false with error() set when they are not a usable 16-bit PCM WAV.
    bool Parse(const uint8_t* data, size_t size);
    // Reads the whole file and parses it.
    bool Open(const std::string& path);

    uint32_t sampleRate() const { return sample_rate_; }
    uint32_t channels() const { return channels_; }
    size_t frames() const { return channels_ ? samples_.size() / channels_ : 0; }
    const std::string& error() const { return error_; }

    // Copies up to `frames` frames into out (frames x channels samples); frames copied, 0 at end.
    uint32_t Read(int16_t* out, uint32_t frames);
    void Rewind() { position_ = 0; }

  private:
    bool Fail(const char* reason);

    uint32_t sample_rate_ = 0;
    uint32_t channels_ = 0;
    std::vector<int16_t> samples_;
    size_t position_ = 0;  // in samples
    std::string error_;
};

}  // namespace zerivo::nerbo
