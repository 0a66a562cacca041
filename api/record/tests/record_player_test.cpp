// The player source and its controller over ffmpeg-made files: the recorder gets the tapped sound
// converted to 16-bit (equal to ffmpeg's decoding within 1 LSB, in order) while the player's own
// speaker stays silent; the sound format table; picture size, seeking and assets without sound;
// mute, layout hand-over and settings updates; a failed tap fetch is silenced; prepareAudio from
// two threads (ThreadSanitizer).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "api/record/PlayerAudioTapProcessor.h"
#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeRecorderAVSource.h"
#include "api/record/ZanfoImageCategory.h"
#include "api/record/ZanfoPlayerRecordControllerImpl.h"
#include "api/record/ZanfoPlayerRecordSource.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordControllerHelper.h"
#include "api/record/ZanfoSerialQueue.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "engine/core/task/MainQueue.h"
#include "platform/player/AudioProcessingTap.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_player_test {

using platform::MediaPlayerPacing;
using record_test::FakeRecorderImpl;

// Takes the bytes after the first `skip` as 16-bit samples. The min keeps the unsigned subtraction
// from wrapping: 20 bytes with a skip of 44 give an empty result, and the copy is then left out.
std::vector<int16_t> AsS16(const std::vector<uint8_t>& bytes, size_t skip = 0) {
    std::vector<int16_t> out((bytes.size() - std::min(bytes.size(), skip)) / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + skip, out.size() * 2);
    return out;
}

// The peak level relative to 16-bit full scale. The tiny addend keeps the logarithm finite for
// silence, which comes out near -270 dB. A peak of 1 gives about -90.3 and a peak of 2 about
// -84.3, so a limit of -90 accepts at most one step of noise.
double PeakDbfs(const std::vector<int16_t>& samples) {
    int peak = 0;
    // Widened to int first, since the magnitude of -32768 doesn't fit in 16 bits.
    for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
    return 20 * std::log10((peak + 1e-9) / 32768.0);
}

// The media files are made once for the whole suite because encoding is slow, while the main queue
// is reset around each test so that no task is carried over.
class PlayerRecordTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("record_player");
        const std::string upright = dir_->File("upright.mp4");
        const std::string video = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 ";
        const std::string tone = "-f lavfi -i \"sine=frequency=440:sample_rate=%d:duration=2\" ";
        // Fills the sample rate into the tone's command text, so both files get the same tone at
        // different rates.
        auto toneAt = [&](int rate) {
            char text[128];
            std::snprintf(text, sizeof(text), tone.c_str(), rate);
            return std::string(text);
        };
        // Each inner list is a chain whose commands run in order. The last one needs that: it
        // first encodes the upright picture, then copies the stream from that file with a rotation
        // mark. The raised volume makes the tone loud enough for the level check on the reference.
        ASSERT_TRUE(testkit::FfmpegChains({
            {video + toneAt(48000) +
             "-af aformat=channel_layouts=stereo,volume=4 -c:v libx264 -pix_fmt yuv420p "
             "-c:a aac -b:a 128k " +
             File("aac.mp4")},
            {video + toneAt(44100) +
             "-af aformat=channel_layouts=stereo,volume=4 -c:v libx264 -pix_fmt yuv420p "
             "-c:a pcm_s16le " +
             File("pcm.mov")},
            {video + "-c:v libx264 -pix_fmt yuv420p " + File("mute.mp4")},
            {"-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.2 -c:v libx264 -pix_fmt "
             "yuv420p " +
                 testkit::ShellQuote(upright),
             "-i " + testkit::ShellQuote(upright) + " -c copy -metadata:s:v:0 rotate=90 " +
                 File("turned.mp4")},
        }));
    }
    static void TearDownTestSuite() { delete dir_; }
    // The path quoted for a command line. Code that opens a file itself uses dir_->File, which has
    // no quotes.
    static std::string File(const std::string& name) {
        return testkit::ShellQuote(dir_->File(name));
    }

    void SetUp() override {
        avbase::MainQueue::ResetForTesting();
        // In this mode the tasks of the main queue run when the test drains it, so a test that
        // waits for such a task has to call RunPending itself.
        ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
    }
    void TearDown() override { avbase::MainQueue::ResetForTesting(); }

    // A player source and its controller; waits until the player opened the file.
    struct Rig {
        std::shared_ptr<ZanfoPlayerRecordSource> source;
        std::shared_ptr<ZanfoPlayerRecordControllerImpl> controller;
        // Each rig gets its own recorder, so byte and call counts start from zero in every test.
        std::shared_ptr<FakeRecorderImpl> recorder = std::make_shared<FakeRecorderImpl>();
    };
    static Rig MakeRig(const std::string& name) {
        Rig rig;
        rig.source = ZanfoPlayerRecordSource::initWithAsset(
            platform::PlayerAsset::Open(dir_->File(name)), 25, MediaPlayerPacing::kUnpaced);
        // Failures are recorded with EXPECT because the fatal ASSERT macros can't be used in a
        // function that returns a value. Callers check the rig's members before going on.
        EXPECT_TRUE(rig.source);
        if (!rig.source) return rig;
        rig.controller = ZanfoPlayerRecordControllerImpl::initWithSource(rig.source);
        EXPECT_TRUE(rig.controller);
        // Any status other than unknown ends the wait, so this says that opening has finished, not
        // that it succeeded.
        EXPECT_TRUE(testkit::WaitUntil([&] {
            return rig.source->innerView()->player()->status() !=
                   platform::MediaPlayerStatus::kUnknown;
        }));
        return rig;
    }
    // Plays to the end and answers the bytes the recorder got (waiting for `expectedBytes`).
    static std::vector<uint8_t> PlayToEnd(Rig& rig, uint64_t expectedBytes) {
        rig.source->start();
        EXPECT_TRUE(rig.source->innerView()->player()->waitForEnd(60));
        // Stopped before the queue is drained below, so that no new blocks are added behind the
        // drain.
        rig.source->stop();
        // A caller that expects no sound passes 0 and skips the wait, which would otherwise run
        // until its timeout.
        if (expectedBytes > 0)
            rig.recorder->waitForAudioBytes(expectedBytes, std::chrono::seconds(20));
        // The queue is serial, so when this empty task has run, the blocks queued before it have
        // been handled too. Without it the recorder could be read too early.
        rig.controller->audioOutputQueue().sync([] {});
        return rig.recorder->audioBytes(rig.controller->sourceId());
    }

    static inline testkit::TempDir* dir_ = nullptr;
};

