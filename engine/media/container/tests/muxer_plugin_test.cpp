// The muxer plugin on its own queue in a micro core, fed with the packets of a real file.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace {

using zerivo::MicroCoreHandler;

using zerivo::nerbo::MuxerCompleteMsg;
using zerivo::nerbo::MuxerErrorMsg;
using zerivo::nerbo::MuxerInitParam;
using zerivo::nerbo::MuxerPlugin;
using zerivo::nerbo::Packet;

constexpr int32_t kOwnerId = 900;

// The owner: an inline plugin that records the events sent to it.
class Owner : public zerivo::nerbo::TesqoPlugin {
  public:
    explicit Owner(MicroCoreHandler* core) : TesqoPlugin(core, kOwnerId, "owner", "owner", 2) {}
    size_t Count(uint64_t type_id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count(types_.begin(), types_.end(), type_id));
    }
    std::vector<int32_t> error_codes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override {
        std::lock_guard<std::mutex> lock(mutex_);
        types_.push_back(msg->type_id());
        if (msg->type_id() == MuxerErrorMsg::s_type_id) {
            codes_.push_back(static_cast<const MuxerErrorMsg&>(*msg).code);
        }
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<uint64_t> types_;
    std::vector<int32_t> codes_;
};

class MuxerPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        container_test::MakeCorpus(*dir_, {"h264_aac.mp4"});
        FFmpegDemuxer d;
        ASSERT_EQ(d.Init(dir_->File("h264_aac.mp4")), 0);
        params_ = d.GetStreamParam();
        d.SetStreamMask(kMaskVideo | kMaskAudio);
        while (auto p = d.ReadPacket()) packets_.push_back(p);
    }
    static void TearDownTestSuite() {
        packets_.clear();
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        owner_ = std::make_shared<Owner>(core_.get());
        ASSERT_EQ(owner_->CommonInit(), 0);
        muxer_ = std::make_shared<MuxerPlugin>(core_.get(), 136);
        ASSERT_EQ(muxer_->CommonInit(), 0);
        muxer_->SetClock(clock_);
        muxer_->SetEventAddr(kOwnerId);
    }
    void TearDown() override {
        core_->UnInit();
        muxer_->CommonUninit();
        owner_->CommonUninit();
    }

    MuxerInitParam Param(const std::string& name, int64_t duration, bool video, bool audio) {
        MuxerInitParam p;
        p.output = dir_->File(name);
        p.duration = duration;
        p.bHasVideo = video;
        p.vCodecId = params_.video.codecId;
        p.width = params_.video.width;
        p.height = params_.video.height;
        p.bHasAudio = audio;
        p.aCodecId = params_.audio.codecId;
        p.channels = params_.audio.channels;
        p.sampleRate = params_.audio.sampleRate;
        p.audioformat = params_.audio.sampleFormat;
        return p;
    }

    // Sends a packet along as the encoders do, wrapped in link data; the handler's code.
    int32_t Send(const std::shared_ptr<Packet>& p) {
        std::shared_ptr<zerivo::PluginData> data;
        if (auto v = avbase::RTTI::DynamicPointerCast<zerivo::nerbo::VideoPacket>(p)) {
            data = std::make_shared<zerivo::nerbo::RcPluginData<zerivo::nerbo::VideoPacket>>(v);
        } else {
            data = std::make_shared<zerivo::nerbo::RcPluginData<zerivo::nerbo::AudioPacket>>(
                avbase::RTTI::DynamicPointerCast<zerivo::nerbo::AudioPacket>(p));
        }
        return muxer_->SendData(data, true);
    }
    // Sends every packet of the clip whose stream is wanted; the worst code.
    int32_t SendAll(bool video, bool audio) {
        int32_t worst = 0;
        for (const auto& p : packets_) {
            const bool is_video = p->flags == 9 || zerivo::nerbo::IsVideoPacketType(p->flags);
            if ((is_video && !video) || (!is_video && !audio)) continue;
            worst = std::min(worst, Send(p));
        }
        return worst;
    }

    static size_t Count(const std::string& file, const std::string& kind) {
        return container_test::PacketCount(file, kind);
    }
    // Packets of a kind that a file limited to `limit` holds: those decoded before it, up to the
    // first whose decode end passes it (the video, with B-frames, in decode order by decode
    // time); `end` the latest presentation end among them.
    static size_t WrittenUpTo(bool video, int64_t limit, int64_t* end = nullptr) {
        size_t n = 0;
        int64_t last = 0;
        for (const auto& p : packets_) {
            const bool is_video = zerivo::nerbo::IsVideoPacketType(p->flags);
            const bool is_audio = zerivo::nerbo::IsAudioPacketType(p->flags);
            if (!(video ? is_video : is_audio)) continue;
            const int64_t decoded = video ? std::min(p->pts, p->dts) : p->pts;
            if (decoded >= limit) break;
            ++n;
            last = std::max(last, p->pts + p->duration);
            if (decoded + p->duration > limit) break;
        }
        if (end) *end = last;
        return n;
    }
    // Every picture of the clip shown before `limit` is in `file`, once.
    static void ExpectEveryPictureBefore(int64_t limit, const std::string& file) {
        const auto doc = testkit::FfprobeJson("-select_streams v -show_entries packet=pts", file);
        ASSERT_TRUE(doc.IsObject() && doc.HasMember("packets")) << "ffprobe failed";
        const auto time_base = testkit::FfprobeJson("-select_streams v -show_streams", file);
        const std::string tb = time_base["streams"][0]["time_base"].GetString();
        std::multiset<int64_t> shown;
        for (const auto& p : doc["packets"].GetArray())
            shown.insert(container_test::TicksToMicros(p["pts"].GetInt64(), tb));
        size_t before = 0;
        for (const auto& p : packets_) {
            if (!zerivo::nerbo::IsVideoPacketType(p->flags) || p->pts >= limit) continue;
            ++before;
            EXPECT_EQ(shown.count(p->pts), 1u) << "picture at " << p->pts;
        }
        EXPECT_GT(before, 0u);
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<zerivo::nerbo::Clock> clock_ = std::make_shared<zerivo::nerbo::Clock>();
    std::shared_ptr<Owner> owner_;
    std::shared_ptr<MuxerPlugin> muxer_;
    static testkit::TempDir* dir_;
    static DemuxStreamParam params_;
    static std::vector<std::shared_ptr<Packet>> packets_;
};

