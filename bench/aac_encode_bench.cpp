// AAC encoding of 60 s of 44.1 kHz stereo PCM through CreateAudioEncoder (ADTS, 64 kbps) against
// `ffmpeg -c:a aac -b:a 64k` on the same PCM. The signal (two tones and seeded noise) is made in
// memory and written once as raw PCM for ffmpeg in a temporary folder of its own. Only our
// Encode and Flush calls are timed (the packets are appended to one buffer); ffmpeg's time is
// the real time of its -benchmark report, PCM reading included. A plain loop over libavcodec with
// libswresample's conversion shows what the wrapper adds. Rounds alternate the three; the
// medians, the speed ratio (target >= 1.0), the bit rates and each stream's SNR against the
// source (ffmpeg decodes both, the codec's 1024-sample delay skipped) are printed.
// ZANFO_BENCH_ROUNDS sets the rounds (default 3).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "bench/BenchClock.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/media/encode/AudioEncoder.h"

namespace {

using benchsupport::Median;
using benchsupport::RunCommand;

using namespace zerivo::nerbo;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kSeconds = 60;
constexpr int kChunk = 1024;
constexpr int64_t kSamples = static_cast<int64_t>(kRate) * kSeconds;

std::vector<int16_t> MakeSignal() {
    std::vector<int16_t> pcm(static_cast<size_t>(kSamples) * kChannels);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    for (int64_t i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        for (int c = 0; c < kChannels; ++c) {
            const double v = 0.3 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * t) +
                             0.15 * std::sin(2 * M_PI * 3150.0 * t) + noise(random);
            pcm[static_cast<size_t>(i * kChannels + c)] =
                static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
        }
    }
    return pcm;
}

class Collect : public AudioEncoderCallback {
  public:
    int32_t OnEncoded(const std::shared_ptr<AudioPacket>& p) override {
        if (!p->IsConfig())
            bytes.insert(bytes.end(), p->payload(), p->payload() + p->payloadSize());
        return 0;
    }
    int32_t OnEncoderEvent(int32_t) override { return 0; }
    std::vector<uint8_t> bytes;
};

// Seconds spent in Encode and Flush for the whole signal; the ADTS stream in `out`.
double EncodeOurs(const std::vector<int16_t>& pcm, std::vector<uint8_t>* out) {
    AudioEncodeConfig config;
    config.mSampleRate = kRate;
    config.mChannels = kChannels;
    config.mBitRate = 64;
    config.mBitStreamType = kAacBitStreamAdts;
    Collect sink;
    sink.bytes.reserve(static_cast<size_t>(kSeconds) * 9000);
    AudioEncoderPtr encoder = CreateAudioEncoder(config, &sink);
    if (!encoder) return 0;
    // Frames are made outside the timed part, as a producer would hand them over.
    std::vector<RefPtr<AudioFrame>> frames;
    for (int64_t at = 0; at < kSamples; at += kChunk) {
        const int n = static_cast<int>(std::min<int64_t>(kChunk, kSamples - at));
        auto frame = AudioFrame::CreateWithSamples(kRate, kChannels, kSoundFormatS16, n,
                                                   at * 1000000 / kRate);
        std::copy_n(pcm.data() + at * kChannels, n * kChannels,
                    reinterpret_cast<int16_t*>(frame->payload()));
        frames.push_back(std::move(frame));
    }
    const auto start = std::chrono::steady_clock::now();
    for (const auto& frame : frames) {
        if (encoder->Encode(frame.get()) != 0) return 0;
    }
    if (encoder->Flush() != 0) return 0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *out = std::move(sink.bytes);
    return seconds;
}

