// The mix's audio copier against a real muxer plugin: a 3 s AAC track under a 5 s mix comes out
// packet for packet (MD5) with the source's one configuration, then silence every 23219 us up
// to the first packet past 5 s that decodes to nothing audible; an MP3 track is transcoded; a
// joined same-clip stream copies both parts; the copy keeps within 100 ms of the reference time;
// bad tracks and calls out of order answer codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/tools/mix_composer/MixAudioDemuxService.h"
#include "engine/tools/mix_composer/Track.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace mix_composer_test {
namespace {

using zerivo::MicroCoreHandler;
using zerivo::nerbo::LayoutParam;
using zerivo::nerbo::MixAudioDemuxService;
using zerivo::nerbo::MuxerCompleteMsg;
using zerivo::nerbo::MuxerInitParam;
using zerivo::nerbo::MuxerPlugin;
using zerivo::nerbo::Track;

constexpr int64_t kDemuxMixUs = 5000000;
constexpr double kDemuxFrameSeconds = 1024.0 / 44100.0;
constexpr int32_t kDemuxOwnerId = 901;

// Counts the muxer's completions (an inline plugin: it runs on the sender's thread).
class DemuxTestOwner : public zerivo::nerbo::TesqoPlugin {
  public:
    explicit DemuxTestOwner(MicroCoreHandler* core)
        : TesqoPlugin(core, kDemuxOwnerId, "owner", "owner", 2) {}
    size_t Completions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return completions_;
    }

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (msg->type_id() == MuxerCompleteMsg::s_type_id) ++completions_;
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    size_t completions_ = 0;
};

// One audio packet as ffprobe lists it.
struct DemuxProbedPacket {
    double pts = 0;
    std::string hash;
};

std::vector<DemuxProbedPacket> DemuxProbeAudioPackets(const std::string& file) {
    std::vector<DemuxProbedPacket> packets;
    const auto doc = testkit::FfprobeJson(
        "-select_streams a -show_data_hash MD5 -show_entries packet=pts_time,data_hash", file);
    if (!doc.IsObject() || !doc.HasMember("packets")) return packets;
    for (const auto& p : doc["packets"].GetArray()) {
        packets.push_back({std::stod(p["pts_time"].GetString()), p["data_hash"].GetString()});
    }
    return packets;
}

std::string DemuxProbeAudioField(const std::string& file, const std::string& field) {
    const auto doc = testkit::FfprobeJson(
        "-select_streams a -show_data_hash MD5 -show_entries stream=" + field, file);
    if (!doc.IsObject() || !doc.HasMember("streams") || doc["streams"].Empty()) return "";
    const auto& stream = doc["streams"][0];
    if (!stream.HasMember(field.c_str())) return "";
    const auto& value = stream[field.c_str()];
    return value.IsString() ? value.GetString() : std::to_string(value.GetInt64());
}

// An astats level ("RMS level dB", "Peak level dB") of the audio between `from` and `to` seconds,
// -999 for silence; +1 when ffmpeg fails.
double DemuxLevel(const std::string& file, double from, double to, const std::string& key) {
    const auto r = testkit::RunCommand(
        testkit::FfmpegCommand("-v info -ss " + std::to_string(from) + " -to " +
                               std::to_string(to) + " -i " + testkit::ShellQuote(file) +
                               " -vn -af astats=measure_perchannel=none -f null -"),
        true);
    const size_t at = r.output.rfind(key + ": ");
    if (!r.ok() || at == std::string::npos) return 1.0;
    const std::string value = r.output.substr(at + key.size() + 2, 12);
    return value.rfind("-inf", 0) == 0 ? -999.0 : std::stod(value);
}

double DemuxRmsLevel(const std::string& file, double from, double to) {
    return DemuxLevel(file, from, to, "RMS level dB");
}

double DemuxPeakLevel(const std::string& file, double from, double to) {
    return DemuxLevel(file, from, to, "Peak level dB");
}

class MixAudioDemuxServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("mix_audio_demux");
        const std::string video = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 ";
        const std::string tone =
            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -af volume=6dB -ac 2 ";
        ASSERT_TRUE(testkit::FfmpegAll({
            video + tone + "-c:v libx264 -c:a aac -b:a 128k -shortest " +
                testkit::ShellQuote(dir_->File("aac.mp4")),
            video + tone + "-c:v libx264 -c:a libmp3lame -b:a 128k -shortest " +
                testkit::ShellQuote(dir_->File("mp3.mp4")),
            video + "-c:v libx264 " + testkit::ShellQuote(dir_->File("silent_video.mp4")),
            "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1.5 -ac 2 -c:a aac "
            "-b:a 128k " +
                testkit::ShellQuote(dir_->File("part1.m4a")),
            "-f lavfi -i sine=frequency=600:sample_rate=44100:duration=1.5 -ac 2 -c:a aac "
            "-b:a 128k " +
                testkit::ShellQuote(dir_->File("part2.m4a")),
        }));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        owner_ = std::make_shared<DemuxTestOwner>(core_.get());
        ASSERT_EQ(owner_->CommonInit(), 0);
        muxer_ = std::make_shared<MuxerPlugin>(core_.get(), 1);
        ASSERT_EQ(muxer_->CommonInit(), 0);
        muxer_->SetClock(std::make_shared<zerivo::nerbo::Clock>());
        muxer_->SetEventAddr(kDemuxOwnerId);
    }
    void TearDown() override {
        service_.reset();
        core_->UnInit();
        muxer_->CommonUninit();
        owner_->CommonUninit();
    }

    // Opens an AAC stereo 44.1 kHz audio-only output of the mix duration.
    std::string OpenOutput(const std::string& name) {
        MuxerInitParam p;
        p.output = dir_->File(name);
        p.duration = kDemuxMixUs;
        p.bHasAudio = true;
        p.aCodecId = 1001;
        p.channels = 2;
        p.sampleRate = 44100;
        p.audioformat = 1;
        EXPECT_EQ(muxer_->Init(p), 0);
        return p.output;
    }

    static Track OneFileTrack(const std::string& path, int64_t endUs) {
        Track track(1, LayoutParam{}, false);
        track.AddStream(track.MakeStream(path, 0, 0, endUs), {});
        return track;
    }

    // Copies the track's audio into `output` with the reference time far ahead (no pacing).
    void CopyWhole(const Track& track) {
        service_ = std::make_unique<MixAudioDemuxService>();
        ASSERT_EQ(service_->Init(track, core_.get(), muxer_), 0);
        ASSERT_EQ(service_->Start(kDemuxMixUs), 0);
        service_->SetReferenceTime(kDemuxMixUs);
        ASSERT_EQ(service_->Play(), 0);
        ASSERT_TRUE(testkit::WaitUntil([&] { return owner_->Completions() == 1; },
                                       std::chrono::seconds(60)));
        EXPECT_EQ(service_->Stop(), 0);
        EXPECT_EQ(service_->UnInit(), 0);
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<DemuxTestOwner> owner_;
    std::shared_ptr<MuxerPlugin> muxer_;
    std::unique_ptr<MixAudioDemuxService> service_;
    static testkit::TempDir* dir_;
};

testkit::TempDir* MixAudioDemuxServiceTest::dir_ = nullptr;

