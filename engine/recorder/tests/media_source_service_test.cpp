// The media source service on real pools and ffmpeg-made clips, driven by a stepped clock: file
// sources paced to the output rate with the frames the pool decodes for the requested times,
// audio that keeps up with the timeline, pushed buffers stamped with recording time, audio held
// in order until the first rendered frame, timeline operations, and bad input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/ElapsedClock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/recorder/MediaSourceMessages.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/SourceRuntime.h"
#include "engine/recorder/VideoFramePacer.h"
#include "engine/recorder/tests/support/TimingSinkPlugin.h"
#include "engine/recorder/tests/support/media_source_test_support.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {
namespace media_source_service_test {

using media_source_test::FileSource;
using media_source_test::PushedSource;
using recorder_timing_test::TimingSinkPlugin;

constexpr int64_t kSec = 1000000;

// Output slot n of a 30 fps output starts at n / 30 s.
int64_t SlotTime30(int64_t n) {
    return std::llround(static_cast<double>(n) * kSec / 30.0);
}
int64_t SlotOf30(int64_t pts) {
    return std::llround(static_cast<double>(pts) * 30.0 / kSec);
}
constexpr int32_t kSinkId = 40;
constexpr const char* kTag = "media_source_service";

class MediaSourceServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("media_source");
        ASSERT_TRUE(media_source_test::MakeIndexedClip(dir_->File("a25.mp4"), 25, 6, true));
        ASSERT_TRUE(media_source_test::MakeIndexedClip(dir_->File("b60.mp4"), 60, 6, false));
        ASSERT_TRUE(testkit::WriteFileText(dir_->File("text.mp4"), "not a media file\n"));
        const auto whole = testkit::ReadFileBytes(dir_->File("a25.mp4"));
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("cut.mp4"), whole.data(), whole.size() / 3));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        service_ = std::make_shared<MediaSourceService>(core_.get(), 7);
        sink_ = std::make_shared<TimingSinkPlugin>(core_.get(), kSinkId);
        ASSERT_EQ(sink_->CommonInit(), 0);
        ASSERT_EQ(service_->CommonInit(), 0);
        service_->SetClock(clock_);
        service_->SetEventAddr(kSinkId);
        ASSERT_EQ(service_->AddSink(
                      sink_, MediaSourceService::kLinkVideo | MediaSourceService::kLinkAudio),
                  0);
    }
    void TearDown() override {
        PluginHelper::Stop(service_, true);
        service_->CommonUninit();
        sink_->CommonUninit();
    }

    static std::string File(const std::string& name) { return dir_->File(name); }

    // Every queued task, response and pump has run (the pools answer asynchronously).
    void Settle() {
        ASSERT_TRUE(testkit::WaitUntil([&] { return Quiet(); }));
    }
    // No request in flight and every running file source ahead of the played time.
    bool Quiet() {
        return service_->ReceiveSyncTask([&] {
            const int64_t played = service_->GetStats().playedTime;
            for (uint64_t id : fileIds_) {
                auto r = service_->FindSource(id);
                if (!r || r->getState() != SourceRuntime::kStateRunning) continue;
                if (r->isAwaiting(0) || r->isAwaiting(1)) return 0;
                if (r->getAudioInfo() && r->getSource()->getRealMediaType() & 2 &&
                    r->getAudioPlayedTime() <= played) {
                    return 0;
                }
                if (r->getVideoPlayedTime() <= played) return 0;
            }
            return 1;
        }) == 1;
    }
    // Steps the clock from `from` to `to` (inclusive) by `step`, settling after each.
    void Run(int64_t from, int64_t to, int64_t step = 10000) {
        for (int64_t t = from; t <= to; t += step) {
            clock_->NotifyReferenceTime(t);
            Settle();
            if (HasFatalFailure()) return;
        }
    }
    void Start() {
        ASSERT_EQ(PluginHelper::Prepare(service_, true), 0);
        ASSERT_EQ(PluginHelper::Play(service_, true), 0);
    }

    std::vector<std::shared_ptr<RenderVideoFrameData>> Video(uint64_t id) const {
        std::vector<std::shared_ptr<RenderVideoFrameData>> out;
        for (const auto& v : sink_->DataOf<RenderVideoFrameData>()) {
            if (v->streamIndex == id) out.push_back(v);
        }
        return out;
    }
    std::vector<std::shared_ptr<AddAudioFrameData>> Audio(int32_t id) const {
        std::vector<std::shared_ptr<AddAudioFrameData>> out;
        for (const auto& a : sink_->DataOf<AddAudioFrameData>()) {
            if (a->vid == id) out.push_back(a);
        }
        return out;
    }
    int32_t Push(const std::shared_ptr<PluginData>& item) { return service_->SendData(item, true); }

    static std::shared_ptr<AudioFrame> Pcm(int32_t rate, int32_t channels, int32_t format,
                                           int32_t samples) {
        return ToShared(AudioFrame::CreateWithSamples(rate, channels, format, samples, 0));
    }
    static std::shared_ptr<VideoFrame> Picture(int64_t duration = 33333) {
        return ToShared(MakeRefPtr<VideoFrame>(16u, 16u, VideoFrame::Strides{16, 8, 8, 0},
                                               static_cast<uint32_t>(IMAGE_FORMAT_YUV420P), 0,
                                               duration));
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
    std::shared_ptr<MediaSourceService> service_;
    std::shared_ptr<TimingSinkPlugin> sink_;
    std::vector<uint64_t> fileIds_;
};
std::unique_ptr<testkit::TempDir> MediaSourceServiceTest::dir_;

