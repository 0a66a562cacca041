// The player stand-in against ffmpeg: tapped sound, the silenced speaker, display orientation,
// exact seeking and the pause at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/player/MediaPlayer.h"
#include "testing/TestKit.h"

namespace player_media_test {

using platform::AudioBufferList;
using platform::AudioProcessingTap;
using platform::AudioStreamDescription;
using platform::MediaPlayer;
using platform::MediaPlayerPacing;
using platform::MediaPlayerStatus;
using platform::PlayerAsset;

// Scales by 32768 and rounds to nearest: 0.5 gives 16384 and -1.0 gives -32768, while 1.0 would
// give 32768 and is clamped to 32767.
int16_t ToS16(float v) {
    const long s = std::lrintf(v * 32768.0f);
    return int16_t(std::clamp(s, -32768L, 32767L));
}

// Collects every tapped block as interleaved 16-bit samples and silences it.
struct TapRecorder {
    // Guards the fields below, which the callbacks fill on the player's thread while a test may
    // read them.
    std::mutex mutex;
    AudioStreamDescription format;
    std::vector<int16_t> samples;
    int prepares = 0;

    // The callbacks keep a raw pointer to this recorder, so it has to stay alive for as long as
    // blocks can reach the tap.
    std::shared_ptr<AudioProcessingTap> Make() {
        AudioProcessingTap::Callbacks callbacks;
        callbacks.prepare = [this](uint32_t, const AudioStreamDescription& f) {
            std::lock_guard<std::mutex> lock(mutex);
            format = f;
            ++prepares;
        };
        callbacks.process = [this](AudioProcessingTap& tap, uint32_t frames, AudioBufferList* list,
                                   uint32_t* out) {
            // On a nonzero status nothing is recorded or silenced, and *out is not read.
            if (tap.GetSourceAudio(frames, list, out) != 0) return;
            std::lock_guard<std::mutex> lock(mutex);
            const bool planar = format.formatFlags & platform::kAudioFormatFlagIsNonInterleaved;
            const uint32_t ch = format.channelsPerFrame;
            for (uint32_t f = 0; f < *out; ++f) {
                for (uint32_t c = 0; c < ch; ++c) {
                    // Planar sound has one buffer per channel, indexed by frame. Interleaved sound
                    // is all in buffer 0: frame 3, channel 1 of stereo is sample 7. Samples are
                    // read as float, the format the AAC decoder gives for the clip.
                    const float* p = static_cast<const float*>(list->buffers[planar ? c : 0].data);
                    samples.push_back(ToS16(planar ? p[f] : p[f * ch + c]));
                }
            }
            // Comes after the copy, since it clears the same buffers that the player goes on to
            // play.
            for (uint32_t i = 0; i < list->count; ++i)
                std::memset(list->buffers[i].data, 0, list->buffers[i].byteSize);
        };
        int32_t status = 0;
        return AudioProcessingTap::Create(std::move(callbacks), &status);
    }
};

// Skips a header of `skip` bytes. 48 bytes with a skip of 44 give 2 samples; input no longer than
// the skip gives none, and an odd last byte is dropped.
std::vector<int16_t> AsS16(const std::vector<uint8_t>& bytes, size_t skip = 0) {
    std::vector<int16_t> out((bytes.size() - std::min(bytes.size(), skip)) / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + skip, out.size() * 2);
    return out;
}

class PlayerMediaTest : public ::testing::Test {
  protected:
    // Encodes the clips once for the whole suite. FFmpeg's sine source has an amplitude of 1/8, a
    // peak near 4096, so without volume=4 the speaker test's threshold of 8000 could not be met.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("player_media");
        clip_ = dir_->File("clip.mp4");
        turned_ = dir_->File("turned.mp4");
        const std::string upright = dir_->File("upright.mp4");
        // The rotation tag holds only when remuxed: the encoder's output replaces it.
        ASSERT_TRUE(testkit::FfmpegChains({
            {"-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000:duration=2 -filter_complex "
             "\"[1:a]aformat=channel_layouts=stereo,volume=4[a]\" -map 0:v -map [a] -c:v libx264 "
             "-pix_fmt yuv420p -c:a aac -b:a 128k " +
             testkit::ShellQuote(clip_)},
            {"-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.4 -c:v libx264 -pix_fmt "
             "yuv420p " +
                 testkit::ShellQuote(upright),
             "-i " + testkit::ShellQuote(upright) + " -c copy -metadata:s:v:0 rotate=90 " +
                 testkit::ShellQuote(turned_)},
        }));
    }
    static void TearDownTestSuite() { delete dir_; }

