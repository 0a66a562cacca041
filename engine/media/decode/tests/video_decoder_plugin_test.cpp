// The video decoder plugin in a micro core, fed like the media pool feeds it: the hardware path's
// display order, the switch to FFmpeg when the hardware decoder cannot start (with its events),
// errors after the first result, background periods, queue-level reports, clear, flush and its
// lifecycle.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "engine/media/codec/VirtualDecompressionSession.h"
#include "engine/media/decode/tests/sink_plugin.h"
#include "engine/media/decode/tests/video_test_support.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/media/decode/video/VideoDecoderPlugin.h"
#include "engine/media/decode/video/VideoDecoderPluginMsgs.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

namespace {

using zerivo::MicroCoreHandler;

using namespace zerivo::nerbo;
using decode_test::SinkPlugin;
using testkit::WaitUntil;
using video_test::ReadVideoPackets;
using Packets = std::vector<std::shared_ptr<VideoPacket>>;

using video_test::kDecoderId;
using video_test::kSinkId;

// A decoder whose answers a test scripts; what it sees is kept in a record that outlives it.
struct Script {
    std::mutex mutex;
    std::function<int32_t(const VideoPacket&)> answer = [](const VideoPacket&) { return 0; };
    std::vector<int64_t> decoded;  // pts of every Decode call
    int32_t flushes = 0;
    int32_t clears = 0;
};

class ScriptedDecoder : public VideoDecoder {
  public:
    ScriptedDecoder(std::shared_ptr<Script> script, uint32_t type)
        : script_(std::move(script)), type_(type) {}
    uint32_t GetDecoderType() const override { return type_; }
    int32_t Init(const VideoDecodeConfig& config) override {
        mConfig = config;
        return 0;
    }
    int32_t Decode(const VideoPacket* packet) override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->decoded.push_back(packet->pts);
        return script_->answer(*packet);
    }
    int32_t flushCache(bool) override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        ++script_->flushes;
        return 0;
    }
    void clearCache() override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        ++script_->clears;
    }
    void Uninit() override {}

  private:
    std::shared_ptr<Script> script_;
    uint32_t type_;
};

// The plugin with the decoders a test supplies, in order (null: none can be made).
class ScriptedPlugin : public VideoDecoderPlugin {
  public:
    using VideoDecoderPlugin::VideoDecoderPlugin;
    std::vector<std::function<std::unique_ptr<VideoDecoder>()>> makers;
    std::atomic<int32_t> made{0};

  protected:
    std::unique_ptr<VideoDecoder> CreateDecoder(const VideoDecodeConfig& config) override {
        const int32_t index = made++;
        if (index >= int32_t(makers.size())) return nullptr;
        auto decoder = makers[size_t(index)]();
        if (decoder) {
            decoder->SetCallback(this);
            decoder->Init(config);
        }
        return decoder;
    }
};

std::shared_ptr<VideoPacket> Packet(uint32_t type, int64_t pts) {
    auto packet = ToShared(MakeRefPtr<VideoPacket>(MemoryBlock::Copy(nullptr, 16, 32), 1u));
    packet->flags = type;
    packet->pts = pts;
    return packet;
}

class VideoDecoderPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc2=size=64x48:rate=25 -t 0.8 -c:v libx264 -bf 3 -g 12 '" +
                File("h264.mp4") + "'",
            "-f lavfi -i testsrc2=size=64x48:rate=25 -t 0.8 -c:v libx265 -x265-params "
            "log-level=error '" +
                File("hevc.mp4") + "'",
            "-f lavfi -i testsrc2=size=64x48:rate=25 -t 0.8 -c:v libx264 -bf 3 -g 12 '" +
                File("h264.ts") + "'",
        }));
        ASSERT_TRUE(testkit::RunAll({
            testkit::FfmpegCommand(
                video_test::FrameMd5Args(File("h264.mp4"), "nv12", File("h264.mp4.nv12"))),
            testkit::FfmpegCommand(
                video_test::FrameMd5Args(File("hevc.mp4"), "nv12", File("hevc.mp4.nv12"))),
            testkit::FfmpegCommand(
                video_test::FrameMd5Args(File("h264.mp4"), "yuv420p", File("h264.mp4.yuv420p"))),
            testkit::FfmpegCommand(
                video_test::FrameMd5Args(File("h264.ts"), "yuv420p", File("h264.ts.yuv420p"))),
            video_test::ProbeFramePtsCommand(File("h264.mp4"), File("h264.mp4.pts")),
            video_test::ProbeFramePtsCommand(File("hevc.mp4"), File("hevc.mp4.pts")),
            video_test::ProbeFramePtsCommand(File("h264.ts"), File("h264.ts.pts")),
        }));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        core_ = std::make_shared<MicroCoreHandler>();
        sink_ = std::make_shared<SinkPlugin>(core_.get(), kSinkId, 1);
        sink_->CommonInit();
    }
    void TearDown() override {
        VirtualDecompressionSession::SetAvailable(true);
        AppStateNotificationHandler::GetInstance().PostNotification(
            AppNotification::kDidBecomeActive);
        if (plugin_) plugin_->CommonUninit();
        sink_->CommonUninit();
        core_->UnInit();
    }

    // Makes, joins and links a plugin of type P as the media pool does.
    template <typename P = VideoDecoderPlugin>
    std::shared_ptr<P> MakePlugin() {
        auto plugin = std::make_shared<P>(core_.get(), kDecoderId);
        plugin->CommonInit();
        plugin->SetEventAddr(kSinkId);
        plugin_ = plugin;
        return plugin;
    }
    void Link() { ASSERT_EQ(core_->LinkSourceDest(plugin_, sink_, nullptr), 0); }

    void Send(const Packets& packets) {
        for (const auto& p : packets) ASSERT_EQ(core_->SendData(plugin_, p), 0);
    }
    // Sends the end of the stream and waits for the flush answer and `frames` frames.
    void Finish(size_t frames) {
        core_->SendMsg(kDecoderId, std::make_shared<VideoDecoderPluginFlushMsg>(kSinkId, true));
        ASSERT_TRUE(WaitUntil([&] { return FlushAnswers() == 1; }));
        ASSERT_TRUE(WaitUntil([&] { return SinkFrames().size() >= frames; }));
        sink_->Flush();
    }
    // What reached the sink: the decoded frames, their digests and times, the state codes and the
    // flush answers.
    std::vector<RefPtr<VideoFrame>> SinkFrames() const {
        std::vector<RefPtr<VideoFrame>> frames;
        for (const auto& d : sink_->DataOf<RcPluginData<VideoFrame>>()) {
            if (d->frame()) frames.push_back(RefPtr<VideoFrame>(d->frame().get()));
        }
        return frames;
    }
    std::vector<std::string> SinkMd5s() const {
        std::vector<std::string> md5s;
        for (const auto& f : SinkFrames()) md5s.push_back(video_test::FrameMd5(*f));
        return md5s;
    }
    std::vector<int64_t> SinkPts() const {
        std::vector<int64_t> pts;
        for (const auto& f : SinkFrames()) pts.push_back(f->pts);
        return pts;
    }
    std::vector<int32_t> SinkStates() const {
        std::vector<int32_t> codes;
        for (const auto& m : sink_->MsgsOf<VideoDecoderPluginStateRsp>()) codes.push_back(m->code);
        return codes;
    }
    size_t FlushAnswers() const { return sink_->MsgsOf<VideoDecoderPluginFlushRsp>().size(); }
    std::vector<int32_t> Errors() const {
        std::vector<int32_t> errors;
        for (int32_t code : SinkStates()) {
            if (code < 0) errors.push_back(code);
        }
        return errors;
    }

    static std::string File(const std::string& name) { return dir_->File(name); }
    // ffprobe's presentation times of the clip's frames, in display order.
    static std::vector<int64_t> Probed(const std::string& name) {
        return video_test::ParseProbedPtsUs(testkit::ReadFileText(File(name + ".pts")));
    }
    static std::vector<std::string> Reference(const std::string& name) {
        return video_test::ParseFrameMd5s(testkit::ReadFileText(File(name)));
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<MicroCoreHandler> core_;
    std::shared_ptr<SinkPlugin> sink_;
    std::shared_ptr<VideoDecoderPlugin> plugin_;
};

