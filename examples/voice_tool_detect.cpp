// zanfo_voice_tool detect IN.wav: the capture-side detectors over a 16-bit WAV file (mono, or the
// first channel of stereo) at 8, 16, 32, 44.1 or 48 kHz. Prints, in time order:
//   rate R / channels C                  the input
//   voice START END                      a voice segment in seconds (mode-2 voice activity
//                                        detection per 20 ms, its hangover included)
//   ratio SECOND VALUE                   the A-weighted level ratio at the end of each second
//                                        (5 s window, 10 ms blocks)
//   howling TIME DELAY_MS                a howling report starts (detection per 10 ms at
//                                        8 or 16 kHz, higher rates resampled to 16 kHz) with
//                                        the loop delay at that moment
//   voice_segments N                     at the end
//   howling_events N                     at the end
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/PcmResampler.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/detect/AwLevel.h"
#include "engine/audio/processing/detect/Howling.h"
#include "engine/audio/processing/detect/Vad.h"
#include "examples/voice_tool_commands.h"

namespace voice_tool_detect_detail {

constexpr const char* kUsage = "usage: zanfo_voice_tool detect IN.wav\n";

// The whole file as interleaved samples; false with a message when it cannot be read.
bool ReadWav(const char* path, std::vector<int16_t>* pcm, int* channels, int* rate) {
    int bits = 0;
    const int bytes = zanfo_aem::freadwavhead(channels, rate, &bits, path);
    if (bytes < 0 || bits != 16 || *channels < 1 || *channels > 2) {
        if (bytes >= 0) zanfo_aem::fclose_dg(path);
        std::fprintf(stderr,
                     "zanfo_voice_tool detect: %s: not a readable 16-bit mono or stereo WAV\n",
                     path);
        return false;
    }
    pcm->resize(static_cast<size_t>(bytes / 2 / *channels * *channels));
    const int got =
        pcm->empty() ? 0 : zanfo_aem::freadwav_dg(pcm->data(), 2, int(pcm->size()), path);
    zanfo_aem::fclose_dg(path);
    if (got != int(pcm->size())) {
        std::fprintf(stderr, "zanfo_voice_tool detect: %s: short read\n", path);
        return false;
    }
    return true;
}

}  // namespace voice_tool_detect_detail

namespace zanfo_voice_tool {

int DetectCommand(int argc, const char* const* argv) {
    using namespace voice_tool_detect_detail;
    if (argc != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<int16_t> pcm;
    int channels = 0;
    int rate = 0;
    if (!ReadWav(argv[0], &pcm, &channels, &rate)) return 1;

    zanfo_apm::VAD* raw = nullptr;
    if (zanfo_apm::vadcreate(&raw) != 0) return 1;
    zanfo_apm::VadPtr vad(raw);
    if (zanfo_apm::vadinit(vad.get(), 1, rate, 2, 0) != 0) {
        std::fprintf(stderr,
                     "zanfo_voice_tool detect: rate %d: 8000, 16000, 32000, 44100 or "
                     "48000 expected\n",
                     rate);
        return 1;
    }
    auto ratio = std::make_unique<zanfo_apm::AwLevel>();
    ratio->channel = channels;
    ratio->samplerate = rate;
    ratio->windowms = 5000;
    ratio->aweight = 1;
    if (zanfo_apm::awlevel_cfg(ratio.get()) != 0 || zanfo_apm::awlevel_reset(ratio.get()) != 0)
        return 1;
    const int32_t howl_rate = rate <= 8000 ? 8000 : 16000;
    zanfo_apm::HowlingPtr howling(zanfo_apm::howling_create());
    if (!howling) return 1;
    zanfo_apm::howling_reset(howling.get());
    howling->delaymin = 120;
    howling->channel = 1;
    howling->samplerate = howl_rate;
    howling->workmode = 1;
    howling->alwaysdetect = 0;
    howling->sensitivity = 1;
    howling->loudfloormode = 1;
    howling->bands = 1;
    if (zanfo_apm::howling_cfg(howling.get()) != 0) return 1;
    auto to_howl = std::make_unique<zerivo::nerbo::PcmResamplerState>();
    if (zerivo::nerbo::PcmResampler_Init(to_howl.get(), rate, howl_rate) != 0) return 1;
    std::printf("rate %d\nchannels %d\n", rate, channels);

    const size_t block = static_cast<size_t>(rate / 100);  // 10 ms per channel
    const size_t frames = pcm.size() / static_cast<size_t>(channels);
    std::vector<int16_t> mono(2 * block);
    std::vector<int16_t> howl16(static_cast<size_t>(howl_rate / 100));
    std::vector<float> howlf(howl16.size());
    int howl_events = 0;
    int32_t howl_last = 0;
    int segments = 0;
    double voice_start = -1.0;
    for (size_t b = 0; (b + 1) * block <= frames; ++b) {
        const int16_t* at = pcm.data() + b * block * static_cast<size_t>(channels);
        const float r =
            zanfo_apm::awlevel_proc(ratio.get(), at, static_cast<int32_t>(block) * channels);
        for (size_t i = 0; i < block; ++i) mono[(b % 2) * block + i] = at[i * channels];
        if (b % 2 == 1) {
            const double end = static_cast<double>(b + 1) / 100.0;
            const int32_t active = zanfo_apm::vadproc(vad.get(), mono.data(), 2 * block);
            if (active > 0 && voice_start < 0.0) voice_start = end - 0.02;
            if (active == 0 && voice_start >= 0.0) {
                std::printf("voice %.3f %.3f\n", voice_start, end - 0.02);
                ++segments;
                voice_start = -1.0;
            }
        }
        zerivo::nerbo::PcmResampler_Process(to_howl.get(), howl16.data(),
                                            mono.data() + (b % 2) * block,
                                            static_cast<int32_t>(block));
        for (size_t i = 0; i < howl16.size(); ++i) howlf[i] = howl16[i];
        const float* bands[1] = {howlf.data()};
        float* outs[1] = {howlf.data()};
        const int32_t howl = zanfo_apm::howling_proc2(howling.get(), bands,
                                                      static_cast<int32_t>(howlf.size()), outs);
        const float loopdelay = zanfo_apm::howling_get_loopdelay(howling.get());
        if (howl > 0 && howl_last <= 0) {
            std::printf("howling %.2f %.0f\n", static_cast<double>(b + 1) / 100.0, loopdelay);
            ++howl_events;
        }
        howl_last = howl;
        if ((b + 1) % 100 == 0) std::printf("ratio %zu %.3f\n", (b + 1) / 100, r);
    }
    if (voice_start >= 0.0) {
        std::printf("voice %.3f %.3f\n", voice_start, static_cast<double>(frames) / rate);
        ++segments;
    }
    std::printf("voice_segments %d\n", segments);
    std::printf("howling_events %d\n", howl_events);
    return 0;
}

}  // namespace zanfo_voice_tool
