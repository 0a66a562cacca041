// The mix composer's function interface and service configuration: handles, codes, the bitrate
// and volume rules, stream placement on tracks, the audio input choice and the audio options.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "engine/tools/mix_composer/MixBitrate.h"
#include "engine/tools/mix_composer/MixComposer.h"
#include "engine/tools/mix_composer/MixComposerApi.h"
#include "engine/tools/mix_composer/MixService.h"
#include "engine/tools/mix_composer/MixVolume.h"
#include "engine/tools/mix_composer/Track.h"
#include "engine/tools/mix_composer/tests/support/MixTestSupport.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using mixtest::RecordingCallback;
using zerivo::nerbo::MixComposerForTesting;
using zerivo::nerbo::MixService;

// Media files are made once for the suite and shared, while each test opens its own handles. Tests
// that read the clips start by asserting `ready_`, so a failed ffmpeg run shows up there and not
// as a puzzling code from the composer.
class MixComposerApiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Must come first: Clip() and Clip2() build their paths from `dir_`.
        dir_ = std::make_unique<testkit::TempDir>("mix_api");
        // The chain stops at the first clip that fails and leaves `ready_` false. audio.m4a has no
        // video and silent.mp4 has no audio, so each lacks just the stream that one group of cases
        // depends on.
        ready_ = mixtest::MakeClip(Clip(), "testsrc2=s=160x120", 1.0, 440, -12.0) &&
                 mixtest::MakeClip(Clip2(), "smptebars=s=160x120", 2.0, 1000, -12.0) &&
                 testkit::Ffmpeg("-f lavfi -i sine=d=1 -c:a aac " +
                                 testkit::ShellQuote(dir_->File("audio.m4a"))) &&
                 testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x120:d=1 -c:v libx264 " +
                                 testkit::ShellQuote(dir_->File("silent.mp4")));
        // Exists on disk but holds plain text, so it covers a file that is found and cannot be
        // parsed, as opposed to none.mp4, which is never written.
        testkit::WriteFileText(dir_->File("garbage.mp4"), "not a media file");
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string Clip() { return dir_->File("clip.mp4"); }
    static std::string Clip2() { return dir_->File("clip2.mp4"); }
    // For live handles only: the composer found for `h` is dereferenced without a check.
    static std::shared_ptr<MixService> Service(int64_t h) {
        return MixComposerForTesting(h)->service();
    }
    // Only the path, audio settings, mix track and size vary between callers; the other arguments
    // stay fixed, so a refusal can be traced to the one value a test changed.
    static int32_t ConfigureOutput(int64_t h, const std::string& path,
                                   const mix_composer_audio_output_param& audio, int32_t mixTrack,
                                   int32_t width = 160, int32_t height = 120) {
        return mix_composer_config_output_params(h, path.c_str(), audio, 0, 0, mixTrack, width,
                                                 height, 0, 0, 25, 25);
    }

    // Static because gtest runs SetUpTestSuite before any fixture object exists.
    static std::unique_ptr<testkit::TempDir> dir_;
    static bool ready_;
};

std::unique_ptr<testkit::TempDir> MixComposerApiTest::dir_;
bool MixComposerApiTest::ready_ = false;

// 0, never handed out and released handles do nothing and answer -2 with the handle line
// (create_track's text has two blanks).
TEST_F(MixComposerApiTest, DeadHandlesAnswerMinusTwo) {
    testkit::UmbLogCapture capture;
    const int64_t released = mix_composer_init(-1);
    ASSERT_NE(released, 0);
    EXPECT_EQ(mix_composer_release(released), 0);
    mix_composer_audio_output_param audio;
    // Covers zero, a handle that was valid once, one beyond any given out so far, and a negative
    // one.
    for (const int64_t h : {int64_t(0), released, released + 1000, int64_t(-7)}) {
        SCOPED_TRACE(h);
        // Without this, lines logged for the previous handle would satisfy the checks for the
        // current one.
        capture.Clear();
        EXPECT_EQ(mix_composer_create_track(h, 0.5f, 0.5f, 1, 1, false), -2);
        EXPECT_TRUE(capture.Contains("Invalid  mix composer handle!"));
        EXPECT_EQ(mix_composer_config_track_border(h, 1, 0.1f, 0, 0), -2);
        EXPECT_EQ(mix_composer_add_stream(h, Clip().c_str(), 1, 1, 0, 0), -2);
        EXPECT_EQ(mix_composer_config_output_params(h, "/tmp/x.mp4", audio, 0, 0, 1, 16, 16, 0, 0,
                                                    25, 25),
                  -2);
        EXPECT_EQ(mix_composer_config_background(h, nullptr, 0, 0, 0, 0, 0), -2);
        EXPECT_EQ(mix_composer_start(h, nullptr), -2);
        EXPECT_EQ(mix_composer_pause(h), -2);
        EXPECT_EQ(mix_composer_resume(h), -2);
        EXPECT_EQ(mix_composer_cancel(h), -2);
        EXPECT_EQ(mix_composer_release(h), -2);
        EXPECT_TRUE(capture.Contains("Invalid mix composer handle!"));
    }
    // Handles are never reused.
    const int64_t next = mix_composer_init(-1);
    // Strictly greater even though the earlier handle was already released, so a stale handle
    // cannot reach a later composer.
    EXPECT_GT(next, released);
    EXPECT_EQ(mix_composer_release(next), 0);
}