// Two file sources at 25 and 60 fps, output at 30: 30 ± 1 render triggers per second of stepped
// clock, each source's picture is the clip frame ffprobe places at the requested time, video
// stamped with recording time, and the 25 fps clip's tone arrives gapless, 5 s ± 10 ms per 5 s.
TEST_F(MediaSourceServiceTest, FileSourcesPacedToTheOutputRate) {
    ASSERT_EQ(service_->AddSource(FileSource(1, File("a25.mp4"), 6 * kSec), false), 0);
    ASSERT_EQ(service_->AddSource(FileSource(2, File("b60.mp4"), 6 * kSec, 1), false), 0);
    fileIds_ = {1, 2};
    for (uint64_t id : fileIds_) ASSERT_EQ(service_->SetSourceState(id, 0), 0);
    service_->SetFps(30);
    Start();
    Run(0, 5 * kSec);

    const auto all = sink_->DataOf<RenderVideoFrameData>();
    std::map<int64_t, int> triggersPerSecond;
    for (const auto& v : all) {
        if (v->trigger) ++triggersPerSecond[v->dataTime / kSec];
    }
    for (int64_t s = 0; s < 5; ++s) {
        SCOPED_TRACE(s);
        EXPECT_NEAR(triggersPerSecond[s], 30, 1);
    }
    // Compositions move forward, one per output slot: each trigger's time is an output slot
    // after the one before and within a slot of its recording time (a constant-rate output).
    int64_t previousSlot = -1;
    for (const auto& v : all) {
        if (!v->trigger) continue;
        const int64_t pts = v->frame->frame()->pts;
        const int64_t slot = SlotOf30(pts);
        EXPECT_EQ(pts, SlotTime30(slot)) << "time " << v->dataTime;
        EXPECT_GT(slot, previousSlot) << "time " << v->dataTime;
        EXPECT_LE(std::llabs(pts - v->dataTime), SlotTime30(1) + 1) << "time " << v->dataTime;
        previousSlot = slot;
    }
    // The 60 fps source delivers more pictures than triggers: thinned, not dropped.
    EXPECT_GT(Video(2).size(), 200u);

    struct Clip {
        uint64_t id;
        std::string file;
    };
    for (const Clip& c : {Clip{1, "a25.mp4"}, Clip{2, "b60.mp4"}}) {
        SCOPED_TRACE(c.file);
        const std::vector<int64_t> pts = media_source_test::ProbeVideoPts(File(c.file));
        ASSERT_GT(pts.size(), 100u);
        int64_t last = -1;
        for (const auto& v : Video(c.id)) {
            ASSERT_NE(v->frame, nullptr);
            const VideoFrame& f = *v->frame->frame();
            if (!v->trigger) EXPECT_EQ(f.pts, v->dataTime);  // tempo 1: recording time
            EXPECT_GT(v->dataTime, last);
            last = v->dataTime;
            const double luma = media_source_test::MeanLuma(f);
            ASSERT_GE(luma, 0);
            // The frame ffprobe shows at the requested time (luma = 2 × index mod 128).
            const auto at = std::upper_bound(pts.begin(), pts.end(), v->dataTime) - pts.begin() - 1;
            ASSERT_GE(at, 0);
            EXPECT_NEAR(luma, 2.0 * (at % 128), 1.0) << "time " << v->dataTime;
        }
    }

    const auto audio = Audio(1);
    ASSERT_FALSE(audio.empty());
    int64_t end = 0;
    std::vector<double> pcm;
    int32_t rate = 0;
    for (const auto& a : audio) {
        const AudioFrame& f = *a->frame();
        EXPECT_EQ(f.pts, end) << "gap or overlap";
        end = f.pts + f.GetDuration();
        rate = f.sampleRate;
        const auto samples = media_source_test::FirstChannel(f);
        pcm.insert(pcm.end(), samples.begin(), samples.end());
    }
    // Audio is asked for while it is not ahead of the timeline: 5 s, plus the part of the last
    // frame that runs past it.
    EXPECT_GE(end, 5 * kSec - 10000);
    EXPECT_LE(audio.back()->frame()->pts, 5 * kSec + 10000);
    EXPECT_LE(end, 5 * kSec + audio.back()->frame()->GetDuration() + 10000);
    ASSERT_EQ(rate, 44100);
    pcm.erase(pcm.begin(), pcm.begin() + 4410);  // the encoder's priming
    EXPECT_LT(media_source_test::ToneResidual(pcm, 440.0, rate), 0.05);

    const auto progress = sink_->MsgsOf<SourceProgressReq>();
    ASSERT_FALSE(progress.empty());
    EXPECT_FALSE(sink_->MsgsOf<FrameProgressReq>().empty());
}

