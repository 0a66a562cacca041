// The software H.264 encoder over the real library: a recording-mode stream checked with ffprobe,
// trace_headers and PSNR against the source, key-frame request timing under a test clock, size
// changes, settings refused at InitEncode, Encode's early answers, and the library's bad output
// (through a substitute library) reported as errors.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/rtc/ClockHook.h"
#include "engine/media/encode/OpenH264EncoderImpl.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/media/encode/tests/support/EncodeTestMedia.h"
#include "engine/media/encode/tests/support/TestClock.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using testkit::ShellQuote;

// Raw I420 frames of ffmpeg's testsrc2 read one at a time from a pipe. A frame that only the
// source still holds lends its memory to the next one.
class TestSource {
  public:
    // Starts ffmpeg as a child process that writes the pictures to its standard output, one after
    // another without headers, so a picture is found only by its byte count. If popen fails, pipe_
    // stays null, Next returns null, and the tests stop at their check of the frame.
    TestSource(int width, int height, int fps, int frames)
        : width_(width), height_(height), frameBytes_(width * height * 3 / 2) {
        const std::string command = testkit::FfmpegCommand(
            "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
            ":rate=" + std::to_string(fps) + " -frames:v " + std::to_string(frames) +
            " -pix_fmt yuv420p -f rawvideo -");
        pipe_.reset(popen(command.c_str(), "r"));
        if (pipe_) encode_test::WidenPipe(pipe_.get());
    }
    // The next frame, or null at the end.
    std::shared_ptr<EncoderInputFrame> Next(int64_t timeUs) {
        if (!pipe_) return nullptr;
        // Planar I420: the two chroma planes have half the luma width, and the fourth plane does
        // not exist. A width of 720 gives strides 720, 360, 360, 0.
        const EncoderInputFrame::Strides strides = {width_, width_ / 2, width_ / 2, 0};
        // The count is 0 on the first call, when there is no frame yet, and above 1 while a caller
        // or the encoder still holds the last frame. Both cases need a new buffer, since reading
        // into a shared one would change pixels that its holder may still use. Only a count of
        // exactly 1 permits reuse.
        if (last_.use_count() != 1) {
            MallocBytes buffer(static_cast<uint8_t*>(std::malloc(frameBytes_)));
            last_ = std::make_shared<EncoderInputFrame>(std::move(buffer),
                                                        static_cast<uint32_t>(frameBytes_), strides,
                                                        width_, height_, kEncoderInputI420, 0);
        } else {
            // Every field as a new frame has it.
            EncoderInputFrame& f = *last_;
            f.format = kEncoderInputI420;
            f.rotation = 0;
            f.colorSpace = avbase::ColorSpace();
            f.dataSize = static_cast<uint32_t>(frameBytes_);
            f.strides = strides;
            f.width = static_cast<uint32_t>(width_);
            f.height = static_cast<uint32_t>(height_);
            f.extraTimestamps = {0, 0};
            f.receiverFeedback = 0;
            f.feedbackCount = 0;
            f.feedback = {};
            // Matters for the standard-stream test, which sets this field on frames it got from
            // here. Without the reset, a request made on frame 10 would still be set when the same
            // object returns as frame 11.
            f.standardStreamRequest = 0;
        }
        // A short read means that ffmpeg has ended or failed. A partly filled picture is not
        // handed out; the caller sees null, as at the normal end.
        if (std::fread(last_->Buffer(), 1, frameBytes_, pipe_.get()) != frameBytes_) {
            return nullptr;
        }
        // The millisecond time is cut, not rounded: 33340 us becomes 33 ms. Both fields are set
        // after the read, so a reused frame does not keep the time of its previous picture.
        last_->timeUs = timeUs;
        last_->timeMs = timeUs / 1000;
        return last_;
    }