// Init of a service that is already initialised (the state a composer's init leaves) fails with
// -4 and its line, and builds nothing: the composer goes on and releases cleanly.
TEST_F(MixComposerApiTest, InitInTheWrongStateFails) {
    ASSERT_TRUE(ready_);
    testkit::UmbLogCapture capture;
    const int64_t h = mix_composer_init(-1);
    ASSERT_NE(h, 0);
    EXPECT_EQ(Service(h)->MixState(), 2);
    // Called on the service itself, because mix_composer_init takes no handle and so cannot repeat
    // the init of this composer.
    EXPECT_EQ(Service(h)->Init(true, -1), -4);
    EXPECT_TRUE(capture.Contains("Invalid status, current status[2]"));
    EXPECT_EQ(Service(h)->MixState(), 2);
    // Id 1 shows that the service still accepts work after the refused Init.
    EXPECT_EQ(mix_composer_create_track(h, 0.5f, 0.5f, 1, 1, false), 1);
    EXPECT_EQ(mix_composer_release(h), 0);
}

// Bad input and calls out of order: a code and a log line each, the service unchanged.
TEST_F(MixComposerApiTest, BadInputAndWrongOrderGiveCodes) {
    ASSERT_TRUE(ready_);
    const int64_t h = mix_composer_init(-1);
    ASSERT_NE(h, 0);
    // NaN compares false with every number, so a plain range test such as `x < 0` would let it
    // through; it needs its own case.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(mix_composer_create_track(h, nan, 0.5f, 1, 1, false), -2);
    EXPECT_EQ(mix_composer_create_track(h, 0.5f, 0.5f, -1, 1, false), -2);
    // Refused tracks use up no id: after two failed calls the first good track is still 1, and the
    // next is 2.
    EXPECT_EQ(mix_composer_create_track(h, 0.5f, 0.5f, 1, 1, false), 1);
    EXPECT_EQ(mix_composer_create_track(h, 0.5f, 0.5f, 1, 1, false), 2);
    EXPECT_EQ(mix_composer_config_track_border(h, 9, 0.1f, 0, 0), -20003005);
    EXPECT_EQ(mix_composer_config_track_border(h, 1, nan, 0, 0), -2);
    struct StreamCase {
        const char* what;
        std::string path;
        int32_t track;
        int64_t start, duration;
        int32_t code;
    };
    // Apart from the first, the cases all name the existing track 1, so the path or span alone
    // causes the refusal. -1 means the file gives no usable video, -2 that the span is invalid. In
    // the overflow case start plus duration exceeds int64; in the last one the start is 5 s into a
    // 1 s clip.
    const StreamCase streams[] = {
        {"unknown track", Clip(), 9, 0, 0, -20003005},
        {"missing file", dir_->File("none.mp4"), 1, 0, 0, -1},
        {"garbage", dir_->File("garbage.mp4"), 1, 0, 0, -1},
        {"audio only", dir_->File("audio.m4a"), 1, 0, 0, -1},
        {"folder", dir_->path(), 1, 0, 0, -1},
        {"negative start", Clip(), 1, -1, 0, -2},
        {"negative duration", Clip(), 1, 0, -5, -2},
        {"overflow", Clip(), 1, std::numeric_limits<int64_t>::max(), 10, -2},
        {"start past the end", Clip(), 1, 5000000, 100, -2},
    };
    for (const auto& c : streams) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mix_composer_add_stream(h, c.path.c_str(), c.track, 1, c.start, c.duration),
                  c.code);
    }
    // Kept out of the table because a std::string cannot hold a null path.
    EXPECT_EQ(mix_composer_add_stream(h, nullptr, 1, 1, 0, 0), -2);
    // The state is checked before the callback: the same call answers -2 once the output is
    // configured.
    EXPECT_EQ(mix_composer_start(h, nullptr), -4);  // not configured
    EXPECT_EQ(mix_composer_pause(h), -4);
    EXPECT_EQ(mix_composer_resume(h), -4);
    EXPECT_EQ(mix_composer_cancel(h), -4);
    // Success here also shows that the refused streams above left track 1 usable.
    ASSERT_EQ(mix_composer_add_stream(h, Clip().c_str(), 1, 1, 0, 0), 0);

    mix_composer_audio_output_param audio;
    const std::string output = dir_->File("out.mp4");
    EXPECT_EQ(ConfigureOutput(h, output, audio, 1, 0, 120), -10007006);
    EXPECT_EQ(ConfigureOutput(h, output, audio, 1, 160, -4), -10007006);
    EXPECT_EQ(ConfigureOutput(h, output, audio, 1, 1 << 20, 120), -10007006);
    // Writing to a file that is also an input would destroy the source, so the output may not be a
    // clip already on a track.
    EXPECT_EQ(ConfigureOutput(h, Clip(), audio, 1), -20003003);
    // The link's path differs from the clip's, so comparing path text is not enough; the check has
    // to recognise the same file behind both names.
    const std::string link = dir_->File("link.mp4");
    ASSERT_EQ(::symlink(Clip().c_str(), link.c_str()), 0);
    EXPECT_EQ(ConfigureOutput(h, link, audio, 1), -20003003);
    EXPECT_EQ(ConfigureOutput(h, "", audio, 1), -20003003);
    mix_composer_audio_output_param nanWeight;
    nanWeight.audioTracks = {{1, nan}};
    EXPECT_EQ(ConfigureOutput(h, output, nanWeight, 1), -2);
    // All the refused configurations left the service in state 2; only the accepted one below
    // moves it to 3.
    EXPECT_EQ(Service(h)->MixState(), 2);
    ASSERT_EQ(ConfigureOutput(h, output, audio, 1), 0);
    EXPECT_EQ(Service(h)->MixState(), 3);
    // Configured once: a second configuration and late streams are out of order.
    EXPECT_EQ(ConfigureOutput(h, output, audio, 1), -4);
    // Track 2 exists, so the -4 comes from the state and not from the track lookup.
    EXPECT_EQ(mix_composer_add_stream(h, Clip().c_str(), 2, 1, 0, 0), -4);
    // Track 2 has no stream: the start fails and leaves the configuration.
    EXPECT_EQ(mix_composer_start(h, nullptr), -2);
    // Lives outside the callback so that its record can still be read after the callback has been
    // deleted.
    RecordingCallback::Shared shared;
    // start takes ownership of the raw pointer even when it fails, so the caller must not delete
    // it; `destroyed` below proves that it was freed.
    EXPECT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()),
              -20003005);
    EXPECT_TRUE(shared.Snapshot().destroyed);
    EXPECT_EQ(Service(h)->MixState(), 3);
    EXPECT_EQ(mix_composer_release(h), 0);
    EXPECT_EQ(::access(output.c_str(), F_OK), -1);  // the unused output is gone
}

