// Public media utilities bench. Each of our jobs runs in a child process of the bench (so that its
// wall time, CPU time and peak RSS come from wait4 as the reference tool's do), alternated with the
// outside reference doing the same work on the same input, for a number of rounds; the bench
// prints the medians and their ratios, and how our child's wall time splits into making the
// object, the job (request to its end on the main queue) and the rest. The input is made once by
// ffmpeg: 30 s of testsrc2 1920x1080 at 30 fps with a key frame every second, and a 440 Hz sine
// in AAC.
// - 20 thumbnails of 320 points (320x180 at scale 1) through one ZanfoNativeParser request,
//   waited for on the main queue, against 20 runs of `ffmpeg -ss T -i in -frames:v 1` with the
//   same scale into raw RGBA; the pictures' PSNR against ffmpeg's is printed.
// - The ZanfoCrop passthrough cut of 2..7 s against `ffmpeg -ss 2 -to 7 -i in -c copy`; whether
//   both hold the same packets (framemd5) is printed.
// - The ZanfoCrop transcode of the whole clip, cut (656, 0, 608, 1080) and scaled to 540x960 at
//   30 fps, a key frame every 30 pictures and 2.5 Mbit/s, against ffmpeg's crop and scale filters
//   and libx264 with the settings our encoder gives it (veryfast, zero-latency tuning, main
//   profile, no B-frames, no scene cut, 4 threads, the same rate), the AAC copied as ours copies
//   it; the outputs' PSNR against the source through those filters is printed.
// - A 4000x3000 opaque RGBA image filled into 1080x1920 by ZanfoImageCrop in this process,
//   against libswscale's bilinear scale into a canvas filled with the same colour (alternated
//   batches, medians); the PSNR of ours against it is printed.
//
// Run: zanfo_bench_media_utilities [rounds, 5 by default] [folder for the inputs and outputs; a
// fresh temporary one by default], or zanfo_bench_media_utilities --fill [rounds] for the image
// part alone. The child modes (--thumbs, --cut, --transcode) are for the bench's use. Children get
// a data root of their own in the folder (ZANFO_DATA_ROOT).

#include <unistd.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "engine/media/container/MediaAsset.h"
#include "platform/PlatformColor.h"
#include "platform/image/RgbaImage.h"
#include "sdk/public/ZanfoImageCrop.h"
#include "sdk/public/media/ZanfoCrop.h"
#include "sdk/public/media/ZanfoCropDelegate.h"
#include "sdk/public/media/ZanfoNativeParser.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr int kThumbs = 20;
constexpr int kThumbPoints = 320;  // 320x180 pixels at the default screen scale of 1
constexpr int kThumbHeight = 180;
constexpr int kSourceWidth = 1920;
constexpr int kSourceHeight = 1080;
constexpr int kSourceSeconds = 30;
constexpr float kCutStart = 2.0f;
constexpr float kCutEnd = 7.0f;
constexpr int kTranscodeWidth = 540;
constexpr int kTranscodeHeight = 960;
constexpr int kTranscodeFps = 30;
constexpr int kTranscodeGop = 30;
constexpr int kTranscodeBps = 2'500'000;
// The portrait cut of the transcode: x, y, width, height in source pixels.
constexpr int kCropRect[4] = {656, 0, 608, 1080};
// A child that has not ended its job by then has failed.
constexpr auto kChildTimeout = std::chrono::seconds(300);

// The request times: 1.4 s apart from 0.7 s, none on a key frame.
std::vector<double> MuThumbTimes() {
    std::vector<double> times;
    for (int i = 0; i < kThumbs; ++i) times.push_back(0.7 + 1.4 * i);
    return times;
}

std::string MuThumbFile(const std::string& dir, const char* side, int i) {
    return dir + "/" + side + "_thumb" + std::to_string(i) + ".rgba";
}

