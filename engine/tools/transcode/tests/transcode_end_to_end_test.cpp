// End-to-end runs of the transcoder on ffmpeg-made clips, checked against ffmpeg's own filters
// and ffprobe: the kept pictures and audio packets, the picture after crop, turn, scale and fill,
// the streams of the output, progress and the audio re-encode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/media/decode/video/VideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderFactory.h"
#include "engine/tools/transcode/Transcode2.h"
#include "engine/tools/transcode/TranscodeFactory.h"
#include "engine/tools/transcode/VideoFilterRenderEngine.h"
#include "engine/tools/transcode/tests/support/TranscodeClips.h"
#include "testing/TestKit.h"

namespace {

using transcode_test::I420Frames;
using transcode_test::ProbePackets;
using transcode_test::ProbeStreams;
using transcode_test::RecordingCallback;

struct EndToEndRelease {
    void operator()(Ob::ITranscodeV2* t) const { Ob::TranscodeFactory::Release(t); }
};
using EndToEndTranscode = std::unique_ptr<Ob::ITranscodeV2, EndToEndRelease>;

// Runs one transcode to its end; the transcoder stays for inspection.
struct EndToEndRun {
    EndToEndTranscode transcode{Ob::TranscodeFactory::CreateV2()};
    RecordingCallback cb;
    int32_t init = -1;

    Ob::Transcode2* impl() { return static_cast<Ob::Transcode2*>(transcode.get()); }
    bool Run(Ob::TranscodeProperty p, const std::vector<std::pair<int32_t, int32_t>>& params = {}) {
        p.cb = &cb;
        for (const auto& [key, value] : params) transcode->SetParam(key, value);
        init = transcode->Init(&p);
        if (init != 0) return false;
        if (transcode->Start() != 0) return false;
        return cb.Wait();
    }
};

const char* const kEndToEndSelect = "select='gte(t,2)*lt(t,7)*not(between(t,3,4))'";

void ExpectPicturesClose(const std::vector<std::vector<uint8_t>>& ours,
                         const std::vector<std::vector<uint8_t>>& ref, double floor_db,
                         double mean_db) {
    ASSERT_EQ(ours.size(), ref.size());
    ASSERT_FALSE(ours.empty());
    double sum = 0;
    double lowest = 99.0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const double psnr = testkit::Psnr(ours[i].data(), ref[i].data(), ours[i].size());
        EXPECT_GE(psnr, floor_db) << "picture " << i;
        sum += std::min(psnr, 99.0);
        lowest = std::min(lowest, psnr);
    }
    const double mean = sum / static_cast<double>(ours.size());
    std::printf("%zu pictures: lowest %.2f dB, mean %.2f dB\n", ours.size(), lowest, mean);
    EXPECT_GE(mean, mean_db);
}

// The video filter's path for the transcoders made while it lives: the CPU path (libyuv) or GL for
// every picture that is not passed through.
class EndToEndFilterPath {
  public:
    explicit EndToEndFilterPath(bool cpu) { Ob::VideoFilterRenderEngine::SetCpuPathDefault(cpu); }
    ~EndToEndFilterPath() { Ob::VideoFilterRenderEngine::SetCpuPathDefault(true); }
    EndToEndFilterPath(const EndToEndFilterPath&) = delete;
    EndToEndFilterPath& operator=(const EndToEndFilterPath&) = delete;
};

// Pictures each path made: one GL pass per picture on the GL path, none on the CPU path.
void ExpectPasses(Ob::Transcode2* transcode, bool cpu, size_t pictures) {
    auto* filter = static_cast<Ob::VideoFilterRenderEngine*>(transcode->GetVideoFilter());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->GlPassCount(), cpu ? 0 : int64_t(pictures));
    EXPECT_EQ(filter->CpuPassCount(), cpu ? int64_t(pictures) : 0);
}

// Both filter paths, each after the FFmpeg decoder (I420 in memory) and after the hardware-first
// decoder (NV12 pixel buffers), which the crop asks for.
struct EndToEndPath {
    bool cpu;
    bool hardwareDecoder;
};