  private:
    // A stream from popen has to be closed with pclose, which also waits for the child process;
    // fclose would not. unique_ptr skips the deleter when the pointer is null, so a failed popen
    // needs no special case.
    struct PipeCloser {
        void operator()(FILE* f) const { pclose(f); }
    };
    int width_;
    int height_;
    // One full luma plane plus two chroma planes of a quarter size each: 720 x 1280 gives 1382400
    // bytes. It is both the allocation size and the read size, so the two must stay equal.
    size_t frameBytes_;
    std::unique_ptr<FILE, PipeCloser> pipe_;
    // Shared with whoever received the last frame; its use count decides in Next whether the
    // memory can be used again.
    std::shared_ptr<EncoderInputFrame> last_;
};

using encode_test::GreyFrame;

// Records what the encoder delivers, in order of arrival. The encoder is given its plain address,
// so the tests declare the collector before the encoder, which makes it outlive the encoder.
class StreamCollector : public EncodedImageCallback {
  public:
    int32_t OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) override {
        frames.push_back(frame);
        // The bytes are copied and joined in delivery order, which gives a raw H.264 file that
        // ffmpeg can read. Clearing frames later leaves this record whole.
        stream.insert(stream.end(), frame->Data(), frame->Data() + frame->length);
        return 0;
    }
    void OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) override {
        events.push_back(event);
    }
    int Count(int32_t kind) const {
        int n = 0;
        for (const auto& e : events) n += e->kind == kind;
        return n;
    }
    // The events of one kind, cast to their concrete type. The cast is not checked at run time, so
    // T must be the type that belongs to the kind, as EncoderReconfigureEvent does to
    // kEncoderEventReconfigure.
    template <class T>
    std::vector<std::shared_ptr<T>> Events(int32_t kind) const {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& e : events) {
            if (e->kind == kind) out.push_back(std::static_pointer_cast<T>(e));
        }
        return out;
    }
    std::vector<std::shared_ptr<EncodedVideoFrame>> frames;
    std::vector<std::shared_ptr<EncoderEvent>> events;
    std::vector<uint8_t> stream;
};

// Settings shared by all tests here: 30 fps, a key frame every 60 frames and 3000 kbps; the
// strategy selects the H.264 profile. The check inside is EXPECT and not ASSERT, because ASSERT
// returns without a value and so does not compile in a function that returns settings.
VideoCodecSettings RecordingSettings(uint32_t width, uint32_t height, uint32_t strategy) {
    TesqoVideoEncodeConfig config;
    config.mDstWidth = width;
    config.mDstHeight = height;
    config.mFps = 30;
    config.mGopSize = 60;
    config.mAvgBitRate = 3000;
    config.mMaxBitRate = 3000;
    config.mStrategyType = strategy;
    VideoCodecSettings settings;
    EXPECT_TRUE(BuildCodecSettings(config, &settings));
    return settings;
}

// The values of trace_headers' "<field> <bits> = <value>" entries of the wanted fields, by field,
// in stream order (one pass over the log).
std::map<std::string, std::vector<int>> TraceFields(const std::string& text,
                                                    const std::set<std::string>& wanted) {
    std::map<std::string, std::vector<int>> fields;
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> tokens;
    while (std::getline(lines, line)) {
        tokens.clear();
        std::istringstream words(line);
        for (std::string word; words >> word;) tokens.push_back(word);
        // Slides a window of four words over the line: name, bits, equals sign, value. For words
        // ending in "nal_unit_type 00101 = 5" the window at the name adds 5 to that field. Writing
        // the bound as i + 3 < size keeps lines of fewer than four words out without an unsigned
        // underflow.
        for (size_t i = 0; i + 3 < tokens.size(); ++i) {
            const std::string& bits = tokens[i + 1];
            const std::string& value = tokens[i + 3];
            // Steps over a minus sign, so that signed values are accepted. The size test further
            // down rejects a lone "-" before value[sign] is read, and the digit test keeps words
            // that std::stoi would throw on away from it.
            const size_t sign = value[0] == '-' ? 1 : 0;
            if (!wanted.count(tokens[i]) || tokens[i + 2] != "=" ||
                bits.find_first_not_of("01") != std::string::npos || value.size() <= sign ||
                !std::isdigit(static_cast<unsigned char>(value[sign]))) {
                continue;
            }
            fields[tokens[i]].push_back(std::stoi(value));
        }
    }
    return fields;
}

