#pragma once
// The receiver of a stream export: the exported file's bytes as the muxer writes them, and the
// offsets it moves to (a later write at an offset replaces the bytes there). Stream export is on
// only when the object implements both methods (mask of Selector bits) when the editor is set up.
//
// Thread contract: called synchronously on the engine's writing thread; the engine waits until a
// call returns. The bytes are valid only during the call. Held weakly by the editor.

#include <cstdint>

namespace zanfo {

class ZanfoIStreamExporterCallback {
  public:
    enum Selector : uint32_t {
        kOnStreamExporterWritePacket = 1u << 0,
        kOnStreamExporterSeek = 1u << 1,
    };

    explicit ZanfoIStreamExporterCallback(uint32_t implemented = 0) : implemented_(implemented) {}
    virtual ~ZanfoIStreamExporterCallback() = default;

    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void onStreamExporterWritePacket(const uint8_t* bytes, uint32_t size) {
        (void)bytes;
        (void)size;
    }
    virtual void onStreamExporterSeek(uint64_t offset) { (void)offset; }

  private:
    uint32_t implemented_;
};

}  // namespace zanfo