VideoDecodeConfig PluginConfigFor(uint32_t codec, uint32_t logId = 3) {
    VideoDecodeConfig config;
    config.mCodec = codec;
    config.mLogId = logId;
    config.mReportId = 5;
    return config;
}

TEST_F(VideoDecoderPluginTest, HardwarePathLeavesInDisplayOrderWithProbedTimes) {
    for (const auto& [name, codec] : {std::pair{"h264.mp4", 1u}, std::pair{"hevc.mp4", 4u}}) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        auto plugin = MakePlugin();
        ASSERT_EQ(plugin->Init(PluginConfigFor(codec)), 0);
        Link();
        EXPECT_EQ(plugin->GetDecoderType(), kVideoDecoderTypeHardware);
        const Packets packets = ReadVideoPackets(File(name));
        std::vector<int64_t> decodingOrder;
        for (size_t i = 1; i < packets.size(); ++i) decodingOrder.push_back(packets[i]->pts);
        ASSERT_NE(decodingOrder, Probed(name)) << "the clip has no B-frames to reorder";
        Send(packets);
        Finish(packets.size() - 1);
        EXPECT_EQ(SinkPts(), Probed(name));
        EXPECT_EQ(SinkMd5s(), Reference(std::string(name) + ".nv12"));
        EXPECT_TRUE(Errors().empty());
        EXPECT_EQ(plugin->GetDecoderType(), kVideoDecoderTypeHardware);
    }
}

// An inline link end that holds the delivering thread inside OnData while it is closed.
class GateSink : public TesqoPlugin {
  public:
    GateSink(MicroCoreHandler* core, int32_t id) : TesqoPlugin(core, id, "gate", "gate", 2) {}
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    size_t arrived() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrived_;
    }
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>&,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        cv_.wait(lock, [this] { return open_; });
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    size_t arrived_ = 0;
};