// Copies the stream without encoding it again, so the log describes the encoder's own headers.
// trace_headers writes to ffmpeg's log on standard error, hence the info log level and the
// redirection into the captured output.
std::string TraceHeaders(const std::string& file) {
    return testkit::RunCommand("ffmpeg -hide_banner -nostdin -loglevel info -i " +
                                   ShellQuote(file) +
                                   " -c copy -bsf:v trace_headers -f null - 2>&1",
                               false)
        .output;
}

// Average PSNR of the file's pictures against the same testsrc2 frames, paired by frame index.
double PsnrAgainstTestSource(const std::string& file, int width, int height, int frames) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // A raw H.264 file carries no container timestamps, so both inputs get times computed from the
    // frame number: frame 30 lands at 1 s in each. Without this the filter could compare different
    // pictures. The single quotes keep the shell from splitting the filter graph at its
    // semicolons.
    const auto result = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin -i " + ShellQuote(file) +
            " -f lavfi -i testsrc2=size=" + size + ":rate=30 -frames:v " + std::to_string(frames) +
            " -lavfi '[0:v]setpts=N/(30*TB),format=yuv420p[a];"
            "[1:v]setpts=N/(30*TB),format=yuv420p[b];[a][b]psnr' -f null - 2>&1",
        false);
    std::smatch match;
    // When ffmpeg fails there is no average line, and the result 0 fails the callers' lower bound.
    // Identical pictures are reported as "inf", which becomes 999 and passes it.
    if (!std::regex_search(result.output, match, std::regex("average:([0-9.]+|inf)"))) return 0;
    return match[1].str() == "inf" ? 999 : std::stod(match[1].str());
}

// A strategy and the profile_idc that the stream's headers must then carry: 66 is Baseline, 77 is
// Main.
struct RecordingCase {
    uint32_t strategy;
    int profileIdc;
};

class OpenH264RecordingTest : public ::testing::TestWithParam<RecordingCase> {};