// Pushed sources: video is stamped with the recording time of the elapsed clock, audio is placed
// back to back in its own format; audio pushed before the first rendered frame is held, all of
// it and in order, and leaves once a frame has been rendered.
TEST_F(MediaSourceServiceTest, PushedBuffersStampedWithRecordingTime) {
    int64_t nowNs = 0;
    auto elapsed = std::make_shared<ElapsedClock>([&nowNs] { return nowNs; });
    elapsed->Start();
    service_->SetElapsedClock(elapsed);
    ASSERT_EQ(service_->AddSource(PushedSource(5, 1), false), 0);
    ASSERT_EQ(service_->AddSource(PushedSource(6, 2), false), 0);
    Start();

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Push(std::make_shared<AddAudioSourceBufferReq>(
                      Pcm(48000, 2, kSoundFormatFloatPlanar, 480), 6)),
                  0);
    }
    EXPECT_TRUE(Audio(6).empty());
    EXPECT_EQ(service_->GetStats().heldAudio, 3u);
    EXPECT_EQ(service_->GetStats().playedTime, 0);

    struct PushCase {
        int64_t elapsedUs;
        int64_t time;  // recording time: counted from the moment both audio and video flowed
        int64_t pts;   // the output slot it composes in (30 fps)
    };
    const std::vector<PushCase> pushes = {
        {50000, 0, 0}, {90000, 40000, 33333}, {123000, 73000, 66667}};
    for (const PushCase& c : pushes) {
        nowNs = c.elapsedUs * 1000;
        ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 5)), 0);
    }
    service_->GetStats();  // the posted release of the held audio has run
    const auto video = Video(5);
    ASSERT_EQ(video.size(), pushes.size());
    for (size_t i = 0; i < pushes.size(); ++i) {
        EXPECT_EQ(video[i]->frame->frame()->pts, pushes[i].pts);
        EXPECT_EQ(video[i]->dataTime, pushes[i].time);
        EXPECT_EQ(video[i]->trigger, 1);  // one video source: every frame composes
    }

    EXPECT_EQ(Push(std::make_shared<AddAudioSourceBufferReq>(
                  Pcm(48000, 2, kSoundFormatFloatPlanar, 480), 6)),
              0);
    const auto audio = Audio(6);
    ASSERT_EQ(audio.size(), 4u);
    for (size_t i = 0; i < audio.size(); ++i) {
        const AudioFrame& f = *audio[i]->frame();
        EXPECT_EQ(f.pts, static_cast<int64_t>(i) * 10000);
        EXPECT_EQ(f.format, kSoundFormatFloatPlanar);  // the pushed format, not converted
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.sampleRate, 48000);
    }
    const auto progress = sink_->MsgsOf<SourceProgressReq>();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()->kind, SourceProgressReq::kAudio);
    EXPECT_EQ(progress.back()->time, 40000);
}

// Held audio is bounded: past one second per source the oldest items go (logged, counted); the
// rest leave in order once video has been rendered.
TEST_F(MediaSourceServiceTest, HeldAudioKeepsTheLatestSecondInOrder) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(service_->AddSource(PushedSource(5, 1), false), 0);
    ASSERT_EQ(service_->AddSource(PushedSource(6, 2), false), 0);
    Start();
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(
            Push(std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 6)),
            0);
    }
    const auto held = service_->GetStats();
    EXPECT_EQ(held.heldAudio, 100u);
    EXPECT_EQ(held.heldAudioDropped, 50u);
    EXPECT_EQ(log.Count(kTag, "held audio over the limit"), 50u);
    EXPECT_TRUE(Audio(6).empty());

    ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 5)), 0);
    service_->GetStats();
    const auto audio = Audio(6);
    ASSERT_EQ(audio.size(), 100u);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i]->frame()->pts, 500000 + static_cast<int64_t>(i) * 10000);
    }
    EXPECT_EQ(service_->GetStats().heldAudio, 0u);
}

// Prepared (preview between parts): pushed video goes out with its render flag, pushed audio is
// refused.
TEST_F(MediaSourceServiceTest, PreparedForwardsVideoAndRefusesAudio) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(service_->AddSource(PushedSource(5, 3), false), 0);
    ASSERT_EQ(PluginHelper::Prepare(service_, true), 0);
    EXPECT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 5)), 0);
    EXPECT_EQ(
        Push(std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 5)),
        MediaSourceService::kErrState);
    EXPECT_EQ(log.Count(kTag, "AddAudioSourceBufferReq failed, is not playing state"), 1u);
    ASSERT_EQ(Video(5).size(), 1u);
    EXPECT_EQ(Video(5)[0]->trigger, 1);
    EXPECT_TRUE(sink_->MsgsOf<FrameProgressReq>().empty());  // no progress outside recording
}

