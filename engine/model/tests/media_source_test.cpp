// Media sources probed from ffmpeg-made files against ffprobe, application-fed sources, id binding
// and the real media type rules.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "engine/model/media_source/AVSource.h"
#include "engine/model/media_source/AVSourceModel.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/FileSourceInfo.h"
#include "engine/model/media_source/VideoSource.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo::media_source {
namespace {

using testkit::ShellQuote;

// The media files are made once for the whole suite and shared by its tests, which only read them.
// Expected values come from ffprobe at run time, so the tests do not depend on the exact numbers
// an encoder writes.
class MediaSourceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("m2_media_source");
        const std::string d = dir_->path();
        // Both strings end in "duration=", so the length in seconds must be the first thing
        // appended: tone + "1.5 ..." asks for a tone of 1.5 s.
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=";
        const std::string bars = "-f lavfi -i testsrc=size=320x240:rate=25:duration=";
        // Commands within one inner list depend on order: rot.mp4 is copied from the plain.mp4
        // made just before it. In av.mp4 the picture lasts 2 s and the tone 1 s, a gap that the
        // duration and start time tests rely on.
        ok_ = testkit::FfmpegChains({
            {tone + "1.5 -ac 2 -c:a aac " + ShellQuote(d + "/audio.m4a")},
            {bars + "2 -c:v libx264 -pix_fmt yuv420p " + ShellQuote(d + "/plain.mp4"),
             // Stream copy keeps the rotate tag as a display matrix.
             "-i " + ShellQuote(d + "/plain.mp4") + " -c copy -metadata:s:v:0 rotate=90 " +
                 ShellQuote(d + "/rot.mp4")},
            {bars + "2 " + tone + "1 -ac 1 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
             ShellQuote(d + "/av.mp4")},
        });
        if (ok_) {
            // Keeping the first third gives a file that begins like an mp4 but lacks its index,
            // which ffmpeg writes at the end by default.
            std::vector<uint8_t> bytes = testkit::ReadFileBytes(d + "/av.mp4");
            bytes.resize(bytes.size() / 3);
            ok_ = testkit::WriteFileBytes(d + "/truncated.mp4", bytes) &&
                  testkit::WriteFileText(d + "/empty.mp4", "");
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A failed assertion here keeps the test body from running, so a missing fixture shows up as
    // this one message and not as a string of misleading mismatches.
    void SetUp() override { ASSERT_TRUE(ok_) << "fixtures could not be made"; }

    static std::string Path(const std::string& name) { return dir_->File(name); }

    // Stream values as ffprobe reports them, durations in microseconds.
    struct Probed {
        // -1 stands for no stream of that kind, the same value the file info reports for a missing
        // stream.
        int64_t videoUs = -1, audioUs = -1;
        uint32_t width = 0, height = 0, rotation = 0;
        int32_t sampleRate = 0, channels = 0;
        SoundFormat format = kSoundFormatNone;
    };
    // Reads the expected values for one fixture. The check is an EXPECT with a separate return
    // because gtest's ASSERT macros cannot be used in a function that returns a value; on failure
    // the defaults come back.
    static Probed Probe(const std::string& name) {
        Probed p;
        rapidjson::Document doc = testkit::FfprobeJson("-show_streams", Path(name));
        EXPECT_TRUE(doc.IsObject() && doc.HasMember("streams"));
        if (!doc.IsObject() || !doc.HasMember("streams")) return p;
        // Sample formats outside this table make at() throw, so a fixture with another format
        // needs a new entry here.
        static const std::map<std::string, SoundFormat> kFormats = {
            {"u8", kSoundFormatU8},          {"s16", kSoundFormatS16},
            {"s32", kSoundFormatS32},        {"flt", kSoundFormatFloat},
            {"s16p", kSoundFormatS16Planar}, {"fltp", kSoundFormatFloatPlanar}};
        for (const auto& s : doc["streams"].GetArray()) {
            const std::string type = s["codec_type"].GetString();
            // ffprobe gives the duration as a string in seconds: "1.500000" becomes 1500000.
            // Rounding keeps a product that lands just under a whole number from losing a
            // microsecond. It is read before the stream type is known, so each stream in a fixture
            // needs a duration.
            const int64_t us = std::llround(std::stod(s["duration"].GetString()) * 1e6);
            if (type == "video") {
                p.videoUs = us;
                p.width = s["width"].GetUint();
                p.height = s["height"].GetUint();
                if (s.HasMember("side_data_list")) {
                    const int r = s["side_data_list"][0]["rotation"].GetInt();
                    // ffprobe counts the angle counterclockwise and may give it as negative, while
                    // the source uses 0 to 359 the other way round: -90 gives 450 % 360 = 90, 90
                    // gives 270, and 0 gives 360 % 360 = 0.
                    p.rotation = static_cast<uint32_t>((360 - r) % 360);
                }
            } else if (type == "audio") {
                p.audioUs = us;
                p.sampleRate = std::stoi(s["sample_rate"].GetString());
                p.channels = s["channels"].GetInt();
                p.format = kFormats.at(s["sample_fmt"].GetString());
            }
        }
        return p;
    }

    // Static because gtest creates a new fixture object for each test while the files have to last
    // for the suite. The directory is a pointer so that it is created in SetUpTestSuite and not
    // during static initialization.
    static testkit::TempDir* dir_;
    static bool ok_;
};

testkit::TempDir* MediaSourceTest::dir_ = nullptr;
bool MediaSourceTest::ok_ = false;

// Compares each kind of source with ffprobe: audio only, rotated video only, and both streams
// together.
TEST_F(MediaSourceTest, ProbedValuesMatchFfprobe) {
    const Probed audioP = Probe("audio.m4a");
    const Probed rotP = Probe("rot.mp4");
    const Probed avP = Probe("av.mp4");
    ASSERT_NE(rotP.rotation, 0u);  // the display matrix survived the copy

    auto audio = AudioSource::CreateWithFile(Path("audio.m4a"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->getType(), protocol::kSourceTypeFile);
    EXPECT_EQ(audio->getMediaType(), protocol::kMediaTypeAudio);
    EXPECT_EQ(audio->getAudioInfo()->getSampleRate(), audioP.sampleRate);
    EXPECT_EQ(audio->getAudioInfo()->getChannel(), audioP.channels);
    EXPECT_EQ(audio->getAudioInfo()->getFormat(), audioP.format);
    // Durations may differ by up to 1000 microseconds, as the two sides can round the stream's
    // time base differently.
    EXPECT_NEAR(audio->getFileInfo()->getAudioDuration(), audioP.audioUs, 1000);
    EXPECT_EQ(audio->getFileInfo()->getVideoDuration(), -1);
    // One kind of stream: its duration is the total.
    EXPECT_EQ(audio->getFileInfo()->getDuration(), audio->getFileInfo()->getAudioDuration());
    EXPECT_EQ(audio->getFileInfo()->getStartTime(), 0);
    EXPECT_EQ(audio->getFileInfo()->getFilePath(), Path("audio.m4a"));

    auto rot = VideoSource::CreateWithFile(Path("rot.mp4"));
    ASSERT_NE(rot, nullptr);
    EXPECT_EQ(rot->getMediaType(), protocol::kMediaTypeVideo);
    // Width and height are those of the stored stream; the quarter turn does not swap them and is
    // carried only by the display matrix.
    EXPECT_EQ(rot->getVideoInfo()->getWidth(), rotP.width);
    EXPECT_EQ(rot->getVideoInfo()->getHeight(), rotP.height);
    const auto snap = rot->getVideoInfo()->getDisplayMatrix()->getSnapshot();
    EXPECT_EQ(snap.transform.rotation, rotP.rotation);
    // The rotation is kept as a transform value, not as a raw matrix.
    EXPECT_FALSE(snap.usingMatrix);
    EXPECT_NEAR(rot->getFileInfo()->getVideoDuration(), rotP.videoUs, 1000);
    EXPECT_EQ(rot->getFileInfo()->getAudioDuration(), -1);
    EXPECT_EQ(rot->getFileInfo()->getDuration(), rot->getFileInfo()->getVideoDuration());

    auto av = AVSource::CreateWithFile(Path("av.mp4"));
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(av->getMediaType(), protocol::kMediaTypeVideo | protocol::kMediaTypeAudio);
    EXPECT_EQ(av->getVideoInfo()->getWidth(), avP.width);
    EXPECT_EQ(av->getVideoInfo()->getHeight(), avP.height);
    EXPECT_EQ(av->getVideoInfo()->getDisplayMatrix()->getTransform().rotation, 0u);
    EXPECT_EQ(av->getAudioInfo()->getSampleRate(), avP.sampleRate);
    EXPECT_EQ(av->getAudioInfo()->getChannel(), avP.channels);
    EXPECT_EQ(av->getAudioInfo()->getFormat(), avP.format);
    auto file = av->getFileInfo();
    EXPECT_NEAR(file->getVideoDuration(), avP.videoUs, 1000);
    EXPECT_NEAR(file->getAudioDuration(), avP.audioUs, 1000);
    // With both streams present the total is the shorter one, here the audio of about 1 s against
    // 2 s of video.
    EXPECT_EQ(file->getDuration(), std::min(file->getVideoDuration(), file->getAudioDuration()));
}

// Checks which media bits remain once the start time passes the end of a stream. 3 means both
// streams, 1 video alone and 0 neither.
TEST_F(MediaSourceTest, RealMediaTypeFollowsTheStartTime) {
    auto av = AVSource::CreateWithFile(Path("av.mp4"));
    ASSERT_NE(av, nullptr);
    auto file = avbase::RTTI::DynamicPointerCast<FileSourceInfo>(av->getFileInfo());
    ASSERT_NE(file, nullptr);
    const int64_t video = file->getVideoDuration();
    const int64_t audio = file->getAudioDuration();
    // The cases below need this order: with audio as long as the video, starting at its end would
    // no longer leave a type of 1 just before the video runs out.
    ASSERT_LT(audio, video);  // the fixture's audio is the shorter stream
    struct Case {
        int64_t start;
        uint16_t want;
    };
    // Video stays while its duration equals the start time; audio does not.
    for (const Case& c :
         {Case{0, 3}, Case{audio - 1, 3}, Case{audio, 1}, Case{video, 1}, Case{video + 1, 0}}) {
        // No id is bound yet, so the start time can be changed again and again, even to a point
        // past the end of both streams. With a video of 2000000, a start of 2000000 still gives 1
        // and 2000001 gives 0.
        ASSERT_TRUE(file->setStartTime(c.start));
        EXPECT_EQ(av->getRealMediaType(), c.want) << c.start;
    }

    // An audio-only file read as audio and video: the missing video bit is dropped.
    auto audioOnly = AVSource::CreateWithFile(Path("audio.m4a"));
    ASSERT_NE(audioOnly, nullptr);
    // The declared type stays as the class made it; only the real type looks at what the file
    // holds.
    EXPECT_EQ(audioOnly->getMediaType(), 3);
    EXPECT_EQ(audioOnly->getRealMediaType(), protocol::kMediaTypeAudio);
    // The missing video must not take part in the minimum, or its -1 would become the total.
    EXPECT_EQ(audioOnly->getFileInfo()->getDuration(),
              audioOnly->getFileInfo()->getAudioDuration());

    // Application-fed sources have no file info: the media type as made.
    EXPECT_EQ(AVSource::CreateWithInfo(1280, 720)->getRealMediaType(), 3);
}

// Each factory must return null, not a half-filled source, for a path that does not exist, a
// directory, a file of zero bytes and a cut file.
TEST_F(MediaSourceTest, UnreadablePathsGiveNoSource) {
    const std::string paths[] = {Path("missing.mp4"), "", dir_->path(), Path("empty.mp4"),
                                 Path("truncated.mp4")};
    for (const std::string& p : paths) {
        // Adds the path to any failure message, since the same three checks run for each one.
        SCOPED_TRACE(p);
        EXPECT_EQ(AudioSource::CreateWithFile(p), nullptr);
        EXPECT_EQ(VideoSource::CreateWithFile(p), nullptr);
        EXPECT_EQ(AVSource::CreateWithFile(p), nullptr);
    }
}

// Sources built from given values have no file info, so callers must test getFileInfo for null
// before using it.
TEST_F(MediaSourceTest, ApplicationFedSourcesAndCasts) {
    auto av = AVSource::CreateWithInfo(1280, 720);
    EXPECT_EQ(av->getType(), protocol::kSourceTypeApplication);
    EXPECT_EQ(av->getFileInfo(), nullptr);
    EXPECT_EQ(av->getVideoInfo()->getWidth(), 1280u);
    EXPECT_EQ(av->getVideoInfo()->getHeight(), 720u);
    // Only a picture size is passed in, so the audio side exists but stays at zero and no format
    // until it is set.
    EXPECT_EQ(av->getAudioInfo()->getChannel(), 0);
    EXPECT_EQ(av->getAudioInfo()->getSampleRate(), 0);
    EXPECT_EQ(av->getAudioInfo()->getFormat(), kSoundFormatNone);

    auto audio = AudioSource::CreateWithInfo(2, 48000, kSoundFormatS16);
    EXPECT_EQ(audio->getMediaType(), protocol::kMediaTypeAudio);
    EXPECT_EQ(audio->getAudioInfo()->getChannel(), 2);
    EXPECT_EQ(audio->getAudioInfo()->getSampleRate(), 48000);
    EXPECT_EQ(audio->getAudioInfo()->getFormat(), kSoundFormatS16);

    auto video = VideoSource::CreateWithInfo(640, 480);
    EXPECT_EQ(video->getMediaType(), protocol::kMediaTypeVideo);
    EXPECT_EQ(video->getVideoInfo()->getDisplayMatrix()->getTransform(),
              VideoDisplayMatrix::Transform{});

    // The casts start from the base interface, as code holding a generic source would do.
    std::shared_ptr<protocol::ISource> base = av;
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<AVSource>(base), nullptr);
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<protocol::IAVSource>(base), nullptr);
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<protocol::ISource>(base), nullptr);
    // An audio and video source is not an IAudioSource, even though it has audio info; a search by
    // that interface alone misses it.
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<protocol::IAudioSource>(base), nullptr);
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<VideoSource>(base), nullptr);
}