// Encodes 10 s of video, then checks the result in layers: the events and frame fields seen by the
// callback, the file as ffprobe decodes it, the header fields in the trace, and last the picture
// quality.
TEST_P(OpenH264RecordingTest, StreamMatchesTheRecordingSettings) {
    constexpr int kWidth = 720;
    constexpr int kHeight = 1280;
    constexpr int kFrames = 300;
    testkit::TempDir dir("openh264_rec");
    StreamCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&sink), 0);
    ASSERT_EQ(encoder.InitEncode(RecordingSettings(kWidth, kHeight, GetParam().strategy),
                                 kEncoderModeRecording),
              0);
    EXPECT_EQ(encoder.idrInterval(), 60);
    // Read before the first Encode, because the expected id of every later frame is counted from
    // it.
    const uint16_t firstId = encoder.pictureId();

    TestSource source(kWidth, kHeight, 30, kFrames);
    std::vector<int64_t> times;
    for (int i = 0; i < kFrames; ++i) {
        // The extra 7 us keeps each time off a whole millisecond: frame 1 is at 33340 us. A time
        // rebuilt from milliseconds would be 33000 and fail the exact comparison below.
        const int64_t timeUs = 1000000LL * i / 30 + 7;
        auto frame = source.Next(timeUs);
        ASSERT_TRUE(frame) << "frame " << i;
        times.push_back(timeUs);
        ASSERT_EQ(encoder.Encode(frame, kEncodeRequestFrame), 0) << "frame " << i;
    }
    // Read straight after the last call, with no flush or wait: each input must have produced its
    // one output by now.
    ASSERT_EQ(sink.frames.size(), static_cast<size_t>(kFrames));
    // The first frame's size differs from the initial 128 x 128: exactly one reconfiguration.
    EXPECT_EQ(sink.Count(kEncoderEventReconfigure), 1);
    EXPECT_EQ(sink.Count(kEncoderEventCreate), 1);
    EXPECT_EQ(sink.Count(kEncoderEventFirstFrame), 1);
    EXPECT_EQ(sink.Count(kEncoderEventError), 0);
    // Recording keeps the stream standard with the settings' QP range, in the library too.
    EXPECT_EQ(encoder.minQp(), 15);
    EXPECT_EQ(encoder.maxQp(), 45);
    EXPECT_EQ(encoder.params().iMinQp, 15);
    EXPECT_EQ(encoder.params().iMaxQp, 45);

    uint64_t bytes = 0;
    for (int i = 0; i < kFrames; ++i) {
        const auto& f = sink.frames[static_cast<size_t>(i)];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(f->frameType, i % 60 == 0 ? kEncodedFrameKey : kEncodedFrameDelta);
        EXPECT_EQ(f->info.keyFrame, i % 60 == 0 ? 1 : 0);
        // Ids go up by one per frame and wrap at 15 bits. With a first id of 0x7FFE, frame 0 has
        // 0x7FFF and frame 1 has 0.
        EXPECT_EQ(f->info.pictureId, (firstId + 1 + i) & 0x7FFF);
        EXPECT_EQ(f->info.temporalId, 3);
        EXPECT_EQ(f->info.presentationTimeUs, times[static_cast<size_t>(i)]);
        EXPECT_EQ(f->info.decodeTimeUs, times[static_cast<size_t>(i)]);
        // A key frame refers to no other picture, so its distance is 0; a delta frame refers to
        // the one just before it.
        EXPECT_EQ(f->info.refPictureIdDelta, i % 60 == 0 ? 0 : 1);
        EXPECT_GE(f->info.qp, 15);
        EXPECT_LE(f->info.qp, 45);
        EXPECT_EQ(f->encodedWidth, static_cast<uint32_t>(kWidth));
        EXPECT_EQ(f->codecType, kEncodedCodecH264);
        bytes += f->length;
    }
    // 300 frames at 30 fps are 10 s: the bit rate is within 20 % of 3000 kbps.
    const double kbps = static_cast<double>(bytes) * 8 / 10 / 1000;
    EXPECT_NEAR(kbps, 3000, 600);

    const std::string file = dir.File("out.h264");
    ASSERT_TRUE(testkit::WriteFileBytes(file, sink.stream));
    auto probe = testkit::FfprobeJson(
        "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height", file);
    ASSERT_TRUE(probe.IsObject());
    const auto& stream = probe["streams"][0];
    // ffprobe writes nb_read_frames as a JSON string, unlike width and height, so it is compared
    // as text. The count comes from decoding the file, not from a header.
    EXPECT_EQ(std::string(stream["nb_read_frames"].GetString()), std::to_string(kFrames));
    EXPECT_EQ(stream["width"].GetInt(), kWidth);
    EXPECT_EQ(stream["height"].GetInt(), kHeight);

    const std::string trace = TraceHeaders(file);
    auto fields = TraceFields(
        trace, {"profile_idc", "level_idc", "colour_primaries", "transfer_characteristics",
                "matrix_coefficients", "video_full_range_flag", "nal_unit_type"});
    const auto profiles = fields["profile_idc"];
    // A field absent from the trace gives an empty list, and the loop over it would pass without
    // checking anything, hence this test first.
    ASSERT_FALSE(profiles.empty()) << trace.substr(0, 2000);
    for (int p : profiles) EXPECT_EQ(p, GetParam().profileIdc);
    const auto levels = fields["level_idc"];
    ASSERT_FALSE(levels.empty());
    // level_idc is ten times the level number, so 41 is level 4.1.
    for (int l : levels) EXPECT_EQ(l, 41);
    const auto primaries = fields["colour_primaries"];
    ASSERT_FALSE(primaries.empty());
    // 6 is the SMPTE 170M code, the colours of standard-definition BT.601 video.
    for (int v : primaries) EXPECT_EQ(v, 6);
    // H.264 codes transfer and matrix in the same optional group as the primaries, so the
    // non-empty check above stands for all three.
    for (int v : fields["transfer_characteristics"]) EXPECT_EQ(v, 6);
    for (int v : fields["matrix_coefficients"]) EXPECT_EQ(v, 6);
    const auto ranges = fields["video_full_range_flag"];
    ASSERT_FALSE(ranges.empty());
    // 0 means limited range, with luma from 16 to 235.
    for (int v : ranges) EXPECT_EQ(v, 0);
    // IDR slices exactly at 0, 60, 120, ...
    std::vector<int> idrFrames;
    // Starts at -1 so that the first slice becomes picture 0.
    int picture = -1;
    for (int type : fields["nal_unit_type"]) {
        // Type 1 is a slice of a non-IDR picture and type 5 of an IDR picture; parameter sets have
        // other types and are passed over. Counting slices as pictures holds only while a picture
        // is a single slice: with four slices the second IDR would show up at 240 instead of 60.
        if (type == 1 || type == 5) ++picture;
        if (type == 5) idrFrames.push_back(picture);
    }
    EXPECT_EQ(idrFrames, (std::vector<int>{0, 60, 120, 180, 240}));

    EXPECT_GE(PsnrAgainstTestSource(file, kWidth, kHeight, kFrames), 36.0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, OpenH264RecordingTest,
                         ::testing::Values(RecordingCase{3, 66}, RecordingCase{0, 77}),
                         [](const auto& info) {
                             // The test name may hold only letters, digits and underscores and
                             // must differ between cases, giving profile66 and profile77.
                             return "profile" + std::to_string(info.param.profileIdc);
                         });