// The bitrate rule, the encoder features and the stream volume indices.
TEST_F(MixComposerApiTest, BitrateFeatureAndVolumeRules) {
    struct BitrateCase {
        int32_t bitrate, quality, width, height, kbps;
    };
    // From 1000 upwards, in either sign, the bitrate is divided by 1000 and quality is ignored:
    // 2000000 gives 2000 and -2000000 gives -2000. Values nearer zero, such as 999 and -999, come
    // to 0 in that division and count as unset, so quality and size decide: both give 120 at
    // quality 5 and 320x240.
    const BitrateCase cases[] = {
        {0, 0, 1280, 720, 4200},  {2000000, 0, 1280, 720, 2000},  {999, 5, 320, 240, 120},
        {-999, 5, 320, 240, 120}, {-2000000, 3, 320, 240, -2000}, {1000, 9, 16, 16, 1},
        {0, 5, 1920, 1080, 1500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zerivo::nerbo::MixBitrateKbps(c.bitrate, c.quality, c.width, c.height), c.kbps)
            << c.bitrate << " " << c.quality << " " << c.width << "x" << c.height;
    }
    // Zero gives the base bit 0x10 alone; any other tested value, negative included, adds 0x1000.
    EXPECT_EQ(zerivo::nerbo::MixEncoderFeature(0), 0x10u);
    EXPECT_EQ(zerivo::nerbo::MixEncoderFeature(1), 0x1010u);
    EXPECT_EQ(zerivo::nerbo::MixEncoderFeature(-3), 0x1010u);
    // The indices fit 10 + 10 * log10(weight), rounded and held to 0..10: 0.5 gives 10 - 3.01, so
    // 7, and 0.25 gives 10 - 6.02, so 4. Weights above 1 stay at 10, while zero, negative and NaN
    // weights give 0.
    const std::pair<float, int32_t> volumes[] = {
        {1.0f, 10}, {10.0f, 10},
        {0.5f, 7},  {0.25f, 4},
        {0.8f, 9},  {0.1f, 0},
        {0.13f, 1}, {0.0f, 0},
        {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& [weight, index] : volumes)
        EXPECT_EQ(zerivo::nerbo::MixVolumeIndex(weight), index) << weight;
}

// Streams on tracks: the file's span when none is asked, ordinary streams end to end, removal
// closing the gap, a same-clip track joining parts into one stream.
TEST_F(MixComposerApiTest, StreamsAreLaidEndToEnd) {
    ASSERT_TRUE(ready_);
    const int64_t h = mix_composer_init(-1);
    ASSERT_NE(h, 0);
    const int32_t plain = mix_composer_create_track(h, 0.5f, 0.5f, 1, 1, false);
    const int32_t joined = mix_composer_create_track(h, 0.5f, 0.5f, 1, 1, true);
    ASSERT_EQ(mix_composer_add_stream(h, Clip().c_str(), plain, 1, 0, 0), 0);         // 1 s
    // Asks for 7 s of a 2 s file: a duration running past the end is cut to what the file has,
    // whereas a start past the end is refused.
    ASSERT_EQ(mix_composer_add_stream(h, Clip2().c_str(), plain, 1, 0, 7000000), 0);  // 2 s
    // Takes 0.2 s to 0.5 s of the clip, so the track is 1 + 2 + 0.3 = 3.3 s long.
    ASSERT_EQ(mix_composer_add_stream(h, Clip().c_str(), plain, 0, 200000, 300000), 0);
    ASSERT_EQ(mix_composer_add_stream(h, Clip().c_str(), joined, 1, 0, 0), 0);
    ASSERT_EQ(mix_composer_add_stream(h, Clip2().c_str(), joined, 1, 0, 0), 0);
    const auto service = Service(h);
    const zerivo::nerbo::Track* track = service->FindTrackForTesting(uint32_t(plain));
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->GetStreams().size(), 3u);
    EXPECT_NEAR(double(track->GetDuration()), 3.3e6, 0.05e6);
    // The display argument is stored under another number: 1 becomes 2 and 0 becomes 1.
    EXPECT_EQ(track->GetEntry(track->GetStreams()[0].mid).displayMode, 2);
    EXPECT_EQ(track->GetEntry(track->GetStreams()[2].mid).displayMode, 1);
    // Saved before the removal, since index 1 names a different stream afterwards. Removing the
    // same id twice answers -4, as does an unknown track.
    const int32_t middle = track->GetStreams()[1].mid;
    EXPECT_EQ(service->RemoveStream(uint32_t(plain), middle), 0);
    EXPECT_EQ(service->RemoveStream(uint32_t(plain), middle), -4);
    EXPECT_EQ(service->RemoveStream(77, 0), -4);
    ASSERT_EQ(track->GetStreams().size(), 2u);
    // Compared exactly, without the tolerance used for file lengths: the third stream must start
    // on the very microsecond where the first ends, leaving 1 + 0.3 = 1.3 s.
    EXPECT_EQ(track->GetStreams()[1].mStartTime, track->GetStreams()[0].mEndTime);
    EXPECT_NEAR(double(track->GetDuration()), 1.3e6, 0.05e6);
    const zerivo::nerbo::Track* same = service->FindTrackForTesting(uint32_t(joined));
    ASSERT_NE(same, nullptr);
    // The same two clips that stay separate on the plain track become a single 1 + 2 = 3 s stream
    // here.
    ASSERT_EQ(same->GetStreams().size(), 1u);
    EXPECT_NEAR(double(same->GetStreams()[0].mEndTime), 3.0e6, 0.05e6);
    EXPECT_EQ(mix_composer_release(h), 0);
}

