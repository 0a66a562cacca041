/*
 * Parses a stage's text form, builds the matching effect from a constant table and runs it on
 * interleaved 16-bit blocks. EffectStageParse resolves the name to a row and reads its arguments;
 * EffectStageCreate checks these with the rate and channel count, fills in defaults and calls the
 * row's create function. Process then checks a block and hands it to the stage's Run. Stages built
 * on PerChannelStage split stereo into mono blocks with one record per channel, while the
 * Schroeder and echo stages pass interleaved samples to a single record. Parameters are set only
 * at creation.
 */
#include "engine/audio/effects/EffectStage.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/Biquad.h"
#include "engine/audio/effects/BandEqualiser.h"
#include "engine/audio/effects/FftEqualiser.h"
#include "engine/audio/effects/ModulatedEcho.h"
#include "engine/audio/effects/Phaser.h"
#include "engine/audio/effects/PitchCorrector.h"
#include "engine/audio/effects/PresetReverb.h"
#include "engine/audio/effects/SchroederReverb.h"
#include "engine/audio/effects/VoiceChangerCore.h"

namespace zanfo_aem {

namespace effect_stage_detail {

constexpr const char* kSource = "effect_stage";

// Logs `text` and hands it to the caller.
int Refuse(int code, const std::string& text, std::string* error) {
    // The text goes in as an argument, not as the format, so a percent sign in a mistyped stage
    // name prints as it stands. The newline belongs to the log alone; *error gets the bare line.
    AEM_LOG(kSource, "%s\n", text.c_str());
    if (error) *error = text;
    return code;
}

// The code from Refuse is dropped here, because the create functions report failure by a null
// pointer and EffectStageCreate turns that into kEffectStageRefused.
EffectStagePtr RefuseStage(const std::string& text, std::string* error) {
    Refuse(kEffectStageRefused, text, error);
    return nullptr;
}

// A whole number within +-1e9 from `value`; false for NaN, infinities and fractions.
bool WholeNumber(float value, int* out) {
    // The finite test and the bound come before the cast because converting a float that int
    // cannot hold is undefined. 7.0 gives 7; 7.5 differs from its truncation and is refused,
    // leaving *out untouched.
    if (!std::isfinite(value) || std::fabs(value) > 1e9f || value != std::trunc(value))
        return false;
    *out = static_cast<int>(value);
    return true;
}

// Stages whose records take one channel: each channel gets its own record; blocks are split into
// per-channel scratch and joined again.
class PerChannelStage : public EffectStage {
  protected:
    PerChannelStage(int rate, int channels) : EffectStage(rate, channels) {
        // A mono stage has no use for the scratch. For stereo it is sized here for the longest
        // block, so that Run need not allocate; channels must not exceed kEffectStageMaxChannels,
        // the length of split_.
        if (channels > 1) {
            for (int c = 0; c < channels; ++c) split_[c].assign(kEffectStageMaxFrames, 0);
        }
    }
    // One channel's block; in may equal out.
    virtual int RunChannel(int channel, const int16_t* in, int16_t* out, int frames) = 0;

  private:
    // Splits, runs and joins in three separate passes, so the input is fully read before the
    // output is written and both may be one buffer. With two channels, sample i of channel c sits
    // at in[i * 2 + c]: frame 1 of the second channel is in[3].
    int Run(const int16_t* in, int16_t* out, int frames) final {
        const int ch = channels();
        // Mono samples are already contiguous, so RunChannel writes straight into the caller's
        // output.
        if (ch == 1) return RunChannel(0, in, out, frames);
        for (int c = 0; c < ch; ++c) {
            for (int i = 0; i < frames; ++i) split_[c][i] = in[i * ch + c];
        }
        for (int c = 0; c < ch; ++c) {
            const int result = RunChannel(c, split_[c].data(), split_[c].data(), frames);
            // Leaving before the join means that a refusal in either channel of a stereo block
            // writes nothing to out.
            if (result < 0) return result;
        }
        for (int c = 0; c < ch; ++c) {
            for (int i = 0; i < frames; ++i) out[i * ch + c] = split_[c][i];
        }
        return 0;
    }

