// The audio pool end to end: a real AAC file decoded ahead by a track process and its decoder
// plugin, frames served in order on the output link, and the pool's answers to wrong states,
// unknown streams, errors and stream-list changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginIdPool.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/AudioTrackProcess.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/tests/media_pool_fixture.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

constexpr int32_t kPoolId = 17;
constexpr int32_t kOutId = 901;
constexpr int32_t kEventId = 902;
constexpr int32_t kAudioStream = 5;
using pool_test::kSec;

class AudioPoolTest : public pool_test::PoolFixture<AudioPoolPlugin, kPoolId, kOutId, kEventId> {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t+1):s=44100:d=3\" "
            "-c:a aac -b:a 128k " +
            dir_->File("a.m4a")));
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t+1):s=44100:d=1\" "
            "-c:a pcm_s16le " +
            dir_->File("one.wav")));
        // Ten channels: more than an audio decoder takes.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0|0|0|0|0|0|0|0|0|0:s=44100:d=3\" -c:a pcm_s16le " +
            dir_->File("wide.wav")));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    using PoolFixture::Track;

    static FileStreamTrack Track(const std::string& path, int32_t id = kAudioStream,
                                 int64_t start = 0) {
        FileStreamTrack track;
        track.Setup(path, id, start, start + 3 * kSec, 0, 3 * kSec, 0);
        track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, start, start + 3 * kSec, 0,
                                           3 * kSec);
        return track;
    }
    // The frame request handler's answer, run on the pool's queue.
    int32_t Request(int32_t stream, int64_t pts, int32_t part = 0, int64_t span = 0) {
        auto msg =
            std::make_shared<AudioPoolPluginGetAudioFrameMsg>(99, stream, part, pts, 0, span);
        return pool_->ReceiveSyncTask([&] { return pool_->OnGetAudioFrame(msg); });
    }
    std::vector<std::shared_ptr<AddAudioFrameData>> Answers() const {
        return out_->DataOf<AddAudioFrameData>();
    }
    std::vector<int32_t> StateCodes() const {
        return StateCodesOf<audio_pool::MediaPoolStateReq>();
    }
    // Serves kAudioStream (a second at 44.1 kHz) from sample `from` to its end in 200 ms requests,
    // each answered where the one before ended; the samples served.
    std::vector<int16_t> ServeFrom(size_t from) {
        std::vector<int16_t> served;
        size_t at = from;
        while (at < 44100) {
            const size_t before = Answers().size();
            const int64_t pts = int64_t(at) * kSec / 44100;
            EXPECT_EQ(Request(kAudioStream, pts, 0, 200000), 0);
            if (!testkit::WaitUntil([&] { return Answers().size() == before + 1; })) {
                ADD_FAILURE() << "no answer at sample " << at;
                break;
            }
            const AudioFrame& f = *Answers().back()->frame();
            EXPECT_LE(std::llabs(f.pts - pts), 1);
            const auto* p = reinterpret_cast<const int16_t*>(f.payload());
            served.insert(served.end(), p, p + f.payloadSize() / 2);
            at += f.GetSampleCount();
        }
        return served;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> AudioPoolTest::dir_;

// Requests one frame duration apart are answered in order with the decoded frames, which join
// into exactly ffmpeg's decode of the file.
TEST_F(AudioPoolTest, ServesDecodedFramesInOrder) {
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("a.m4a"))})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    constexpr int kFrames = 80;
    for (int k = 0; k < kFrames; ++k) {
        const int64_t pts = k * 1024LL * kSec / 44100;
        ASSERT_EQ(Request(kAudioStream, pts), 0);
        ASSERT_TRUE(testkit::WaitUntil([&] { return Answers().size() == size_t(k + 1); }))
            << "no answer for frame " << k;
        const auto answer = Answers().back();
        EXPECT_EQ(answer->vid, kAudioStream);
        EXPECT_EQ(answer->point, pts);
    }
    std::vector<int16_t> served;
    for (const auto& a : Answers()) {
        const AudioFrame& f = *a->frame();
        ASSERT_EQ(f.format, kSoundFormatS16);
        ASSERT_EQ(f.channels, 2);
        const auto* p = reinterpret_cast<const int16_t*>(f.payload());
        served.insert(served.end(), p, p + f.payloadSize() / 2);
    }
    const std::vector<int16_t> reference = pool_test::FfmpegS16(dir_->File("a.m4a"));
    ASSERT_EQ(served.size(), size_t(kFrames) * 1024 * 2);
    ASSERT_GE(reference.size(), served.size());
    for (size_t i = 0; i < served.size(); ++i) {
        ASSERT_LE(std::abs(served[i] - reference[i]), 1) << "sample " << i;
    }
    // Decoding ahead stays a few frames ahead of the requests.
    EXPECT_LE(Track(kAudioStream)->cache_manager().TotalSize(), 4u + 44u);
}

