// 1080p H.264 encoding through OpenH264EncoderImpl against a plain loop over the OpenH264 API with
// the same library parameters (those the wrapper ended up with), so that the ratio shows what the
// wrapper adds. 300 testsrc2 frames (raw I420 made by ffmpeg in a temporary folder of its own) are
// read from disk outside the timed part; only the encode calls are timed, and both sides copy the
// library's output once. Rounds alternate wrapper and plain loop; medians, PSNR of each stream
// against the source (ffmpeg's psnr filter) and the ratio wrapper/plain (target >= 0.98) are
// printed. ffmpeg's libx264 at the same bit rate, GOP, thread setting and no B-frames is printed
// as an outside reference (its fps from -benchmark's real time, input reading included).
// ZANFO_BENCH_ROUNDS sets the rounds (default 3).

#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/media/encode/OpenH264EncoderImpl.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"

namespace {

using benchsupport::Median;
using benchsupport::RunCommand;
using benchsupport::WallSeconds;

using namespace zerivo::nerbo;

// Builds one raw clip on disk, pushes it through two encoder drivers in turn and compares their
// speed and output. main sets g_dir and makes the clip, then runs the wrapper once, because the
// plain loop can only start from the SEncParamExt that run hands back. Both drivers read through
// RawReader and fill a Result, whose stream Psnr later writes out for ffmpeg to decode against the
// clip. The folder is removed last, since the quality checks and the libx264 run still read the
// raw clip.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kFps = 30;
constexpr uint32_t kBitrateKbps = 6000;
// I420 holds a full-size luma plane and two quarter-size chroma planes: 1920 * 1080 * 3 / 2 =
// 3,110,400 bytes a frame.
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

// Set by main before Psnr or X264Reference runs, as both build their file paths from it.
std::string g_dir;

// Each run opens its own reader and so starts again at frame 0. A file that did not open and a
// partial last frame both make Read return false, which ends the caller's loop.
struct RawReader {
    explicit RawReader(const std::string& path) : file(std::fopen(path.c_str(), "rb")) {}
    ~RawReader() {
        if (file) std::fclose(file);
    }
    bool Read(uint8_t* out) { return file && std::fread(out, 1, kFrameBytes, file) == kFrameBytes; }
    FILE* file;
};

// frames counts successful encodes only, while seconds also includes the call that failed and
// ended a run.
struct Result {
    double seconds = 0;
    int frames = 0;
    std::vector<uint8_t> stream;
    double fps() const { return seconds > 0 ? frames / seconds : 0; }
};

// Gathers the wrapper's output by appending each encoded frame to a vector it does not own, so the
// vector must outlive the sink.
class Sink : public EncodedImageCallback {
  public:
    explicit Sink(std::vector<uint8_t>* out) : out_(out) {}
    int32_t OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) override {
        out_->insert(out_->end(), frame->Data(), frame->Data() + frame->length);
        return 0;
    }
    void OnEncoderEvent(const std::shared_ptr<EncoderEvent>&) override {}

  private:
    std::vector<uint8_t>* out_;
};

// Average and maximum bit rate are the same value. The GOP of 60 is repeated as text in the
// libx264 command and in the printed summary, so change them together.
VideoCodecSettings Settings() {
    TesqoVideoEncodeConfig config;
    config.mDstWidth = kWidth;
    config.mDstHeight = kHeight;
    config.mFps = kFps;
    config.mGopSize = 60;
    config.mAvgBitRate = kBitrateKbps;
    config.mMaxBitRate = kBitrateKbps;
    VideoCodecSettings settings;
    BuildCodecSettings(config, &settings);
    return settings;
}

// The wrapper's run; *params receives the library parameters it ended with.
Result EncodeThroughWrapper(const std::string& raw, SEncParamExt* params) {
    Result result;
    Sink sink(&result.stream);
    // Declared after the sink it calls back into, so it is destroyed before the sink.
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&sink);
    if (encoder.InitEncode(Settings(), kEncoderModeRecording) != 0) return result;
    RawReader reader(raw);
    const EncoderInputFrame::Strides strides = {kWidth, kWidth / 2, kWidth / 2, 0};
    for (int i = 0; i < kFrames; ++i) {
        // A fresh buffer for each frame, since the input frame takes ownership of it through the
        // move. Allocation and disk read both come before the clock starts.
        MallocBytes buffer(static_cast<uint8_t*>(std::malloc(kFrameBytes)));
        if (!reader.Read(buffer.get())) break;
        auto frame = std::make_shared<EncoderInputFrame>(std::move(buffer), kFrameBytes, strides,
                                                         kWidth, kHeight, kEncoderInputI420, 0);
        // Integer division gives frame 1 the time 33333 us, hence 33 ms; the plain loop's 1000 * i
        // / 30 yields the same milliseconds.
        frame->timeUs = 1000000LL * i / kFps;
        frame->timeMs = frame->timeUs / 1000;
        const double start = WallSeconds();
        const int32_t rv = encoder.Encode(frame, kEncodeRequestFrame);
        result.seconds += WallSeconds() - start;
        if (rv != 0) break;
        ++result.frames;
    }
    *params = encoder.params();
    return result;
}

