#pragma once
// The exported effect stages behind one table, so that every driver (the command-line tool, the
// fuzz target, the bench) runs them through the same glue. A stage is named with its arguments,
// "NAME[:ARG[:ARG...]]" (',' separates arguments as well: "eq:1,1,1,1,1,1,1,1,1,1"), created for
// a sample rate and one or two interleaved channels (the one-channel stages get one record per
// channel) and run block by block, normally 10 ms blocks (rate / 100 frames).
//   vcm:PITCH[:TIMBRE]          voice changer core (timbre 1)
//   pitch_corrector[:MODE]      pitch corrector (mode 1)
//   schroeder                   Schroeder reverb (dry 0.38, wet 0.09, all-passes 2.3 and 1.2 ms,
//                               1300 ms, comb mode 0)
//   echo[:DELAY_MS:DEPTH_MS:LFO_HZ:WET:FB:DRY]  modulated echo (13:11:2.461:1:0:0, a vibrato)
//   reverb[:PRESET]             eight-preset reverb, 1 .. 8 (7)
//   eq:G0,...,G9                FFT equaliser, ten linear band gains
//   phaser[:DELAY_S:DEPTH_S:LFO_HZ:FEEDBACK]  phaser (0.013:0:2:0.8)
//   eq2[:PRESET]                ten-band biquad equaliser with the voice preset's bands (11)
// Results: kEffectStageOk, or a negative code with a one-line reason in *error (when given) and
// the same line logged through AEM_LOG (source "effect_stage"); nothing is created on a refusal.
// Ownership: EffectStageCreate hands out the stage; destroying it frees every record. Only
// creation allocates. Thread contract: a stage has one owner, one thread at a time; the table is
// constant.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zanfo_aem {

inline constexpr int kEffectStageMaxArgs = 10;
inline constexpr int kEffectStageMaxChannels = 2;
inline constexpr int kEffectStageMaxFrames = 1024;  // per channel and block

enum : int {
    kEffectStageOk = 0,
    kEffectStageBadArgument = -1,  // null buffers, an unknown stage, a block length off the limits
    kEffectStageRefused = -2,      // a value, rate or channel count the stage does not take
};

// A parsed stage: its row in the table and the arguments given (the rest take the defaults).
struct EffectStageSettings {
    int stage = -1;
    int count = 0;
    float values[kEffectStageMaxArgs] = {};
};

class EffectStage {
  public:
    virtual ~EffectStage() = default;
    EffectStage(const EffectStage&) = delete;
    EffectStage& operator=(const EffectStage&) = delete;

    // `frames` interleaved frames (0 .. kEffectStageMaxFrames) from in to out; in may equal out.
    // kEffectStageOk; kEffectStageBadArgument for null buffers or a length off the limits
    // (nothing written); kEffectStageRefused when the stage refused the block (out then holds
    // the input).
    int Process(const int16_t* in, int16_t* out, int frames);
    // Bytes one channel's records hold.
    virtual size_t Footprint() const = 0;

    int rate() const { return rate_; }
    int channels() const { return channels_; }

  protected:
    EffectStage(int rate, int channels) : rate_(rate), channels_(channels) {}
    // One block of interleaved frames, both pointers valid; 0 or a negative result.
    virtual int Run(const int16_t* in, int16_t* out, int frames) = 0;

  private:
    int rate_;
    int channels_;
};

using EffectStagePtr = std::unique_ptr<EffectStage>;

// One row of the table. `create` gets every argument (defaults filled in), a rate and channel
// count already checked against the common limits, and returns null with *error set on refusal.
struct EffectStageInfo {
    const char* name;
    const char* usage;  // the arguments, e.g. "PITCH[:TIMBRE]"
    int minArgs;
    int maxArgs;
    float defaults[kEffectStageMaxArgs];
    EffectStagePtr (*create)(const float* values, int rate, int channels, std::string* error);
};

// Every stage, in a fixed order.
std::span<const EffectStageInfo> EffectStages();
// The row of `name`, or -1.
int EffectStageFind(std::string_view name);
// "NAME[:ARGS]" into *settings: the name must be in the table, every argument a number (nan and
// inf parse; the stage refuses them), at most the stage's maximum of them.
int EffectStageParse(std::string_view text, EffectStageSettings* settings,
                     std::string* error = nullptr);
// A stage for `rate` (rate / 100 within 1 .. kEffectStageMaxFrames) and 1 or 2 channels.
int EffectStageCreate(const EffectStageSettings& settings, int rate, int channels,
                      EffectStagePtr* stage, std::string* error = nullptr);

}  // namespace zanfo_aem