    // Returns once the status has left kUnknown, which may mean kFailed, so tests that need a
    // working player check for themselves. Unpaced playback keeps the runs shorter than the clips.
    static std::shared_ptr<MediaPlayer> ReadyPlayer(const std::string& path) {
        auto player = MediaPlayer::Create(PlayerAsset::Open(path), MediaPlayerPacing::kUnpaced);
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(
            testkit::WaitUntil([&] { return player->status() != MediaPlayerStatus::kUnknown; }));
        return player;
    }

    static inline testkit::TempDir* dir_ = nullptr;
    static inline std::string clip_;
    static inline std::string turned_;
};

TEST_F(PlayerMediaTest, TappedSoundEqualsFfmpegDecodingAndTheSpeakerIsSilent) {
    auto player = ReadyPlayer(clip_);
    ASSERT_EQ(player->status(), MediaPlayerStatus::kReadyToPlay);
    TapRecorder recorder;
    // The tap and the speaker are both set before play, so neither misses the first block and
    // their lengths can be compared with the whole reference.
    player->setAudioTap(recorder.Make());
    const std::string speaker = dir_->File("speaker.wav");
    player->setSpeakerPath(speaker);
    player->play();
    ASSERT_TRUE(player->waitForEnd(60));
    // Ends the recording before the file is read back.
    player->setSpeakerPath("");

    const std::string raw = dir_->File("ref.raw");
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(clip_) + " -f s16le -ac 2 " +
                                testkit::ShellQuote(raw)));
    const auto reference = AsS16(testkit::ReadFileBytes(raw));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.prepares, 1);
    EXPECT_EQ(recorder.format.sampleRate, 48000);
    EXPECT_EQ(recorder.format.channelsPerFrame, 2u);
    // Equal counts show that no block was lost or delivered twice, and keep the loop below within
    // both vectors.
    ASSERT_EQ(recorder.samples.size(), reference.size());
    int worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(recorder.samples[i] - reference[i]));
    // One step of difference is allowed for rounding from float to 16-bit.
    EXPECT_LE(worst, 1);

    // 44 bytes is the size of a plain PCM WAV header.
    const auto wav = AsS16(testkit::ReadFileBytes(speaker), 44);
    ASSERT_EQ(wav.size(), reference.size());
    int peak = 0;
    for (int16_t s : wav) peak = std::max(peak, std::abs(int(s)));
    // The small term keeps the logarithm finite: a peak of 0 gives about -270 dB. A peak of 1
    // gives -90.3 dB and passes; a peak of 2 gives -84.3 dB and fails.
    EXPECT_LT(20 * std::log10((peak + 1e-9) / 32768.0), -90.0);
}

// The counterpart of the silenced case: with no tap, the same clip has to be clearly audible in
// the WAV file.
TEST_F(PlayerMediaTest, UntappedSoundReachesTheSpeaker) {
    auto player = ReadyPlayer(clip_);
    const std::string speaker = dir_->File("plain.wav");
    player->setSpeakerPath(speaker);
    player->play();
    ASSERT_TRUE(player->waitForEnd(60));
    player->setSpeakerPath("");
    const auto wav = AsS16(testkit::ReadFileBytes(speaker), 44);
    int peak = 0;
    for (int16_t s : wav) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 8000);
}

TEST_F(PlayerMediaTest, QuarterTurnedVideoShowsInDisplayOrientation) {
    auto asset = PlayerAsset::Open(turned_);
    ASSERT_TRUE(asset->videoTrack());
    const auto& t = asset->videoTrack()->transform;
    const double w = asset->videoTrack()->naturalWidth, h = asset->videoTrack()->naturalHeight;
    // With a = d = 0 and b, c of size 1, the natural 1920x1080 maps to a width of |c * h| = 1080
    // and a height of |b * w| = 1920. The signs depend on the turn's direction, hence abs.
    EXPECT_EQ(std::abs(t.a * w + t.c * h), 1080);
    EXPECT_EQ(std::abs(t.b * w + t.d * h), 1920);
    EXPECT_FALSE(asset->audioTrack());

    auto player = ReadyPlayer(turned_);
    // Seeking is synchronous and needs no play, so the picture can be grabbed right after it.
    player->seek(0.2);
    const auto grab = player->currentPicture();
    ASSERT_TRUE(grab.picture);
    ASSERT_EQ(grab.picture->width(), 1080u);
    ASSERT_EQ(grab.picture->height(), 1920u);
    const std::string png = dir_->File("ref.rgba");
    // Asks for the time of the picture actually shown, so both sides decode the same frame. The
    // ffmpeg tool applies the rotation itself, which makes the reference upright as well.
    ASSERT_TRUE(testkit::Ffmpeg("-ss " + std::to_string(player->currentPictureTime()) + " -i " +
                                testkit::ShellQuote(turned_) +
                                " -frames:v 1 -f rawvideo -pix_fmt rgba " +
                                testkit::ShellQuote(png)));
    const auto reference = testkit::ReadFileBytes(png);
    // Must hold before the comparison, which reads both buffers with one length.
    ASSERT_EQ(reference.size(), grab.picture->pixels().size());
    EXPECT_GE(testkit::Psnr(reference.data(), grab.picture->pixels().data(), reference.size()),
              35.0);
}