    std::array<std::vector<int16_t>, kEffectStageMaxChannels> split_;
};

// A count the call reported must match the block.
int Counted(int result, int count, int frames) {
    // A negative result passes through unchanged. Otherwise the count decides: 480 samples for 480
    // frames give 0, while 479 give kEffectStageRefused, since part of the block would not be the
    // effect's output.
    if (result < 0) return result;
    return count == frames ? 0 : kEffectStageRefused;
}

// --- voice changer core ---------------------------------------------------------------------

class CoreStage final : public PerChannelStage {
  public:
    CoreStage(int rate, int channels) : PerChannelStage(rate, channels) {}
    ~CoreStage() override {
        // The body runs before the members are destroyed, so each record is still alive for
        // VoiceChangerDeInit; the unique_ptr frees the memory afterwards. Slots left null, such as
        // the second one of a mono stage, are skipped.
        for (auto& vc : vc_) {
            if (vc) VoiceChangerDeInit(vc.get());
        }
    }
    static EffectStagePtr Create(const float* v, int rate, int channels, std::string* error) {
        auto stage = std::make_unique<CoreStage>(rate, channels);
        for (int c = 0; c < channels; ++c) {
            auto& vc = stage->vc_[c];
            vc = std::make_unique<voicechanger_memory>();
            // The last argument is a 10 ms block in samples, 480 at 48000 Hz. The division
            // truncates, so 11025 Hz gives 110.
            if (VoiceChangerInit(vc.get(), rate, rate / 100) != 0) {
                // Dropping the record keeps the destructor from calling VoiceChangerDeInit on one
                // whose initialisation failed. A channel initialised earlier is still released
                // when the local stage goes out of scope.
                vc.reset();
                return RefuseStage("vcm: rate " + std::to_string(rate) + " refused", error);
            }
            // From here on the record is initialised, so a refusal leaves it in its slot for the
            // destructor to de-initialise.
            if (VoiceChangerSetPitch(vc.get(), v[0]) != 0)
                return RefuseStage("vcm: pitch " + std::to_string(v[0]) + " refused", error);
            if (VoiceChangerSetTimbre(vc.get(), v[1]) != 0)
                return RefuseStage("vcm: timbre " + std::to_string(v[1]) + " refused", error);
        }
        return stage;
    }
    // Channel 0 exists in every created stage and all channels are set up alike, so its record
    // stands for one channel; a stereo stage holds twice this.
    size_t Footprint() const override { return VoiceChangerFootprint(vc_[0].get()); }

  private:
    int RunChannel(int c, const int16_t* in, int16_t* out, int frames) override {
        // This call reports no sample count, so its result alone tells Run whether the block
        // succeeded.
        return VoiceChangerProcess(vc_[c].get(), in, out, frames);
    }
    std::unique_ptr<voicechanger_memory> vc_[kEffectStageMaxChannels];
};

// --- pitch corrector ------------------------------------------------------------------------

class CorrectorStage final : public PerChannelStage {
  public:
    CorrectorStage(int rate, int channels) : PerChannelStage(rate, channels) {}
    static EffectStagePtr Create(const float* v, int rate, int channels, std::string* error) {
        int mode = 0;
        // The mode arrives as a float like every table argument, so a fraction is refused here
        // rather than cut to a different mode. Whether the whole number is a known mode is left to
        // PitchCorrector_SetMode.
        if (!WholeNumber(v[0], &mode))
            return RefuseStage("pitch_corrector: mode must be a whole number", error);
        auto stage = std::make_unique<CorrectorStage>(rate, channels);
        for (int c = 0; c < channels; ++c) {
            // This class has no destructor of its own: releasing a record rests on
            // PitchCorrectorPtr, also when the mode or a later channel is refused.
            stage->pc_[c].reset(PitchCorrector_Create(rate));
            if (!stage->pc_[c])
                return RefuseStage("pitch_corrector: rate " + std::to_string(rate) + " refused",
                                   error);
            if (PitchCorrector_SetMode(stage->pc_[c].get(), mode) != 0)
                return RefuseStage("pitch_corrector: mode " + std::to_string(mode) + " refused",
                                   error);
        }
        return stage;
    }
    size_t Footprint() const override {
        const pitch_corrector& p = *pc_[0];
        // Sums capacity rather than size, since capacity is what the vectors hold on the heap. The
        // sum counts floats and becomes bytes once, at the return; a buffer added to
        // pitch_corrector has to be added here by hand.
        size_t floats = p.cbi.capacity() + p.cbf.capacity() + p.cbo.capacity() +
                        p.cbwindow.capacity() + p.hannwindow.capacity() + p.acwinv.capacity() +
                        p.ffttime.capacity() + p.fftfreqre.capacity() + p.fftfreqim.capacity() +
                        p.frag.capacity();
        for (const auto& b : p.fbuff) floats += b.capacity();
        // fmembvars may be null, and its size is added as a count of floats, like the capacities
        // above.
        if (p.fmembvars) floats += static_cast<size_t>(p.fmembvars->size);
        return sizeof(pitch_corrector) + floats * sizeof(float);
    }