// Drives the library directly with the wrapper's parameters, giving each frame the same pixels and
// timestamp as the wrapper run.
Result EncodeWithPlainLoop(const std::string& raw, const SEncParamExt& params) {
    Result result;
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) return result;
    // The deleter runs on every return from here on, including a failed InitializeExt, and
    // uninitializes before destroying.
    std::unique_ptr<ISVCEncoder, void (*)(ISVCEncoder*)> owner(encoder, [](ISVCEncoder* e) {
        e->Uninitialize();
        WelsDestroySVCEncoder(e);
    });
    // InitializeExt takes a non-const pointer, so it gets a copy and the caller's parameters stay
    // as they were.
    SEncParamExt p = params;
    if (encoder->InitializeExt(&p) != 0) return result;
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    RawReader reader(raw);
    std::vector<uint8_t> picture(kFrameBytes);
    for (int i = 0; i < kFrames; ++i) {
        if (!reader.Read(picture.data())) break;
        SSourcePicture source{};
        source.iColorFormat = videoFormatI420;
        source.iPicWidth = kWidth;
        source.iPicHeight = kHeight;
        source.iStride[0] = kWidth;
        source.iStride[1] = source.iStride[2] = kWidth / 2;
        source.pData[0] = picture.data();
        // The planes lie back to back: U starts at byte 2,073,600 and V 518,400 bytes later, at
        // 2,592,000.
        source.pData[1] = picture.data() + kWidth * kHeight;
        source.pData[2] = source.pData[1] + kWidth * kHeight / 4;
        source.uiTimeStamp = 1000LL * i / kFps;
        SFrameBSInfo info{};
        const double start = WallSeconds();
        const int rv = encoder->EncodeFrame(&source, &info);
        // One copy of the output, as the wrapper makes.
        std::vector<uint8_t> frame;
        // The rv test keeps info from being read after a failed encode.
        for (int layer = 0; rv == 0 && layer < info.iLayerNum; ++layer) {
            const SLayerBSInfo& bs = info.sLayerInfo[layer];
            size_t bytes = 0;
            // A layer's NAL units sit one after another in pBsBuf, so the sum of their lengths is
            // the size of the whole layer.
            for (int nal = 0; nal < bs.iNalCount; ++nal) bytes += bs.pNalLengthInByte[nal];
            frame.insert(frame.end(), bs.pBsBuf, bs.pBsBuf + bytes);
        }
        // The clock stops after the copy into frame, so that copy is timed; appending to the
        // result's stream is not.
        result.seconds += WallSeconds() - start;
        if (rv != 0) break;
        result.stream.insert(result.stream.end(), frame.begin(), frame.end());
        ++result.frames;
    }
    return result;
}

// Returns the average PSNR in dB, or 0 when the file can't be written or ffmpeg's output has no
// numeric average.
double Psnr(const std::vector<uint8_t>& stream, const std::string& raw, const std::string& name) {
    const std::string path = g_dir + "/" + name + ".h264";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    // setpts gives frame N of both inputs the time N/30 s, so the filter pairs frames by index
    // whatever timestamps the inputs carry. ffmpeg logs to stderr, hence 2>&1.
    const std::string out = RunCommand(
        "ffmpeg -nostdin -hide_banner -i '" + path + "' -f rawvideo -pix_fmt yuv420p -s " +
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 30 -i '" + raw +
        "' -lavfi '[0:v]setpts=N/(30*TB)[a];[1:v]setpts=N/(30*TB)[b];[a][b]psnr' -f null - 2>&1");
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("average:([0-9.]+)"))) return 0;
    return std::stod(match[1].str());
}