testkit::TempDir* MuxerPluginTest::dir_ = nullptr;
DemuxStreamParam MuxerPluginTest::params_;
std::vector<std::shared_ptr<Packet>> MuxerPluginTest::packets_;

TEST_F(MuxerPluginTest, DurationLimitFinishesTheFileAndSendsOneCompletion) {
    const MuxerInitParam p = Param("limited.mp4", 1000000, true, true);
    ASSERT_EQ(muxer_->Init(p), 0);
    EXPECT_EQ(SendAll(true, true), 0);
    owner_->Flush();
    EXPECT_EQ(owner_->Count(MuxerCompleteMsg::s_type_id), 1u);
    EXPECT_EQ(owner_->Count(MuxerErrorMsg::s_type_id), 0u);
    // What is decoded before the limit is written, nothing after it.
    EXPECT_EQ(Count(p.output, "v"), WrittenUpTo(true, 1000000));
    EXPECT_EQ(Count(p.output, "a"), WrittenUpTo(false, 1000000));
    ExpectEveryPictureBefore(1000000, p.output);
    EXPECT_GE(clock_->GetPlayedTime(), 1000000);
    const std::string errors =
        testkit::RunCommand("ffmpeg -nostdin -v error -i '" + p.output + "' -f null -", true)
            .output;
    EXPECT_EQ(errors, "");
    // Stop after completion: nothing more is sent.
    EXPECT_EQ(muxer_->UnInit({}), 0);
    owner_->Flush();
    EXPECT_EQ(owner_->Count(MuxerCompleteMsg::s_type_id), 1u);
}

TEST_F(MuxerPluginTest, VideoOnlyCompletesOnceTheVideoPassesTheLimit) {
    const MuxerInitParam p = Param("video_only.mp4", 1000000, true, false);
    ASSERT_EQ(muxer_->Init(p), 0);
    EXPECT_EQ(SendAll(true, false), 0);
    owner_->Flush();
    EXPECT_EQ(owner_->Count(MuxerCompleteMsg::s_type_id), 1u);
    EXPECT_EQ(Count(p.output, "v"), WrittenUpTo(true, 1000000));
    ExpectEveryPictureBefore(1000000, p.output);
}