  private:
    int RunChannel(int c, const int16_t* in, int16_t* out, int frames) override {
        int count = 0;
        const int result = PitchCorrector_Process(pc_[c].get(), in, frames, out, &count);
        return Counted(result, count, frames);
    }
    PitchCorrectorPtr pc_[kEffectStageMaxChannels];
};

// --- Schroeder reverb -----------------------------------------------------------------------

class SchroederStage final : public EffectStage {
  public:
    SchroederStage(int rate, int channels) : EffectStage(rate, channels) {}
    static EffectStagePtr Create(const float*, int rate, int channels, std::string* error) {
        auto stage = std::make_unique<SchroederStage>(rate, channels);
        stage->r_.reset(AU_reverb_create());
        if (!stage->r_) return RefuseStage("schroeder: no memory", error);
        AU_reverb_memory* r = stage->r_.get();
        // These fields are the input of AU_reverb_cfg, so they are all written before it runs. The
        // stage takes no arguments, which makes the values the same for every instance apart from
        // rate and channels.
        r->samplerate = rate;
        r->channels = channels;
        r->drygain = 0.38f;
        r->wetgain = 0.09f;
        r->ap1 = 2.3f;
        r->ap2 = 1.2f;
        r->rt_ms = 1300;
        r->combmode = 0;
        const int result = AU_reverb_cfg(r);
        if (result != kAuReverbOk)
            return RefuseStage("schroeder: AU_reverb_cfg refused rate " + std::to_string(rate) +
                                   " (" + std::to_string(result) + ")",
                               error);
        return stage;
    }
    size_t Footprint() const override { return sizeof(AU_reverb_memory); }

  private:
    int Run(const int16_t* in, int16_t* out, int frames) override {
        // One record handles both channels, and the call counts samples instead of frames: 480
        // stereo frames are passed as 960.
        return AU_reverb_proc(r_.get(), in, frames * channels(), out);
    }
    AuReverbPtr r_;
};

// --- modulated echo -------------------------------------------------------------------------

class EchoStage final : public EffectStage {
  public:
    EchoStage(int rate, int channels) : EffectStage(rate, channels) {}
    static EffectStagePtr Create(const float* v, int rate, int channels, std::string* error) {
        auto stage = std::make_unique<EchoStage>(rate, channels);
        stage->e_.reset(AU_echo_create());
        if (!stage->e_) return RefuseStage("echo: no memory", error);
        AU_echo_memory* e = stage->e_.get();
        e->samplerate = rate;
        e->channels = channels;
        // v follows the order of the row's usage text, DELAY_MS to DRY. Changing one order without
        // the other would swap parameters with no error.
        e->delay_ms = v[0];
        e->depth_ms = v[1];
        e->lfo_hz = v[2];
        e->wet = v[3];
        e->fb = v[4];
        e->dry = v[5];
        const int result = AU_echo_cfg(e);
        if (result != kAuEchoOk)
            return RefuseStage(
                "echo: AU_echo_cfg refused the configuration (" + std::to_string(result) + ")",
                error);
        // Runs only once AU_echo_cfg has accepted the settings, and before the first block can
        // reach the record.
        AU_echo_clear(e);
        return stage;
    }
    size_t Footprint() const override { return sizeof(AU_echo_memory); }