// Tempo, start time and stop time: the played time limit, start times rescaled by a new tempo,
// speeds of fixed-tempo sources, replacing records.
TEST_F(MediaSourceServiceTest, TempoStartAndStopTimes) {
    auto follows = PushedSource(5, 3);
    auto fixed = PushedSource(6, 2);
    ASSERT_EQ(service_->SetTempo(0.0f), 0);
    EXPECT_FLOAT_EQ(service_->GetStats().tempo, 1.0f);
    ASSERT_EQ(service_->SetTempo(2.0f), 0);
    ASSERT_EQ(service_->AddSource(follows, false), 0);
    ASSERT_EQ(service_->AddSource(fixed, true), 0);
    EXPECT_DOUBLE_EQ(service_->FindSource(5)->getSpeed(), 1.0);
    EXPECT_DOUBLE_EQ(service_->FindSource(6)->getSpeed(), 0.5);
    ASSERT_EQ(service_->SetStartTime(4000000, 0), 0);
    ASSERT_EQ(service_->SetTempo(1.0f), 0);
    EXPECT_EQ(service_->GetStats().startTime, 2000000);
    EXPECT_DOUBLE_EQ(service_->FindSource(6)->getSpeed(), 1.0);

    // The same object and flag keep the record; another flag replaces it.
    const auto record = service_->FindSource(5);
    ASSERT_EQ(service_->AddSource(follows, false), 0);
    EXPECT_EQ(service_->FindSource(5), record);
    ASSERT_EQ(service_->AddSource(follows, true), 0);
    EXPECT_NE(service_->FindSource(5), record);

    struct StopCase {
        float tempo;
        int64_t stopTime;
        int64_t limit;
    };
    for (const StopCase& c : {StopCase{1.0f, 3000000, 4000000}, StopCase{0.5f, 3000000, 2000000},
                              StopCase{1.0f, 0, 10000000}}) {
        SCOPED_TRACE(c.tempo);
        ASSERT_EQ(PluginHelper::Prepare(service_, true), 0);
        ASSERT_EQ(service_->SetTempo(c.tempo), 0);
        ASSERT_EQ(PluginHelper::Play(service_, true), 0);
        clock_->NotifyReferenceTime(1000);
        ASSERT_EQ(
            Push(std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 5)),
            0);
        ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 5)), 0);
        service_->SetStopTime(c.stopTime);
        clock_->NotifyReferenceTime(1000 + 10000000);
        EXPECT_EQ(service_->GetStats().playedTime, c.limit);
        ASSERT_EQ(PluginHelper::Stop(service_, true), 0);
    }
}

// The timeline going back re-arms the records: by 10 ms a file source's last picture stays on
// offer for the next play, by 20 ms it is withdrawn but kept.
TEST_F(MediaSourceServiceTest, TimelineGoingBackRearmsSources) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(service_->AddSource(FileSource(1, File("a25.mp4"), 6 * kSec), false), 0);
    ASSERT_EQ(PluginHelper::Prepare(service_, true), 0);
    // Prepared: the first picture of every file video source is fetched and shown.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Video(1).size() == 1; }));
    ASSERT_EQ(service_->SetStartTime(1000000, 0), 0);
    struct BackCase {
        int64_t startTime;
        bool offered;
    };
    for (const BackCase& c : {BackCase{990000, true}, BackCase{970000, false}}) {
        SCOPED_TRACE(c.startTime);
        ASSERT_EQ(service_->SetStartTime(c.startTime, 0), 0);
        auto r = service_->FindSource(1);
        int32_t offered = -1, kept = -1, exact = -1;
        service_->ReceiveSyncTask([&] {
            offered = r->getCachedVideoFrame() != nullptr;
            kept = r->lastVideoFrame() != nullptr;
            exact = r->needExactAudio() && r->needFirstVideo();
            return 0;
        });
        EXPECT_EQ(offered, c.offered ? 1 : 0);
        EXPECT_EQ(kept, 1);
        EXPECT_EQ(exact, 1);
    }
    EXPECT_EQ(log.Count(kTag, "===[Temporary]===time fallback pool reinit"), 2u);
    ASSERT_EQ(PluginHelper::Play(service_, true), 0);
    EXPECT_EQ(log.Count(kTag, "===[Temporary]===video no cache"), 1u);
}