// Without reordered pictures a limited file ends at its limit as ffprobe reads it, in the
// container and in each stream: the last picture lasts until the limit (one frame interval when
// the limit falls on a frame's end, not on to the end of the audio), the audio packet across the
// limit is cut there, and nothing decoded at or after it is written.
TEST_F(MuxerPluginTest, LimitedFileEndsAtTheLimit) {
    const std::string clip = dir_->File("no_reorder.mp4");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
        "-t 2 -pix_fmt yuv420p -c:v libx264 -bf 0 -c:a aac -ac 2 " +
        testkit::ShellQuote(clip)));
    FFmpegDemuxer demuxer;
    ASSERT_EQ(demuxer.Init(clip), 0);
    demuxer.SetStreamMask(kMaskVideo | kMaskAudio);
    std::vector<std::shared_ptr<Packet>> packets;
    while (auto p = demuxer.ReadPacket()) packets.push_back(p);
    ASSERT_GT(packets.size(), 100u);

    struct Case {
        int64_t limit;
        int frames;
        double lastFrame;  // seconds
    };
    size_t files = 0;
    for (const Case& c : {Case{1000000, 25, 0.04}, Case{1020000, 26, 0.02}}) {
        SCOPED_TRACE(c.limit);
        const MuxerInitParam p =
            Param("ends_at_" + std::to_string(c.limit) + ".mp4", c.limit, true, true);
        ASSERT_EQ(muxer_->Init(p), 0);
        for (const auto& packet : packets) EXPECT_EQ(Send(packet), 0);
        owner_->Flush();
        EXPECT_EQ(owner_->Count(MuxerCompleteMsg::s_type_id), ++files);

        const double limit = double(c.limit) / 1e6;
        const auto doc = testkit::FfprobeJson(
            "-count_frames -show_entries stream=codec_type,duration,nb_read_frames:format=duration",
            p.output);
        ASSERT_TRUE(doc.IsObject() && doc.HasMember("streams")) << "ffprobe failed";
        EXPECT_NEAR(std::atof(doc["format"]["duration"].GetString()), limit, 0.0005);
        ASSERT_EQ(doc["streams"].Size(), 2u);
        for (const auto& stream : doc["streams"].GetArray()) {
            const std::string type = stream["codec_type"].GetString();
            SCOPED_TRACE(type);
            EXPECT_NEAR(std::atof(stream["duration"].GetString()), limit, 0.0005);
            if (type == "video")
                EXPECT_EQ(std::atoi(stream["nb_read_frames"].GetString()), c.frames);
        }
        for (const char* kind : {"v", "a"}) {
            const auto last =
                testkit::FfprobeJson(std::string("-select_streams ") + kind +
                                         " -show_entries packet=pts_time,duration_time",
                                     p.output);
            ASSERT_TRUE(last.IsObject() && last.HasMember("packets")) << "ffprobe failed";
            const auto& list = last["packets"].GetArray();
            ASSERT_FALSE(list.Empty());
            const auto& back = list[list.Size() - 1];
            const double pts = std::atof(back["pts_time"].GetString());
            const double duration = std::atof(back["duration_time"].GetString());
            EXPECT_NEAR(pts + duration, limit, 0.0005) << kind;
            if (std::string(kind) == "v") EXPECT_NEAR(duration, c.lastFrame, 0.0005);
        }
        EXPECT_EQ(container_test::DecodeErrors(p.output), "");
    }
}

