/*
 * Runs recordings through the WebRTC audio processor or speexdsp and returns the processed samples
 * with notes, or an error text. RunAec, RunAgc, RunNs and RunVad check their settings and then
 * hand RunLibrary a function that sets up one component; RunLibrary makes the processor, calls
 * that function and feeds the frames. RunSpeex has its own loop, because it uses another library,
 * frame size and way of aligning the far end. A successful run returns as many samples as the near
 * input holds, the padding of the last frame being cut off.
 */
#include "tools/apm_reference/ReferenceRuns.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#include <algorithm>
#include <memory>
#include <utility>

namespace zanfo_apm_reference {
namespace reference_runs_detail {

// Frame and tail are in samples, so their duration depends on the rate: at 16000 Hz a frame lasts
// 8 ms and the tail 336 ms. The tail is 42 whole frames.
constexpr int kSpeexFrame = 128;
constexpr int kSpeexTail = 5376;
// How much less than the stated delay RunSpeex holds the far end back, so that the echo still
// arrives after its reference and within the reach of the filter.
constexpr int kSpeexMarginMs = 10;

struct SpeexEchoFree {
    void operator()(SpeexEchoState* state) const { speex_echo_state_destroy(state); }
};
struct SpeexPreprocessFree {
    void operator()(SpeexPreprocessState* state) const { speex_preprocess_state_destroy(state); }
};
using SpeexEchoPtr = std::unique_ptr<SpeexEchoState, SpeexEchoFree>;
using SpeexPreprocessPtr = std::unique_ptr<SpeexPreprocessState, SpeexPreprocessFree>;

// Each of these rates divides by 100, so a 10 ms frame is a whole number of samples: 80, 160, 320
// or 480.
bool LibraryRate(int rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// Copies `count` samples from `from` at `start` into `to`, silence past the end of `from`.
void CopyFrame(const std::vector<int16_t>& from, size_t start, size_t count, int16_t* to) {
    for (size_t i = 0; i < count; ++i) {
        const size_t at = start + i;
        to[i] = at < from.size() ? from[at] : 0;
    }
}

void FillFrame(webrtc::AudioFrame* frame, int rate, const std::vector<int16_t>& from,
               size_t start) {
    // The format fields are written again for every frame, because the frames are reused and the
    // length set here decides how much CopyFrame fills.
    frame->sample_rate_hz_ = rate;
    frame->num_channels_ = 1;
    frame->samples_per_channel_ = size_t(rate / 100);
    CopyFrame(from, start, frame->samples_per_channel_, frame->data_);
}

// The library's processor with the configuration and set-up `configure` gives it, run over
// `near` in 10 ms frames; `far`, when given, goes to the reverse stream first.
template <typename Configure>
RunResult RunLibrary(const MonoWav* far, const MonoWav& near, const webrtc::Config& config,
                     int delay_ms, Configure configure, std::vector<uint8_t>* decisions = nullptr) {
    // Only the near rate is checked here; a caller that passes `far` must have made sure that the
    // rates agree. An error in mid-run returns with `out` already sized and filled up to the
    // failing frame, so callers must look at `error` first.
    RunResult result;
    if (!LibraryRate(near.rate)) {
        result.error =
            "sample rate " + std::to_string(near.rate) + ": 8000, 16000, 32000 or 48000 expected";
        return result;
    }
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) {
        result.error = "the processor could not be made";
        return result;
    }
    // The reverse stream is refused at any rate but the forward stream's, which is 16 kHz until
    // set here.
    constexpr auto kMono = webrtc::AudioProcessing::kMono;
    if (const int code = apm->Initialize(near.rate, near.rate, near.rate, kMono, kMono, kMono);
        code != 0) {
        result.error =
            "sample rate " + std::to_string(near.rate) + ": error " + std::to_string(code);
        return result;
    }
    // Set-up comes after Initialize and before the first frame, so the components are configured
    // for the final rate and the whole recording gets the same treatment.
    if (const std::string error = configure(apm.get()); !error.empty()) {
        result.error = error;
        return result;
    }
    const size_t frame = size_t(near.rate / 100);
    // An AudioFrame holds its sample buffer inline, which makes it large for the stack; the two
    // are allocated once and reused.
    auto far_frame = std::make_unique<webrtc::AudioFrame>();
    auto near_frame = std::make_unique<webrtc::AudioFrame>();
    result.out.rate = near.rate;
    result.out.samples.resize(near.samples.size());
    // The last frame may be partial. For 1000 samples at 16000 Hz there are 7 frames, and the one
    // at 960 holds 40 samples and 120 of silence.
    for (size_t start = 0; start < near.samples.size(); start += frame) {
        if (far) {
            // Far and near are read from the same position; a far recording that ends early
            // continues as silence.
            FillFrame(far_frame.get(), far->rate, far->samples, start);
            if (const int code = apm->AnalyzeReverseStream(far_frame.get()); code != 0) {
                result.error = "far frame at sample " + std::to_string(start) + ": error " +
                               std::to_string(code);
                return result;
            }
            // The processor expects the delay to be stated anew before each ProcessStream call
            // while echo cancellation is on.
            apm->set_stream_delay_ms(delay_ms);
        }
        FillFrame(near_frame.get(), near.rate, near.samples, start);
        if (const int code = apm->ProcessStream(near_frame.get()); code != 0) {
            result.error =
                "near frame at sample " + std::to_string(start) + ": error " + std::to_string(code);
            return result;
        }
        if (decisions) {
            const bool voice = near_frame->vad_activity_ == webrtc::AudioFrame::kVadActive;
            // One decision covers two frames, 20 ms, and is 1 when either has voice. With
            // 160-sample frames, starts 320 and 480 both give pair 1. The index grows by at most
            // one per frame, so a single push_back is enough, and an odd frame count leaves the
            // last decision resting on one frame.
            const size_t pair = start / (2 * frame);
            if (decisions->size() <= pair) decisions->push_back(0);
            (*decisions)[pair] |= voice ? 1 : 0;
        }
        // Copies back only the samples that stand for input, 40 in the example above, so the
        // output never outgrows the near recording.
        const size_t count = std::min(frame, near.samples.size() - start);
        std::copy_n(near_frame->data_, count, result.out.samples.begin() + std::ptrdiff_t(start));
    }
    // These figures describe the whole run, so they are read after the last frame. They depend on
    // the metrics and delay logging that RunAec turns on; if the library declines to give one, its
    // note is left out and the run still succeeds.
    if (far) {
        webrtc::EchoCancellation::Metrics metrics;
        if (apm->echo_cancellation()->GetMetrics(&metrics) == 0) {
            result.notes.push_back("library_erle_db " +
                                   std::to_string(metrics.echo_return_loss_enhancement.average));
        }
        int median = 0;
        int deviation = 0;
        if (apm->echo_cancellation()->GetDelayMetrics(&median, &deviation) == 0) {
            result.notes.push_back("library_delay_median_ms " + std::to_string(median));
        }
    }
    return result;
}

// Turns a library status into the error convention used here, where empty means success. A code of
// -1 for "limiter" becomes "limiter: error -1". The set-up functions call the next step only while
// the text is empty, so the first failure is the one reported.
std::string Check(int code, const char* what) {
    return code == 0 ? std::string() : std::string(what) + ": error " + std::to_string(code);
}

}  // namespace reference_runs_detail

RunResult RunAec(const MonoWav& far, const MonoWav& near, const AecSettings& settings) {
    using namespace reference_runs_detail;
    // Both recordings are stepped through with one sample index, so differing rates would drift
    // apart in time.
    if (far.rate != near.rate) {
        return {"far rate " + std::to_string(far.rate) + " differs from near rate " +
                    std::to_string(near.rate),
                {},
                {},
                {}};
    }
    // Checked here because RunLibrary does not look at what set_stream_delay_ms returns.
    if (settings.delay_ms < 0 || settings.delay_ms > 500) {
        return {"delay " + std::to_string(settings.delay_ms) + " ms outside 0..500", {}, {}, {}};
    }
    webrtc::Config config;
    // The configuration owns the options it is given.
    config.Set<webrtc::ExtendedFilter>(
        std::make_unique<webrtc::ExtendedFilter>(settings.extended_filter).release());
    config.Set<webrtc::DelayAgnostic>(
        std::make_unique<webrtc::DelayAgnostic>(settings.delay_agnostic).release());
    // The canceller is enabled last, once its options have been accepted. Drift compensation is
    // off, as both recordings are taken to run on the same sample clock.
    return RunLibrary(&far, near, config, settings.delay_ms, [](webrtc::AudioProcessing* apm) {
        webrtc::EchoCancellation* aec = apm->echo_cancellation();
        std::string error = Check(aec->enable_drift_compensation(false), "drift compensation");
        if (error.empty())
            error = Check(aec->set_suppression_level(webrtc::EchoCancellation::kHighSuppression),
                          "suppression level");
        if (error.empty()) error = Check(aec->enable_metrics(true), "metrics");
        if (error.empty()) error = Check(aec->enable_delay_logging(true), "delay logging");
        if (error.empty()) error = Check(aec->Enable(true), "echo cancellation");
        return error;
    });
}

// The speexdsp canceller takes no delay value, so the delay is applied to the data: the far
// recording is shifted later by silence and then read in step with the near one.
RunResult RunSpeex(const MonoWav& far, const MonoWav& near, int delay_ms) {
    using namespace reference_runs_detail;
    RunResult result;
    if (far.rate != near.rate) {
        result.error = "far rate " + std::to_string(far.rate) + " differs from near rate " +
                       std::to_string(near.rate);
        return result;
    }
    if (delay_ms < 0 || delay_ms > 10000) {
        result.error = "delay " + std::to_string(delay_ms) + " ms outside 0..10000";
        return result;
    }
    // Declared before the preprocessor, which is given a pointer to this state below; destruction
    // in reverse order frees the preprocessor first.
    SpeexEchoPtr echo(speex_echo_state_init(kSpeexFrame, kSpeexTail));
    SpeexPreprocessPtr preprocess(speex_preprocess_state_init(kSpeexFrame, near.rate));
    if (!echo || !preprocess) {
        result.error = "the speexdsp states could not be made";
        return result;
    }
    // The control call takes a non-const pointer to an int, hence a local copy of the rate.
    int rate = near.rate;
    speex_echo_ctl(echo.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    // Linking the two lets the preprocessor also suppress the echo that the canceller leaves
    // behind.
    speex_preprocess_ctl(preprocess.get(), SPEEX_PREPROCESS_SET_ECHO_STATE, echo.get());

    // The far end held back: `hold` samples of silence first.
    const size_t hold = size_t(std::max(0, delay_ms - kSpeexMarginMs)) * size_t(rate) / 1000;
    // A delay of 50 ms at 16000 Hz holds back (50 - 10) * 16000 / 1000 = 640 samples; delays up to
    // 10 ms hold back none.
    std::vector<int16_t> far_held(hold, 0);
    far_held.insert(far_held.end(), far.samples.begin(), far.samples.end());

    result.out.rate = near.rate;
    result.out.samples.resize(near.samples.size());
    int16_t near_frame[kSpeexFrame];
    int16_t far_frame[kSpeexFrame];
    int16_t out_frame[kSpeexFrame];
    for (size_t start = 0; start < near.samples.size(); start += kSpeexFrame) {
        CopyFrame(near.samples, start, kSpeexFrame, near_frame);
        CopyFrame(far_held, start, kSpeexFrame, far_frame);
        // The order matters: the canceller writes `out_frame`, and the preprocessor then works on
        // it in place, using the echo estimate of the frame just cancelled.
        speex_echo_cancellation(echo.get(), near_frame, far_frame, out_frame);
        speex_preprocess_run(preprocess.get(), out_frame);
        const size_t count = std::min(size_t(kSpeexFrame), near.samples.size() - start);
        std::copy_n(out_frame, count, result.out.samples.begin() + std::ptrdiff_t(start));
    }
    // Reports the shift really applied, margin already taken off, so that a result can be traced
    // to its alignment.
    result.notes.push_back("far_held_samples " + std::to_string(hold));
    return result;
}

RunResult RunAgc(const MonoWav& in, const AgcSettings& settings) {
    using namespace reference_runs_detail;
    if (settings.target_level_dbfs < 0 || settings.target_level_dbfs > 31 ||
        settings.compression_gain_db < 0 || settings.compression_gain_db > 90) {
        return {"target level outside 0..31 or compression gain outside 0..90", {}, {}, {}};
    }
    webrtc::Config config;
    // Stated as false so that the run does not rest on the library's default. As in RunAec,
    // release() hands the option to the configuration, which frees it.
    config.Set<webrtc::ExperimentalAgc>(std::make_unique<webrtc::ExperimentalAgc>(false).release());
    // Without a far recording RunLibrary skips the reverse stream and never uses the delay of 0.
    // Capturing `settings` by reference is enough, since the function is called before RunLibrary
    // returns.
    return RunLibrary(nullptr, in, config, 0, [&settings](webrtc::AudioProcessing* apm) {
        webrtc::GainControl* agc = apm->gain_control();
        std::string error =
            Check(agc->set_mode(settings.fixed_digital ? webrtc::GainControl::kFixedDigital
                                                       : webrtc::GainControl::kAdaptiveDigital),
                  "gain mode");
        if (error.empty())
            error = Check(agc->set_target_level_dbfs(settings.target_level_dbfs), "target level");
        if (error.empty())
            error = Check(agc->set_compression_gain_db(settings.compression_gain_db),
                          "compression gain");
        if (error.empty()) error = Check(agc->enable_limiter(true), "limiter");
        if (error.empty()) error = Check(agc->Enable(true), "gain control");
        return error;
    });
}

RunResult RunNs(const MonoWav& in, const NsSettings& settings) {
    using namespace reference_runs_detail;
    // Keeps the cast to the library's level enumeration below within its four values.
    if (settings.level < 0 || settings.level > 3)
        return {"noise suppression level outside 0..3", {}, {}, {}};
    webrtc::Config config;
    return RunLibrary(nullptr, in, config, 0, [&settings](webrtc::AudioProcessing* apm) {
        webrtc::NoiseSuppression* ns = apm->noise_suppression();
        std::string error = Check(ns->set_level(webrtc::NoiseSuppression::Level(settings.level)),
                                  "suppression level");
        if (error.empty()) error = Check(ns->Enable(true), "noise suppression");
        return error;
    });
}

RunResult RunVad(const MonoWav& in, const VadSettings& settings) {
    using namespace reference_runs_detail;
    // The same guard as in RunNs, for the cast to Likelihood.
    if (settings.likelihood < 0 || settings.likelihood > 3)
        return {"voice detection likelihood outside 0..3", {}, {}, {}};
    webrtc::Config config;
    std::vector<uint8_t> decisions;
    RunResult result = RunLibrary(
        nullptr, in, config, 0,
        [&settings](webrtc::AudioProcessing* apm) {
            webrtc::VoiceDetection* vad = apm->voice_detection();
            std::string error =
                Check(vad->set_likelihood(webrtc::VoiceDetection::Likelihood(settings.likelihood)),
                      "likelihood");
            // Must match the 10 ms frames that RunLibrary feeds.
            if (error.empty()) error = Check(vad->set_frame_size_ms(10), "frame size");
            if (error.empty()) error = Check(vad->Enable(true), "voice detection");
            return error;
        },
        &decisions);
    // The decisions of a failed run are dropped, so they are handed over only with a complete
    // output.
    if (result.error.empty()) {
        result.decisions = std::move(decisions);
        size_t voiced = 0;
        // Each entry is 0 or 1, so the sum counts the voiced ones. Both notes count 20 ms
        // decisions, not 10 ms frames: 7 frames give 4.
        for (uint8_t d : result.decisions) voiced += d;
        result.notes.push_back("vad_frames " + std::to_string(result.decisions.size()));
        result.notes.push_back("vad_voiced " + std::to_string(voiced));
    }
    return result;
}

}  // namespace zanfo_apm_reference
