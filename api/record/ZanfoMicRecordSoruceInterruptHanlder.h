#pragma once
// ZanfoMicRecordSoruceInterruptHanlder: told by a microphone source when an audio-session
// interruption begins and ends, before the source touches its audio unit. Optional members: the
// handler states at construction which ones it implements. Called on the thread that posts the
// interruption.

#include <cstdint>

namespace zanfo {

class ZanfoMicRecordSource;

class ZanfoMicRecordSoruceInterruptHanlder {
  public:
    enum Selector : uint32_t { kInterruptBegin = 1u << 0, kInterruptEnd = 1u << 1 };

    explicit ZanfoMicRecordSoruceInterruptHanlder(uint32_t implemented = kInterruptBegin |
                                                                         kInterruptEnd)
        : implemented_(implemented) {}
    virtual ~ZanfoMicRecordSoruceInterruptHanlder() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void onZanfoMicInterruptBegin(ZanfoMicRecordSource& /*source*/) {}
    virtual void onZanfoMicInterruptEnd(ZanfoMicRecordSource& /*source*/) {}

  private:
    uint32_t implemented_;
};

}  // namespace zanfo