TEST_F(PlayerRecordTest, RecordedSoundEqualsFfmpegDecodingAndThePlayerIsSilent) {
    struct Case {
        const char* file;
        bool converter;  // a decoded format other than 16-bit interleaved
        int32_t rate;
    };
    // One file whose decoded sound has to be converted and one that already is 16-bit interleaved,
    // at different rates, so both ways through the controller are compared with ffmpeg.
    for (const Case& c : {Case{"aac.mp4", true, 48000}, Case{"pcm.mov", false, 44100}}) {
        SCOPED_TRACE(c.file);
        Rig rig = MakeRig(c.file);
        ASSERT_TRUE(rig.controller);
        const std::string speaker = dir_->File(std::string(c.file) + ".wav");
        // Sends what the player would have played into a file, which has to be set up before
        // playback starts. It is read below to show that the speaker got silence.
        rig.source->innerView()->player()->setSpeakerPath(speaker);
        ASSERT_TRUE(rig.controller->prepare(rig.recorder));
        EXPECT_EQ(rig.controller->hasAudioPCMConvert(), c.converter);
        // The engine is told about the converted sound: interleaved stereo in the same sample
        // format for both files, but at each file's own rate, since nothing is resampled.
        const auto info = rig.controller->avNativeModel()->audioController()->info();
        EXPECT_EQ(info->format(), 3u);
        EXPECT_TRUE(info->isInterleaved());
        EXPECT_EQ(info->channel(), 2u);
        EXPECT_EQ(info->sampleRate(), c.rate);
        EXPECT_NE(rig.controller->readyMediaType() & ZanfoRecordMediaTypeAudio, 0u);

        const std::string raw = dir_->File(std::string(c.file) + ".raw");
        ASSERT_TRUE(
            testkit::Ffmpeg("-i " + File(c.file) + " -vn -f s16le " + testkit::ShellQuote(raw)));
        const auto reference = AsS16(testkit::ReadFileBytes(raw));
        // The expected amount is given in bytes, two for each reference sample.
        const auto recorded = AsS16(PlayToEnd(rig, reference.size() * 2));
        rig.source->innerView()->player()->setSpeakerPath("");
        // Fatal, because the loop below indexes both runs by the length of the reference.
        ASSERT_EQ(recorded.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            worst = std::max(worst, std::abs(recorded[i] - reference[i]));
        }
        EXPECT_LE(worst, 1);
        // Skips the 44 bytes of a plain WAV header, so the header isn't measured as sound.
        const auto played = AsS16(testkit::ReadFileBytes(speaker), 44);
        // The speaker gets as many samples as were decoded; they are silenced, not left out.
        EXPECT_EQ(played.size(), reference.size());
        EXPECT_LT(PeakDbfs(played), -90.0);
        // Guards the silence check above: if the file itself were silent, a quiet speaker would
        // prove nothing.
        EXPECT_GT(PeakDbfs(reference), -20.0);
    }
}

