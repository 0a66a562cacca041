#pragma once
// What the editor tells the application about its preview: start, end, seek done, progress and
// play errors. Every method is optional: the object states at construction which ones it
// implements (a mask of Selector bits, answered by respondsTo), and the editor calls only those.
// A callback that lacks a method falls back to the editor's delegate (ZanfoEditor::setDelegate).
//
// Thread contract: called on the library's main queue (avbase::MainQueue), never on an engine
// thread. Held weakly by the editor.

#include <cstdint>

namespace zanfo {

class ZanfoIPlayerCallback {
  public:
    enum Selector : uint32_t {
        kPlayerDidStart = 1u << 0,
        kPlayerDidEnd = 1u << 1,
        kSeekDidEnd = 1u << 2,
        kPlayProgressStream = 1u << 3,  // playProgressStream(played, streamPlayed)
        kPlayProgress = 1u << 4,        // playProgress(played), used when the above is missing
        kPlayError = 1u << 5,
    };

    explicit ZanfoIPlayerCallback(uint32_t implemented = 0) : implemented_(implemented) {}
    virtual ~ZanfoIPlayerCallback() = default;

    // Whether the object implements the method of the selector.
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void playerDidStart() {}
    virtual void playerDidEnd() {}
    virtual void seekDidEnd() {}
    // Seconds: the timeline's play time and the play time within the current main-track clip.
    virtual void playProgressStream(double played, double streamPlayed) {
        (void)played;
        (void)streamPlayed;
    }
    virtual void playProgress(double played) { (void)played; }
    // The engine's code, unchanged.
    virtual void playError(int32_t code) { (void)code; }

  private:
    uint32_t implemented_;
};

}  // namespace zanfo