TEST_F(PlayerMediaTest, SeekIsClampedAndExact) {
    auto player = ReadyPlayer(clip_);
    struct Case {
        double asked, expected;
    };
    // Below the start, past the end of the 2 s clip, inside it, and NaN, which counts as 0.
    for (const Case& c : {Case{-3, 0}, Case{100, 2.0}, Case{1.0, 1.0}, Case{NAN, 0}}) {
        player->seek(c.asked);
        EXPECT_NEAR(player->currentTime(), c.expected, 0.05) << c.asked;
        EXPECT_LE(player->currentPictureTime(), std::max(c.expected, 0.0) + 1e-6) << c.asked;
        // At 25 frames a second a picture lasts 0.04 s, so the one shown may lie at most that far
        // behind the time asked. A seek to 100 lands on 2.0, where the last picture, at 1.96, is
        // still above 1.959.
        EXPECT_GT(player->currentPictureTime(), c.expected - 0.041) << c.asked;
    }
    // At the end the player pauses; a seek makes it playable again.
    player->seek(1.9);
    player->play();
    ASSERT_TRUE(player->waitForEnd(30));
    EXPECT_EQ(player->rate(), 0.0f);
    // Playing at the end has no effect: the rate stays 0 until a seek moves away from it.
    player->play();
    EXPECT_EQ(player->rate(), 0.0f);
    player->seek(0);
    EXPECT_FALSE(player->atEnd());
}

// The tap drops the last reference to the player in the middle of a block: the player's thread
// ends by itself, the tap is finalised, nothing is used after it is freed.
TEST_F(PlayerMediaTest, ReleasedFromItsOwnThreadMidDelivery) {
    auto player = ReadyPlayer(clip_);
    std::mutex mutex;
    // A second strong reference, so the player outlives player.reset() below if no block has come
    // yet.
    std::shared_ptr<MediaPlayer> slot = player;
    std::atomic<bool> finalized{false};
    AudioProcessingTap::Callbacks callbacks;
    callbacks.process = [&](AudioProcessingTap& tap, uint32_t frames, AudioBufferList* list,
                            uint32_t* out) {
        tap.GetSourceAudio(frames, list, out);
        std::shared_ptr<MediaPlayer> last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Taken under the lock but released outside it, so the player's destructor does not
            // run with the mutex held. Later blocks find the slot empty and release nothing.
            last.swap(slot);
        }
        last.reset();  // the last reference when the test already let go
    };
    callbacks.finalize = [&] { finalized = true; };
    int32_t status = 0;
    player->setAudioTap(AudioProcessingTap::Create(std::move(callbacks), &status));
    player->play();
    // Either side may let go last: here the destructor runs on the test's thread, in the tap on
    // the player's own.
    player.reset();
    // The callbacks refer to this test's locals, so it waits for the tap to be finalised before
    // they go out of scope.
    EXPECT_TRUE(testkit::WaitUntil([&] { return finalized.load(); }));
}

// A file that cannot be opened still gives a player. Playing and seeking it do nothing harmful,
// there is no picture, and the wait runs into its 50 ms timeout because the end is not reached.
TEST_F(PlayerMediaTest, GarbageFileFailsWithoutCrash) {
    const std::string junk = dir_->File("junk.mp4");
    ASSERT_TRUE(testkit::WriteFileText(junk, "not a media file"));
    auto player = ReadyPlayer(junk);
    EXPECT_EQ(player->status(), MediaPlayerStatus::kFailed);
    player->play();
    player->seek(1);
    EXPECT_FALSE(player->currentPicture().picture);
    EXPECT_FALSE(player->waitForEnd(0.05));
}

}  // namespace player_media_test