// What a caller waiting for a picture reads to know whether to feed more: work is left while a
// picture decoded by the hardware session is still on its way from the session's own thread
// (nothing waits in front of the decoder then), and none is left while the codec only holds
// pictures for want of input (the clip's B-frames keep the first pictures in it).
TEST_F(VideoDecoderPluginTest, WorkLeftCoversPicturesOnTheirWayNotThoseHeldForInput) {
    auto gate = std::make_shared<GateSink>(core_.get(), kSinkId + 1);
    ASSERT_EQ(gate->CommonInit(), 0);
    struct Opener {
        std::shared_ptr<GateSink> gate;
        ~Opener() {
            gate->Open();
            gate->CommonUninit();
        }
    } opener{gate};
    auto plugin = MakePlugin();
    ASSERT_EQ(plugin->Init(PluginConfigFor(1)), 0);
    ASSERT_EQ(core_->LinkSourceDest(plugin_, gate, nullptr), 0);
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    ASSERT_GE(packets.size(), 8u);

    // The parameter sets and the key frame: the codec keeps its picture until it has seen more.
    Send(Packets(packets.begin(), packets.begin() + 2));
    plugin->Flush();
    ASSERT_TRUE(WaitUntil([&] { return !plugin->HasWorkLeft(); }));
    EXPECT_EQ(gate->arrived(), 0u);

    // One packet at a time until a picture reaches the closed gate: the session's thread is then
    // inside the delivery while the decoder has taken every packet.
    size_t sent = 2;
    while (gate->arrived() == 0 && sent < packets.size()) {
        Send({packets[sent++]});
        plugin->Flush();
        ASSERT_TRUE(WaitUntil([&] { return gate->arrived() > 0 || !plugin->HasWorkLeft(); }));
    }
    ASSERT_EQ(gate->arrived(), 1u);
    EXPECT_EQ(plugin->GetLeavePktSize(), 0u);
    EXPECT_TRUE(plugin->HasWorkLeft());

    // Delivered: what stays inside waits for more packets, and no work is left.
    gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return !plugin->HasWorkLeft(); }));
    EXPECT_LT(gate->arrived(), sent - 1);
    core_->SendMsg(kDecoderId, std::make_shared<VideoDecoderPluginFlushMsg>(kSinkId, true));
    ASSERT_TRUE(WaitUntil([&] { return FlushAnswers() == 1; }));
    EXPECT_EQ(gate->arrived(), sent - 1);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(VideoDecoderPluginTest, CorruptedFirstPacketHandsTheStreamToFFmpeg) {
    testkit::StatRecorder stats;
    video_test::ReportRecorder reports;
    // A start-code stream that repeats its parameter sets at key frames, whose first packet has
    // no usable parameter set: the hardware decoder cannot describe the stream.
    Packets packets = ReadVideoPackets(File("h264.ts"), 1);
    ASSERT_EQ(packets[0]->flags, 9u);
    const uint8_t junk[] = {0, 0, 0, 1, 0x66, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x80};
    packets[0] = ToShared(MakeRefPtr<VideoPacket>(MemoryBlock::Copy(junk, sizeof(junk), 32), 1u));
    packets[0]->flags = 9;
    packets[0]->bitstreamFormat = 1;

    auto plugin = MakePlugin();
    ASSERT_EQ(plugin->Init(PluginConfigFor(1)), 0);
    Link();
    Send(packets);
    Finish(packets.size() - 1);

    EXPECT_EQ(plugin->GetDecoderType(), kVideoDecoderTypeFFmpeg);
    EXPECT_EQ(plugin->GetConfig().mCodecType, kVideoCodecTypeFFmpeg);
    EXPECT_EQ(SinkMd5s(), Reference("h264.ts.yuv420p"));
    EXPECT_EQ(SinkPts(), Probed("h264.ts"));
    EXPECT_TRUE(Errors().empty());

    // The choice events: hardware at Init, then FFmpeg chosen directly for the replacement.
    const auto choices = stats.Events(20302);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].fields.at("res"), "1");
    EXPECT_EQ(choices[1].fields.at("res"), "5");
    EXPECT_EQ(choices[1].fields.at("mCodecType"), "2");
    const auto choiceReports = reports.Events(10202);
    ASSERT_EQ(choiceReports.size(), 2u);
    EXPECT_NE(choiceReports[1].text.find("&rv=5&"), std::string::npos);
    // The replaced hardware decoder sent its figures.
    const auto figures = reports.Events(10201);
    ASSERT_GE(figures.size(), 1u);
    EXPECT_EQ(figures[0].text.rfind("decoderType=1&", 0), 0u);
    EXPECT_EQ(figures[0].reportId, 5);
}

TEST_F(VideoDecoderPluginTest, UnavailableHardwareHandsTheStreamToFFmpegWithTheErrorReport) {
    testkit::StatRecorder stats;
    VirtualDecompressionSession::SetAvailable(false);
    auto plugin = MakePlugin();
    ASSERT_EQ(plugin->Init(PluginConfigFor(1)), 0);
    EXPECT_EQ(plugin->GetDecoderType(), kVideoDecoderTypeHardware);
    Link();
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    Send(packets);
    Finish(packets.size() - 1);

    EXPECT_EQ(plugin->GetDecoderType(), kVideoDecoderTypeFFmpeg);
    EXPECT_EQ(SinkMd5s(), Reference("h264.mp4.yuv420p"));
    EXPECT_EQ(SinkPts(), Probed("h264.mp4"));
    EXPECT_TRUE(Errors().empty());
    const auto errors = stats.Events(20303);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].fields.at("major_err"), "-10004309");
    EXPECT_EQ(errors[0].fields.at("imp_name_"), "RorezOruVezo");
    const auto choices = stats.Events(20302);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].fields.at("res"), "5");
}