// One end, waited for by the child's main thread; set from the main queue.
class MuLatch {
  public:
    void Set(int32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        code_ = code;
        cv_.notify_all();
    }
    // The code, or -1 when nothing came in time.
    int32_t Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, kChildTimeout, [this] { return done_; })) return -1;
        return code_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    int32_t code_ = 0;
};

// Appends a child's "<seconds to make the object> <seconds of the job>" to `path`.
void MuNoteTimes(const std::string& path, double made, double job) {
    std::ofstream(path, std::ios::app) << made << " " << job << "\n";
}

struct MuInside {
    double made = 0;  // seconds to make the object
    double job = 0;   // seconds from the request to its end
};

// The medians of the lines MuNoteTimes wrote.
MuInside MuMedianTimes(const std::string& path) {
    std::ifstream in(path);
    std::vector<double> made, job;
    double m = 0, j = 0;
    while (in >> m >> j) {
        made.push_back(m);
        job.push_back(j);
    }
    return {benchsupport::Median(made), benchsupport::Median(job)};
}

// Child: the 20 thumbnails through one request; each picture is written as raw RGBA (its time's
// index in the name), as ffmpeg writes its own.
int MuThumbsChild(const std::string& clip, const std::string& dir) {
    const double start = benchsupport::WallSeconds();
    const auto parser = zanfo::ZanfoNativeParser::initWithPath(clip);
    const double made = benchsupport::WallSeconds();
    MuLatch latch;
    std::vector<platform::RgbaImageRef> images;
    parser->loadThumbnailWithTimeList(
        MuThumbTimes(), kThumbPoints,
        [&](int32_t code, std::vector<platform::RgbaImageRef> pictures) {
            images = std::move(pictures);
            latch.Set(code);
        });
    const int32_t code = latch.Wait();
    MuNoteTimes(dir + "/thumbs.times", made - start, benchsupport::WallSeconds() - made);
    if (code != 0 || images.size() != size_t(kThumbs)) {
        std::fprintf(stderr, "thumbnails: code %d, %zu pictures\n", code, images.size());
        return 1;
    }
    for (int i = 0; i < kThumbs; ++i) {
        const platform::RgbaImage& image = *images[size_t(i)];
        std::ofstream out(MuThumbFile(dir, "ours", i), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.pixels().data()),
                  std::streamsize(image.pixels().size()));
        if (!out) return 1;
    }
    return 0;
}

// Tells the latch how the crop ended: 0 complete, the error code, or 1 cancelled.
class MuCropEnd : public zanfo::ZanfoCropDelegate, public zanfo::ZanfoCropCancelDelegate {
  public:
    void cropTaskOnComplete() override { latch.Set(0); }
    void cropOnError(int32_t code) override { latch.Set(code); }
    void cropTaskOnCancel() override { latch.Set(1); }
    MuLatch latch;
};

// Child: one crop. Passthrough when `transcode` is false.
int MuCropChild(const std::string& clip, const std::string& out, bool transcode) {
    const double start = benchsupport::WallSeconds();
    const auto end = std::make_shared<MuCropEnd>();
    const auto crop = zanfo::ZanfoCrop::initWithDelegate(end);
    const double made = benchsupport::WallSeconds();
    crop->setInputPath(clip);
    crop->setOutputPath(out);
    if (transcode) {
        crop->setStartTime(0.0f);
        crop->setEndTime(float(zerivo::nerbo::MediaAsset(clip).zanfoDuration()));
        crop->setCropMode(1);
        crop->setRect({{double(kCropRect[0]), double(kCropRect[1])},
                       {double(kCropRect[2]), double(kCropRect[3])}});
        crop->setOutputSize({double(kTranscodeWidth), double(kTranscodeHeight)});
        crop->setFps(kTranscodeFps);
        crop->setGop(kTranscodeGop);
        crop->setBitrate(kTranscodeBps);
    } else {
        crop->setStartTime(kCutStart);
        crop->setEndTime(kCutEnd);
        crop->setShouldOptimize(true);
    }
    const int32_t started = crop->startCrop();
    if (started != 0) {
        std::fprintf(stderr, "crop: startCrop answered %d\n", started);
        return 1;
    }
    if (crop->shouldPassthrough() == transcode) {
        std::fprintf(stderr, "crop: not the %s path\n", transcode ? "transcode" : "passthrough");
        return 1;
    }
    const int32_t code = end->latch.Wait();
    MuNoteTimes(out + ".times", made - start, benchsupport::WallSeconds() - made);
    if (code != 0) std::fprintf(stderr, "crop: ended with %d\n", code);
    return code == 0 ? 0 : 1;
}

