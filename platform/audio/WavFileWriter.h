#pragma once
// WavFileWriter: writes interleaved 16-bit PCM to a RIFF/WAVE file; Close (or the destructor)
// fills in the header's sizes. Open replaces the file. Thread contract: one thread at a time.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zerivo::nerbo {

class WavFileWriter {
  public:
    WavFileWriter() = default;
    ~WavFileWriter() { Close(); }
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // False, with a log line, when the file cannot be made or the format is not 1-8 channels at
    // a positive rate.
    bool Open(const std::string& path, uint32_t sampleRate, uint32_t channels);
    // False when not open or the write fails.
    bool Write(const int16_t* frames, uint32_t count);
    void Close();
    bool isOpen() const { return file_ != nullptr; }
    uint64_t dataBytes() const { return data_bytes_; }

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
    uint32_t channels_ = 0;
    uint64_t data_bytes_ = 0;
};

}  // namespace zerivo::nerbo