TEST_F(PlayerRecordTest, PictureSizeSeekingAndAssetsWithoutSound) {
    Rig turned = MakeRig("turned.mp4");
    ASSERT_TRUE(turned.source);
    // The picture is stored as 1920x1080 with a rotation of 90 degrees, so the size reported has
    // its sides swapped.
    EXPECT_EQ(turned.source->resolution(), (platform::Size{1080, 1920}));
    EXPECT_EQ(turned.source->mediaType(), 3u);
    EXPECT_EQ(turned.source->sourceType(), 0u);
    EXPECT_EQ(turned.source->mirdleEventSrcType(), "video_file");
    // The helper is given the source alone and has to find the matching controller class from it.
    const auto made = ZanfoRecordControllerHelper::CreateControllerWithSource(turned.source);
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->className(), "ZanfoPlayerRecordControllerImpl");
    EXPECT_EQ(turned.source->gravity(), "resizeAspect");
    for (const char* name : {"resizeAspectFill", "resize", "sideways"}) {
        turned.source->setGravity(name);
    }
    EXPECT_EQ(turned.source->gravity(), "resize");  // an unknown name changes nothing

    Rig rig = MakeRig("mute.mp4");
    ASSERT_TRUE(rig.controller);
    const auto player = rig.source->innerView()->player();
    struct SeekCase {
        double asked, expected;
    };
    // Positions outside the file are pulled to its ends: -3 goes to 0 and 50 to the duration,
    // while 0.52 is kept.
    for (const SeekCase& c :
         {SeekCase{-3, 0}, SeekCase{0.52, 0.52}, SeekCase{50, rig.source->duration()}}) {
        rig.controller->seek(c.asked);
        EXPECT_NEAR(player->currentTime(), c.expected, 1e-3) << c.asked;
    }
    // No audio track: no processor, no format, never prepared.
    EXPECT_EQ(rig.source->innerView()->processor(), nullptr);
    EXPECT_EQ(rig.source->innerView()->audioBasicDescription(), nullptr);
    // Preparation fails before the recorder is touched, which the source count of zero confirms.
    EXPECT_FALSE(rig.controller->prepare(rig.recorder));
    EXPECT_EQ(rig.recorder->addSourceCount(), 0);
}

// Keeps the pictures the source delivers.
class FrameSink : public ZanfoRecordDataSourceDelegate {
  public:
    bool onZanfoRecordSourceDidOutputVideoBuffer(
        ZanfoRecordSource& source, const std::shared_ptr<platform::SampleBuffer>& buffer,
        const platform::Transform3D&) override {
        // Frames may arrive while the test thread is counting them, so the list is guarded.
        std::lock_guard<std::mutex> lock(mutex);
        // Once a frame comes from any other kind of source this stays false, so one check at the
        // end covers every frame.
        fromPlayerSource =
            fromPlayerSource && dynamic_cast<ZanfoPlayerRecordSource*>(&source) != nullptr;
        frames.push_back(buffer);
        return true;
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>&) override {
        return false;
    }
    // Takes the lock itself, so it must not be called by code that already holds the mutex, which
    // is not recursive.
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<platform::SampleBuffer>> frames;
    bool fromPlayerSource = true;
};