// `times`: the file of our child's own times (MuNoteTimes).
void MuCompare(const char* title, int rounds, const std::vector<std::string>& ours,
               const std::string& times, const std::string& theirs, double wallTarget,
               double rssTarget) {
    std::remove(times.c_str());
    std::vector<ChildCost> ourRuns, theirRuns;
    benchsupport::RunAlternated(
        rounds, [&] { ourRuns.push_back(RunChild(ours)); },
        [&] {
            theirRuns.push_back(RunChild({"sh", "-c", theirs}));
        });
    const ChildCost o = benchsupport::MedianCost(ourRuns);
    const ChildCost t = benchsupport::MedianCost(theirRuns);
    std::printf("%s, median of %d alternated rounds\n", title, rounds);
    benchsupport::PrintCost("ours", o, "  ");
    benchsupport::PrintCost("ffmpeg", t, "  ");
    std::printf("  ratio    wall %.2f x (target <= %.1f)  cpu %.2f x  peak RSS %.2f x",
                o.wall / t.wall, wallTarget, o.cpu / t.cpu, double(o.rssKb) / double(t.rssKb));
    if (rssTarget > 0) std::printf(" (target <= %.1f)", rssTarget);
    const MuInside inside = MuMedianTimes(times);
    std::printf(
        "\n  ours     inside the child: object made %.3f s, job %.3f s, the rest (process "
        "start and exit) %.3f s\n",
        inside.made, inside.job, o.wall - inside.made - inside.job);
    std::fflush(stdout);
}

// PSNR of two byte arrays of equal size, over the bytes where `use` (index % 4) holds; 99 for
// equal arrays, -1 for sizes that differ.
double MuPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool (*use)(size_t)) {
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!use(i % 4)) continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++n;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

std::vector<uint8_t> MuRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lowest PSNR (R, G, B) of our thumbnails against ffmpeg's.
double MuThumbPsnr(const std::string& dir) {
    double lowest = 99;
    for (int i = 0; i < kThumbs; ++i) {
        const double p = MuPsnr(MuRead(MuThumbFile(dir, "ours", i)),
                                MuRead(MuThumbFile(dir, "ff", i)), [](size_t c) { return c < 3; });
        lowest = std::min(lowest, p);
    }
    return lowest;
}

std::string MuFrameMd5(const std::string& file) {
    return benchsupport::RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) +
                                    " -map 0 -c copy -f framemd5 - 2>/dev/null");
}

// ffmpeg's PSNR (average over Y, U, V) of `file` against the source put through `vf`, picture by
// picture.
double MuVideoPsnr(const std::string& file, const std::string& source, const std::string& vf) {
    // Paired in order, on one time base: our millisecond time stamps would pair some pictures
    // with their predecessors.
    const std::string order = "settb=1/30,setpts=N";
    const std::string out =
        benchsupport::RunCommand("ffmpeg -nostdin -hide_banner -i " + Quote(file) + " -i " +
                                 Quote(source) + " -lavfi \"[0:v]" + order + "[o];[1:v]" + vf +
                                 "," + order + "[r];[o][r]psnr\" -f null - 2>&1");
    const auto at = out.rfind("average:");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 8);
}

// A 4000x3000 photo stand-in: smooth gradients with fine detail, opaque.
platform::RgbaImageRef MuFillSource(int w, int h) {
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
            const uint32_t noise = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 27;
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = uint8_t(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013) + noise);
            p[3] = 255;
        }
    }
    return platform::RgbaImage::Create(uint32_t(w), uint32_t(h), std::move(pixels),
                                       platform::ImageAlphaInfo::kNoneSkipLast);
}