// libx264 through ffmpeg: fps from -benchmark's real time.
std::pair<double, double> X264Reference(const std::string& raw) {
    const std::string path = g_dir + "/x264.h264";
    const std::string out =
        RunCommand("ffmpeg -nostdin -hide_banner -benchmark -y -f rawvideo -pix_fmt yuv420p -s " +
                   std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 30 -i '" + raw +
                   "' -c:v libx264 -b:v " + std::to_string(kBitrateKbps) + "k -maxrate " +
                   std::to_string(kBitrateKbps) + "k -bufsize " + std::to_string(kBitrateKbps * 2) +
                   "k -g 60 -bf 0 -threads 0 -f h264 '" + path + "' 2>&1");
    std::smatch match;
    double fps = 0;
    // A line with rtime=3.000s gives 300 / 3 = 100 fps; without a match fps stays 0.
    if (std::regex_search(out, match, std::regex("rtime=([0-9.]+)s"))) {
        const double seconds = std::stod(match[1].str());
        fps = seconds > 0 ? kFrames / seconds : 0;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> stream;
    if (f) {
        uint8_t buf[65536];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            stream.insert(stream.end(), buf, buf + n);
        std::fclose(f);
    }
    // The name differs from x264.h264, so Psnr writes its copy beside ffmpeg's own output.
    return {fps, Psnr(stream, raw, "x264_copy")};
}

}  // namespace

int main() {
    std::string dir =
        (std::filesystem::temp_directory_path() / "zanfo_openh264_bench.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so dir holds the real folder name afterwards.
    if (!mkdtemp(dir.data())) return 1;
    g_dir = dir;
    const std::string raw = dir + "/testsrc2_1080p.yuv";
    // Size and rate are literals here and must follow kWidth, kHeight and kFps; a different frame
    // size would fail the length check below.
    RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
        std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo '" + raw + "' 2>&1");
    // A complete clip is exactly 3,110,400 * 300 = 933,120,000 bytes.
    if (std::filesystem::file_size(raw) != kFrameBytes * kFrames) {
        std::fprintf(stderr, "no raw source\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    const int rounds = benchsupport::Rounds(3);

    SEncParamExt params{};
    EncodeThroughWrapper(raw, &params);  // warm-up, and the parameters for the plain loop
    std::vector<double> wrapperFps;
    std::vector<double> plainFps;
    Result wrapper;
    Result plain;
    for (int round = 0; round < rounds; ++round) {
        // Uses the parameters left by the previous wrapper run: the warm-up in round 0, the
        // preceding round after that.
        plain = EncodeWithPlainLoop(raw, params);
        wrapper = EncodeThroughWrapper(raw, &params);
        plainFps.push_back(plain.fps());
        wrapperFps.push_back(wrapper.fps());
        std::printf("round %d: wrapper %.1f fps (%d frames), plain loop %.1f fps (%d frames)\n",
                    round, wrapper.fps(), wrapper.frames, plain.fps(), plain.frames);
    }
    const double w = Median(wrapperFps);
    const double p = Median(plainFps);
    // Divides by the full clip's 10 s: 7,500,000 bytes come to 6000 kbps. After the loop, wrapper
    // and plain hold the last round's streams, so bit rate and PSNR describe that round while fps
    // is a median.
    const auto kbps = [](const Result& r) {
        return r.stream.size() * 8.0 / (kFrames / 30.0) / 1000;
    };
    std::printf("%d frames 1920x1080, %u kbps, GOP 60, library threads auto; median of %d rounds\n",
                kFrames, kBitrateKbps, rounds);
    std::printf("OpenH264EncoderImpl: %.1f fps, PSNR %.2f dB, %.0f kbps\n", w,
                Psnr(wrapper.stream, raw, "wrapper"), kbps(wrapper));
    std::printf("plain OpenH264 loop: %.1f fps, PSNR %.2f dB, %.0f kbps\n", p,
                Psnr(plain.stream, raw, "plain"), kbps(plain));
    std::printf("ratio wrapper/plain: %.3f (target >= 0.98)\n", p > 0 ? w / p : 0);
    // Run once, after the rounds, so this fps is a single measurement and not a median.
    const auto [x264Fps, x264Psnr] = X264Reference(raw);
    std::printf(
        "reference ffmpeg libx264 (-b:v %uk -g 60 -bf 0 -threads 0): %.1f fps, PSNR %.2f dB\n",
        kBitrateKbps, x264Fps, x264Psnr);
    std::filesystem::remove_all(dir);
    return 0;
}
