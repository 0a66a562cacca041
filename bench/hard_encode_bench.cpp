// 1080p H.264 and HEVC through the hardware encoder path (TesqoHardEncoder over the compression
// session stand-in on libx264 / libx265) against libavcodec's libx264 / libx265 in this process
// with the settings the ffmpeg tool gets for the same job: preset (veryfast for H.264, ultrafast
// for HEVC), zero-latency tuning, main profile, bit rate, key-frame interval (60 frames), codec
// threads 4, no B-frames, no scene-cut key frames. 300 testsrc2 frames (raw I420 made by ffmpeg
// in a temporary folder of its own) are read from disk inside the timed part on both sides, in
// the same structure: the calling thread reads each picture while the picture before it is
// encoded on another thread, one picture handed over at a time. Both run from the first picture
// read, with the encoder already open, until every frame is delivered. Rounds alternate the two
// sides (A B B A ...). Prints fps, PSNR of each stream against the source, the ratio
// ours/reference (target >= 1.0 at a PSNR within 0.1 dB), the peak RSS of this process and the
// machine's load. ZANFO_BENCH_ROUNDS sets the rounds (default 3).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/media/codec/VirtualCompressionSession.h"
#include "engine/media/encode/TesqoHardEncoder.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"

namespace {

using benchsupport::Median;
using benchsupport::RunCommand;
using benchsupport::WallSeconds;

using namespace zerivo::nerbo;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kFps = 30;
constexpr uint32_t kBitrateKbps = 6000;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

std::string g_dir;

class Sink : public EncodedImageCallback {
  public:
    int32_t OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        stream_.insert(stream_.end(), frame->Data(), frame->Data() + frame->length);
        ++frames_;
        return 0;
    }
    void OnEncoderEvent(const std::shared_ptr<EncoderEvent>&) override {}
    std::vector<uint8_t> stream() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stream_;
    }
    int frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::vector<uint8_t> stream_;
    int frames_ = 0;
};

struct Result {
    double seconds = 0;
    int frames = 0;
    std::vector<uint8_t> stream;
    double fps() const { return seconds > 0 ? frames / seconds : 0; }
};

Result EncodeThroughHardwarePath(const std::string& raw, int32_t codec) {
    Result result;
    Sink sink;
    TesqoVideoEncodeConfig config;
    config.mDstWidth = kWidth;
    config.mDstHeight = kHeight;
    config.mFps = kFps;
    config.mGopSize = 60;
    config.mAvgBitRate = kBitrateKbps;
    config.mMaxBitRate = kBitrateKbps;
    config.mCodec = codec == kCodecTypeHevc ? 4 : 1;
    VideoCodecSettings settings;
    BuildCodecSettings(config, &settings);
    TesqoHardEncoder encoder(VideoEncoderInfo{codec, {}});
    encoder.RegisterEncodeCompleteCallback(&sink);
    if (encoder.InitEncode(settings, kEncoderModeRecording) != 0) return result;
    FILE* file = std::fopen(raw.c_str(), "rb");
    if (!file) return result;
    const EncoderInputFrame::Strides strides = {kWidth, kWidth / 2, kWidth / 2, 0};
    const double start = WallSeconds();
    for (int i = 0; i < kFrames; ++i) {
        MallocBytes buffer(static_cast<uint8_t*>(std::malloc(kFrameBytes)));
        if (std::fread(buffer.get(), 1, kFrameBytes, file) != kFrameBytes) break;
        auto frame = std::make_shared<EncoderInputFrame>(std::move(buffer), kFrameBytes, strides,
                                                         kWidth, kHeight, kEncoderInputI420, 0);
        frame->timeUs = 1000000LL * i / kFps;
        frame->timeMs = frame->timeUs / 1000;
        if (encoder.Encode(frame, kEncodeRequestFrame) != 0) break;
    }
    encoder.Flush();
    result.seconds = WallSeconds() - start;
    std::fclose(file);
    encoder.Release();
    result.frames = sink.frames();
    result.stream = sink.stream();
    return result;
}

double Psnr(const std::string& path, const std::string& raw) {
    const std::string out = RunCommand(
        "ffmpeg -nostdin -hide_banner -i '" + path + "' -f rawvideo -pix_fmt yuv420p -s " +
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 30 -i '" + raw +
        "' -lavfi '[0:v]setpts=N/(30*TB)[a];[1:v]setpts=N/(30*TB)[b];[a][b]psnr' -f null - 2>&1");
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("average:([0-9.]+)"))) return 0;
    return std::stod(match[1].str());
}

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// One picture handed from the reading thread to the encoding thread; an empty one ends the run.
class PictureSlot {
  public:
    void Put(FramePtr picture) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return !full_; });
        picture_ = std::move(picture);
        full_ = true;
        cv_.notify_all();
    }
    FramePtr Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return full_; });
        full_ = false;
        cv_.notify_all();
        return std::move(picture_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    FramePtr picture_;
    bool full_ = false;
};

