#pragma once
// What the editor tells the application about an export: start, progress (0.0 to 1.0, never
// falling), errors, cancellation and the end. Optional methods as ZanfoIPlayerCallback: the
// object names the ones it implements with a mask of Selector bits.
//
// Thread contract: called on the library's main queue. Held weakly by the editor.

#include <cstdint>
#include <string>

namespace zanfo {

class ZanfoIExporterCallback {
  public:
    enum Selector : uint32_t {
        kExporterDidStart = 1u << 0,
        kExporterDidCancel = 1u << 1,
        kExportProgress = 1u << 2,
        kExportError = 1u << 3,
        kExporterDidEndWithPath = 1u << 4,  // exporterDidEndWithPath(path)
        kExporterDidEnd = 1u << 5,          // exporterDidEnd(), used when the above is missing
    };

    explicit ZanfoIExporterCallback(uint32_t implemented = 0) : implemented_(implemented) {}
    virtual ~ZanfoIExporterCallback() = default;

    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void exporterDidStart() {}
    virtual void exporterDidCancel() {}
    virtual void exportProgress(float progress) { (void)progress; }
    // The engine's code unchanged, or -20006002 for an export cancelled on resigning active.
    virtual void exportError(int32_t code) { (void)code; }
    virtual void exporterDidEndWithPath(const std::string& path) { (void)path; }
    virtual void exporterDidEnd() {}

  private:
    uint32_t implemented_;
};

}  // namespace zanfo