// Requests with a span are answered with the cached frames that follow on, joined: exactly the
// frames starting before pts + span, and back to back they give ffmpeg's decode, with nothing
// dropped, repeated or reordered.
TEST_F(AudioPoolTest, SpanRequestsJoinTheFramesThatFollowOn) {
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("a.m4a"))})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    constexpr int64_t kFrameSamples = 1024;
    std::vector<int16_t> served;
    size_t samples = 0;
    // The next request's time: where the samples served so far end.
    auto next_pts = [&] { return int64_t(samples) * kSec / 44100; };
    auto serve = [&](int64_t span) -> const AudioFrame* {
        const size_t before = Answers().size();
        const int64_t pts = next_pts();
        if (Request(kAudioStream, pts, 0, span) != 0) return nullptr;
        if (!testkit::WaitUntil([&] { return Answers().size() == before + 1; })) return nullptr;
        const auto answer = Answers().back();
        EXPECT_EQ(answer->point, pts);
        const AudioFrame& f = *answer->frame();
        EXPECT_EQ(f.format, kSoundFormatS16);
        EXPECT_EQ(f.channels, 2);
        EXPECT_LE(std::llabs(f.pts - pts), 1) << "an answer starts where the last one ended";
        const auto* p = reinterpret_cast<const int16_t*>(f.payload());
        served.insert(served.end(), p, p + f.payloadSize() / 2);
        samples += f.GetSampleCount();
        return &f;
    };
    ASSERT_NE(serve(200000), nullptr);
    // Once the cache holds frames ahead, a 50 ms span takes the three frames starting before it.
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return Track(kAudioStream)->cache_manager().TotalSize() >= 8; }));
    const AudioFrame* three = serve(50000);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->GetSampleCount(), 3 * kFrameSamples);
    size_t longest = 0;
    while (next_pts() < 2800000) {
        const AudioFrame* f = serve(200000);
        ASSERT_NE(f, nullptr) << "no answer at " << next_pts();
        // At most the frames starting within 200 ms: 9 of 1024 samples.
        ASSERT_LE(f->GetSampleCount(), 9 * kFrameSamples);
        longest = std::max<size_t>(longest, f->GetSampleCount());
    }
    EXPECT_GT(longest, 2 * kFrameSamples);
    const std::vector<int16_t> reference = pool_test::FfmpegS16(dir_->File("a.m4a"));
    ASSERT_GE(reference.size(), served.size());
    for (size_t i = 0; i < served.size(); ++i) {
        ASSERT_LE(std::abs(served[i] - reference[i]), 1) << "sample " << i;
    }
}