// Bad input: codes and log lines, never a crash.
TEST_F(MediaSourceServiceTest, BadInputGetsCodesAndLogLines) {
    testkit::UmbLogCapture log;
    const uint64_t kTooBig = uint64_t{1} << 31;
    EXPECT_EQ(service_->AddSource(nullptr, false), MediaSourceService::kErrBadArgument);
    EXPECT_EQ(service_->AddSource(PushedSource(kTooBig, 3), false),
              MediaSourceService::kErrBadArgument);
    EXPECT_EQ(log.Count(kTag, "AddSource failed, source id out of range"), 1u);
    EXPECT_EQ(service_->AddSource(PushedSource(kTooBig - 1, 3), false), 0);
    EXPECT_EQ(service_->RemoveSource(99), MediaSourceService::kErrBadArgument);
    EXPECT_EQ(service_->SetSourceState(99, 0), MediaSourceService::kErrBadArgument);
    for (float tempo :
         {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(service_->SetTempo(tempo), MediaSourceService::kErrBadArgument) << tempo;
    }
    EXPECT_FLOAT_EQ(service_->GetStats().tempo, 1.0f);
    ASSERT_EQ(service_->AddSource(PushedSource(5, 3), false), 0);
    EXPECT_EQ(
        Push(std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 5)),
        MediaSourceService::kErrState);
    Start();

    auto partial = ToShared(AudioFrame::CreateWithSize(7, 48000, 2, kSoundFormatS16, 0));
    struct ItemCase {
        const char* name;
        std::shared_ptr<PluginData> item;
        int32_t code;
        const char* line;
    };
    const std::vector<ItemCase> cases = {
        {"null audio", std::make_shared<AddAudioSourceBufferReq>(nullptr, 5),
         MediaSourceService::kErrBadArgument, "AddAudioSourceBufferReq failed, AudioFrame is null"},
        {"partial sample frame", std::make_shared<AddAudioSourceBufferReq>(partial, 5),
         MediaSourceService::kErrBadArgument, "partial sample frame"},
        {"audio of an unknown id",
         std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 99),
         MediaSourceService::kErrBadArgument, "can not found source(99) for send AudioFrame"},
        {"audio of an id above 2^31",
         std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), kTooBig),
         MediaSourceService::kErrBadArgument, "for send AudioFrame"},
        {"null video", std::make_shared<AddVideoSourceBufferReq>(nullptr, 5, 12),
         MediaSourceService::kErrBadArgument, "AddVideoSourceBufferReq failed, VideoFrame is null"},
        {"video of an unknown id", std::make_shared<AddVideoSourceBufferReq>(Picture(), 99),
         MediaSourceService::kErrBadArgument, "can not found source(99) for send VideoFrame"},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = log.Count(kTag, c.line);
        EXPECT_EQ(Push(c.item), c.code);
        EXPECT_EQ(log.Count(kTag, c.line), before + 1);
    }
    EXPECT_TRUE(Audio(5).empty());
    EXPECT_TRUE(Video(5).empty());
}

// File sources that cannot be decoded (no file, text, a truncated file) while a pushed camera
// runs: the camera keeps flowing, and requests a pool never answers are asked again after the
// timeout instead of stalling their source.
TEST_F(MediaSourceServiceTest, UndecodableFilesDoNotStallTheRecording) {
    testkit::UmbLogCapture log;
    service_->SetRequestTimeout(100000);
    int64_t nowNs = 0;
    auto elapsed = std::make_shared<ElapsedClock>([&nowNs] { return nowNs; });
    elapsed->Start();
    service_->SetElapsedClock(elapsed);
    ASSERT_EQ(service_->AddSource(PushedSource(5, 3), false), 0);
    // A file source without file info, a missing file, a text file, a truncated file.
    const std::vector<std::shared_ptr<media_source_test::TestSource>> files = {
        std::make_shared<media_source_test::TestSource>(10, 3, nullptr, 1),
        FileSource(11, File("missing.mp4"), 6 * kSec),
        FileSource(12, File("text.mp4"), 6 * kSec),
        FileSource(13, File("cut.mp4"), 6 * kSec),
    };
    for (const auto& f : files) {
        ASSERT_EQ(service_->AddSource(f, false), 0);
        ASSERT_EQ(service_->SetSourceState(f->getId(), 0), 0);
    }
    ASSERT_EQ(service_->SetSourceState(5, 0), 0);
    Start();
    for (int64_t t = 0; t <= 2 * kSec; t += 10000) {
        nowNs = t * 1000;
        clock_->NotifyReferenceTime(t);
        ASSERT_EQ(
            Push(std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 5)),
            0);
        ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(10000), 5)), 0);
    }
    // The camera composes once the late sources stop holding the gate (one timeout); without
    // that nothing would ever compose, and played time and audio would stand still.
    const auto stats = service_->GetStats();
    EXPECT_GE(stats.playedTime, 2 * kSec - 150000);
    size_t triggers = 0;
    for (const auto& v : Video(5)) triggers += v->trigger;
    // Several video sources: paced to 30 a second over the 1.9 s after the gate opened.
    EXPECT_NEAR(static_cast<double>(triggers), 57, 3);
    EXPECT_GE(Audio(5).size(), 190u);
    // Four sources, two kinds, each asked again (every 100 ms of clock while pumped).
    EXPECT_GE(stats.requestsRearmed, 8u * 2);
    EXPECT_EQ(log.Count(kTag, "video source has no picture, composing without it"), 4u);
    EXPECT_EQ(log.Count(kTag, "pool request not answered, asked again"), stats.requestsRearmed);
}