class TranscodeEndToEndPaths : public ::testing::TestWithParam<EndToEndPath> {
  protected:
    // Asks `run` for the decoder of this path and checks that it gets that kind.
    void ChooseDecoder(EndToEndRun& run, Ob::TranscodeProperty* p) {
        p->useHWDecoder = GetParam().hardwareDecoder;
        run.impl()->SetVideoDecoderMaker([this](const zerivo::nerbo::VideoDecodeConfig& config,
                                                zerivo::nerbo::VideoDecoderCallback* cb) {
            auto decoder = zerivo::nerbo::CreateVideoDecoder(config, cb);
            if (decoder) decoder_type_ = decoder->GetDecoderType();
            return decoder;
        });
    }
    void ExpectDecoder() const {
        EXPECT_EQ(decoder_type_, GetParam().hardwareDecoder
                                     ? zerivo::nerbo::kVideoDecoderTypeHardware
                                     : zerivo::nerbo::kVideoDecoderTypeFFmpeg);
    }

  private:
    uint32_t decoder_type_ = ~0u;
};

INSTANTIATE_TEST_SUITE_P(FilterPath, TranscodeEndToEndPaths,
                         ::testing::Values(EndToEndPath{true, false}, EndToEndPath{false, false},
                                           EndToEndPath{true, true}, EndToEndPath{false, true}),
                         [](const ::testing::TestParamInfo<EndToEndPath>& info) {
                             return std::string(info.param.cpu ? "Cpu" : "Gl") +
                                    (info.param.hardwareDecoder ? "HardwareDecoder" : "");
                         });

TEST_P(TranscodeEndToEndPaths, TurnedWindowLessClipCroppedAndScaledMatchesFfmpeg) {
    const bool cpu = GetParam().cpu;
    EndToEndFilterPath path(cpu);
    const std::string& input = transcode_test::TurnedClip();
    const std::string output = transcode_test::NewPath("window.mp4");
    EndToEndRun run;
    Ob::TranscodeProperty p = transcode_test::MakeProperty(input, output, nullptr);
    p.startT = 2000000;
    p.endT = 7000000;
    p.excludeClips = {{3000000, 4000000}};
    p.cropMode = 1;
    p.crop_x = 0;
    p.crop_y = 40;
    p.crop_width = 360;
    p.crop_height = 560;
    p.output_width = 180;
    p.output_height = 280;
    p.fillColor = 0x204060;
    ChooseDecoder(run, &p);
    ASSERT_TRUE(run.Run(p)) << "init " << run.init;
    ExpectDecoder();
    EXPECT_EQ(run.transcode->GetDuration(), 5000000);
    EXPECT_EQ(run.cb.Errors(), std::vector<int32_t>{});

    const auto streams = ProbeStreams(output);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(streams[0].width, 180);
    EXPECT_EQ(streams[0].height, 280);
    EXPECT_EQ(streams[0].rotation, 0);
    EXPECT_EQ(streams[1].codec, "aac");

    // Pictures: exactly those ffmpeg's select keeps, each close to ffmpeg's crop and scale.
    const auto ours = I420Frames("-i " + testkit::ShellQuote(output), 180, 280);
    const auto ref = I420Frames(
        "-i " + testkit::ShellQuote(input) + " -vf " +
            testkit::ShellQuote(std::string(kEndToEndSelect) + ",crop=360:560:0:40,scale=180:280"),
        180, 280);
    ExpectPicturesClose(ours, ref, 32.0, 35.0);
    ExpectPasses(run.impl(), cpu, ours.size());

    const auto video = ProbePackets(output, "v:0");
    std::vector<double> times;
    for (const auto& v : video) times.push_back(v.pts);
    std::sort(times.begin(), times.end());
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.front(), 0.0, 1e-6);
    EXPECT_TRUE(std::adjacent_find(times.begin(), times.end()) == times.end());

    // Audio: the source packets from 50 ms before the window on, before its end, outside the
    // clip, copied unchanged and in order.
    std::vector<std::string> expected;
    for (const auto& a : ProbePackets(input, "a:0")) {
        if (a.pts > 1.95 && a.pts < 7.0 && !(a.pts >= 3.0 && a.pts <= 4.0))
            expected.push_back(a.hash);
    }
    std::vector<std::string> got;
    for (const auto& a : ProbePackets(output, "a:0")) got.push_back(a.hash);
    EXPECT_EQ(got, expected);

    const auto progress = run.cb.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
}

// A parsed astats line: the overall RMS level in dB of `args`' audio.
double EndToEndRmsDb(const std::string& args) {
    const auto r = testkit::RunCommand("ffmpeg -hide_banner -nostdin " + args +
                                       " -af astats=measure_perchannel=none -f null - 2>&1");
    const std::string key = "RMS level dB: ";
    const size_t at = r.output.rfind(key);
    return at == std::string::npos ? 0.0 : std::stod(r.output.substr(at + key.size()));
}