TEST_F(MuxerPluginTest, RecordingPartsNeverCompleteAndReportTheirDurations) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(muxer_->Init(Param("part_a.mp4", 0, true, true)), 0);
    // A second Init while the file is open is refused.
    EXPECT_EQ(muxer_->Init(Param("part_b.mp4", 0, true, true)), kMuxErrorAlreadyOpen);
    EXPECT_TRUE(log.Contains("uninit it first", "tesqo_muxer_service"));
    EXPECT_EQ(SendAll(true, true), 0);
    EXPECT_EQ(muxer_->UnInit({}), 0);
    int64_t ends[2] = {-1, -1};
    zerivo::nerbo::MuxerDurationParam query;
    query.durations = ends;
    EXPECT_EQ(muxer_->GetDuration(query), 0);
    int64_t video_end = 0;
    int64_t audio_end = 0;
    for (const auto& pk : packets_) {
        if (zerivo::nerbo::IsVideoPacketType(pk->flags)) video_end = pk->pts + pk->duration;
        if (zerivo::nerbo::IsAudioPacketType(pk->flags)) audio_end = pk->pts + pk->duration;
    }
    EXPECT_EQ(ends[0], video_end);
    EXPECT_EQ(ends[1], audio_end);
    owner_->Flush();
    EXPECT_EQ(owner_->Count(MuxerCompleteMsg::s_type_id), 0u);
    EXPECT_EQ(Count(dir_->File("part_a.mp4"), "v"), Count(dir_->File("h264_aac.mp4"), "v"));

    // The next part is a new file on the same plugin.
    ASSERT_EQ(muxer_->Init(Param("part_b.mp4", 0, true, true)), 0);
    EXPECT_EQ(SendAll(true, true), 0);
    EXPECT_EQ(muxer_->UnInit({}), 0);
    EXPECT_EQ(Count(dir_->File("part_b.mp4"), "a"), Count(dir_->File("h264_aac.mp4"), "a"));

    // Packets without a muxer are refused.
    EXPECT_EQ(Send(packets_.back()), kMuxErrorNoMuxer);
}

TEST_F(MuxerPluginTest, ClockFollowsTheSlowerStreamAndUpdatesExtendTheLimit) {
    ASSERT_EQ(muxer_->Init(Param("clock.mp4", 10000000, true, true)), 0);
    // Audio runs 3 s ahead of the video: the time told stays 2 s past the video.
    int64_t audio_end = 0;
    for (const auto& p : packets_) {
        if (p->flags == 10 || (zerivo::nerbo::IsAudioPacketType(p->flags) && p->pts < 1500000)) {
            Send(p);
            audio_end = std::max(audio_end, p->pts + p->duration);
        }
    }
    EXPECT_EQ(clock_->GetPlayedTime(), audio_end);  // no video written yet: no cap
    // The video information packet and the first picture.
    size_t sent_video = 0;
    for (const auto& p : packets_) {
        if (p->flags == 9) Send(p);
        if (zerivo::nerbo::IsVideoPacketType(p->flags)) {
            Send(p);
            sent_video = 1;
            break;
        }
    }
    EXPECT_EQ(clock_->GetPlayedTime(), audio_end);  // played time never goes back

    // A shorter limit is ignored when the output is already longer (audio reached 1.5 s); one
    // past what is written is taken.
    EXPECT_EQ(muxer_->SendMsg(std::make_shared<zerivo::nerbo::MuxerUpdateReq>(1000), true), 0);
    EXPECT_EQ(muxer_->SendMsg(std::make_shared<zerivo::nerbo::MuxerUpdateReq>(1500000), true), 0);
    EXPECT_EQ(muxer_->SendMsg(std::make_shared<zerivo::nerbo::MuxerUpdateReq>(1800000), true), 0);
    size_t video_seen = 0;
    for (const auto& p : packets_) {
        if (zerivo::nerbo::IsVideoPacketType(p->flags) && ++video_seen > sent_video) {
            EXPECT_EQ(Send(p), 0);
        } else if (zerivo::nerbo::IsAudioPacketType(p->flags) && p->pts >= 1500000) {
            EXPECT_EQ(Send(p), 0);
        }
    }
    owner_->Flush();
    EXPECT_EQ(owner_->Count(MuxerCompleteMsg::s_type_id), 1u);
    EXPECT_GE(clock_->GetPlayedTime(), 1800000);
    // Finished at the limit: the file ends with the pictures decoded before it, which include
    // the B-frames' later references.
    const auto doc = testkit::FfprobeJson("-select_streams v -show_entries stream=duration",
                                          dir_->File("clock.mp4"));
    EXPECT_TRUE(doc.IsObject()) << "ffprobe failed";
    int64_t video_end = 0;
    WrittenUpTo(true, 1800000, &video_end);
    EXPECT_GE(video_end, 1800000);
    EXPECT_NEAR(container_test::SecondsToMicros(doc["streams"][0]["duration"].GetString()),
                video_end, 80000);
    ExpectEveryPictureBefore(1800000, dir_->File("clock.mp4"));
}

