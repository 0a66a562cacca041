// Random stages of the effect stage table with random configurations (NaN, infinities, rates,
// modes and presets off the tables, argument counts off the limits) and random blocks (lengths
// off the limits, in place or not). A stage is either created or refused; a block either runs, is
// refused untouched (bad length) or is refused with the input copied to the output.
// First byte: bit 0 set reads the rest as a stage text for the parser ("echo:13:11"), else as
// binary settings: stage, rate, channels, argument count, arguments, then blocks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectStage.h"

namespace effect_stage_fuzz {

using namespace zanfo_aem;

// Stands in for the log sink and drops each message, so a run over many inputs is not slowed by
// log output.
void Quiet(const char*, int) {}

// A forward cursor over the fuzzer's bytes, which it borrows and does not copy. Past the end it
// yields zeros instead of failing, so a short or empty input still decodes to complete settings
// and blocks.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return pos_ < size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

constexpr int kRates[] = {8000,  11025,  16000,  22050,  32000, 44100,  48000, 88200,
                          96000, 102400, 102500, 192000, 0,     -44100, 7999,  100};
constexpr int kBufferFrames = 1100;  // past the largest block a stage takes

int Rate(Reader& r) {
    const uint8_t pick = r.u8();
    // The table has 16 entries, so picks 0..31 land in it (17 gives 11025). Other picks draw a
    // rate from -1000 to 248999.
    if (pick < 2 * std::size(kRates)) return kRates[pick % std::size(kRates)];
    return static_cast<int>(r.u32() % 250000) - 1000;
}

// Draws one stage argument around fallback, the stage's default. An exhausted reader gives 0 and
// so selects NaN, which means a truncated input ends in NaN arguments.
float Value(Reader& r, float fallback) {
    switch (r.u8() % 8) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -std::numeric_limits<float>::infinity();
        case 3:
            // Scales the default by -8 to 7.9375 in steps of 1/16: byte 24 gives 1.5 times the
            // default.
            return fallback * static_cast<float>(static_cast<int8_t>(r.u8())) / 16.0f;
        case 4:
            return static_cast<float>(static_cast<int8_t>(r.u8()));
        case 5: {
            const uint32_t bits = r.u32();
            float v = 0;
            // Copying the bits reaches float patterns that arithmetic would rarely give, such as
            // denormals and NaN payloads.
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case 6:
            return fallback;
        default:
            return static_cast<float>(r.u16()) / 100.0f;
    }
}

// Input samples: the reader's bytes, extremes or a tone.
void Fill(Reader& r, std::vector<int16_t>& in, int samples) {
    const uint8_t kind = r.u8() % 3;
    const uint16_t seed = r.u16();
    for (int i = 0; i < samples; ++i) {
        if (kind == 0) {
            in[i] = static_cast<int16_t>(r.u16());
        } else if (kind == 1) {
            // With seed 0 the samples run 32767, -32768, -32768 and repeat, giving full-scale
            // jumps.
            in[i] = (i + seed) % 3 == 0 ? int16_t{32767} : int16_t{-32768};
        } else {
            // The step is 0.001 to 0.5 radians per sample, and the peak of 20000 fits int16_t.
            in[i] = static_cast<int16_t>(20000.0 * std::sin(0.001 * (seed % 500 + 1) * i));
        }
    }
}

int Frames(Reader& r, const EffectStage& stage) {
    // 10 ms of frames, for example 441 at 44100 Hz; two of the five choices below use it.
    const int block = stage.rate() / 100;
    switch (r.u8() % 5) {
        case 0:
        case 1:
            return block;
        case 2:
            return r.u16() % kBufferFrames;
        case 3:
            return 0;
        default:
            return r.u8() % 2 ? -1 : kEffectStageMaxFrames + 1;
    }
}

// Runs blocks through one stage, so its state carries over from block to block. A broken rule
// traps, which ends the process and lets the fuzzer keep the input.
void RunBlocks(Reader& r, EffectStage& stage, int blocks) {
    static std::vector<int16_t> in(2 * kBufferFrames), out(2 * kBufferFrames),
        before(2 * kBufferFrames);
    for (int b = 0; b < blocks; ++b) {
        const int frames = Frames(r, stage);
        // Only the buffer use is clamped; Process still gets the raw frames, so a bad length
        // reaches the stage. A negative or zero count gives 0 samples.
        const int samples = frames > 0 ? std::min(frames, kBufferFrames) * stage.channels() : 0;
        Fill(r, in, samples);
        const bool inPlace = r.u8() % 2;
        if (inPlace) {
            out = in;
        } else {
            // Overwrites the previous block's output, so an old result cannot pass for a fresh
            // copy of the input.
            std::fill(out.begin(), out.end(), int16_t{0x5a5a});
        }
        // Must be taken before Process: in place, this is the one remaining copy of the input.
        before = out;
        const int result = stage.Process(in.data(), inPlace ? in.data() : out.data(), frames);
        const int16_t* written = inPlace ? in.data() : out.data();
        if (result == kEffectStageBadArgument) {
            // Zero frames is a valid length, so a bad-argument result for it traps as well.
            if (frames >= 0 && frames <= kEffectStageMaxFrames) __builtin_trap();
            // Compares the whole buffer, not just the block, since a bad length must leave
            // everything untouched.
            if (std::memcmp(written, before.data(), before.size() * sizeof(int16_t)) != 0)
                __builtin_trap();
        } else if (result == kEffectStageRefused) {
            // The input stands in the output (in place: unchanged).
            const int16_t* expect = inPlace ? before.data() : in.data();
            if (std::memcmp(written, expect, sizeof(int16_t) * static_cast<size_t>(samples)) != 0)
                __builtin_trap();
        } else if (result != kEffectStageOk) {
            __builtin_trap();
        }
        // Nothing is written past the block.
        if (!inPlace && samples < static_cast<int>(out.size()) &&
            std::memcmp(out.data() + samples, before.data() + samples,
                        (out.size() - samples) * sizeof(int16_t)) != 0)
            __builtin_trap();
    }
}

void FromText(Reader& r) {
    std::string text;
    for (int i = 0; i < 80 && r.more(); ++i) text.push_back(static_cast<char>(r.u8()));
    EffectStageSettings settings;
    std::string error;
    // A failed parse must also explain itself: an empty error text traps.
    if (EffectStageParse(text, &settings, &error) != kEffectStageOk) {
        if (error.empty()) __builtin_trap();
        return;
    }
    EffectStagePtr stage;
    // The parity of the text length picks the rate, which leaves all the bytes to the text.
    const int rate = text.size() % 2 ? 16000 : 44100;
    if (EffectStageCreate(settings, rate, 1, &stage, &error) != kEffectStageOk) {
        if (stage || error.empty()) __builtin_trap();
        return;
    }
    // Reads the same text again from its start as block data; once it runs out, zeros give 10 ms
    // blocks of silence.
    Reader blocks(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    RunBlocks(blocks, *stage, 3);
}

void FromBinary(Reader& r) {
    const auto stages = EffectStages();
    EffectStageSettings settings;
    settings.stage = static_cast<int>(r.u8() % (stages.size() + 2)) - 1;  // -1 .. size
    const int rate = Rate(r);
    const int channels = r.u8() % 4;
    // Ranges from 0 to one more than the limit.
    settings.count = r.u8() % (kEffectStageMaxArgs + 2);
    const bool known = settings.stage >= 0 && static_cast<size_t>(settings.stage) < stages.size();
    // Fills every slot whatever count says, so the loop stays inside values even when count is one
    // too many.
    for (int i = 0; i < kEffectStageMaxArgs; ++i) {
        // A stage number off the table has no defaults to read, so 1 takes their place.
        const float fallback = known ? stages[static_cast<size_t>(settings.stage)].defaults[i] : 1;
        settings.values[i] = Value(r, fallback);
    }
    EffectStagePtr stage;
    std::string error;
    if (EffectStageCreate(settings, rate, channels, &stage, &error) != kEffectStageOk) {
        // A refusal must leave stage null and give an error text.
        if (stage || error.empty()) __builtin_trap();
        return;
    }
    // A created stage must report exactly the rate and channels asked for, as Frames and RunBlocks
    // size their blocks from them.
    if (!stage || stage->rate() != rate || stage->channels() != channels) __builtin_trap();
    RunBlocks(r, *stage, r.u8() % 12 + 1);
}

}  // namespace effect_stage_fuzz

// libFuzzer calls this once per input. An empty input takes the binary path with stage -1, rate
// 8000, 0 channels, 0 arguments and NaN values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zanfo_aem::aem_log_sink = effect_stage_fuzz::Quiet;
    effect_stage_fuzz::Reader r(data, size);
    if (r.u8() & 1)
        effect_stage_fuzz::FromText(r);
    else
        effect_stage_fuzz::FromBinary(r);
    return 0;
}