// Parallel slices in the recording mode: each picture is cut into that many slices, the stream is
// the same on every run (no thread timing in it), decodes whole and keeps the picture quality of
// one slice.
TEST(OpenH264EncoderImplTest, ParallelSlicesCutEveryPictureAndKeepTheStreamStable) {
    constexpr int kFrames = 30;
    // 0 and 1 must both give a single slice. The heights 240 and 272 are 15 and 17 macroblock
    // rows, neither of which divides evenly by four, so the slices cannot all have the same number
    // of rows.
    const struct {
        uint8_t parallelSlices;
        int width, height;
        int slices;  // per picture
    } cases[] = {{0, 320, 240, 1}, {1, 320, 240, 1}, {4, 320, 240, 4}, {4, 480, 272, 4}};
    testkit::TempDir dir("openh264_slices");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.parallelSlices) + " slices asked at " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> streams[2];
        // Each run has its own encoder, collector and source, so nothing carries over and a
        // difference can come only from the encoding itself.
        for (auto& stream : streams) {
            StreamCollector sink;
            OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
            ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&sink), 0);
            VideoCodecSettings settings = RecordingSettings(c.width, c.height, 3);
            settings.parallelSlices = c.parallelSlices;
            ASSERT_EQ(encoder.InitEncode(settings, kEncoderModeRecording), 0);
            TestSource source(c.width, c.height, 30, kFrames);
            for (int i = 0; i < kFrames; ++i) {
                auto frame = source.Next(1000000LL * i / 30);
                ASSERT_TRUE(frame) << "frame " << i;
                ASSERT_EQ(encoder.Encode(frame, kEncodeRequestFrame), 0) << "frame " << i;
            }
            ASSERT_EQ(sink.frames.size(), size_t{kFrames});
            stream = sink.stream;
        }
        EXPECT_TRUE(streams[0] == streams[1]) << "the two runs differ";

        const std::string file =
            dir.File("slices" + std::to_string(c.parallelSlices) + "_" + std::to_string(c.height));
        ASSERT_TRUE(testkit::WriteFileBytes(file + ".h264", streams[0]));
        auto fields = TraceFields(TraceHeaders(file + ".h264"), {"nal_unit_type"});
        int slices = 0;
        // Adds 1 for each slice, IDR or not. For four slices per picture the sum must be 30 x 4 =
        // 120.
        for (int type : fields["nal_unit_type"]) slices += type == 1 || type == 5;
        EXPECT_EQ(slices, kFrames * c.slices);
        EXPECT_GE(PsnrAgainstTestSource(file + ".h264", c.width, c.height, kFrames), 36.0);
    }
}