// Binding an id locks the setters checked here for the start time and sample rate, but leaves the
// audio reset and the video size open.
TEST_F(MediaSourceTest, SetIdBindsEveryInfo) {
    auto av = AVSource::CreateWithFile(Path("av.mp4"));
    ASSERT_NE(av, nullptr);
    auto file = avbase::RTTI::DynamicPointerCast<FileSourceInfo>(av->getFileInfo());
    auto audio = avbase::RTTI::DynamicPointerCast<AudioSourceInfo>(av->getAudioInfo());
    auto video = avbase::RTTI::DynamicPointerCast<VideoSourceInfo>(av->getVideoInfo());
    ASSERT_TRUE(file && audio && video);
    // Set while the id is still 0; this value has to survive the refused change after binding.
    ASSERT_TRUE(file->setStartTime(300000));
    EXPECT_EQ(av->getId(), 0u);

    av->setId(5);
    EXPECT_EQ(av->getId(), 5u);
    EXPECT_EQ(file->getSourceId(), 5u);
    EXPECT_EQ(audio->getSourceId(), 5u);
    EXPECT_EQ(video->getSourceId(), 5u);
    EXPECT_FALSE(file->setStartTime(1000000));
    EXPECT_EQ(file->getStartTime(), 300000);
    // The rate comes from the file, so it is saved here to show that the refused setter left it
    // untouched.
    const int32_t rate = audio->getSampleRate();
    EXPECT_FALSE(audio->setSampleRate(8000));
    EXPECT_EQ(audio->getSampleRate(), rate);
    // reset replaces the audio values together and works on a bound info, unlike the single
    // setters.
    audio->reset(1, 16000, kSoundFormatS16);
    EXPECT_EQ(audio->getSampleRate(), 16000);
    video->setSize(10, 20);
    EXPECT_EQ(video->getWidth(), 10u);
}