// libavcodec's encoder with the ffmpeg tool's options for this job; null when it does not open.
std::unique_ptr<AVCodecContext, CodecDeleter> OpenReferenceEncoder(bool hevc) {
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, kFps};
    ctx->framerate = {kFps, 1};
    ctx->bit_rate = int64_t{kBitrateKbps} * 1000;
    ctx->gop_size = 60;
    ctx->max_b_frames = 0;
    ctx->thread_count = 4;
    av_opt_set(ctx->priv_data, "preset", hevc ? "ultrafast" : "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "main", 0);
    av_opt_set(ctx->priv_data, hevc ? "x265-params" : "x264-params",
               hevc ? "scenecut=0:open-gop=0:log-level=error" : "scenecut=0", 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

// The reference: this thread reads the pictures, another encodes them; the stream goes to `path`
// after the timed part.
Result EncodeThroughReference(const std::string& raw, bool hevc, const std::string& path) {
    Result result;
    auto ctx = OpenReferenceEncoder(hevc);
    FILE* file = std::fopen(raw.c_str(), "rb");
    if (!ctx || !file) {
        if (file) std::fclose(file);
        return result;
    }
    PictureSlot slot;
    std::vector<uint8_t> stream;
    int frames = 0;
    const double start = WallSeconds();
    std::thread encoder([&] {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        const auto drain = [&] {
            while (avcodec_receive_packet(ctx.get(), packet.get()) == 0) {
                stream.insert(stream.end(), packet->data, packet->data + packet->size);
                ++frames;
                av_packet_unref(packet.get());
            }
        };
        // After a refused picture the rest are still taken, so that the reader never waits.
        bool encoding = true;
        while (FramePtr picture = slot.Take()) {
            if (encoding) encoding = avcodec_send_frame(ctx.get(), picture.get()) >= 0;
            if (encoding) drain();
        }
        avcodec_send_frame(ctx.get(), nullptr);
        drain();
    });
    for (int i = 0; i < kFrames; ++i) {
        FramePtr picture(av_frame_alloc());
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = kWidth;
        picture->height = kHeight;
        if (av_frame_get_buffer(picture.get(), 0) < 0) break;
        bool read = true;
        for (int plane = 0; plane < 3 && read; ++plane) {
            const int w = plane ? kWidth / 2 : kWidth;
            const int h = plane ? kHeight / 2 : kHeight;
            for (int y = 0; y < h && read; ++y) {
                read = std::fread(picture->data[plane] + y * picture->linesize[plane], 1, size_t(w),
                                  file) == size_t(w);
            }
        }
        if (!read) break;
        picture->pts = i;
        slot.Put(std::move(picture));
    }
    slot.Put(nullptr);
    encoder.join();
    result.seconds = WallSeconds() - start;
    std::fclose(file);
    result.frames = frames;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(stream.data(), 1, stream.size(), out);
        std::fclose(out);
    }
    result.stream = std::move(stream);
    return result;
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    std::string dir =
        (std::filesystem::temp_directory_path() / "zanfo_hard_encode_bench.XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    g_dir = dir;
    const std::string raw = dir + "/testsrc2_1080p.yuv";
    RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
        std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo '" + raw + "' 2>&1");
    if (!std::filesystem::exists(raw) || std::filesystem::file_size(raw) != kFrameBytes * kFrames) {
        std::fprintf(stderr, "no raw source\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    const int rounds = benchsupport::Rounds(3);
    VirtualCompressionSession::SetCodecThreads(4);

    std::printf(
        "%d frames %dx%d at %d fps, %u kbps, key frame every 60, no B-frames, zero "
        "latency, 4 codec threads; median of %d rounds\n",
        kFrames, kWidth, kHeight, kFps, kBitrateKbps, rounds);
    for (const int32_t codec : {kCodecTypeH264, kCodecTypeHevc}) {
        const bool hevc = codec == kCodecTypeHevc;
        const char* name = hevc ? "HEVC (libx265 ultrafast)" : "H.264 (libx264 veryfast)";
        std::vector<double> ours;
        std::vector<double> theirs;
        Result last;
        const std::string reference = dir + (hevc ? "/ffmpeg.hevc" : "/ffmpeg.h264");
        Result referenceResult;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 1) {
                referenceResult = EncodeThroughReference(raw, hevc, reference);
                theirs.push_back(referenceResult.fps());
            }
            last = EncodeThroughHardwarePath(raw, codec);
            ours.push_back(last.fps());
            if (round % 2 == 0) {
                referenceResult = EncodeThroughReference(raw, hevc, reference);
                theirs.push_back(referenceResult.fps());
            }
            std::printf(
                "  %s round %d: hardware path %.1f fps (%d frames), reference %.1f fps (%d "
                "frames)\n",
                name, round, ours.back(), last.frames, theirs.back(), referenceResult.frames);
        }
        const std::string path = dir + (hevc ? "/ours.hevc" : "/ours.h264");
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(last.stream.data(), 1, last.stream.size(), f);
            std::fclose(f);
        }
        const double psnrOurs = Psnr(path, raw);
        const double psnrTheirs = Psnr(reference, raw);
        const double o = Median(ours);
        const double t = Median(theirs);
        std::printf("%s: hardware path %.1f fps, PSNR %.2f dB, %.0f kbps\n", name, o, psnrOurs,
                    last.stream.size() * 8.0 / (kFrames / double(kFps)) / 1000);
        std::printf("%s: reference     %.1f fps, PSNR %.2f dB, %.0f kbps\n", name, t, psnrTheirs,
                    std::filesystem::file_size(reference) * 8.0 / (kFrames / double(kFps)) / 1000);
        std::printf(
            "%s: ratio %.2fx (target >= 1.0), PSNR difference %+.2f dB (target within "
            "0.1)\n",
            name, t > 0 ? o / t : 0, psnrOurs - psnrTheirs);
    }
    std::printf("peak RSS of this process: %ld MB\n", PeakRssKb() / 1024);
    benchsupport::PrintLoad();
    std::filesystem::remove_all(dir);
    return 0;
}