// The same encoding as a plain loop over libavcodec's aac with libswresample's conversion (what
// the ffmpeg tool runs, without its file handling): seconds of the timed part, 0 on failure.
double EncodePlain(const std::vector<int16_t>& pcm) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return 0;
    ctx->bit_rate = 64000;
    ctx->sample_rate = kRate;
    ctx->time_base = AVRational{1, kRate};
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&ctx->ch_layout, kChannels);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwrContext* swr = nullptr;
    double seconds = 0;
    if (avcodec_open2(ctx, codec, nullptr) == 0 && frame && packet &&
        swr_alloc_set_opts2(&swr, &ctx->ch_layout, AV_SAMPLE_FMT_FLTP, kRate, &ctx->ch_layout,
                            AV_SAMPLE_FMT_S16, kRate, 0, nullptr) == 0 &&
        swr_init(swr) == 0) {
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kRate;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        frame->nb_samples = kChunk;
        std::vector<uint8_t> out;
        out.reserve(static_cast<size_t>(kSeconds) * 9000);
        const auto start = std::chrono::steady_clock::now();
        auto drain = [&] {
            while (avcodec_receive_packet(ctx, packet) == 0) {
                out.insert(out.end(), packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        for (int64_t at = 0; at < kSamples; at += kChunk) {
            const int n = static_cast<int>(std::min<int64_t>(kChunk, kSamples - at));
            frame->nb_samples = n;
            if (av_frame_get_buffer(frame, 0) < 0) break;
            const auto* in = reinterpret_cast<const uint8_t*>(pcm.data() + at * kChannels);
            swr_convert(swr, frame->extended_data, n, &in, n);
            frame->pts = at;
            avcodec_send_frame(ctx, frame);
            av_frame_unref(frame);
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = kRate;
            av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
            drain();
        }
        avcodec_send_frame(ctx, nullptr);
        drain();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    swr_free(&swr);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return seconds;
}

// ffmpeg's real time in seconds (0 when it failed).
double EncodeFfmpeg(const std::string& dir) {
    const std::string report =
        RunCommand("ffmpeg -nostdin -hide_banner -benchmark -y -f s16le -ar 44100 -ac 2 -i '" +
                   dir + "/in.pcm' -c:a aac -b:a 64k -f adts '" + dir + "/ffmpeg.aac' 2>&1");
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("rtime=([0-9.]+)s"))) return 0;
    return std::stod(m[1]);
}

std::vector<int16_t> DecodeAdts(const std::string& file) {
    const std::string pcm = file + ".pcm";
    RunCommand("ffmpeg -nostdin -v error -y -f aac -i '" + file + "' -f s16le '" + pcm + "' 2>&1");
    std::ifstream in(pcm, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    std::copy_n(bytes.data(), out.size() * 2, reinterpret_cast<char*>(out.data()));
    return out;
}

// SNR in dB of the decoded stream against the source, after the codec's delay.
double Snr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
    const size_t skip = 1024 * kChannels;
    if (decoded.size() <= skip) return 0;
    const size_t n = std::min(source.size(), decoded.size() - skip);
    double signal = 0, error = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = source[i];
        const double d = decoded[i + skip] - s;
        signal += s * s;
        error += d * d;
    }
    return error > 0 ? 10 * std::log10(signal / error) : 999;
}

}  // namespace

int main() {
    const int rounds = benchsupport::Rounds(3);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zanfo_aac_bench_XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (!made) return 1;
    const std::string dir = made;
    const std::vector<int16_t> pcm = MakeSignal();
    {
        std::ofstream out(dir + "/in.pcm", std::ios::binary);
        out.write(reinterpret_cast<const char*>(pcm.data()),
                  static_cast<std::streamsize>(pcm.size() * 2));
    }
    std::vector<double> ours, theirs, plain;
    std::vector<uint8_t> stream;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(EncodeOurs(pcm, &stream));
        theirs.push_back(EncodeFfmpeg(dir));
        plain.push_back(EncodePlain(pcm));
        std::printf("round %d: ours %.3f s, ffmpeg %.3f s, plain loop %.3f s\n", r, ours.back(),
                    theirs.back(), plain.back());
    }
    {
        std::ofstream out(dir + "/ours.aac", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    const double o = Median(ours), t = Median(theirs), l = Median(plain);
    const auto theirs_size = std::filesystem::file_size(dir + "/ffmpeg.aac");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d s of %d Hz stereo PCM, 64 kbps AAC-LC in ADTS; median of %d rounds\n", kSeconds,
                kRate, rounds);
    std::printf("CreateAudioEncoder: %.3f s (%.0fx real time), %.1f kbps, SNR %.2f dB\n", o,
                o > 0 ? kSeconds / o : 0, stream.size() * 8.0 / kSeconds / 1000,
                Snr(pcm, DecodeAdts(dir + "/ours.aac")));
    std::printf("ffmpeg -c:a aac -b:a 64k: %.3f s (%.0fx real time), %.1f kbps, SNR %.2f dB\n", t,
                t > 0 ? kSeconds / t : 0, theirs_size * 8.0 / kSeconds / 1000,
                Snr(pcm, DecodeAdts(dir + "/ffmpeg.aac")));
    std::printf("plain libavcodec loop (swresample conversion): %.3f s (%.0fx real time)\n", l,
                l > 0 ? kSeconds / l : 0);
    std::printf(
        "speed ratio ours/ffmpeg: %.3f (target >= 1.0), ours/plain loop: %.3f; peak RSS %ld MB\n",
        o > 0 ? t / o : 0, o > 0 ? l / o : 0, usage.ru_maxrss / 1024);
    std::filesystem::remove_all(dir);
    return 0;
}