  private:
    int Run(const int16_t* in, int16_t* out, int frames) override {
        return AU_echo_proc(e_.get(), in, frames * channels(), out);
    }
    AuEchoPtr e_;
};

// --- eight-preset reverb --------------------------------------------------------------------

class PresetReverbStage final : public PerChannelStage {
  public:
    PresetReverbStage(int rate, int channels) : PerChannelStage(rate, channels) {}
    static EffectStagePtr Create(const float* v, int rate, int channels, std::string* error) {
        int preset = 0;
        // This rules out fractions such as 2.5 and nothing more. The range is left to
        // Reverb_Create, whose null return does not say whether preset or rate was the cause, so
        // the message names both.
        if (!WholeNumber(v[0], &preset))
            return RefuseStage("reverb: preset must be a whole number", error);
        auto stage = std::make_unique<PresetReverbStage>(rate, channels);
        for (int c = 0; c < channels; ++c) {
            stage->r_[c].reset(Reverb_Create(preset, static_cast<float>(rate)));
            if (!stage->r_[c])
                return RefuseStage("reverb: preset " + std::to_string(preset) + " at " +
                                       std::to_string(rate) + " Hz refused",
                                   error);
        }
        return stage;
    }
    size_t Footprint() const override { return sizeof(Reverb_memory); }

  private:
    int RunChannel(int c, const int16_t* in, int16_t* out, int frames) override {
        int count = 0;
        const int result = Reverb_Process(r_[c].get(), in, frames, out, &count);
        return Counted(result, count, frames);
    }
    ReverbPtr r_[kEffectStageMaxChannels];
};

// --- FFT equaliser --------------------------------------------------------------------------

// The FFT and both rings of an equaliser (the record's own arrays are in sizeof).
size_t EqualiserHeap() {
    // Allows four floats for each of the N / 2 + 1 bins of a real FFT: a size of 512, for
    // instance, would give 257 * 16 = 4112 bytes before the rings. PhaserStage::Footprint adds the
    // same figure, so a change here moves both.
    return (kEqFftSize / 2 + 1) * sizeof(float) * 2 * 2 + 2 * kEqRingSamples * sizeof(int16_t);
}

class FftEqualiserStage final : public PerChannelStage {
  public:
    FftEqualiserStage(int rate, int channels) : PerChannelStage(rate, channels) {}
    ~FftEqualiserStage() override {
        // eq_free has to come before the unique_ptr deletes the record. It is called on each slot
        // without a test, so it receives null for the second channel of a mono stage, and it also
        // runs on a record that eq_init refused.
        for (auto& e : eq_) eq_free(e.get());
    }
    static EffectStagePtr Create(const float* v, int rate, int channels, std::string* error) {
        auto stage = std::make_unique<FftEqualiserStage>(rate, channels);
        for (int c = 0; c < channels; ++c) {
            auto& e = stage->eq_[c];
            e = std::make_unique<eq_memory>();
            if (eq_init(e.get(), rate, kEqBands) != 0)
                return RefuseStage("eq: rate " + std::to_string(rate) + " refused", error);
            // The gains are read straight from v. The table sets minArgs and maxArgs both to
            // kEqBands, because a shorter list would otherwise be completed with the row's zero
            // defaults.
            if (eq_set_gains(e.get(), v) != 0)
                return RefuseStage("eq: gains refused (finite values only)", error);
        }
        return stage;
    }
    size_t Footprint() const override { return sizeof(eq_memory) + EqualiserHeap(); }

  private:
    int RunChannel(int c, const int16_t* in, int16_t* out, int frames) override {
        int count = 0;
        const int result = eq_proc(eq_[c].get(), in, frames, out, &count);
        return Counted(result, count, frames);
    }
    std::unique_ptr<eq_memory> eq_[kEffectStageMaxChannels];
};

// --- phaser ---------------------------------------------------------------------------------

class PhaserStage final : public PerChannelStage {
  public:
    PhaserStage(int rate, int channels) : PerChannelStage(rate, channels) {}
    ~PhaserStage() override {
        // Same two steps as in FftEqualiserStage: phaser_free first, then the unique_ptr deletes
        // the record.
        for (auto& p : p_) phaser_free(p.get());
    }
    static EffectStagePtr Create(const float* v, int rate, int channels, std::string* error) {
        auto stage = std::make_unique<PhaserStage>(rate, channels);
        for (int c = 0; c < channels; ++c) {
            auto& p = stage->p_[c];
            p = std::make_unique<phaser_memory>();
            if (phaser_init(p.get()) != 0) return RefuseStage("phaser: no memory", error);
            // v holds delay, depth, LFO rate and feedback in the order of the usage text. Delay
            // and depth are in seconds here, unlike the echo's milliseconds: the default 0.013 is
            // 13 ms.
            const int result = phaser_cfg(p.get(), rate, v[0], v[1], v[2], v[3]);
            if (result != 0)
                return RefuseStage(
                    "phaser: phaser_cfg refused the configuration (" + std::to_string(result) + ")",
                    error);
        }
        return stage;
    }
    size_t Footprint() const override { return sizeof(phaser_memory) + EqualiserHeap(); }