// The view source's frames show the player's picture at the player's time.
TEST_F(PlayerRecordTest, ViewSourceFramesMatchFfmpegAtThePlayersTime) {
    Rig rig = MakeRig("pcm.mov");
    ASSERT_TRUE(rig.source);
    auto sink = std::make_shared<FrameSink>();
    rig.source->setDataSourceDelegate(sink);
    // View, output and video are all 320x240, so no scaling comes between the frames and the
    // reference picture.
    rig.source->innerView()->view()->setFrame({{0, 0}, {320, 240}});
    rig.source->innerView()->layoutSubviews();
    ASSERT_TRUE(rig.source->viewSource()->setOutputSize({320, 240}));
    rig.source->seek(0.52);
    const auto player = rig.source->innerView()->player();
    // The time of the picture on show, not the time asked for. ffmpeg is given this one, so both
    // sides pick the same frame; at 25 frames a second, 0.52 is the start of frame 13.
    const double shown = player->currentPictureTime();
    ASSERT_TRUE(rig.source->prepare());
    rig.source->viewSource()->start();  // pictures only: the player stays paused at its time
    ASSERT_TRUE(testkit::WaitUntil([&] {
        // The main queue waits for the test to drain it, so the wait has to run its tasks, or
        // frames that depend on them would not come.
        avbase::MainQueue::RunPending();
        return sink->count() >= 3;
    }));
    rig.source->stop();
    avbase::MainQueue::RunPending();

    const std::string reference = dir_->File("frame.rgba");
    char at[32];
    std::snprintf(at, sizeof(at), "%.6f", shown);
    ASSERT_TRUE(testkit::Ffmpeg(std::string("-ss ") + at + " -i " + File("pcm.mov") +
                                " -frames:v 1 -pix_fmt rgba -f rawvideo " +
                                testkit::ShellQuote(reference)));
    const auto expected = testkit::ReadFileBytes(reference);
    // 320 * 240 pixels of 4 bytes are 307200 bytes. The comparison below runs over this length, so
    // it is settled first.
    ASSERT_EQ(expected.size(), 320u * 240u * 4u);
    std::lock_guard<std::mutex> lock(sink->mutex);
    EXPECT_TRUE(sink->fromPlayerSource);
    for (const auto& frame : sink->frames) {
        const auto picture = zanfo_imageFromCVPixelBuffer(frame->ImageBuffer());
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->width(), 320u);
        ASSERT_EQ(picture->height(), 240u);
        // A likeness limit instead of equality, because two conversions from YUV to RGB may round
        // differently.
        EXPECT_GE(testkit::Psnr(picture->pixels().data(), expected.data(), expected.size()), 35.0);
    }
}

TEST_F(PlayerRecordTest, MuteLayoutAndSettingsUpdates) {
    Rig rig = MakeRig("pcm.mov");
    ASSERT_TRUE(rig.controller);
    ASSERT_TRUE(rig.controller->prepare(rig.recorder));

    auto layout = ZanfoVideoRecordLayoutParam::initWithRenderMode(0);
    rig.controller->setLayoutParam(layout);
    // The size is set after the layout was handed over, so this checks that the controller follows
    // later changes and doesn't just read the layout once.
    layout->setSize({540, 960});
    EXPECT_EQ(rig.source->viewSource()->outputSize(), (platform::Size{540, 960}));
    // A render-mode report of the layout (mode changes come from cloning another model).
    rig.controller->onZanfoRenderModel(*layout, 1024, ZanfoRenderValue{uint64_t(0)},
                                       ZanfoRenderValue{uint64_t(2)});
    EXPECT_EQ(rig.source->viewSource()->renderMode(), 2u);
    auto other = ZanfoVideoRecordLayoutParam::initWithRenderMode(1);
    // The same kind of report from a layout that was not handed to this controller; it has to be
    // ignored, or one source could change the picture of another.
    rig.controller->onZanfoRenderModel(*other, 1024, ZanfoRenderValue{uint64_t(2)},
                                       ZanfoRenderValue{uint64_t(0)});
    EXPECT_EQ(rig.source->viewSource()->renderMode(), 2u);  // not this controller's layout

    // Every sound setter sends the model to the engine.
    const int before = rig.recorder->updateSourceCount();
    rig.controller->setVolume(50);
    rig.controller->setIsMix(false);
    rig.controller->setIsMute(true);
    EXPECT_EQ(rig.recorder->updateSourceCount(), before + 3);
    EXPECT_EQ(rig.controller->volume(), 50);

    // Muted: the tap's blocks go nowhere.
    EXPECT_TRUE(PlayToEnd(rig, 0).empty());
    // The tap did hand over blocks, so the empty recording above comes from muting and not from a
    // player without sound.
    EXPECT_GT(rig.source->innerView()->processor()->deliveredBlocks(), 0u);

    // stop detached and dropped the tap; the next start builds a new one.
    const auto player = rig.source->innerView()->player();
    EXPECT_EQ(player->audioTap(), nullptr);
    rig.source->innerView()->start();
    EXPECT_NE(player->audioTap(), nullptr);
    // The player must hold the very tap that the new processor made, not one left from before the
    // stop.
    EXPECT_EQ(player->audioTap(), rig.source->innerView()->processor()->mixTrack());
    rig.source->innerView()->stop();
}