TEST_F(MixAudioDemuxServiceTest, AacTrackIsCopiedThenSilenceRunsToTheFirstPacketPastTheMix) {
    const std::string source = dir_->File("aac.mp4");
    const std::string output = OpenOutput("copied.m4a");
    testkit::UmbLogCapture log;
    CopyWhole(OneFileTrack(source, 3000000));
    EXPECT_FALSE(service_->transcoding());
    EXPECT_EQ(log.Count("TAG_MIX_AUDIO_DEMUX_SERVICE", "Init supplement"), 1u);
    EXPECT_EQ(log.Count("TAG_MIX_AUDIO_DEMUX_SERVICE", "Empty audio is not enough"), 0u);

    const auto in = DemuxProbeAudioPackets(source);
    const auto out = DemuxProbeAudioPackets(output);
    ASSERT_GT(in.size(), 100u);
    ASSERT_GT(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i].hash, in[i].hash) << "packet " << i;
    // The silence follows the last source packet at one frame (1024 samples) apart.
    for (size_t i = in.size(); i < out.size(); ++i) {
        EXPECT_NEAR(out[i].pts - out[i - 1].pts, 0.023219, 0.00003) << "packet " << i;
    }
    // The muxer ends the file with the first packet that reaches past the mix.
    EXPECT_GT(out.back().pts + kDemuxFrameSeconds, 5.0);
    EXPECT_LE(out[out.size() - 2].pts + kDemuxFrameSeconds, 5.0);
    // One configuration, the source's.
    EXPECT_EQ(DemuxProbeAudioField(output, "extradata_hash"),
              DemuxProbeAudioField(source, "extradata_hash"));
    EXPECT_EQ(DemuxProbeAudioField(output, "profile"), "LC");
    EXPECT_LT(DemuxPeakLevel(output, 3.1, 5.0), -90.0);
    EXPECT_NEAR(DemuxRmsLevel(output, 0.5, 2.5), DemuxRmsLevel(source, 0.5, 2.5), 0.1);
}

TEST_F(MixAudioDemuxServiceTest, Mp3TrackIsTranscodedToAacAndPaddedWithSilence) {
    const std::string source = dir_->File("mp3.mp4");
    const std::string output = OpenOutput("transcoded.m4a");
    CopyWhole(OneFileTrack(source, 3000000));
    EXPECT_TRUE(service_->transcoding());
    EXPECT_EQ(DemuxProbeAudioField(output, "codec_name"), "aac");
    EXPECT_EQ(DemuxProbeAudioField(output, "sample_rate"), "44100");
    EXPECT_EQ(DemuxProbeAudioField(output, "channels"), "2");
    const auto out = DemuxProbeAudioPackets(output);
    ASSERT_FALSE(out.empty());
    EXPECT_GT(out.back().pts + kDemuxFrameSeconds, 5.0);
    EXPECT_NEAR(DemuxRmsLevel(output, 0.5, 2.5), DemuxRmsLevel(source, 0.5, 2.5), 0.5);
    EXPECT_LT(DemuxPeakLevel(output, 3.2, 5.0), -90.0);
    // Cleanly decodable from end to end.
    EXPECT_EQ(testkit::RunCommand(testkit::FfmpegCommand(
                                      "-v error -i " + testkit::ShellQuote(output) + " -f null -"),
                                  true)
                  .output,
              "");
}

TEST_F(MixAudioDemuxServiceTest, JoinedSameClipStreamCopiesBothPartsInOrder) {
    Track track(1, LayoutParam{}, true);
    track.AddStream(track.MakeStream(dir_->File("part1.m4a"), 0, 0, 1500000), {});
    ASSERT_TRUE(track.JoinLastStream(dir_->File("part2.m4a"), 0, 1500000));
    const std::string output = OpenOutput("joined.m4a");
    CopyWhole(track);
    // The joined reader plays each part from its start: the parts' priming packets (before 0)
    // stay out.
    std::vector<DemuxProbedPacket> parts;
    for (const char* name : {"part1.m4a", "part2.m4a"}) {
        for (const DemuxProbedPacket& p : DemuxProbeAudioPackets(dir_->File(name))) {
            if (p.pts >= 0) parts.push_back(p);
        }
    }
    const auto out = DemuxProbeAudioPackets(output);
    ASSERT_GT(parts.size(), 100u);
    ASSERT_GE(out.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) ASSERT_EQ(out[i].hash, parts[i].hash) << i;
    EXPECT_NEAR(out[parts.size() - 1].pts, 3.0 - kDemuxFrameSeconds, 0.03);
    EXPECT_GT(out.back().pts + kDemuxFrameSeconds, 5.0);
}