// A stopped source with audio is kept up with the timeline by silence in its own format: one
// frame per pump covering the whole gap, at least 1000 µs.
TEST_F(MediaSourceServiceTest, StoppedSourceFilledWithSilence) {
    auto voice = PushedSource(7, 2);
    voice->audioInfo()->reset(2, 48000, kSoundFormatFloatPlanar);
    ASSERT_EQ(service_->AddSource(PushedSource(5, 1), false), 0);
    ASSERT_EQ(service_->AddSource(voice, false), 0);
    Start();
    clock_->NotifyReferenceTime(0);
    ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 5)), 0);
    for (int64_t t = 10000; t <= kSec; t += 10000) clock_->NotifyReferenceTime(t);
    ASSERT_EQ(service_->GetStats().playedTime, kSec);
    // The pump runs once the queue is idle.
    const auto covered = [&] {
        const auto sent = Audio(7);
        return !sent.empty() &&
               sent.back()->frame()->pts + sent.back()->frame()->GetDuration() >= kSec;
    };
    ASSERT_TRUE(testkit::WaitUntil(covered));

    const auto silence = Audio(7);
    ASSERT_GE(silence.size(), 2u);
    EXPECT_EQ(silence[0]->frame()->GetSampleCount(), 48u);  // the 1000 µs floor
    int64_t end = 0;
    for (const auto& a : silence) {
        const AudioFrame& f = *a->frame();
        EXPECT_EQ(f.pts, end);
        EXPECT_EQ(f.format, kSoundFormatFloatPlanar);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.sampleRate, 48000);
        const auto samples = media_source_test::FirstChannel(f);
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](double v) { return v == 0; }));
        end = f.pts + f.GetDuration();
    }
    EXPECT_GE(end, kSec);
    EXPECT_LE(end, kSec + 10000);
}

// Played time counts from the moment audio and video both flowed and never goes back: an older
// reading keeps it, a clock restarted below the base continues from it.
TEST_F(MediaSourceServiceTest, PlayedTimeNeverGoesBack) {
    int64_t nowNs = 0;
    auto elapsed = std::make_shared<ElapsedClock>([&nowNs] { return nowNs; });
    elapsed->Start();
    service_->SetElapsedClock(elapsed);
    ASSERT_EQ(service_->AddSource(PushedSource(5, 3), false), 0);
    Start();
    clock_->NotifyReferenceTime(3500000);  // the last part's time, before the clock restarts
    ASSERT_EQ(
        Push(std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 5)), 0);
    nowNs = 3500000000;
    ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 5)), 0);
    struct Step {
        const char* name;
        bool reference;  // a reference time, else a pushed frame read from the elapsed clock
        int64_t t;
        int64_t played;
    };
    const std::vector<Step> steps = {
        {"reference ahead", true, 3550000, 50000},
        {"older reference", true, 3540000, 50000},
        {"elapsed ahead", false, 3560000, 60000},
        {"clock restarted", true, 0, 60000},
        {"after the restart", true, 10000, 70000},
        {"elapsed after the restart", false, 25000, 85000},
    };
    int64_t lastPts = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.reference) {
            clock_->NotifyReferenceTime(s.t);
        } else {
            nowNs = s.t * 1000;
            ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 5)), 0);
            lastPts = Video(5).back()->dataTime;
            EXPECT_EQ(lastPts, s.played);
        }
        EXPECT_EQ(service_->GetStats().playedTime, s.played);
    }
}

// File sources added while previewing reach the running pools through their stream lists: every
// first picture shows in the preview and the sources play along once recording starts.
TEST_F(MediaSourceServiceTest, FileSourcesAddedWhilePreviewing) {
    ASSERT_EQ(PluginHelper::Prepare(service_, true), 0);
    ASSERT_EQ(service_->AddSource(FileSource(1, File("a25.mp4"), 6 * kSec), false), 0);
    ASSERT_EQ(service_->AddSource(FileSource(2, File("b60.mp4"), 6 * kSec, 1), false), 0);
    for (uint64_t id : {1, 2}) ASSERT_EQ(service_->SetSourceState(id, 0), 0);
    fileIds_ = {1, 2};
    ASSERT_TRUE(testkit::WaitUntil([&] { return !Video(1).empty() && !Video(2).empty(); }));
    ASSERT_EQ(PluginHelper::Play(service_, true), 0);
    Run(0, kSec);
    for (uint64_t id : {1, 2}) {
        SCOPED_TRACE(id);
        const auto video = Video(id);
        EXPECT_GE(video.size(), 25u);
        EXPECT_GE(video.back()->dataTime, kSec - 40000);
    }
    const auto audio = Audio(1);
    ASSERT_FALSE(audio.empty());
    EXPECT_GE(audio.back()->frame()->pts + audio.back()->frame()->GetDuration(), kSec);
}