TEST_F(PlayerRecordTest, FailedTapFetchIsSilencedNotDelivered) {
    Rig rig = MakeRig("pcm.mov");
    ASSERT_TRUE(rig.controller);
    ASSERT_TRUE(rig.controller->prepare(rig.recorder));
    const std::string speaker = dir_->File("failed.wav");
    rig.source->innerView()->player()->setSpeakerPath(speaker);
    // Set before playback so that the first fetches fail. The call is on the class, not on this
    // rig's tap, so the failures have to be used up here.
    platform::AudioProcessingTap::FailNextFetches(3);
    // Waits for a single byte, because the failed blocks are not recorded and the total is shorter
    // than the file's sound.
    const auto bytes = PlayToEnd(rig, 1);
    rig.source->innerView()->player()->setSpeakerPath("");
    EXPECT_EQ(rig.source->innerView()->processor()->failedFetches(), 3u);
    EXPECT_FALSE(bytes.empty());
    // The speaker stays silent across the failed blocks too, so nothing undefined was left in
    // their buffers.
    EXPECT_LT(PeakDbfs(AsS16(testkit::ReadFileBytes(speaker), 44)), -90.0);
}

TEST_F(PlayerRecordTest, BadInputAndConcurrentPreparation) {
    EXPECT_EQ(ZanfoPlayerRecordSource::initWithAsset(nullptr, 25), nullptr);
    EXPECT_EQ(ZanfoPlayerRecordControllerImpl::initWithSource(nullptr), nullptr);
    Rig junk;
    {
        const std::string path = dir_->File("junk.mp4");
        ASSERT_TRUE(testkit::WriteFileText(path, "garbage"));
        junk.source = ZanfoPlayerRecordSource::initWithAsset(platform::PlayerAsset::Open(path), 25,
                                                             MediaPlayerPacing::kUnpaced);
        // The file can't be played, yet the source and the controller are still made. The failure
        // shows when the sound is prepared, and seeking, starting and stopping afterwards must be
        // harmless.
        ASSERT_TRUE(junk.source);
        junk.controller = ZanfoPlayerRecordControllerImpl::initWithSource(junk.source);
        ASSERT_TRUE(junk.controller);
        EXPECT_FALSE(junk.controller->prepare(junk.recorder));
        junk.source->seek(3);
        junk.source->start();
        junk.source->stop();
    }
    // A null list or a list that does not match the converter: nothing sent, no crash.
    Rig rig = MakeRig("aac.mp4");
    ASSERT_TRUE(rig.controller);
    ASSERT_TRUE(rig.controller->prepare(rig.recorder));
    // Calls the controller directly, as the player's view would, so that lists can be passed which
    // a real tap wouldn't produce.
    rig.controller->onZanfoPlayerRecordSourceView(*rig.source->innerView(), nullptr, 1024);
    platform::AudioBufferList shortList;
    // 16 bytes per channel are far too few for the 1024 frames claimed below, where even one byte
    // per sample would need 1024.
    uint8_t few[16] = {};
    shortList.count = 2;
    shortList.buffers[0] = {1, sizeof(few), few};
    shortList.buffers[1] = {1, sizeof(few), few};
    rig.controller->onZanfoPlayerRecordSourceView(*rig.source->innerView(), &shortList, 1024);
    rig.controller->onZanfoPlayerRecordSourceView(*rig.source->innerView(), &shortList, -5);
    // Drains the queue first, so that a count of zero means nothing was sent and not that it is
    // still on its way.
    rig.controller->audioOutputQueue().sync([] {});
    EXPECT_EQ(rig.recorder->audioByteCount(), 0u);

    // The tap thread and the main thread prepare together (before the model is in the engine).
    Rig fresh = MakeRig("aac.mp4");
    ASSERT_TRUE(fresh.controller);
    // Both threads call prepareAudio 200 times on a controller that has not been prepared, so they
    // can meet while the converter is first set up.
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) fresh.controller->prepareAudio();
    });
    for (int i = 0; i < 200; ++i) fresh.controller->prepareAudio();
    // Joined before the result is read, and before the rig that the thread refers to goes away.
    other.join();
    EXPECT_TRUE(fresh.controller->hasAudioPCMConvert());
}

}  // namespace record_player_test
}  // namespace zanfo
