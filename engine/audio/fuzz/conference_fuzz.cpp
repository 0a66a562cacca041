// Drives random records, settings and ticks through a mode-1 conference; effect and voice-change
// settings run the default effect table, the sound-effect handle and its stages. Each operation is
// one opcode byte followed by its argument bytes; missing bytes read as zero.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioLog.h"

namespace {

using namespace zerivo::nerbo;

// Installed as the log output, it drops each message, so nothing the conference logs on random
// arguments is printed.
void Quiet(const char*, size_t) {}

// Cursor over the fuzz input. pos_ never passes size_, because u8 steps only while a byte is left
// and fill clamps its length, so size_ - pos_ cannot wrap.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return pos_ < size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    // Copies up to `bytes` bytes into `out`; the rest stays as it was.
    void fill(void* out, size_t bytes) {
        const size_t n = bytes < size_ - pos_ ? bytes : size_ - pos_;
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

uint32_t Port(Reader& r) {
    return r.u8() % 104;  // includes ids past the last port
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AudioLogSetOutput(&Quiet);
    AudioConferencePtr conf;
    Reader r(data, size);
    // The first byte chooses an init argument from 0 to 4; if init fails, the input ends here with
    // no operation run.
    if (AudioConfInit(r.u8() % 5, &conf) != 0) return 0;
    static AudioInputRecord record;
    static AudioOutputRecord output;
    // Stops when the bytes run out or after 400 operations, which bounds the work one long input
    // can cause.
    for (int ops = 0; r.more() && ops < 400; ++ops) {
        // The remainder maps every byte to a case, so no default is needed: byte 19 gives 3,
        // encoder creation.
        switch (r.u8() % 16) {
            case 0:
                AudioConfRequestPort(conf.get());
                break;
            case 1:
                AudioConfFreePort(conf.get(), Port(r));
                break;
            case 2: {
                const uint32_t rate = r.u8() % 14;
                const uint32_t port = Port(r);
                AudioConfCreateDecoder(conf.get(), {rate, port, r.u8() % 4u});
                break;
            }
            case 3: {
                AudioEncoderConfig config;
                config.rateIndex = r.u8() % 14;
                config.channels = r.u8() % 4;
                config.portId = Port(r);
                AudioConfCreateEncoder(conf.get(), config);
                break;
            }
            case 4:
                AudioConfDestroyDecoder(conf.get(), Port(r));
                break;
            case 5:
                AudioConfDestroyEncoder(conf.get(), Port(r));
                break;
            case 6: {
                const uint32_t port = Port(r);
                record.rateIndex = r.u8() % 14;
                record.channels = r.u8() % 4;
                // The claimed length, 0 to 65535, is drawn apart from the number of bytes filled
                // below, so the two can disagree.
                record.payloadLength = r.u16();
                // A first byte under 16 gives timestamp 0 and reads nothing more; otherwise
                // further bytes supply it. Exhausted input therefore gives 0.
                record.timestamp = r.u8() < 16 ? 0 : r.u32();
                // Asks for at most 3999 bytes, so samples must hold at least that many; what a
                // shorter fill leaves untouched remains from before.
                r.fill(record.samples, r.u16() % 4000);
                AudioConfPutDecoderData(conf.get(), port, &record);
                break;
            }
            case 7:
                AudioConfPrepare(conf.get());
                break;
            case 8:
                AudioConfHeartbeat(conf.get());
                break;
            case 9: {
                const uint32_t port = Port(r);
                const uint32_t index = r.u8() % 13;
                if (r.u8() & 1)
                    AudioConfSetDecoderVolume(conf.get(), port, index);
                else
                    AudioConfSetEncoderVolume(conf.get(), port, index);
                break;
            }
            case 10: {
                const uint32_t port = Port(r);
                AudioConfSetDecoderMute(conf.get(), port, r.u8() & 1);
                AudioConfSetEncoderMute(conf.get(), port, r.u8() & 1);
                break;
            }
            case 11: {
                const uint32_t port = Port(r);
                const uint32_t effect = r.u8() % 5;
                // The byte is taken as signed before the float conversion, so values run from -128
                // to 127; byte 200 becomes -56.
                AudioConfSetDecoderEffect(conf.get(), port, effect,
                                          static_cast<float>(static_cast<int8_t>(r.u8())));
                break;
            }
            case 12: {
                const uint32_t port = Port(r);
                const uint32_t shape = r.u8() % 5;
                // The remainder keeps the sign, so the value lies between -2999 and 2999; -4096,
                // for example, becomes -1096.
                AudioConfSetDecoderFade(conf.get(), port, shape,
                                        static_cast<int16_t>(r.u16()) % 3000);
                break;
            }
            case 13: {
                const uint32_t nearPort = Port(r);
                const uint32_t farPort = Port(r);
                // One selector value in four resets. The two port bytes are consumed either way,
                // and only the other branch reads a further byte for the flag.
                if (r.u8() % 4 == 0)
                    AudioConfResetAec(conf.get());
                else
                    AudioConfSetAec(conf.get(), nearPort, farPort, r.u8() & 1);
                break;
            }
            case 14: {
                const uint32_t port = Port(r);
                const uint8_t kind = r.u8();
                // One byte chooses the call and supplies its arguments. An odd value sets a level
                // from 0 to 1: 1 gives 0, 255 gives 127/127.
                if (kind & 1)
                    AudioConfSetDecoderAns(conf.get(), port, (kind >> 1) / 127.0f);
                else
                    AudioConfSetDecoderVoiceChange(conf.get(), port, kind % 12,
                                                   kind & 2 ? 1.0f : 0.0f);
                break;
            }
            case 15:
                AudioConfGetEncoderData(conf.get(), Port(r), &output);
                AudioConfDecoderFreeSlots(conf.get(), Port(r));
                AudioConfSetMixLimit(conf.get(), r.u8() % 5);  // 4: refused
                break;
        }
    }
    // Destroyed before the log output is cleared, so anything logged during teardown still goes to
    // Quiet.
    conf.reset();
    AudioLogClearOutput();
    return 0;
}