// Same binding as above, but started from the model, which must reach the file info as well as the
// controllers.
TEST_F(MediaSourceTest, FileModelsBindOnSourceId) {
    auto av = AVSource::CreateWithFile(Path("av.mp4"));
    ASSERT_NE(av, nullptr);
    auto file = avbase::RTTI::DynamicPointerCast<FileSourceInfo>(av->getFileInfo());
    ASSERT_NE(file, nullptr);
    AVSourceModel model(av, false);
    ASSERT_NE(model.getVideoController(), nullptr);
    model.setSourceId(5);
    // The braced list compiles only if the getters share one return type, so changing the id type
    // of one of them breaks this loop.
    for (uint64_t id :
         {model.getSourceId(), av->getId(), file->getSourceId(), av->getAudioInfo()->getSourceId(),
          av->getVideoInfo()->getSourceId(), model.getVideoController()->getSourceId(),
          model.getAudioController()->getSourceId()}) {
        EXPECT_EQ(id, 5u);
    }
    const int64_t duration = file->getDuration();
    // Half the length is still a plausible duration, so the refusal comes from the bound id. The
    // total is compared afterwards to show that none of the three calls had an effect.
    EXPECT_FALSE(file->setDuration(duration / 2));
    EXPECT_FALSE(file->setAudioDuration(1));
    EXPECT_FALSE(file->setVideoDuration(1));
    EXPECT_EQ(file->getDuration(), duration);
    // Given again, the same id changes nothing.
    model.setSourceId(5);
    EXPECT_EQ(av->getId(), 5u);

    // The audio model is checked separately: its file info and controller must take the id with no
    // video side present.
    auto audio = AudioSource::CreateWithFile(Path("audio.m4a"));
    ASSERT_NE(audio, nullptr);
    AudioSourceModel audioModel(audio, true);
    audioModel.setSourceId(6);
    EXPECT_EQ(audio->getFileInfo()->getSourceId(), 6u);
    EXPECT_EQ(audioModel.getAudioController()->getSourceId(), 6u);
}

}  // namespace
}  // namespace zerivo::nerbo::media_source