using encode_test::g_nowUs;
using encode_test::TestClock;

// The clock hook is global to the process. Removing it in the destructor also covers an ASSERT
// that leaves the test early, so later tests get the normal clock back. Declared first in the
// test, it is destroyed after the encoder.
class ClockGuard {
  public:
    ClockGuard() { avbase::SetClockHook(&TestClock); }
    ~ClockGuard() { avbase::SetClockHook(nullptr); }
};

TEST(OpenH264EncoderImplTest, KeyFrameRequestsWithin600MsOfTheLastKeyFrameAreIgnored) {
    ClockGuard clock;
    g_nowUs = 1'000'000'000;
    StreamCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&sink);
    VideoCodecSettings settings = RecordingSettings(160, 96, 0);
    settings.keyFrameInterval = 0;  // only the first picture is an IDR on its own
    ASSERT_EQ(encoder.InitEncode(settings, kEncoderModeRecording), 0);

    // The steps trace the limit from both sides. The request at 33 ms gives a key frame; at 633 ms
    // the distance is exactly 600 and the request is ignored, at 634 ms it is 601 and honoured.
    // The count then restarts from 634, so 1234 is ignored and 1235 honoured.
    struct Step {
        int64_t atMs;  // after the start
        int32_t request;
        bool key;
    };
    // The stream's first IDR does not count; the first request is honoured since no key frame
    // time is known yet; then the 600 ms rule holds against the last delivered key frame.
    const Step steps[] = {
        {0, kEncodeRequestFrame, true},        {33, kEncodeRequestKeyFrame, true},
        {66, kEncodeRequestFrame, false},      {633, kEncodeRequestKeyFrame, false},
        {634, kEncodeRequestKeyFrame, true},   {700, kEncodeRequestFrame, false},
        {1234, kEncodeRequestKeyFrame, false}, {1235, kEncodeRequestKeyFrame, true},
    };
    const int64_t base = g_nowUs;
    for (const auto& step : steps) {
        // Moved before the call, because the encoder measures the distance between key frames on
        // this clock.
        g_nowUs = base + step.atMs * 1000;
        SCOPED_TRACE("at " + std::to_string(step.atMs) + " ms");
        ASSERT_EQ(encoder.Encode(GreyFrame(160, 96, step.atMs * 1000), step.request), 0);
        ASSERT_FALSE(sink.frames.empty());
        EXPECT_EQ(sink.frames.back()->frameType == kEncodedFrameKey, step.key);
        // Emptied so that the next step's non-empty check and back() see only that step's output.
        sink.frames.clear();
    }
    // The frames are stamped from 0, while the clock starts at 1000 s. The expected 1001235 ms
    // therefore shows that the encoder keeps the clock's time and not the frame's.
    EXPECT_EQ(encoder.lastKeyFrameTimeMs(), (base / 1000) + 1235);
}