TEST_P(TranscodeEndToEndPaths, WholePictureFitsAnotherAspectOverTheFillColour) {
    const bool cpu = GetParam().cpu;
    EndToEndFilterPath path(cpu);
    const std::string& input = transcode_test::PlainClip();
    const std::string output = transcode_test::NewPath("fit.mp4");
    EndToEndRun run;
    Ob::TranscodeProperty p = transcode_test::MakeProperty(input, output, nullptr);
    p.output_width = 240;
    p.output_height = 320;
    p.fillColor = 0x204060;
    ChooseDecoder(run, &p);
    ASSERT_TRUE(run.Run(p)) << "init " << run.init;
    ExpectDecoder();
    EXPECT_TRUE(run.cb.Errors().empty());
    const auto ours = I420Frames("-i " + testkit::ShellQuote(output), 240, 320);
    const auto ref =
        I420Frames("-i " + testkit::ShellQuote(input) + " -vf " +
                       testkit::ShellQuote("scale=240:320:force_original_aspect_ratio=decrease,"
                                           "pad=240:320:(ow-iw)/2:(oh-ih)/2:color=0x204060"),
                   240, 320);
    ExpectPicturesClose(ours, ref, 35.0, 35.0);
    ExpectPasses(run.impl(), cpu, ours.size());
}

// The decoder pads the clip's 180 rows to 192: pictures handed on without a GL pass must still
// reach the encoder with their planes where they are.
TEST(TranscodeEndToEnd, SameSizeWithoutCropOrTurnMakesNoGlPass) {
    const std::string& input = transcode_test::PaddedClip();
    const auto ref = I420Frames("-i " + testkit::ShellQuote(input), 320, 180);
    // Encoder choice 0 (hardware first) and 1 (the software encoder only).
    for (int32_t choice : {0, 1}) {
        SCOPED_TRACE("encoder choice " + std::to_string(choice));
        const std::string output = transcode_test::NewPath("same.mp4");
        EndToEndRun run;
        Ob::TranscodeProperty p = transcode_test::MakeProperty(input, output, nullptr);
        p.output_width = 320;
        p.output_height = 180;
        ASSERT_TRUE(run.Run(p, {{Ob::kTranscodeKeyEncoder, choice}})) << "init " << run.init;
        auto* filter = static_cast<Ob::VideoFilterRenderEngine*>(run.impl()->GetVideoFilter());
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->GlPassCount(), 0);
        EXPECT_EQ(filter->RenderEnginesMade(), 0);
        const auto ours = I420Frames("-i " + testkit::ShellQuote(output), 320, 180);
        EXPECT_EQ(ours.size(), 100u);
        ExpectPicturesClose(ours, ref, 35.0, 35.0);
    }
}

TEST(TranscodeEndToEnd, Mp3WindowBecomesAacOfTheSameLengthAndLevel) {
    const std::string& input = transcode_test::Mp3Clip();
    const std::string output = transcode_test::NewPath("tone.mp4");
    EndToEndRun run;
    Ob::TranscodeProperty p = transcode_test::MakeProperty(input, output, nullptr);
    p.needv = false;  // crop and size are not looked at
    p.startT = 1000000;
    p.endT = 3000000;
    ASSERT_TRUE(run.Run(p)) << "init " << run.init;
    EXPECT_TRUE(run.cb.Errors().empty());
    EXPECT_TRUE(run.cb.Progress().empty());

    const auto streams = ProbeStreams(output);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec, "aac");
    EXPECT_EQ(streams[0].sample_rate, 44100);
    const auto decode = testkit::RunCommand("ffmpeg -nostdin -v error -i " +
                                            testkit::ShellQuote(output) + " -f null - 2>&1");
    EXPECT_TRUE(decode.ok());
    EXPECT_EQ(decode.output, "");

    const std::string pcm = transcode_test::NewPath("tone.f32");
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(output) + " -ac 1 -f f32le " +
                                testkit::ShellQuote(pcm)));
    const double samples = static_cast<double>(testkit::ReadFileBytes(pcm).size() / 4);
    EXPECT_NEAR(samples, 2.0 * 44100, 1024.0);
    const double ours = EndToEndRmsDb("-i " + testkit::ShellQuote(output));
    const double ref = EndToEndRmsDb("-ss 1 -t 2 -i " + testkit::ShellQuote(input));
    EXPECT_NEAR(ours, ref, 0.5);
}