TEST_F(AudioPoolTest, StateErrorsAnswerCodesAndSilence) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("a.m4a"))})), 0);
    EXPECT_EQ(Request(kAudioStream, 0), kPoolAnswerWrongState);  // before prepare
    const auto first = Track(kAudioStream);
    ASSERT_NE(first, nullptr);
    // A second init is refused and keeps the live track processes.
    EXPECT_EQ(pool_->Init(Req({Track(dir_->File("a.m4a"), 6)})), kPoolErrorCheck);
    EXPECT_EQ(Track(kAudioStream), first);
    EXPECT_EQ(Track(6), nullptr);

    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    EXPECT_EQ(Request(42, 0), kPoolAnswerUnknownStream);
    EXPECT_EQ(log.Count("media_pool", "AudioPoolPlugin_Get Audio Frame Not Found vid : 42"), 1u);
    EXPECT_EQ(Request(kAudioStream, 0), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Answers().size() == 1; }));

    // Stop while a request waits: it is answered with silence, and the stop completes.
    std::shared_ptr<AudioDecoderPlugin> decoder;
    pool_->ReceiveSyncTask([&] {
        auto sd = std::static_pointer_cast<AudioTrackStreamDecoder>(first->stream_decoder());
        decoder = sd->plugin();
        return 0;
    });
    ASSERT_NE(decoder, nullptr);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Held only once the gate runs: a packet decoded before it could otherwise answer the
    // request meant to wait.
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> holding = held->get_future();
    ASSERT_EQ(decoder->ReceiveAsyncTask([gate, held] {
        held->set_value();
        gate.wait();
    }),
              0);
    ASSERT_EQ(holding.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // With the decoder held, requests use up the frames decoded ahead, then one waits.
    size_t answered = Answers().size();
    int64_t k = 1;
    for (; k < 20; ++k) {
        ASSERT_EQ(Request(kAudioStream, k * 1024LL * kSec / 44100), 0);
        if (Answers().size() == answered) break;
        answered = Answers().size();
    }
    ASSERT_LT(k, 20);
    EXPECT_EQ(first->HurryCount(), 1u);
    ASSERT_EQ(PluginHelper::Stop(pool_, false), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Answers().size() == answered + 1; }));
    const auto silence = Answers().back();
    EXPECT_EQ(silence->point, k * 1024LL * kSec / 44100);
    EXPECT_EQ(silence->frame()->GetSampleCount(), 1024u);
    const uint8_t* p = silence->frame()->payload();
    EXPECT_TRUE(std::all_of(p, p + silence->frame()->payloadSize(), [](uint8_t b) { return !b; }));
    release.set_value();
    pool_->GetTaskQueue()->Flush(true, false);
    EXPECT_EQ(pool_->state(), TesqoPlugin::kStateInitialised);
    EXPECT_EQ(Track(kAudioStream), nullptr);  // released at stop, rebuilt at the next prepare
    EXPECT_EQ(Request(kAudioStream, 0), kPoolAnswerWrongState);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    EXPECT_NE(Track(kAudioStream), nullptr);
    EXPECT_TRUE(StateCodes().empty());
}

