#pragma once
// ExportPacketSink: where a stream export's bytes go instead of a file. The muxer's write and seek
// callables forward to the application's EditorCallback (OnWritePacket, OnWritePacketSeek with
// an absolute offset) until the sink is closed; a stopped, failed or released export closes it, so
// the application hears nothing of an export after it was abandoned.
//
// Thread contract: Write and Seek run on the muxer's thread; Close on any thread. A write already
// in progress when Close is called still completes (the owner closes the muxer right after, which
// waits for it). The callback is not owned and must outlive the sink's last write.

#include <atomic>
#include <cstdint>

namespace zerivo::nerbo {

class EditorCallback;

class ExportPacketSink {
  public:
    explicit ExportPacketSink(EditorCallback* callback) : callback_(callback) {}

    void Write(const uint8_t* data, int32_t size);
    void Seek(int64_t offset);
    void Close() { open_.store(false); }

    // Bytes and seeks forwarded so far.
    int64_t BytesWritten() const { return bytes_.load(); }
    int64_t Seeks() const { return seeks_.load(); }

  private:
    EditorCallback* const callback_;
    std::atomic<bool> open_{true};
    std::atomic<int64_t> bytes_{0};
    std::atomic<int64_t> seeks_{0};
};

}  // namespace zerivo::nerbo