// With several video sources, nothing composes until each has delivered a picture, and a
// composition never repeats or goes back in time (a second frame at the part's time 0 only
// updates its picture).
TEST_F(MediaSourceServiceTest, CompositionsMoveForward) {
    int64_t nowNs = 0;
    auto elapsed = std::make_shared<ElapsedClock>([&nowNs] { return nowNs; });
    elapsed->Start();
    service_->SetElapsedClock(elapsed);
    service_->SetFps(30);
    ASSERT_EQ(service_->AddSource(PushedSource(5, 3), false), 0);
    ASSERT_EQ(service_->AddSource(PushedSource(6, 1), false), 0);
    Start();
    ASSERT_EQ(
        Push(std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 5)), 0);
    struct PushStep {
        int64_t elapsedUs;
        uint64_t id;
        uint8_t trigger;
        int64_t pts;  // a composition's output slot; a picture update keeps its time
    };
    const std::vector<PushStep> steps = {
        {0, 5, 0, 0},          // the other source has not delivered yet
        {0, 6, 1, 0},          // all arrived: the first composition, at 0
        {0, 5, 0, 0},          // again at 0: picture only
        {40000, 5, 1, 33333},  // later: composes
        {50000, 6, 0, 50000},  // within the interval
        {80000, 6, 1, 66667},
    };
    for (const PushStep& s : steps) {
        nowNs = s.elapsedUs * 1000;
        ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), s.id)), 0);
    }
    const auto video = sink_->DataOf<RenderVideoFrameData>();
    ASSERT_EQ(video.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video[i]->streamIndex, steps[i].id);
        EXPECT_EQ(video[i]->trigger, steps[i].trigger);
        EXPECT_EQ(video[i]->frame->frame()->pts, steps[i].pts);
        EXPECT_EQ(video[i]->dataTime, steps[i].elapsedUs);
    }
}

// Compositions that come closer than one output interval (a pacer catching up) still get one
// output slot each, never a repeated or earlier time: the nearest slot, the next free one when
// that is taken, and none (a picture update) when the next free one runs more than a slot ahead.
TEST_F(MediaSourceServiceTest, CompositionsTakeOneOutputSlotEach) {
    int64_t nowNs = 0;
    auto elapsed = std::make_shared<ElapsedClock>([&nowNs] { return nowNs; });
    elapsed->Start();
    service_->SetElapsedClock(elapsed);
    service_->SetFps(30);
    ASSERT_EQ(service_->AddSource(PushedSource(5, 1), false), 0);
    ASSERT_EQ(service_->AddSource(PushedSource(6, 2), false), 0);
    Start();
    ASSERT_EQ(
        Push(std::make_shared<AddAudioSourceBufferReq>(Pcm(44100, 1, kSoundFormatS16, 441), 6)), 0);
    struct SlotCase {
        int64_t timeUs;  // recording time of the pushed frame
        uint8_t trigger;
        int64_t pts;
    };
    const std::vector<SlotCase> cases = {
        {0, 1, 0},           {20000, 1, 33333},  // nearest slot 1
        {66000, 1, 66667},                       // slot 2
        {86000, 1, 100000},                      // slot 3 (2.58)
        {120000, 1, 133333},                     // slot 4 (3.6)
        {133000, 1, 166667},                     // slot 4 taken: slot 5
        {140000, 0, 140000},  // slots 4 and 5 taken, 6 is too far ahead: picture only
        {250000, 1, 266667},  // slot 8 (7.5): slots 6 and 7 stay empty
    };
    for (const SlotCase& c : cases) {
        nowNs = c.timeUs * 1000;
        ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 5)), 0);
    }
    const auto video = Video(5);
    ASSERT_EQ(video.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].timeUs);
        EXPECT_EQ(video[i]->dataTime, cases[i].timeUs);
        EXPECT_EQ(video[i]->trigger, cases[i].trigger);
        EXPECT_EQ(video[i]->frame->frame()->pts, cases[i].pts);
    }
}