TEST_F(MixAudioDemuxServiceTest, CopyKeepsWithinALeadOfTheReferenceTime) {
    OpenOutput("paced.m4a");
    service_ = std::make_unique<MixAudioDemuxService>();
    ASSERT_EQ(service_->Init(OneFileTrack(dir_->File("aac.mp4"), 3000000), core_.get(), muxer_), 0);
    ASSERT_EQ(service_->Start(kDemuxMixUs), 0);
    EXPECT_EQ(service_->status(), MixAudioDemuxService::kStatusStarted);
    // Nothing moves before Play.
    EXPECT_EQ(service_->currentDurationUs(), 0);
    ASSERT_EQ(service_->Play(), 0);
    for (const int64_t reference : {0LL, 1000000LL, 4000000LL}) {
        SCOPED_TRACE(reference);
        service_->SetReferenceTime(reference);
        const int64_t lead = reference + MixAudioDemuxService::kLeadUs;
        ASSERT_TRUE(testkit::WaitUntil([&] { return service_->currentDurationUs() > lead; }));
        // A packet goes only while the last one sent is within the lead: one frame at most past.
        EXPECT_LE(service_->currentDurationUs(), lead + 23220);
    }
    // Stop copies the rest without pacing, up to the first packet past the mix.
    EXPECT_EQ(service_->Stop(), 0);
    EXPECT_GT(service_->currentDurationUs(), kDemuxMixUs);
    EXPECT_EQ(service_->status(), MixAudioDemuxService::kStatusIdle);
    EXPECT_TRUE(testkit::WaitUntil([&] { return owner_->Completions() == 1; }));
}

TEST_F(MixAudioDemuxServiceTest, BadTracksAndCallsOutOfOrderAnswerCodes) {
    struct Case {
        const char* name;
        std::string path;  // empty: a track without streams
        int32_t code;
    };
    const Case cases[] = {
        {"no stream", "", zerivo::nerbo::kMixAudioErrorNoStream},
        {"missing file", dir_->File("missing.mp4"), -10002003},
        {"garbage file", dir_->File("garbage.mp4"), -10002003},
        {"file without audio", dir_->File("silent_video.mp4"), -1},
    };
    ASSERT_TRUE(testkit::WriteFileText(dir_->File("garbage.mp4"), "not a media file at all"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track track(1, LayoutParam{}, false);
        if (!c.path.empty()) track.AddStream(track.MakeStream(c.path, 0, 0, 3000000), {});
        MixAudioDemuxService service;
        ASSERT_EQ(service.Init(track, core_.get(), muxer_), 0);
        const int32_t r = service.Start(kDemuxMixUs);
        if (c.code == -10002003) {
            EXPECT_LT(r, 0);
        } else {
            EXPECT_EQ(r, c.code);
        }
        EXPECT_EQ(service.status(), MixAudioDemuxService::kStatusIdle);
        // Calls after a failed start change nothing and do not hang.
        EXPECT_EQ(service.Play(), 0);
        EXPECT_EQ(service.Stop(), 0);
        EXPECT_EQ(service.UnInit(), 0);
    }

    // Start without Init, a second Start, Stop before Play.
    MixAudioDemuxService bare;
    EXPECT_EQ(bare.Start(kDemuxMixUs), zerivo::nerbo::kMixAudioErrorNoStream);
    OpenOutput("twice.m4a");
    MixAudioDemuxService twice;
    ASSERT_EQ(twice.Init(OneFileTrack(dir_->File("aac.mp4"), 3000000), core_.get(), muxer_), 0);
    ASSERT_EQ(twice.Start(kDemuxMixUs), 0);
    EXPECT_EQ(twice.Start(kDemuxMixUs), -4);
    EXPECT_EQ(twice.Stop(), 0);
    EXPECT_GT(twice.currentDurationUs(), kDemuxMixUs);
}

}  // namespace
}  // namespace mix_composer_test