// Switches from 720 x 1280 to 360 x 640 at frame 20 with the same encoder, and checks the events,
// the frame at the switch and the joined stream.
TEST(OpenH264EncoderImplTest, SizeChangeReconfiguresOnceAndDecodesCleanly) {
    testkit::TempDir dir("openh264_size");
    StreamCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(encoder.InitEncode(RecordingSettings(720, 1280, 0), kEncoderModeRecording), 0);
    TestSource big(720, 1280, 30, 20);
    TestSource small(360, 640, 30, 20);
    for (int i = 0; i < 40; ++i) {
        auto frame = i < 20 ? big.Next(i * 33333) : small.Next(i * 33333);
        ASSERT_TRUE(frame);
        ASSERT_EQ(encoder.Encode(frame, kEncodeRequestFrame), 0) << i;
    }
    const auto reconfigures = sink.Events<EncoderReconfigureEvent>(kEncoderEventReconfigure);
    // One change from the initial 128 x 128 to the first frame's size and one at the switch. A
    // third would mean that frames of an unchanged size also reconfigure.
    ASSERT_EQ(reconfigures.size(), 2u);
    EXPECT_EQ(reconfigures[0]->oldWidth, 128);
    EXPECT_EQ(reconfigures[1]->oldWidth, 720);
    EXPECT_EQ(reconfigures[1]->oldHeight, 1280);
    EXPECT_EQ(reconfigures[1]->newWidth, 360);
    EXPECT_EQ(reconfigures[1]->newHeight, 640);
    EXPECT_EQ(reconfigures[1]->reason, kReconfigureSizeChange);
    ASSERT_EQ(sink.frames.size(), 40u);
    // The first picture of the new size must be a key frame, since H.264 cannot predict it from
    // pictures of the old size.
    EXPECT_EQ(sink.frames[20]->frameType, kEncodedFrameKey);
    EXPECT_EQ(sink.frames[20]->encodedWidth, 360u);

    const std::string file = dir.File("switch.h264");
    ASSERT_TRUE(testkit::WriteFileBytes(file, sink.stream));
    // Only errors are logged, so the output must be empty. The exit status alone is not enough,
    // because ffmpeg can end with success after reporting damaged pictures.
    const auto decode = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin -v error -i " + ShellQuote(file) + " -f null - 2>&1", false);
    EXPECT_TRUE(decode.ok());
    EXPECT_EQ(decode.output, "");
}

TEST(OpenH264EncoderImplTest, StandardStreamRequestMidStreamStaysDecodable) {
    testkit::TempDir dir("openh264_standard");
    StreamCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(encoder.InitEncode(RecordingSettings(320, 240, 0), kEncoderModeRecording), 0);
    TestSource source(320, 240, 30, 30);
    for (int i = 0; i < 30; ++i) {
        auto frame = source.Next(i * 33333);
        ASSERT_TRUE(frame);
        // Frames 10 and 20 ask for a standard stream: the parameters are applied again.
        if (i == 10 || i == 20) frame->standardStreamRequest = i == 10 ? 2 : 1;
        ASSERT_EQ(encoder.Encode(frame, kEncodeRequestFrame), 0) << i;
    }
    ASSERT_EQ(sink.frames.size(), 30u);
    const std::string file = dir.File("standard.h264");
    ASSERT_TRUE(testkit::WriteFileBytes(file, sink.stream));
    const auto decode = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin -v error -i " + ShellQuote(file) + " -f null - 2>&1", false);
    EXPECT_TRUE(decode.ok());
    EXPECT_EQ(decode.output, "");
    // An empty error log does not tell how many pictures came out, so they are counted as well:
    // applying the parameters again must not lose any of the 30.
    auto probe = testkit::FfprobeJson(
        "-count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames",
        file);
    ASSERT_TRUE(probe.IsObject());
    EXPECT_EQ(std::string(probe["streams"][0]["nb_read_frames"].GetString()), "30");
}

}  // namespace
}  // namespace zerivo::nerbo