// Median seconds per call of `work` over one batch.
template <typename F>
double MuTimeBatch(F&& work, int calls) {
    const double start = benchsupport::WallSeconds();
    for (int i = 0; i < calls; ++i) work();
    return (benchsupport::WallSeconds() - start) / calls;
}

void MuFillBench(int rounds) {
    constexpr int sw = 4000, sh = 3000, cw = 1080, ch = 1920;
    const platform::RgbaImageRef source = MuFillSource(sw, sh);
    const platform::PlatformColor background = platform::PlatformColor::RGBA(0.1, 0.2, 0.6, 1);
    zanfo::ZanfoImageCrop crop;
    crop.setOriginImage(source);
    crop.setOutputSize({double(cw), double(ch)});
    crop.setCropMode(0);
    crop.setFillBackgroundColor(background);
    platform::RgbaImageRef ours;
    auto runOurs = [&] { ours = crop.generateImage(); };

    // The picture's box as ZanfoImageCrop places it: fitted by width, centred, edges rounded.
    const int boxH = int(std::lround(double(cw) * sh / sw));
    const int boxY = int(std::lround((ch - double(cw) * sh / sw) * 0.5));
    SwsContext* sws = sws_getContext(sw, sh, AV_PIX_FMT_RGB0, cw, boxH, AV_PIX_FMT_0RGB,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint32_t rgb = uint32_t(zanfo::ZanfoCrop::colorRGB(background));
    std::vector<uint8_t> theirs;
    auto runTheirs = [&] {
        theirs.assign(size_t(cw) * ch * 4, 0);
        const uint8_t fill[4] = {255, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
        for (size_t i = 0; i < theirs.size(); i += 4) std::memcpy(&theirs[i], fill, 4);
        const uint8_t* const src[1] = {source->pixels().data()};
        const int srcStride[1] = {sw * 4};
        uint8_t* const dst[1] = {theirs.data() + size_t(boxY) * cw * 4};
        const int dstStride[1] = {cw * 4};
        sws_scale(sws, src, srcStride, 0, sh, dst, dstStride);
    };
    const int calls = 5;
    std::vector<double> o, t;
    MuTimeBatch(runTheirs, 1);  // warm-up
    MuTimeBatch(runOurs, 1);
    benchsupport::RunAlternated(
        rounds * 2, [&] { o.push_back(MuTimeBatch(runOurs, calls)); },
        [&] { t.push_back(MuTimeBatch(runTheirs, calls)); });
    sws_freeContext(sws);
    const double mo = benchsupport::Median(o), mt = benchsupport::Median(t);
    const double psnr = ours ? MuPsnr(ours->pixels(), theirs, [](size_t c) { return c > 0; }) : -1;
    std::printf(
        "ZanfoImageCrop fill of a 4000x3000 opaque RGBA image into 1080x1920, median of %d "
        "alternated batches of %d\n",
        rounds * 2, calls);
    std::printf("  ours     %.2f ms\n  swscale  %.2f ms (bilinear into the box + the fill)\n",
                mo * 1e3, mt * 1e3);
    std::printf("  ratio    wall %.2f x (target <= 1.0)  PSNR %.2f dB against swscale's\n", mo / mt,
                psnr);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--thumbs") return MuThumbsChild(argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "--cut") return MuCropChild(argv[2], argv[3], false);
    if (argc >= 4 && std::string(argv[1]) == "--transcode") {
        return MuCropChild(argv[2], argv[3], true);
    }
    if (argc >= 2 && std::string(argv[1]) == "--fill") {
        MuFillBench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string dir;
    if (argc > 2) {
        dir = argv[2];
    } else {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "media_utilities_bench_XXXXXX");
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
    }
    // The children's logs, reports and caches stay in the folder.
    setenv("ZANFO_DATA_ROOT", (dir + "/data").c_str(), 1);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string clip = dir + "/clip.mp4";
    const std::string make = "ffmpeg -nostdin -loglevel error -y ";
    if (!Shell(make + "-f lavfi -i testsrc2=s=" + std::to_string(kSourceWidth) + "x" +
               std::to_string(kSourceHeight) + ":r=30:d=" + std::to_string(kSourceSeconds) +
               " -f lavfi -i sine=f=440:sample_rate=44100:d=" + std::to_string(kSourceSeconds) +
               " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac -b:a 128k " +
               Quote(clip))) {
        std::fprintf(stderr, "the input could not be made in %s\n", dir.c_str());
        return 1;
    }

    std::string thumbs;
    const std::vector<double> times = MuThumbTimes();
    for (int i = 0; i < kThumbs; ++i) {
        char at[32];
        std::snprintf(at, sizeof(at), "%.3f", times[size_t(i)]);
        thumbs += (i ? " && " : "") + make + "-ss " + at + " -i " + Quote(clip) +
                  " -frames:v 1 -vf scale=" + std::to_string(kThumbPoints) + ":" +
                  std::to_string(kThumbHeight) + " -pix_fmt rgba -f rawvideo " +
                  Quote(MuThumbFile(dir, "ff", i));
    }
    MuCompare(
        "20 thumbnails 320x180 of a 30 s 1920x1080 clip through ZanfoNativeParser, against "
        "20 ffmpeg -ss T -frames:v 1",
        rounds, {self, "--thumbs", clip, dir}, dir + "/thumbs.times", thumbs, 1.0, 0);
    std::printf("  PSNR     lowest %.2f dB of our pictures against ffmpeg's (R, G, B)\n",
                MuThumbPsnr(dir));

    const std::string oursCut = dir + "/ours_cut.mp4", ffCut = dir + "/ff_cut.mp4";
    MuCompare("ZanfoCrop passthrough cut 2..7 s, against ffmpeg -ss 2 -to 7 -i in -c copy", rounds,
              {self, "--cut", clip, oursCut}, oursCut + ".times",
              make + "-ss 2 -to 7 -i " + Quote(clip) + " -c copy " + Quote(ffCut), 1.0, 0);
    const std::string md5 = MuFrameMd5(oursCut);
    std::printf("  packets  %s ffmpeg's (framemd5)\n",
                !md5.empty() && md5 == MuFrameMd5(ffCut) ? "equal to" : "DIFFER from");

    const std::string vf =
        "crop=" + std::to_string(kCropRect[2]) + ":" + std::to_string(kCropRect[3]) + ":" +
        std::to_string(kCropRect[0]) + ":" + std::to_string(kCropRect[1]) +
        ",scale=" + std::to_string(kTranscodeWidth) + ":" + std::to_string(kTranscodeHeight);
    const std::string kbps = std::to_string(kTranscodeBps / 1000);
    const std::string oursT = dir + "/ours_transcode.mp4", ffT = dir + "/ff_transcode.mp4";
    MuCompare(
        "ZanfoCrop transcode: 30 s 1920x1080 cut 608x1080 at (656,0), 540x960, 30 fps, "
        "gop 30, 2.5 Mbit/s, against ffmpeg -vf crop,scale -c:v libx264",
        rounds, {self, "--transcode", clip, oursT}, oursT + ".times",
        make + "-threads 4 -i " + Quote(clip) + " -vf " + vf +
            " -c:v libx264 -preset veryfast -tune zerolatency -profile:v main -x264-params "
            "scenecut=0 -bf 0 -threads 4 -b:v " +
            kbps + "k -g " + std::to_string(kTranscodeGop) + " -c:a copy " + Quote(ffT),
        1.1, 1.2);
    std::printf("  PSNR     ours %.2f dB  ffmpeg %.2f dB (against the source through %s)\n",
                MuVideoPsnr(oursT, clip, vf), MuVideoPsnr(ffT, clip, vf), vf.c_str());
    std::fflush(stdout);

    MuFillBench(rounds);
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