TEST(TranscodeEndToEnd, FiftyPicturesASecondAtEncoderRateTwentyFiveKeepsHalf) {
    const std::string& input = transcode_test::Fast50Clip();
    const std::string output = transcode_test::NewPath("half.mp4");
    EndToEndRun run;
    Ob::TranscodeProperty p = transcode_test::MakeProperty(input, output, nullptr);
    p.output_width = 320;
    p.output_height = 240;
    ASSERT_TRUE(run.Run(p, {{Ob::OB_VIDEO_FPS, 25}})) << "init " << run.init;
    const auto streams = ProbeStreams(output);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].frames, 50);
    // The kept pictures are the even ones of the source.
    const auto ours = I420Frames("-i " + testkit::ShellQuote(output), 320, 240);
    const auto ref =
        I420Frames("-i " + testkit::ShellQuote(input) + " -vf select='not(mod(n\\,2))'", 320, 240);
    ExpectPicturesClose(ours, ref, 35.0, 35.0);
}

TEST(TranscodeEndToEnd, PauseThenStartGivesTheSameFramesAsARunWithout) {
    const std::string& input = transcode_test::PlainClip();
    std::vector<std::string> md5[2];
    for (int paused = 0; paused < 2; ++paused) {
        const std::string output = transcode_test::NewPath("pause.mp4");
        EndToEndRun run;
        Ob::TranscodeProperty p = transcode_test::MakeProperty(input, output, &run.cb);
        p.output_width = 160;
        p.output_height = 120;
        p.startT = 500000;
        ASSERT_EQ(run.transcode->Init(&p), 0);
        ASSERT_EQ(run.transcode->Start(), 0);
        if (paused) {
            ASSERT_TRUE(testkit::WaitUntil([&] { return !run.cb.Progress().empty(); },
                                           std::chrono::seconds(120)));
            run.transcode->Pause();
            run.transcode->Pause();  // only logs
            const size_t at_pause = run.cb.Progress().size();
            EXPECT_EQ(run.impl()->GetState(), 2);
            EXPECT_EQ(run.cb.Exits(), 0);
            EXPECT_LT(at_pause, 100u);
            ASSERT_EQ(run.transcode->Start(), 0);
        }
        ASSERT_TRUE(run.cb.Wait());
        md5[paused] = transcode_test::DecodedFramemd5(output);
    }
    EXPECT_EQ(md5[0].size(), 88u);
    EXPECT_EQ(md5[0], md5[1]);
}

// Clips that cover the whole window leave no time: the run ends with no picture, no progress and
// no error (no division by the empty kept time).
TEST(TranscodeEndToEnd, ClipsCoveringTheWindowLeaveNothingAndReportNoProgress) {
    const std::string output = transcode_test::NewPath("nothing.mp4");
    EndToEndRun run;
    Ob::TranscodeProperty p =
        transcode_test::MakeProperty(transcode_test::PlainClip(), output, nullptr);
    p.output_width = 160;
    p.output_height = 120;
    p.startT = 1000000;
    p.endT = 2000000;
    p.excludeClips = {{1500000, 2500000}, {500000, 1600000}};
    ASSERT_TRUE(run.Run(p)) << "init " << run.init;
    EXPECT_EQ(run.impl()->GetTotalExcluded(), 1000000);
    EXPECT_TRUE(run.cb.Progress().empty());
    EXPECT_TRUE(run.cb.Errors().empty());
    EXPECT_EQ(run.cb.Exits(), 1);
}

// How a run on damaged input ended.
enum class DamagedEnd { kRefused, kOneError, kClean };

// What ffmpeg says, at -v error, while it decodes every stream of the file ("" when silent).
std::string DecodeComplaints(const std::string& file) {
    return testkit::RunCommand(
               testkit::FfmpegCommand("-v error -i " + testkit::ShellQuote(file) + " -f null -"),
               true)
        .output;
}