TEST_F(AudioPoolTest, ErrorsAreReportedOncePerEpisode) {
    // A stream that cannot be opened fails the prepare, without a report.
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("missing.m4a"))})), 0);
    EXPECT_LT(PluginHelper::Prepare(pool_, true), 0);
    EXPECT_EQ(pool_->state(), TesqoPlugin::kStateInitialised);
    pool_->UnInit();
    pool_->CommonUninit();

    pool_ = std::make_shared<AudioPoolPlugin>(core_.get(), kPoolId + 1);
    ASSERT_EQ(pool_->CommonInit(), 0);
    pool_->SetEventAddr(kEventId);
    pool_->SetClock(clock_);
    ASSERT_EQ(core_->LinkSourceDest(pool_, out_, nullptr), 0);
    // The same stream later on the timeline: the prepare does not open it; a request does.
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("missing.m4a"), kAudioStream, 60 * kSec),
                               Track(dir_->File("a.m4a"), 6)})),
              0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    EXPECT_EQ(Request(kAudioStream, 0), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return StateCodes().size() == 1; }));
    EXPECT_LT(StateCodes()[0], 0);
    // The waiting request was answered with silence when the track processes were released.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Answers().size() == 1; }));
    EXPECT_EQ(Answers()[0]->vid, kAudioStream);
    EXPECT_EQ(Track(6), nullptr);
    // Decoder errors within the same episode are not reported again.
    auto decoder_error = std::make_shared<AudioDecoderStateRsp>(kAudioDecDecodeFailed, 0, 6);
    pool_->ReceiveSyncTask([&] { return pool_->OnDecoderState(decoder_error); });
    events_->GetTaskQueue()->Flush(true, true);
    EXPECT_EQ(StateCodes().size(), 1u);
    // The next request rebuilds the track processes and ends the episode.
    EXPECT_EQ(Request(6, 0), 0);
    EXPECT_NE(Track(6), nullptr);
    pool_->ReceiveSyncTask([&] { return pool_->OnDecoderState(decoder_error); });
    ASSERT_TRUE(testkit::WaitUntil([&] { return StateCodes().size() == 2; }));
    EXPECT_EQ(StateCodes()[1], kAudioDecDecodeFailed);
    // Queue levels are not errors.
    auto full = std::make_shared<AudioDecoderStateRsp>(kAudioDecStateFull, 10, 6);
    EXPECT_EQ(Request(6, 0), 0);
    pool_->ReceiveSyncTask([&] { return pool_->OnDecoderState(full); });
    EXPECT_NE(Track(6), nullptr);
}

TEST_F(AudioPoolTest, NewStreamListKeepsUnchangedTracks) {
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("a.m4a"))})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    const auto kept = Track(kAudioStream);
    ASSERT_TRUE(kept->IsInited());
    FileStreamList list;
    list.mStreamList = {Track(dir_->File("a.m4a")), Track(dir_->File("a.m4a"), 6)};
    auto msg = std::make_shared<AudioPoolPluginFileStreamListMsg>(list);
    pool_->ReceiveSyncTask([&] { return pool_->OnFileStreamList(msg); });
    EXPECT_EQ(Track(kAudioStream), kept);
    EXPECT_NE(Track(6), nullptr);

    FileStreamTrack longer = Track(dir_->File("a.m4a"));
    longer.mEndTime += 1;
    list.mStreamList = {longer};
    msg = std::make_shared<AudioPoolPluginFileStreamListMsg>(list);
    pool_->ReceiveSyncTask([&] { return pool_->OnFileStreamList(msg); });
    EXPECT_NE(Track(kAudioStream), kept);
    EXPECT_EQ(Track(6), nullptr);
    EXPECT_FALSE(kept->IsInited());
}

// With every audio track id in use, a stream gets no track process and its requests are refused,
// never served under another track's id.
TEST_F(AudioPoolTest, ExhaustedIdPoolRefusesTheTrack) {
    std::vector<PluginIdLease> taken;
    for (;;) {
        PluginIdLease lease(PluginIdPool::AudioTracks());
        if (!lease.valid()) break;
        taken.push_back(std::move(lease));
    }
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("a.m4a"))})), 0);
    EXPECT_EQ(Track(kAudioStream), nullptr);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    EXPECT_EQ(Request(kAudioStream, 0), kPoolAnswerWrongState);
    taken.clear();
    PluginIdLease again(PluginIdPool::AudioTracks());
    EXPECT_TRUE(again.valid());
}