  private:
    int RunChannel(int c, const int16_t* in, int16_t* out, int frames) override {
        int count = 0;
        const int result = phaser_proc(p_[c].get(), in, frames, out, &count);
        return Counted(result, count, frames);
    }
    std::unique_ptr<phaser_memory> p_[kEffectStageMaxChannels];
};

// --- ten-band biquad equaliser --------------------------------------------------------------

struct Eq2Band {
    int type;
    float gain_db;
    float q;  // Q of a peaking band, slope of a shelf
};

// The voice preset's bands, lowest first.
constexpr int kEq2Preset = 11;
// A row's position is the band number given to EffectsEQ2SetBandGain2. The array takes its length
// from kEq2Bands, so too few rows would still compile and leave the remaining bands with zero
// type, gain and Q.
constexpr Eq2Band kEq2PresetBands[kEq2Bands] = {
    {kBiquadLowShelf, -20, 1},  {kBiquadPeaking, -20, 1},   {kBiquadPeaking, -20, 1},
    {kBiquadLowShelf, -20, 1},  {kBiquadLowShelf, -10, 1},  {kBiquadPeaking, 6, 1},
    {kBiquadPeaking, 6, 1},     {kBiquadHighShelf, -30, 1}, {kBiquadHighShelf, -20, 2},
    {kBiquadHighShelf, -10, 1},
};

// Offers a single built-in set of bands. The preset number only gates creation and is not used to
// look anything up, so a second preset would need the check and the band loop in Create changed
// together.
class BandEqualiserStage final : public PerChannelStage {
  public:
    BandEqualiserStage(int rate, int channels) : PerChannelStage(rate, channels) {}
    ~BandEqualiserStage() override {
        for (auto& e : eq_) EffectsEQ2Free(e.get());
    }
    static EffectStagePtr Create(const float* v, int rate, int channels, std::string* error) {
        int preset = 0;
        // WholeNumber runs first because preset is set only when it returns true. 11 passes, 11.5
        // fails the first test and 12 the second.
        if (!WholeNumber(v[0], &preset) || preset != kEq2Preset)
            return RefuseStage("eq2: only preset 11 exists", error);
        auto stage = std::make_unique<BandEqualiserStage>(rate, channels);
        for (int c = 0; c < channels; ++c) {
            auto& e = stage->eq_[c];
            e = std::make_unique<effects_eq2_memory>();
            if (EffectsEQ2Create(e.get(), rate) != 0)
                return RefuseStage("eq2: rate " + std::to_string(rate) + " refused", error);
            for (int b = 0; b < kEq2Bands; ++b) {
                const Eq2Band& band = kEq2PresetBands[b];
                // Every band has to be accepted: on a refusal the partly configured stage is
                // destroyed on return and the caller sees only null.
                if (EffectsEQ2SetBandGain2(e.get(), b, band.type, band.gain_db, band.q) != 0)
                    return RefuseStage("eq2: band " + std::to_string(b) + " refused", error);
            }
        }
        return stage;
    }
    size_t Footprint() const override {
        // Counts one biquad_memory per band beyond the record itself, so the figure fits only
        // while each band has its own filter.
        return sizeof(effects_eq2_memory) + kEq2Bands * sizeof(biquad_memory);
    }