// Damaged copies (seeded) of a clip: cut short, or with bits flipped. Each run ends in exactly
// one of three ways, and never hangs:
// - refused: Init answers a code; no callback at all and no output file;
// - one error: exactly one on_error, then exactly one on_exit and nothing after it;
// - clean: no on_error, one on_exit, and an output that ffprobe reads as H.264 and AAC and that
//   ffmpeg decodes without a word at -v error (the damage hit nothing a decoder reads).
// Never two errors, and never an error together with a clean end. Damage that a decoder meets
// is an error (the copied AAC is decoded as a check). A copy cut inside its index is refused with
// -20003010; one cut later always takes the second way, with -20010006 (the input ended before
// the window) or the code of the decoder that met the cut packet. Bits flipped in the encoder's
// text note, which no decoder reads, end cleanly.
TEST(TranscodeEndToEnd, DamagedInputsEndWithExactlyOneErrorOrCleanly) {
    const std::string fast = transcode_test::NewPath("faststart.mp4");
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(transcode_test::PlainClip()) +
                                " -c copy -movflags +faststart " + testkit::ShellQuote(fast)));
    const std::vector<uint8_t> clean = testkit::ReadFileBytes(fast);
    ASSERT_GT(clean.size(), 20000u);
    enum class Kind { kHeaderCut, kCut, kFlipped, kNote };
    struct Damage {
        std::string name;
        std::vector<uint8_t> bytes;
        Kind kind;
    };
    std::vector<Damage> damaged;
    // The index comes first (faststart): cut inside it, the file does not open.
    damaged.push_back({"cut inside the index",
                       std::vector<uint8_t>(clean.begin(), clean.begin() + 1000),
                       Kind::kHeaderCut});
    for (double keep : {0.3, 0.55, 0.8, 0.95}) {
        const auto end =
            clean.begin() + static_cast<long>(static_cast<double>(clean.size()) * keep);
        damaged.push_back({"cut to " + std::to_string(keep),
                           std::vector<uint8_t>(clean.begin(), end), Kind::kCut});
    }
    std::mt19937 rng(6301);
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> bytes = clean;
        std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
        for (int flip = 0; flip < 40; ++flip)
            bytes[at(rng)] ^= static_cast<uint8_t>(1u << (flip % 8));
        damaged.push_back({"flipped " + std::to_string(i), bytes, Kind::kFlipped});
    }
    // The H.264 encoder's settings, written as text in the first picture's user data.
    const std::string note = "options: ";
    const auto note_at = std::search(clean.begin(), clean.end(), note.begin(), note.end());
    ASSERT_NE(note_at, clean.end());
    {
        std::vector<uint8_t> bytes = clean;
        // Bit 0 of printable characters: they stay printable, no start code can appear.
        for (size_t i = 0; i < 60; i += 3)
            bytes[static_cast<size_t>(note_at - clean.begin()) + note.size() + i] ^= 1;
        damaged.push_back({"flipped in the encoder's note", bytes, Kind::kNote});
    }

    int ends[3] = {0, 0, 0};
    for (const Damage& d : damaged) {
        SCOPED_TRACE(d.name);
        const std::string input = transcode_test::NewPath("damaged.mp4");
        ASSERT_TRUE(testkit::WriteFileBytes(input, d.bytes));
        const std::string output = transcode_test::NewPath("damaged_out.mp4");
        EndToEndRun run;
        Ob::TranscodeProperty p = transcode_test::MakeProperty(input, output, nullptr);
        p.output_width = 160;
        p.output_height = 120;
        const bool ended = run.Run(p);
        DamagedEnd end = DamagedEnd::kRefused;
        if (run.init != 0) {
            EXPECT_EQ(run.cb.Ends(), "");
            EXPECT_NE(::access(output.c_str(), F_OK), 0);
        } else {
            ASSERT_TRUE(ended) << "the run did not end";
            const std::string seen = run.cb.Ends();
            if (seen == "EX") {
                end = DamagedEnd::kOneError;
            } else {
                ASSERT_EQ(seen, "X") << "E: on_error, X: on_exit";
                end = DamagedEnd::kClean;
                const auto streams = ProbeStreams(output);
                ASSERT_EQ(streams.size(), 2u);
                EXPECT_EQ(streams[0].codec, "h264");
                EXPECT_EQ(streams[1].codec, "aac");
                EXPECT_EQ(DecodeComplaints(output), "");
            }
        }
        if (d.kind == Kind::kHeaderCut) {
            EXPECT_EQ(run.init, -20003010);
        }
        if (d.kind == Kind::kCut) {
            ASSERT_EQ(end, DamagedEnd::kOneError) << "init " << run.init;
            const int32_t code = run.cb.Errors()[0];
            EXPECT_TRUE(code == -20010006 || code == 10004101 || code == 10006004) << code;
        }
        if (d.kind == Kind::kNote) {
            EXPECT_EQ(end, DamagedEnd::kClean);
        }
        ++ends[static_cast<int>(end)];
    }
    std::printf("damaged copies: %d refused, %d with one error, %d clean\n", ends[0], ends[1],
                ends[2]);
}

}  // namespace