// A stream whose decoder cannot be made (ten channels are refused) fails the track's init, and
// the pool hears of it: the prepare fails with the decoder's code, and a later init in the loop
// is reported to the event address while the waiting request is answered with silence.
TEST_F(AudioPoolTest, FailedDecoderInitReachesThePool) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("wide.wav"))})), 0);
    EXPECT_EQ(PluginHelper::Prepare(pool_, true), kAudioDecCreateFailed);
    EXPECT_GE(log.Count("audio_decoder", "refuse stream of 10 channels (at most 8)"), 1u);
    EXPECT_GE(log.Count("media_pool", "error init decoder failed:-10006001"), 1u);
    EXPECT_FALSE(Track(kAudioStream)->IsInited());
    pool_->UnInit();

    // The same stream later on the timeline: the prepare does not open it; a request does.
    ASSERT_EQ(pool_->Init(Req({Track(dir_->File("wide.wav"), kAudioStream, 60 * kSec)})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    EXPECT_EQ(Request(kAudioStream, 0), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !StateCodes().empty(); }));
    EXPECT_EQ(StateCodes(), std::vector<int32_t>{kAudioDecCreateFailed});
    ASSERT_TRUE(testkit::WaitUntil([&] { return Answers().size() == 1; }));
    EXPECT_EQ(Answers()[0]->frame()->GetSampleCount(), 1024u);
}

// A track decoded to its end whose frames have all been taken gives back its decoder (and with it
// its place on a track thread) and its demuxer on the pool's next pass, while it stays open until
// the clock passes its end; looping and freezing tracks come back to earlier frames and keep
// theirs. A request back into a released track opens it again and serves the file's samples from
// there, and the track is released again at the end.
TEST_F(AudioPoolTest, TrackDecodedToItsEndGivesBackItsDecoding) {
    const std::vector<int16_t> reference = pool_test::FfmpegS16(dir_->File("one.wav"));
    ASSERT_EQ(reference.size(), 44100u * 2);
    struct Case {
        const char* name;
        bool loop;
        bool freeze;
        bool released;
    };
    for (const Case& c : {Case{"plain", false, false, true}, Case{"loop", true, false, false},
                          Case{"freeze", false, true, false}}) {
        SCOPED_TRACE(c.name);
        FileStreamTrack track;
        track.Setup(dir_->File("one.wav"), kAudioStream, 0, kSec, 0, kSec, 0);
        track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, 0, kSec, 0, kSec);
        track.mSelfLoop = c.loop;
        track.mFreezeEnd = c.freeze;
        clock_->NotifyReferenceTime(0);
        ASSERT_EQ(pool_->Init(Req({track})), 0);
        ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
        auto process = Track(kAudioStream);
        ASSERT_NE(process, nullptr);
        auto has_decoder = [&] {
            bool has = false;
            pool_->ReceiveSyncTask([&] {
                auto sd =
                    std::static_pointer_cast<AudioTrackStreamDecoder>(process->stream_decoder());
                has = sd && sd->plugin();
                return 0;
            });
            return has;
        };
        // Loop passes on the pool's queue, as its timer runs them.
        auto passes = [&](int n) {
            for (int i = 0; i < n; ++i)
                pool_->ReceiveSyncTask([&] { return pool_->LooperProcess(); });
        };

        std::vector<int16_t> served = ServeFrom(0);
        ASSERT_EQ(served, reference);
        passes(3);
        EXPECT_TRUE(process->IsInited());
        EXPECT_EQ(process->IsDecodingReleased(), c.released);
        EXPECT_EQ(has_decoder(), !c.released);
        if (c.released) {
            // Forward of the end: the empty answer, as before the release, without reopening.
            const size_t before = Answers().size();
            EXPECT_EQ(Request(kAudioStream, kSec - 1000), 0);
            ASSERT_TRUE(testkit::WaitUntil([&] { return Answers().size() == before + 1; }));
            EXPECT_EQ(Answers().back()->frame()->GetSampleCount(), 1024u);
            EXPECT_TRUE(process->IsDecodingReleased());

            // Back into the file: reopened, and the samples from there on are the file's.
            served = ServeFrom(22050);
            ASSERT_EQ(served.size(), reference.size() / 2);
            EXPECT_TRUE(std::equal(served.begin(), served.end(), reference.begin() + 44100))
                << "the reopened track differs from the file";
            passes(3);
            EXPECT_TRUE(process->IsDecodingReleased());
            EXPECT_FALSE(has_decoder());
        }
        // The clock past the end closes the track (a freezing one stays).
        clock_->NotifyReferenceTime(kSec + 10000);
        passes(1);
        EXPECT_EQ(process->IsInited(), c.freeze);
        EXPECT_FALSE(process->IsDecodingReleased());
        EXPECT_TRUE(StateCodes().empty());
        ASSERT_EQ(PluginHelper::Stop(pool_, true), 0);
        pool_->UnInit();
    }
}