// Two parts of a camera, a voice and a running file, the elapsed clock restarted for each: each
// part composes from its time 0 with only the voice pushed meanwhile held, its voice starts at
// audio time 0 and its file is asked for from the part's start time on.
TEST_F(MediaSourceServiceTest, EachPartStartsAtItsOwnTimeZero) {
    int64_t nowNs = 0;
    auto elapsed = std::make_shared<ElapsedClock>([&nowNs] { return nowNs; });
    service_->SetElapsedClock(elapsed);
    service_->SetFps(30);
    ASSERT_EQ(service_->AddSource(PushedSource(1, 1), false), 0);
    ASSERT_EQ(service_->AddSource(FileSource(2, File("a25.mp4"), 6 * kSec), false), 0);
    ASSERT_EQ(service_->AddSource(PushedSource(3, 2), false), 0);
    for (uint64_t id : {1, 2, 3}) ASSERT_EQ(service_->SetSourceState(id, 0), 0);
    fileIds_ = {2};
    ASSERT_EQ(PluginHelper::Prepare(service_, true), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Video(2).size() == 1; }));
    const std::vector<int64_t> partsUs = {2 * kSec, kSec};
    int64_t total = 0;
    for (size_t part = 0; part < partsUs.size(); ++part) {
        SCOPED_TRACE(part);
        const int64_t baseNs = static_cast<int64_t>(part) * 10 * kSec * 1000;  // monotonic
        nowNs = baseNs;
        elapsed->Start();
        sink_->Clear();
        ASSERT_EQ(PluginHelper::Play(service_, true), 0);
        int64_t firstTrigger = -1;
        size_t heldVoice = 0;
        for (int64_t t = 0; t <= partsUs[part]; t += 10000) {
            nowNs = baseNs + t * 1000;
            if (t % 30000 == 0) {
                ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 1)), 0);
            }
            ASSERT_EQ(Push(std::make_shared<AddAudioSourceBufferReq>(
                          Pcm(44100, 1, kSoundFormatS16, 441), 3)),
                      0);
            clock_->NotifyReferenceTime(t);
            Settle();
            if (HasFatalFailure()) return;
            if (firstTrigger < 0) {
                for (const auto& v : sink_->DataOf<RenderVideoFrameData>()) {
                    if (v->trigger) firstTrigger = t;
                }
                if (firstTrigger >= 0) heldVoice = Audio(3).size();
            }
        }
        EXPECT_EQ(firstTrigger, 0);
        EXPECT_LE(heldVoice, 2u);
        EXPECT_EQ(service_->GetStats().playedTime, partsUs[part]);
        const auto voice = Audio(3);
        ASSERT_FALSE(voice.empty());
        EXPECT_EQ(voice.front()->frame()->pts, 0);
        const auto clip = Video(2);
        ASSERT_GE(clip.size(), 2u);
        // The clip's pictures follow the part's recording time from the part's start.
        const std::vector<int64_t> pts = media_source_test::ProbeVideoPts(File("a25.mp4"));
        const auto& last = clip.back();
        const int64_t streamTime = total + last->dataTime;
        const auto at = std::upper_bound(pts.begin(), pts.end(), streamTime) - pts.begin() - 1;
        EXPECT_NEAR(media_source_test::MeanLuma(*last->frame->frame()), 2.0 * (at % 128), 1.0);
        ASSERT_EQ(PluginHelper::Pause(service_, true), 0);
        total += partsUs[part];
        ASSERT_EQ(service_->SetStartTime(total, 1), 0);
    }
}

// Without any audio source, played time does not wait for audio: a camera alone records.
TEST_F(MediaSourceServiceTest, VideoOnlyRecordingAdvances) {
    int64_t nowNs = 0;
    auto elapsed = std::make_shared<ElapsedClock>([&nowNs] { return nowNs; });
    elapsed->Start();
    service_->SetElapsedClock(elapsed);
    ASSERT_EQ(service_->AddSource(PushedSource(1, 1), false), 0);
    Start();
    for (int64_t t = 0; t <= 100000; t += 33333) {
        nowNs = t * 1000;
        ASSERT_EQ(Push(std::make_shared<AddVideoSourceBufferReq>(Picture(), 1)), 0);
    }
    const auto video = Video(1);
    ASSERT_EQ(video.size(), 4u);
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i]->dataTime, static_cast<int64_t>(i) * 33333);
        EXPECT_EQ(video[i]->frame->frame()->pts, SlotTime30(static_cast<int64_t>(i)));
        EXPECT_EQ(video[i]->trigger, 1);
    }
}

// A picture asked for while previewing that the pool never answers does not hold the recording
// back: starting a part asks again at once, without waiting for the request timeout.
TEST_F(MediaSourceServiceTest, PlayAsksAgainForUnansweredPreviewRequests) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(service_->AddSource(FileSource(1, File("text.mp4"), 6 * kSec), false), 0);
    ASSERT_EQ(service_->SetSourceState(1, 0), 0);
    ASSERT_EQ(PluginHelper::Prepare(service_, true), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return log.Count(kTag, "GetVideoFrameReq") == 1; }));
    ASSERT_EQ(PluginHelper::Play(service_, true), 0);
    EXPECT_TRUE(testkit::WaitUntil([&] { return log.Count(kTag, "GetVideoFrameReq") == 2; }));
    EXPECT_EQ(service_->GetStats().requestsRearmed, 0u);
}

}  // namespace media_source_service_test
}  // namespace
}  // namespace zerivo::nerbo