TEST_F(VideoDecoderPluginTest, SessionFailureAfterTheFirstResultIsReportedNotSwitched) {
    auto plugin = MakePlugin();
    ASSERT_EQ(plugin->Init(PluginConfigFor(1)), 0);
    Link();
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    Send(Packets(packets.begin(), packets.begin() + 5));
    plugin->Flush();
    VirtualDecompressionSession::SetAvailable(false);
    VirtualDecompressionSession::InvalidateAllSessions();
    // The next key frame needs a new session, which cannot be made now.
    auto key = std::find_if(packets.begin() + 6, packets.end(),
                            [](const auto& p) { return p->flags == 5u; });
    ASSERT_NE(key, packets.end());
    Send({packets[5], *key});
    plugin->Flush();
    sink_->Flush();
    const auto states = SinkStates();
    // The lost session counts as a background period; the next packet finds no session.
    EXPECT_NE(std::find(states.begin(), states.end(), kVdecHwBackground), states.end());
    EXPECT_EQ(Errors(), std::vector<int32_t>{kVdecHwErrorSession});
    EXPECT_EQ(plugin->GetDecoderType(), kVideoDecoderTypeHardware);
    EXPECT_EQ(plugin->GetConfig().mCodecType, 0u);
}

TEST_F(VideoDecoderPluginTest, BackgroundPeriodIsForwardedAndItsPacketsDropped) {
    auto plugin = MakePlugin();
    ASSERT_EQ(plugin->Init(PluginConfigFor(1)), 0);
    Link();
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    Send(Packets(packets.begin(), packets.begin() + 3));
    plugin->Flush();
    auto& handler = AppStateNotificationHandler::GetInstance();
    handler.PostNotification(AppNotification::kWillResignActive);
    Send(Packets(packets.begin() + 3, packets.begin() + 5));
    plugin->Flush();
    handler.PostNotification(AppNotification::kDidBecomeActive);
    ASSERT_TRUE(WaitUntil([&] { return SinkStates().size() >= 5; }));
    EXPECT_EQ(SinkStates(),
              (std::vector<int32_t>{kVdecHwBecomeActive, kVdecHwResignActive, kVdecHwBackground,
                                    kVdecHwBackground, kVdecHwBecomeActive}));
    EXPECT_EQ(plugin->GetLeavePktSize(), 0u);
}

TEST_F(VideoDecoderPluginTest, QueueLevelReportsOnceWhenFullAndOnceWhenEmptyAgain) {
    auto plugin = MakePlugin();
    VideoDecodeConfig config = PluginConfigFor(1);
    config.mCodecType = kVideoCodecTypeFFmpeg;
    ASSERT_EQ(plugin->Init(config), 0);
    Link();
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    ASSERT_EQ(packets.size(), 21u);
    // Hold the plugin's queue so that all packets wait as data tasks.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    bool holding = false;
    plugin->ReceiveAsyncTask([&] {
        std::unique_lock<std::mutex> lock(mutex);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return holding; });
    }
    Send(packets);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    Finish(20);
    EXPECT_EQ(SinkStates(), (std::vector<int32_t>{kVdecStateQueueFull, kVdecStateQueueEmpty}));
}

TEST_F(VideoDecoderPluginTest, ClearKeepsOnlyTheLastInformationPacket) {
    auto script = std::make_shared<Script>();
    bool hold = true;
    script->answer = [&hold](const VideoPacket&) { return hold ? kVdecTryAgain : 0; };
    auto plugin = MakePlugin<ScriptedPlugin>();
    plugin->makers = {[&] { return std::make_unique<ScriptedDecoder>(script, 2); }};
    ASSERT_EQ(plugin->Init(PluginConfigFor(1)), 0);
    Send({Packet(9, 1), Packet(5, 2), Packet(1, 3), Packet(9, 4), Packet(1, 5)});
    plugin->Flush();
    EXPECT_EQ(plugin->GetLeavePktSize(), 5u);  // "try again" keeps the head queued
    EXPECT_EQ(plugin->Clear(), 0);
    EXPECT_EQ(plugin->GetLeavePktSize(), 1u);
    plugin->ReceiveSyncTask([&] {
        std::lock_guard<std::mutex> lock(script->mutex);
        EXPECT_EQ(script->clears, 1);
        hold = false;
        script->decoded.clear();
        return 0;
    });
    ASSERT_TRUE(WaitUntil([&] { return plugin->GetLeavePktSize() == 0; }));
    std::lock_guard<std::mutex> lock(script->mutex);
    EXPECT_EQ(script->decoded, std::vector<int64_t>{4});
}