  private:
    int RunChannel(int c, const int16_t* in, int16_t* out, int frames) override {
        int count = 0;
        const int result = EffectsEQ2Process(eq_[c].get(), in, frames, out, &count);
        return Counted(result, count, frames);
    }
    std::unique_ptr<effects_eq2_memory> eq_[kEffectStageMaxChannels];
};

// A row's index is what EffectStageSettings::stage holds, so reordering rows changes what a stored
// index means. Each row needs minArgs <= maxArgs <= kEffectStageMaxArgs, because the parser and
// EffectStageCreate index fixed arrays by these counts. Defaults left out are 0; the first default
// of vcm is never used, as PITCH is required.
const EffectStageInfo kStages[] = {
    {"vcm", "PITCH[:TIMBRE]", 1, 2, {1.0f, 1.0f}, CoreStage::Create},
    {"pitch_corrector", "[MODE]", 0, 1, {1.0f}, CorrectorStage::Create},
    {"schroeder", "", 0, 0, {}, SchroederStage::Create},
    {"echo",
     "[DELAY_MS:DEPTH_MS:LFO_HZ:WET:FB:DRY]",
     0,
     6,
     {13.0f, 11.0f, 2.461f, 1.0f, 0.0f, 0.0f},
     EchoStage::Create},
    {"reverb", "[PRESET]", 0, 1, {7.0f}, PresetReverbStage::Create},
    {"eq", "G0,...,G9", kEqBands, kEqBands, {}, FftEqualiserStage::Create},
    {"phaser",
     "[DELAY_S:DEPTH_S:LFO_HZ:FEEDBACK]",
     0,
     4,
     {0.013f, 0.0f, 2.0f, 0.8f},
     PhaserStage::Create},
    {"eq2", "[PRESET]", 0, 1, {static_cast<float>(kEq2Preset)}, BandEqualiserStage::Create},
};

}  // namespace effect_stage_detail

int EffectStage::Process(const int16_t* in, int16_t* out, int frames) {
    // The upper bound protects the scratch of PerChannelStage, which holds kEffectStageMaxFrames
    // samples per channel: 1024 frames pass, 1025 do not. Null buffers are refused even for zero
    // frames.
    if (!in || !out || frames < 0 || frames > kEffectStageMaxFrames) {
        AEM_LOG(effect_stage_detail::kSource, "Process: null buffer or %d frames refused\n",
                frames);
        return kEffectStageBadArgument;
    }
    // An empty block succeeds without reaching the effect, so the effect's state does not move.
    if (frames == 0) return kEffectStageOk;
    const int result = Run(in, out, frames);
    // Positive results count as success too. The negative codes of the single effects are not
    // handed on; the caller gets kEffectStageRefused for all of them.
    if (result >= 0) return kEffectStageOk;
    // With separate buffers the dry input replaces whatever the effect wrote before it refused.
    // The size is in bytes: 480 stereo frames make 480 * 2 * 2 = 1920.
    if (in != out) {
        std::memmove(out, in, sizeof(int16_t) * static_cast<size_t>(frames * channels_));
    }
    return kEffectStageRefused;
}

std::span<const EffectStageInfo> EffectStages() {
    // The span views a constant array with static storage, so it stays valid for the life of the
    // program.
    return effect_stage_detail::kStages;
}

int EffectStageFind(std::string_view name) {
    const auto stages = EffectStages();
    for (size_t i = 0; i < stages.size(); ++i) {
        // Whole names are compared, case included: "eq" does not match "eq2", and an empty name
        // finds nothing.
        if (name == stages[i].name) return static_cast<int>(i);
    }
    return -1;
}

int EffectStageParse(std::string_view text, EffectStageSettings* settings, std::string* error) {
    using effect_stage_detail::Refuse;
    if (!settings) return Refuse(kEffectStageBadArgument, "parse: null settings", error);
    const size_t colon = text.find(':');
    // Without a colon the position is npos and substr takes the whole text, so "echo" and
    // "echo:13" both lead to row 3.
    const std::string_view name = text.substr(0, colon);
    const int row = EffectStageFind(name);
    if (row < 0) {
        std::string known;
        for (const EffectStageInfo& info : EffectStages()) known += std::string(" ") + info.name;
        return Refuse(kEffectStageBadArgument,
                      "unknown stage \"" + std::string(name) + "\" (stages:" + known + ")", error);
    }
    const EffectStageInfo& info = EffectStages()[static_cast<size_t>(row)];
    // Arguments are gathered in a local copy, so a refusal anywhere below leaves the caller's
    // settings as they were.
    EffectStageSettings parsed;
    parsed.stage = row;
    if (colon != std::string_view::npos) {
        std::string_view rest = text.substr(colon + 1);
        while (true) {
            // Either separator ends an item, so the two may be mixed. "vcm:1.5:0.9" yields "1.5"
            // and then "0.9" with end at npos, which leaves the loop. A trailing separator yields
            // one more, empty item and is refused.
            const size_t end = rest.find_first_of(":,");
            // strtof needs a terminated string, which a string_view does not promise, hence the
            // copy.
            const std::string item(rest.substr(0, end));
            // Tested before the value is stored, so values[] is not written past maxArgs. For a
            // stage without arguments even "schroeder:" stops here, since 0 == 0.
            if (parsed.count == info.maxArgs)
                return Refuse(kEffectStageRefused,
                              std::string(info.name) + ": at most " + std::to_string(info.maxArgs) +
                                  " arguments (" + info.name + (*info.usage ? ":" : "") +
                                  info.usage + ")",
                              error);
            char* stop = nullptr;
            // strtof sets errno on a range error but does not clear it on success, so an older
            // ERANGE would make a good number look bad.
            errno = 0;
            const float value = std::strtof(item.c_str(), &stop);
            // The whole item must be consumed: "1.5x" stops at the x. An empty item needs its own
            // test, because stop then points at the terminator. "1e99" overflows a float and is
            // caught by ERANGE.
            if (item.empty() || *stop != '\0' || errno == ERANGE)
                return Refuse(kEffectStageRefused,
                              std::string(info.name) + ": \"" + item + "\" is not a number", error);
            parsed.values[parsed.count++] = value;
            if (end == std::string_view::npos) break;
            rest = rest.substr(end + 1);
        }
    }
    // Only arguments actually given count: "vcm" has 0 of 1 and "eq:1,1" has 2 of 10, and both are
    // refused instead of being completed from the defaults.
    if (parsed.count < info.minArgs)
        return Refuse(kEffectStageRefused,
                      std::string(info.name) + ": needs " + std::to_string(info.minArgs) +
                          " arguments (" + info.name + ":" + info.usage + ")",
                      error);
    *settings = parsed;
    return kEffectStageOk;
}

int EffectStageCreate(const EffectStageSettings& settings, int rate, int channels,
                      EffectStagePtr* stage, std::string* error) {
    using effect_stage_detail::Refuse;
    if (!stage) return Refuse(kEffectStageBadArgument, "create: null stage pointer", error);
    // Cleared before the remaining checks, so after a refusal the caller holds null and any stage
    // it held before is destroyed.
    stage->reset();
    const auto stages = EffectStages();
    // Settings may be filled in by hand as well as by EffectStageParse, so row and count are
    // checked again before they index anything. A default-constructed one has stage -1 and stops
    // here.
    if (settings.stage < 0 || static_cast<size_t>(settings.stage) >= stages.size())
        return Refuse(kEffectStageBadArgument, "create: no stage " + std::to_string(settings.stage),
                      error);
    const EffectStageInfo& info = stages[static_cast<size_t>(settings.stage)];
    if (settings.count < info.minArgs || settings.count > info.maxArgs)
        return Refuse(kEffectStageRefused,
                      std::string(info.name) + ": " + std::to_string(settings.count) +
                          " arguments, not " + std::to_string(info.minArgs) + " .. " +
                          std::to_string(info.maxArgs),
                      error);
    // Since rate / 100 truncates, rates from 100 to 102499 pass: 102499 / 100 is 1024, while
    // 102500 gives 1025. Below 100 a 10 ms block would have no samples.
    if (rate < 100 || rate / 100 > kEffectStageMaxFrames)
        return Refuse(kEffectStageRefused,
                      std::string(info.name) + ": rate " + std::to_string(rate) + " refused",
                      error);
    // The stages index arrays of kEffectStageMaxChannels by channel without a check of their own,
    // so they depend on this one.
    if (channels < 1 || channels > kEffectStageMaxChannels)
        return Refuse(
            kEffectStageRefused,
            std::string(info.name) + ": " + std::to_string(channels) + " channels refused (1 or 2)",
            error);
    float values[kEffectStageMaxArgs];
    // Given arguments win and the row supplies the rest: "echo:20" becomes 20, 11, 2.461, 1, 0, 0.
    // Every slot is set, so a create function can read any of them.
    for (int i = 0; i < kEffectStageMaxArgs; ++i)
        values[i] = i < settings.count ? settings.values[i] : info.defaults[i];
    std::string reason;
    EffectStagePtr made = info.create(values, rate, channels, &reason);
    if (!made) {
        // RefuseStage has already logged this reason, so it is only copied here, not sent through
        // Refuse a second time.
        if (error) *error = reason;
        return kEffectStageRefused;
    }
    *stage = std::move(made);
    return kEffectStageOk;
}

}  // namespace zanfo_aem