// A released track whose file has gone meanwhile cannot open again: the request back into it is
// answered with silence and the pool reports the failure once, as for any track that cannot open.
TEST_F(AudioPoolTest, ReleasedTrackWhoseFileIsGoneReportsTheReopenFailure) {
    const std::string path = dir_->File("gone.wav");
    std::filesystem::copy_file(dir_->File("one.wav"), path,
                               std::filesystem::copy_options::overwrite_existing);
    FileStreamTrack track;
    track.Setup(path, kAudioStream, 0, kSec, 0, kSec, 0);
    track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, 0, kSec, 0, kSec);
    ASSERT_EQ(pool_->Init(Req({track})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    ASSERT_EQ(ServeFrom(0).size(), 44100u * 2);
    pool_->ReceiveSyncTask([&] { return pool_->LooperProcess(); });
    ASSERT_TRUE(Track(kAudioStream)->IsDecodingReleased());

    std::filesystem::remove(path);
    const size_t before = Answers().size();
    EXPECT_EQ(Request(kAudioStream, kSec / 2, 0, 200000), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return StateCodes().size() == 1; }));
    EXPECT_LT(StateCodes()[0], 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Answers().size() == before + 1; }));
    EXPECT_EQ(Answers().back()->point, kSec / 2);
    const AudioFrame& silence = *Answers().back()->frame();
    const uint8_t* p = silence.payload();
    EXPECT_TRUE(std::all_of(p, p + silence.payloadSize(), [](uint8_t b) { return !b; }));
}

// A decoder that cannot be made fails the stream decoder's init (and with it the track's), rather
// than leaving a decoder plugin that would answer nothing.
TEST(AudioTrackStreamDecoderTest, FailedDecoderInitIsPropagated) {
    testkit::UmbLogCapture log;
    auto core = std::make_shared<MicroCoreHandler>();
    FileStreamTrack track;
    track.Setup("/nowhere.m4a", kAudioStream, 0, kSec, 0, kSec, 0);
    auto owner = AudioTrackProcess::Create(track, 1 << 20, core.get());
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(owner->CommonInit(), 0);
    AudioTrackStreamDecoder decoder(core.get(), owner);
    DemuxStreamParam param;
    param.audio.codecId = kAudioCodecPcmLe;
    param.audio.sampleFormat = kSoundFormatFloat;  // no decoder for float PCM
    param.audio.sampleRate = 44100;
    param.audio.channels = 2;
    EXPECT_EQ(decoder.Init(param, kAudioStream), kAudioDecCreateFailed);
    EXPECT_EQ(decoder.plugin(), nullptr);
    EXPECT_EQ(log.Count("audio_decoder", "CreateAudioDecoder failed."), 1u);
    param.audio.sampleFormat = kSoundFormatS16;
    EXPECT_EQ(decoder.Init(param, kAudioStream), 0);
    ASSERT_NE(decoder.plugin(), nullptr);
    EXPECT_EQ(decoder.plugin()->id(), kAudioStream + 10000);
    EXPECT_EQ(decoder.Flush(), 1);  // nothing to drain
    EXPECT_EQ(decoder.UnInit(), 0);
    AudioTrackStreamDecoder orphan(core.get(), std::weak_ptr<MediaTrackProcess>());
    EXPECT_EQ(orphan.Init(param, kAudioStream), -1);
    owner->CommonUninit();
    core->UnInit();
}

}  // namespace
}  // namespace zerivo::nerbo