TEST_F(VideoDecoderPluginTest, FlushStopsAtAFailingPacketAndReportsItsCode) {
    auto script = std::make_shared<Script>();
    // 0 holds everything. In 1 the head keeps asking to try again until it has been asked 1000
    // times, which only the flush's retry loop does (the decode loop asks once a tick); it then
    // fails, and every later packet decodes (2).
    int32_t mode = 0;
    int32_t asked = 0;
    script->answer = [&mode, &asked](const VideoPacket&) {
        if (mode == 1 && ++asked == 1000) {
            mode = 2;
            return kVdecErrorDecode;
        }
        return mode == 2 ? 0 : kVdecTryAgain;
    };
    auto plugin = MakePlugin<ScriptedPlugin>();
    plugin->makers = {[&] { return std::make_unique<ScriptedDecoder>(script, 2); }};
    ASSERT_EQ(plugin->Init(PluginConfigFor(1)), 0);
    Send({Packet(5, 1), Packet(1, 2)});
    plugin->Flush();
    plugin->ReceiveSyncTask([&] { return mode = 1, 0; });
    core_->SendMsg(kDecoderId, std::make_shared<VideoDecoderPluginFlushMsg>(kSinkId, true));
    ASSERT_TRUE(WaitUntil([&] { return FlushAnswers() == 1; }));
    // The failure is reported after the flush answer.
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
    sink_->Flush();
    EXPECT_EQ(Errors(), std::vector<int32_t>{kVdecErrorDecode});
    EXPECT_EQ(plugin->GetLeavePktSize(), 0u);
    std::lock_guard<std::mutex> lock(script->mutex);
    EXPECT_EQ(script->flushes, 0);
}

TEST_F(VideoDecoderPluginTest, FailedReplacementLeavesThePluginWithoutDecoder) {
    auto script = std::make_shared<Script>();
    script->answer = [](const VideoPacket&) { return kVdecHwErrorNoFormat; };
    auto plugin = MakePlugin<ScriptedPlugin>();
    plugin->makers = {[&] { return std::make_unique<ScriptedDecoder>(script, 1); },
                      [] { return std::unique_ptr<VideoDecoder>(); }};
    ASSERT_EQ(plugin->Init(PluginConfigFor(1)), 0);
    Send({Packet(9, 1), Packet(5, 2)});
    plugin->Flush();
    sink_->Flush();
    EXPECT_EQ(Errors(), std::vector<int32_t>{kVdecErrorCreateDecoder});
    EXPECT_EQ(plugin->GetDecoderType(), 0u);
    EXPECT_EQ(plugin->GetLeavePktSize(), 0u);  // the second packet was refused
    EXPECT_EQ(plugin->made.load(), 2);
}

TEST_F(VideoDecoderPluginTest, LifecycleRefusesASecondInitAndToleratesASecondUnInit) {
    auto plugin = MakePlugin();
    VideoDecodeConfig config = PluginConfigFor(1);
    config.mCodecType = kVideoCodecTypeFFmpeg;
    ASSERT_EQ(plugin->Init(config), 0);
    EXPECT_EQ(plugin->Init(config), kVdecErrorWrongState);
    EXPECT_EQ(plugin->UnInit(), 0);
    EXPECT_EQ(plugin->UnInit(), 0);
    EXPECT_EQ(plugin->GetDecoderType(), 0u);
    core_->SendData(plugin, Packet(5, 1));
    plugin->Flush();
    EXPECT_EQ(plugin->GetLeavePktSize(), 0u);
    config.mCodec = 0;  // no decoder for it
    EXPECT_EQ(plugin->Init(config), kVdecErrorCreateDecoder);
}

}  // namespace