TEST_F(MuxerPluginTest, AudioFarAheadHoldsTheClockTwoSecondsPastTheVideo) {
    ASSERT_EQ(muxer_->Init(Param("lead.mp4", 10000000, true, true)), 0);
    int64_t video_end = 0;
    for (const auto& p : packets_) {
        if (p->flags == 9 || p->flags == 10) Send(p);
        if (zerivo::nerbo::IsVideoPacketType(p->flags) && video_end == 0) {
            Send(p);
            video_end = p->pts + p->duration;
        }
    }
    // The audio, one second later than recorded: it runs up to 3 s ahead of the video.
    for (const auto& p : packets_) {
        if (!zerivo::nerbo::IsAudioPacketType(p->flags)) continue;
        auto late = zerivo::nerbo::NewAudioPacket(p->payload(), p->payloadSize(), 1001);
        late->flags = p->flags;
        late->pts = p->pts + 1000000;
        late->dts = p->dts + 1000000;
        late->duration = p->duration;
        EXPECT_EQ(Send(late), 0);
    }
    EXPECT_EQ(clock_->GetPlayedTime(), video_end + 2000000);
}

TEST_F(MuxerPluginTest, FailedWritesAreReportedNeverAsACompletedFile) {
    testkit::UmbLogCapture log;
    MuxerInitParam p = Param("unused.mp4", 1000000, true, true);
    p.output = "/dev/full";
    ASSERT_EQ(muxer_->Init(p), 0);
    EXPECT_EQ(SendAll(true, true), kMuxErrorHeader);
    owner_->Flush();
    EXPECT_EQ(owner_->Count(MuxerCompleteMsg::s_type_id), 0u);
    EXPECT_EQ(owner_->error_codes(), (std::vector<int32_t>{kMuxErrorHeader}));
    EXPECT_EQ(muxer_->UnInit({}), kMuxErrorHeader);
    EXPECT_TRUE(log.Contains("writeFileHeader failed", "tesqo_muxer_service"));

    // The file may not grow past 16 KiB: writing or finishing fails at the limit. The owner
    // hears of it once, and never of a completed file.
    ASSERT_EQ(muxer_->Init(Param("too_big.mp4", 1000000, true, true)), 0);
    int32_t uninit = 0;
    {
        container_test::FileSizeLimit limit(16384);
        SendAll(true, true);
        owner_->Flush();
        uninit = muxer_->UnInit({});
    }
    EXPECT_EQ(owner_->Count(MuxerCompleteMsg::s_type_id), 0u);
    const auto codes = owner_->error_codes();
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_TRUE(codes[1] == kMuxErrorWrite || codes[1] == kMuxErrorTrailer) << codes[1];
    EXPECT_EQ(uninit, codes[1]);

    // A failed open: the code is returned and packets find no muxer.
    MuxerInitParam bad = Param("bad.mp4", 0, true, true);
    bad.width = 0;
    EXPECT_EQ(muxer_->Init(bad), kMuxErrorParam);
    EXPECT_EQ(Send(packets_.back()), kMuxErrorNoMuxer);
    EXPECT_TRUE(log.Contains("ffmpeg muxer init failed", "tesqo_muxer_service"));
}

TEST_F(MuxerPluginTest, StopFinishesTheFile) {
    ASSERT_EQ(muxer_->Init(Param("stopped.mp4", 0, true, true)), 0);
    EXPECT_EQ(muxer_->SendMsg(std::make_shared<zerivo::PluginPrepareMsg>(), true), 0);
    EXPECT_EQ(muxer_->SendMsg(std::make_shared<zerivo::PluginPlayMsg>(), true), 0);
    EXPECT_EQ(SendAll(true, true), 0);
    EXPECT_EQ(muxer_->SendMsg(std::make_shared<zerivo::PluginStopMsg>(), true), 0);
    EXPECT_EQ(Count(dir_->File("stopped.mp4"), "v"), Count(dir_->File("h264_aac.mp4"), "v"));
}

}  // namespace