// The audio input choice and the options the audio process gets: weights as volume options
// and echo-cancellation pairs as type 24 options naming the far stream.
TEST_F(MixComposerApiTest, AudioInputChoiceAndOptions) {
    ASSERT_TRUE(ready_);
    struct Case {
        const char* what;
        std::vector<zerivo::nerbo::MixAudioTrack> tracks;
        std::vector<zerivo::nerbo::MixEchoPair> pairs;
        int32_t mixTrack;
        int32_t type;
    };
    // Type 0 is no audio, 1 a straight copy and 2 a mix. A copy needs one track with one stream,
    // whether or not it is the mix track. Two streams on one track already need mixing, and a
    // track whose file has no audio counts as none. The echo pair {1, 2} pulls in track 2 although
    // it is not listed, which makes two tracks.
    const Case cases[] = {
        {"no audio", {}, {}, 1, 0},
        {"mix track copied", {{1, 1.0f}}, {}, 1, 1},
        {"other track copied", {{2, 1.0f}}, {}, 1, 1},
        {"track of two streams mixed", {{3, 1.0f}}, {}, 1, 2},
        {"silent mix track", {{4, 1.0f}}, {}, 4, 0},
        {"two tracks mixed", {{1, 1.0f}, {2, 0.5f}}, {}, 1, 2},
        {"echo pair adds the far track", {{1, 1.0f}}, {{1, 2}}, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t h = mix_composer_init(-1);
        ASSERT_NE(h, 0);
        // The ids come out as 1 to 4 in order, and the cases rely on them: 1 and 2 get one stream
        // with sound each, 3 gets two, and 4 gets the video without audio.
        for (int i = 0; i < 4; ++i)
            mix_composer_create_track(h, 0.25f + 0.5f * float(i % 2), 0.5f, 0.5f, 0.5f, false);
        ASSERT_EQ(mix_composer_add_stream(h, Clip().c_str(), 1, 1, 0, 0), 0);
        ASSERT_EQ(mix_composer_add_stream(h, Clip2().c_str(), 2, 1, 0, 0), 0);
        ASSERT_EQ(mix_composer_add_stream(h, Clip().c_str(), 3, 1, 0, 0), 0);
        ASSERT_EQ(mix_composer_add_stream(h, Clip().c_str(), 3, 1, 0, 0), 0);
        ASSERT_EQ(mix_composer_add_stream(h, dir_->File("silent.mp4").c_str(), 4, 1, 0, 0), 0);
        mix_composer_audio_output_param audio;
        audio.audioTracks = c.tracks;
        audio.echoPairs = c.pairs;
        ASSERT_EQ(ConfigureOutput(h, dir_->File("audio.mp4"), audio, c.mixTrack), 0);
        const auto service = Service(h);
        EXPECT_EQ(service->AudioInputType(), c.type);
        if (!c.pairs.empty()) {
            RecordingCallback::Shared shared;
            ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()),
                      0);
            zerivo::nerbo::AudioProcessOptionList options;
            // The options are read in a task on the service's own queue, which owns the tracks.
            // The lambda writes to a local by reference, so the call has to finish before
            // `options` is used.
            service->ReceiveSyncTask([&] {
                options = service->AudioOptions();
                return 0;
            });
            // Fatal on a mismatch because the checks below index the list: volumes come first in
            // track order, then the pair.
            ASSERT_EQ(options.size(), 3u);  // two volumes, one echo pair
            EXPECT_EQ(options[0].mType, 2u);
            EXPECT_EQ(options[0].mParam, 10.0f);
            EXPECT_EQ(options[1].mType, 2u);
            EXPECT_EQ(options[1].mParam, 10.0f);  // the far track joins at weight 10 (unity)
            EXPECT_EQ(options[2].mType, 24u);
            EXPECT_EQ(options[2].mParam, 1.0f);
            ASSERT_NE(options[2].record, nullptr);
            // The pair's option carries the near stream's id and its record the far one's; both
            // are matched against the volume options, as stream ids are not known beforehand.
            EXPECT_EQ(options[2].mId, options[0].mId);
            EXPECT_EQ(options[2].record->farStreamId, options[1].mId);
            EXPECT_EQ(options[2].record->keepFarAudible, 1);  // it is in the working list
            // Answers 0 because this case started the mix; before a start the same call gives -4.
            EXPECT_EQ(mix_composer_cancel(h), 0);
        }
        EXPECT_EQ(mix_composer_release(h), 0);
    }
}

}  // namespace
