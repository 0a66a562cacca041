// The video encoder plugin in a micro core between a producer and the muxer plugin: real
// testsrc2 pictures in, MP4 files that ffprobe and ffmpeg read back, the events and statistics it
// reports, its fallback, flow control and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/core/event/EngineEventReport.h"
#include "engine/core/media/Packet.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/rtc/ClockHook.h"
#include "engine/layout/VideoEncoderPluginProduceMsgs.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "engine/media/codec/VirtualCompressionSession.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/TesqoHardEncoder.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/tests/support/EncodeTestMedia.h"
#include "platform/media/PixelBufferPool.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using zerivo::MicroCoreHandler;
using Session = VirtualCompressionSession;

constexpr int32_t kOwnerId = 900;
constexpr int32_t kProducerId = 19;
constexpr int64_t kReportId = 77;
constexpr int64_t kFrameUs = 40000;

// Records the state codes and progress sent to the event address (inline queue).
class Owner : public TesqoPlugin {
  public:
    explicit Owner(MicroCoreHandler* core) : TesqoPlugin(core, kOwnerId, "owner", "owner", 2) {}
    std::vector<int32_t> codes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    size_t Count(int32_t code) const {
        const auto all = codes();
        return static_cast<size_t>(std::count(all.begin(), all.end(), code));
    }
    size_t progress() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (msg->type_id() == VideoEncoderPluginStateRsp::s_type_id) {
            codes_.push_back(static_cast<const VideoEncoderPluginStateRsp&>(*msg).code);
        } else if (msg->type_id() == VideoEncodeProgressMsg::s_type_id) {
            ++progress_;
        }
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<int32_t> codes_;
    size_t progress_ = 0;
};

// The producer: its output link feeds the encoder; records produce-stop (0) and -start (1) in
// order.
class Producer : public TesqoPlugin {
  public:
    explicit Producer(MicroCoreHandler* core)
        : TesqoPlugin(core, kProducerId, "producer", "producer", 2) {}
    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override {
        std::lock_guard<std::mutex> lock(mutex_);
        link_ = link;
        return 0;
    }
    int32_t Send(std::shared_ptr<VideoFrame> frame, uint8_t key = 0) {
        std::shared_ptr<zerivo::PluginLinkInfo> link;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            link = link_;
        }
        return link->SendData(std::make_shared<VideoEncoderFrameData>(std::move(frame), key));
    }
    std::vector<int> produce() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return produce_;
    }

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (msg->type_id() == VideoEncoderPluginProduceStopMsg::s_type_id) produce_.push_back(0);
        if (msg->type_id() == VideoEncoderPluginProduceStartMsg::s_type_id) produce_.push_back(1);
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<zerivo::PluginLinkInfo> link_;
    std::vector<int> produce_;
};

// Between the encoder and the muxer: records every packet and hands it on (inline queue).
class Tap : public TesqoPlugin {
  public:
    explicit Tap(MicroCoreHandler* core) : TesqoPlugin(core, 120, "tap", "tap", 2) {}
    void SetNext(std::shared_ptr<TesqoPlugin> next) { next_ = std::move(next); }
    std::vector<std::shared_ptr<VideoPacket>> packets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        if (auto held = PluginDataCast<RcPluginData<VideoPacket>>(data)) {
            std::lock_guard<std::mutex> lock(mutex_);
            packets_.push_back(held->frame());
        }
        if (next_) next_->SendData(data, false);
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VideoPacket>> packets_;
    std::shared_ptr<TesqoPlugin> next_;
};

// Installed as the common statistics manager while it lives; keeps every event sent to it.
class StatEvents : public umb_stat::StatManager {
  public:
    struct Event {
        std::map<std::string, std::string> fields;
    };
    StatEvents() { umb_stat::SetCommonStatManager(this); }
    ~StatEvents() override { umb_stat::SetCommonStatManager(nullptr); }
    uint64_t SendStat(uint32_t id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.emplace_back(id, Event{std::move(params)});
        return events_.size();
    }
    std::vector<Event> Events(uint32_t id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Event> out;
        for (const auto& [eventId, event] : events_) {
            if (eventId == id) out.push_back(event);
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<uint32_t, Event>> events_;
};

enum class Input { kI420, kBgra, kNv12Buffer };

// Raw pictures as the producers hand them over. The memory of a picture that nobody holds any
// more (its block or pixel buffer back to one reference) serves the next one.
class FrameMaker {
  public:
    std::shared_ptr<VideoFrame> Make(Input input, const std::vector<uint8_t>& raw, uint32_t w,
                                     uint32_t h, int64_t pts, uint32_t declaredW = 0,
                                     uint32_t declaredH = 0) {
        if (input == Input::kNv12Buffer) {
            auto buffer = TakeNv12(w, h);
            buffer->Lock(platform::kLockReadWrite);
            for (uint32_t y = 0; y < h; ++y) {
                std::memcpy(buffer->BaseAddressOfPlane(0) + y * buffer->BytesPerRowOfPlane(0),
                            raw.data() + size_t(y) * w, w);
            }
            for (uint32_t y = 0; y < h / 2; ++y) {
                std::memcpy(buffer->BaseAddressOfPlane(1) + y * buffer->BytesPerRowOfPlane(1),
                            raw.data() + size_t(w) * h + size_t(y) * w, w);
            }
            buffer->Unlock(platform::kLockReadWrite);
            return ToShared(MakeRefPtr<VideoFrame>(
                buffer, declaredW ? declaredW : w, declaredH ? declaredH : h,
                IMAGE_FORMAT_NATIVE_NV12, VideoFrame::Strides{w, w, 0, 0}, pts, kFrameUs));
        }
        RefPtr<MemoryBlock> block = TakeBlock(uint32_t(raw.size()));
        std::memcpy(block->payload(), raw.data(), raw.size());
        if (input == Input::kBgra) {
            return ToShared(MakeRefPtr<VideoFrame>(
                std::move(block), w, h, VideoFrame::Strides{w * 4, 0, 0, 0}, IMAGE_FORMAT_BGRA, pts,
                kFrameUs, 0, kColorSpaceBT709, kColorRangeFull));
        }
        return ToShared(MakeRefPtr<VideoFrame>(std::move(block), w, h,
                                               VideoFrame::Strides{w, w / 2, w / 2, 0},
                                               IMAGE_FORMAT_YUV420P, pts, kFrameUs));
    }

  private:
    RefPtr<MemoryBlock> TakeBlock(uint32_t size) {
        for (const RefPtr<MemoryBlock>& block : blocks_) {
            if (block->RefCount() == 1 && block->size() == size) return block;
        }
        blocks_.push_back(MemoryBlock::Allocate(size));
        return blocks_.back();
    }
    std::shared_ptr<platform::PixelBuffer> TakeNv12(uint32_t w, uint32_t h) {
        if (!nv12_ || nv12_->GetPixelBufferAttributes().width != w ||
            nv12_->GetPixelBufferAttributes().height != h) {
            platform::PixelBufferPool::PixelBufferAttributes attributes;
            attributes.format = platform::PixelFormat::kNV12VideoRange;
            attributes.width = w;
            attributes.height = h;
            EXPECT_EQ(platform::PixelBufferPool::Create({}, attributes, &nv12_), 0);
        }
        std::shared_ptr<platform::PixelBuffer> buffer;
        EXPECT_EQ(nv12_->CreatePixelBuffer(&buffer), 0);
        return buffer;
    }

    std::vector<RefPtr<MemoryBlock>> blocks_;
    std::shared_ptr<platform::PixelBufferPool> nv12_;
};

std::shared_ptr<VideoFrame> MakeFrame(Input input, const std::vector<uint8_t>& raw, uint32_t w,
                                      uint32_t h, int64_t pts) {
    return FrameMaker().Make(input, raw, w, h, pts);
}

std::map<std::string, std::string> ParsePairs(const std::string& text) {
    std::map<std::string, std::string> pairs;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) pairs[pair.substr(0, eq)] = pair.substr(eq + 1);
        start = end + 1;
    }
    return pairs;
}

class VideoEncoderPluginTest : public ::testing::Test {
  protected:
    struct Event {
        int64_t reportId;
        uint32_t id;
        std::string text;
    };

    void SetUp() override {
        core_ = std::make_shared<MicroCoreHandler>();
        clock_ = std::make_shared<Clock>();
        {
            std::lock_guard<std::mutex> lock(eventsMutex_);
            events_.clear();
        }
        stats_.Clear();
        SetEngineEventSender([this](int64_t reportId, uint32_t id, uint8_t, const std::string& t) {
            std::lock_guard<std::mutex> lock(eventsMutex_);
            events_.push_back({reportId, id, t});
        });
        owner_ = std::make_shared<Owner>(core_.get());
        producer_ = std::make_shared<Producer>(core_.get());
        tap_ = std::make_shared<Tap>(core_.get());
        encoder_ = std::make_shared<VideoEncoderPlugin>(core_.get(), 3);
        muxer_ = std::make_shared<MuxerPlugin>(core_.get(), 1);
        for (const std::shared_ptr<TesqoPlugin>& p :
             std::vector<std::shared_ptr<TesqoPlugin>>{owner_, producer_, tap_, encoder_, muxer_}) {
            ASSERT_EQ(p->CommonInit(), 0);
        }
        encoder_->SetEventAddr(kOwnerId);
        muxer_->SetEventAddr(kOwnerId);
        muxer_->SetClock(clock_);
        tap_->SetNext(muxer_);
        ASSERT_EQ(core_->LinkSourceDest(producer_, encoder_, nullptr), 0);
        ASSERT_EQ(core_->LinkSourceDest(encoder_, tap_, nullptr), 0);
    }
    void TearDown() override {
        encoder_->UnInit();
        core_->UnInit();
        for (const std::shared_ptr<TesqoPlugin>& p :
             std::vector<std::shared_ptr<TesqoPlugin>>{encoder_, tap_, muxer_, producer_, owner_}) {
            p->CommonUninit();
        }
        SetEngineEventSender(nullptr);
        Session::SetAvailable(true);
        Session::SetHevcAvailable(true);
    }

    static VideoEncoderPluginConfig Config(uint32_t w, uint32_t h, uint32_t codec = 1,
                                           uint32_t strategy = 0) {
        VideoEncoderPluginConfig config;
        config.encodeConfig.mDstWidth = w;
        config.encodeConfig.mDstHeight = h;
        config.encodeConfig.mAvgBitRate = 4000;
        config.encodeConfig.mMaxBitRate = 4000;
        config.encodeConfig.mFps = 25;
        config.encodeConfig.mGopSize = 50;
        config.encodeConfig.mCodec = codec;
        config.encodeConfig.mStrategyType = strategy;
        config.pluginSettings.eventReportId = kReportId;
        return config;
    }

    MuxerInitParam MuxParam(const std::string& file, uint32_t w, uint32_t h, int32_t codec) {
        MuxerInitParam p;
        p.output = file;
        p.bHasVideo = true;
        p.vCodecId = codec;
        p.width = int32_t(w);
        p.height = int32_t(h);
        return p;
    }

    // Runs every task queued on the encoder's queue so far (data included).
    void Settle() { encoder_->GetTaskQueue()->Flush(true, true); }

    std::vector<Event> Events(uint32_t id) const {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        std::vector<Event> out;
        for (const auto& e : events_) {
            if (e.id == id) out.push_back(e);
        }
        return out;
    }

    // Streams `frames` testsrc2 pictures of the source size through the plugin into `file`.
    void Run(Input input, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, int frames,
             const std::string& file, int32_t codec) {
        ASSERT_EQ(muxer_->Init(MuxParam(file, w, h, codec)), 0);
        const char* pixFmt =
            input == Input::kBgra ? "bgra" : (input == Input::kI420 ? "yuv420p" : "nv12");
        const size_t bytes = input == Input::kBgra ? size_t(sw) * sh * 4 : size_t(sw) * sh * 3 / 2;
        encode_test::RawFrameSource source(encode_test::TestSource(sw, sh, frames, pixFmt), bytes);
        std::vector<uint8_t> raw;
        FrameMaker maker;
        int n = 0;
        while (source.Next(&raw)) {
            ASSERT_EQ(producer_->Send(maker.Make(input, raw, sw, sh, n * kFrameUs, w, h)), 0);
            ++n;
        }
        ASSERT_EQ(n, frames);
        EXPECT_EQ(encoder_->Flush(), 0);
        ASSERT_EQ(encoder_->UnInit(), 0);
        // The packets handed to the muxer's queue are written before it closes the file.
        muxer_->GetTaskQueue()->Flush(true, true);
        ASSERT_EQ(muxer_->UnInit({}), 0);
        if (const char* keep = std::getenv("ZANFO_KEEP_ENCODED")) {
            testkit::RunCommand("cp " + testkit::ShellQuote(file) + " " +
                                testkit::ShellQuote(keep));
        }
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
    std::shared_ptr<Owner> owner_;
    std::shared_ptr<Producer> producer_;
    std::shared_ptr<Tap> tap_;
    std::shared_ptr<VideoEncoderPlugin> encoder_;
    std::shared_ptr<MuxerPlugin> muxer_;
    StatEvents stats_;
    testkit::TempDir dir_;
    mutable std::mutex eventsMutex_;
    std::vector<Event> events_;
};

// 250 pictures of each input kind through the hardware path into the muxer: the file has the
// profile, the frame count, a key frame every 50, rising times and the quality; the packets are
// Annex B with the codec; event 10105 counts what ffprobe counts; 20201 reports the hardware.
TEST_F(VideoEncoderPluginTest, HardwarePathWritesTheStreamsTheMuxerKeeps) {
    struct Case {
        Input input;
        uint32_t codec;
        const char* name;
        const char* profile;
        const char* referenceFilter;
    };
    const Case cases[] = {
        {Input::kI420, 1, "h264", "Main", ""},
        {Input::kBgra, 1, "h264", "Main", "scale=out_color_matrix=bt709:out_range=tv"},
        {Input::kNv12Buffer, 1, "h264", "Main", ""},
        {Input::kI420, 4, "hevc", "Main", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " input " + std::to_string(index));
        if (index > 0) TearDown(), SetUp();
        const std::string file = dir_.File("out" + std::to_string(index++) + ".mp4");
        ASSERT_EQ(encoder_->Init(Config(720, 1280, c.codec)), 0);
        EXPECT_TRUE(encoder_->IsHardwareEncoder());
        Run(c.input, 720, 1280, 720, 1280, 250, file, int32_t(c.codec));

        const auto facts = encode_test::ProbeFrames(file);
        EXPECT_EQ(facts.codec, c.name);
        EXPECT_EQ(facts.profile, c.profile);
        if (c.codec == 4) {
            EXPECT_EQ(facts.tag, "hvc1");
        }
        ASSERT_EQ(facts.frames, 250u);
        std::vector<size_t> keys = {0, 50, 100, 150, 200};
        EXPECT_EQ(facts.keyIndexes, keys);
        for (size_t i = 1; i < facts.frames; ++i) {
            EXPECT_GT(facts.pts[i], facts.pts[i - 1]) << i;
            EXPECT_GT(facts.dts[i], facts.dts[i - 1]) << i;
        }
        const char* raw =
            c.input == Input::kBgra ? "bgra" : (c.input == Input::kI420 ? "yuv420p" : "nv12");
        EXPECT_GE(encode_test::PsnrAgainst(file, encode_test::TestSource(720, 1280, 250, raw), raw,
                                           720, 1280, c.referenceFilter),
                  38.0);

        const auto packets = tap_->packets();
        ASSERT_EQ(packets.size(), 250u);
        for (const auto& p : packets) {
            EXPECT_EQ(p->codec, c.codec);
            EXPECT_EQ(p->bitstreamFormat, kBitstreamAnnexB);
            const uint8_t* d = p->payload();
            ASSERT_GE(p->payloadSize(), 4u);
            EXPECT_TRUE(d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
            EXPECT_EQ(p->duration, 40000);
        }
        const auto uninit = Events(kEventVideoEncoderUninit);
        ASSERT_EQ(uninit.size(), 1u);
        EXPECT_EQ(uninit[0].reportId, kReportId);
        auto pairs = ParsePairs(uninit[0].text);
        EXPECT_EQ(pairs["mOutFrames"], std::to_string(facts.frames));
        EXPECT_EQ(pairs["mOutKeyFrames"], std::to_string(facts.keyIndexes.size()));
        EXPECT_EQ(pairs["lOutGop"], "50");
        EXPECT_EQ(pairs["lOutDuration"], std::to_string(249 * kFrameUs));
        EXPECT_EQ(pairs["lOutFrameRate"], "25");
        ASSERT_EQ(Events(kEventVideoEncodeConfig).size(), 1u);
        ASSERT_EQ(Events(kEventVideoEncoderInitSuccess).size(), 1u);
        EXPECT_EQ(ParsePairs(Events(kEventVideoEncoderInitSuccess)[0].text)["ct"], "1");
        const auto choice = stats_.Events(kStatEncoderChoice);
        ASSERT_EQ(choice.size(), 1u);
        EXPECT_EQ(choice[0].fields.at("res"), "1");
        EXPECT_EQ(choice[0].fields.at("codec_hard"), "1");
        EXPECT_EQ(choice[0].fields.at("codec_type"), c.codec == 4 ? "4" : "3");
        EXPECT_EQ(owner_->progress(), 250u);
        stats_.Clear();
    }
}

// Native buffers of another size are cropped to the encode aspect and scaled as ffmpeg does:
// area averaging down (1080x1920), its default scaler up (the 1080x1080 crop grows 606 columns
// to 720; ffmpeg's crop drops the odd 607th).
TEST_F(VideoEncoderPluginTest, LargerNativeBuffersMatchFfmpegCropAndScale) {
    struct Case {
        uint32_t sw, sh;
        const char* reference;
        double minPsnr;
    };
    const Case cases[] = {
        {1080, 1920, "scale=720:1280:flags=area", 38.0},
        {1080, 1080, "crop=607:1080:240:0,scale=720:1280", 35.0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        if (index > 0) TearDown(), SetUp();
        const std::string file = dir_.File("scaled" + std::to_string(index++) + ".mp4");
        ASSERT_EQ(encoder_->Init(Config(720, 1280)), 0);
        Run(Input::kNv12Buffer, c.sw, c.sh, 720, 1280, 50, file, 1);
        EXPECT_EQ(encode_test::ProbeFrames(file).frames, 50u);
        EXPECT_GE(encode_test::PsnrAgainst(file, encode_test::TestSource(c.sw, c.sh, 50, "nv12"),
                                           "nv12", int(c.sw), int(c.sh), c.reference),
                  c.minPsnr);
    }
}

// No hardware path: 20201 says so, the software encoder takes over and its output decodes. HEVC
// without HEVC support comes out as H.264 from the hardware encoder. A codec the factory cannot
// make, or a frame rate of 0, fails Init.
TEST_F(VideoEncoderPluginTest, FallbackChoicesAndInitFailures) {
    Session::SetAvailable(false);
    ASSERT_EQ(encoder_->Init(Config(320, 240)), 0);
    EXPECT_FALSE(encoder_->IsHardwareEncoder());
    auto choice = stats_.Events(kStatEncoderChoice);
    ASSERT_EQ(choice.size(), 2u);
    EXPECT_EQ(choice[0].fields.at("res"), "0");
    EXPECT_EQ(choice[0].fields.at("codec_hard"), "1");
    EXPECT_EQ(choice[1].fields.at("res"), "1");
    EXPECT_EQ(choice[1].fields.at("codec_hard"), "0");
    Run(Input::kI420, 320, 240, 320, 240, 30, dir_.File("soft.mp4"), 1);
    EXPECT_EQ(encode_test::ProbeFrames(dir_.File("soft.mp4")).frames, 30u);
    EXPECT_EQ(tap_->packets().size(), 30u);
    Session::SetAvailable(true);

    TearDown(), SetUp();
    Session::SetHevcAvailable(false);
    ASSERT_EQ(encoder_->Init(Config(320, 240, 4)), 0);
    EXPECT_TRUE(encoder_->IsHardwareEncoder());
    Run(Input::kI420, 320, 240, 320, 240, 10, dir_.File("fallback.mp4"), 1);
    const auto packets = tap_->packets();
    ASSERT_EQ(packets.size(), 10u);
    for (const auto& p : packets) EXPECT_EQ(p->codec, 1u);
    EXPECT_EQ(encode_test::ProbeFrames(dir_.File("fallback.mp4")).codec, "h264");

    struct Bad {
        uint32_t codec;
        uint32_t fps;
    };
    for (const Bad& b : {Bad{2, 25}, Bad{1, 0}}) {
        TearDown(), SetUp();
        VideoEncoderPluginConfig config = Config(320, 240, b.codec);
        config.encodeConfig.mFps = b.fps;
        EXPECT_EQ(encoder_->Init(config), kVideoEncPluginInitFailed) << b.codec << "/" << b.fps;
        EXPECT_EQ(Events(kEventVideoEncoderInitFailure).size(), 1u);
        EXPECT_EQ(encoder_->UnInit(), -1);
    }
}

// The hardware path fails at picture 150 of 300: made unavailable (the session goes and no new
// one can be made) or only invalidated (a new one can), also with pictures inside the session.
// No picture is lost: the software encoder or a new session takes over where the old session
// stopped delivering, with exactly one key frame there; the file has all 300
// pictures at their times, decodes without an error (ffmpeg -xerror) and shows the source's
// pictures in order. The plugin reports the switch of encoder, never -13.
TEST_F(VideoEncoderPluginTest, HardwareFailureMidStreamLosesNoPicture) {
    struct Case {
        const char* name;
        uint32_t codec;
        bool unavailable;
        bool switches;  // to the software encoder
        bool inside;    // the codec holds pictures (libx265's delay) when the session goes
    };
    const Case cases[] = {
        {"h264 unavailable", 1, true, true, false},
        {"h264 invalidated", 1, false, false, false},
        {"hevc invalidated, pictures inside", 4, false, false, true},
    };
    constexpr uint32_t kW = 320, kH = 240;
    constexpr int kFrames = 300, kAt = 150;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (index > 0) TearDown(), SetUp();
        testkit::UmbLogCapture log;
        const std::string file = dir_.File("fail" + std::to_string(index++) + ".mp4");
        VideoEncoderPluginConfig config = Config(kW, kH, c.codec);
        config.encodeConfig.mGopSize = 100;  // a key frame every 4 s: none at 150
        ASSERT_EQ(encoder_->Init(config), 0);
        ASSERT_TRUE(encoder_->IsHardwareEncoder());
        ASSERT_EQ(muxer_->Init(MuxParam(file, kW, kH, int32_t(c.codec))), 0);
        encode_test::RawFrameSource source(encode_test::TestSource(kW, kH, kFrames, "yuv420p"),
                                           size_t(kW) * kH * 3 / 2);
        std::vector<uint8_t> raw;
        FrameMaker maker;
        size_t outBefore = 0;  // pictures out before the session went (at least)
        for (int n = 0; n < kFrames; ++n) {
            if (n == kAt) {
                // Every earlier picture is in the session; without a codec delay all are out.
                Settle();
                if (!c.inside) {
                    ASSERT_TRUE(
                        testkit::WaitUntilCount([&] { return tap_->packets().size(); }, kAt));
                }
                outBefore = tap_->packets().size();
                if (c.inside && outBefore == size_t(kAt)) {
                    std::printf("note: the codec held no picture; the row runs as another\n");
                }
                if (c.unavailable) Session::SetAvailable(false);
                Session::InvalidateAllSessions();
            }
            ASSERT_TRUE(source.Next(&raw)) << n;
            ASSERT_EQ(producer_->Send(maker.Make(Input::kI420, raw, kW, kH, n * kFrameUs)), 0);
        }
        EXPECT_EQ(encoder_->Flush(), 0);
        EXPECT_EQ(encoder_->IsHardwareEncoder(), !c.switches);
        ASSERT_EQ(encoder_->UnInit(), 0);
        muxer_->GetTaskQueue()->Flush(true, true);
        ASSERT_EQ(muxer_->UnInit({}), 0);
        if (const char* keep = std::getenv("ZANFO_KEEP_ENCODED")) {
            testkit::RunCommand("cp " + testkit::ShellQuote(file) + " " +
                                testkit::ShellQuote(std::string(keep) + "." + c.name + ".mp4"));
        }

        EXPECT_EQ(owner_->Count(kEncoderBusy), 0u);
        EXPECT_EQ(owner_->Count(kVideoEncStateImplSwitch), c.switches ? 1u : 0u);
        EXPECT_EQ(tap_->packets().size(), size_t(kFrames));
        const auto facts = encode_test::ProbeFrames(file);
        ASSERT_EQ(facts.frames, size_t(kFrames));
        for (size_t i = 0; i < facts.frames; ++i) {
            EXPECT_NEAR(facts.pts[i], double(i) * kFrameUs / 1e6, 1e-3) << i;
        }
        // The regular key frames before the failure, then exactly one where the new encoder
        // begins: at picture 150, or at the first picture the lost session still held.
        std::vector<size_t> keys;
        for (size_t k : facts.keyIndexes) {
            if (k < 200) keys.push_back(k);
        }
        ASSERT_EQ(keys.size(), 3u);
        EXPECT_EQ(keys[0], 0u);
        EXPECT_EQ(keys[1], 100u);
        EXPECT_GE(keys[2], outBefore);
        EXPECT_LE(keys[2], size_t(kAt));
        const auto decoded =
            testkit::RunCommand("ffmpeg -nostdin -v error -xerror -i " + testkit::ShellQuote(file) +
                                    " -f framecrc - | grep -vc '^#'",
                                true);
        EXPECT_EQ(std::atoi(decoded.output.c_str()), kFrames) << decoded.output;
        EXPECT_GE(
            encode_test::PsnrAgainst(file, encode_test::TestSource(kW, kH, kFrames, "yuv420p"),
                                     "yuv420p", int(kW), int(kH), ""),
            38.0);
        EXPECT_EQ(log.Contains("switch to the software encoder"), c.switches);
        Session::SetAvailable(true);
    }
}

// The queue held while 30 frames arrive: a software encoder stops the producer once and starts
// it at a load of 5; pressure is reported once each way; the hardware encoder never stops the
// producer. After Flush every frame has come out.
TEST_F(VideoEncoderPluginTest, FlowControlWithTheQueueHeld) {
    for (uint32_t strategy : {3u, 0u}) {
        SCOPED_TRACE(strategy);
        if (strategy == 0) TearDown(), SetUp();
        testkit::UmbLogCapture log;
        ASSERT_EQ(encoder_->Init(Config(320, 240, 1, strategy)), 0);
        EXPECT_EQ(encoder_->IsHardwareEncoder(), strategy != 3);
        testkit::Gate gate;
        encoder_->ReceiveAsyncTask([&gate] { gate.Wait(); });
        std::vector<uint8_t> raw(320 * 240 * 3 / 2, 128);
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(producer_->Send(MakeFrame(Input::kI420, raw, 320, 240, i * kFrameUs)), 0);
        }
        gate.Open();
        EXPECT_EQ(encoder_->Flush(), 0);
        EXPECT_EQ(tap_->packets().size(), 30u);
        EXPECT_EQ(owner_->Count(kVideoEncStatePaused), 1u);
        EXPECT_EQ(owner_->Count(kVideoEncStateResumed), 1u);
        const auto codes = owner_->codes();
        const auto paused = std::find(codes.begin(), codes.end(), kVideoEncStatePaused);
        const auto resumed = std::find(codes.begin(), codes.end(), kVideoEncStateResumed);
        EXPECT_LT(paused, resumed);
        if (strategy == 3) {
            EXPECT_EQ(producer_->produce(), (std::vector<int>{0, 1}));
            // Stopped as soon as the load reached 10 (it was far above), started at 5.
            std::smatch stop;
            const std::string lines = [&log] {
                std::string all;
                for (const auto& b : log.Bodies()) all += b + "\n";
                return all;
            }();
            ASSERT_TRUE(std::regex_search(lines, stop, std::regex("notify producer stop (\\d+)")));
            EXPECT_GE(std::stoi(stop[1]), 10);
            EXPECT_TRUE(log.Contains("notify produce start 5"));
        } else {
            EXPECT_TRUE(producer_->produce().empty());
        }
    }
}

// A repeated pts is refused (-10003010) and dropped; resign-active keeps frames queued and
// become-active encodes them all; Flush drains a session the system took away through a new one.
TEST_F(VideoEncoderPluginTest, RepeatedPtsBackgroundQueueAndFlushOfALostSession) {
    ASSERT_EQ(encoder_->Init(Config(320, 240)), 0);
    std::vector<uint8_t> raw(320 * 240 * 3 / 2, 100);
    for (int64_t pts : {0LL, 40000LL, 40000LL, 80000LL}) {
        ASSERT_EQ(producer_->Send(MakeFrame(Input::kI420, raw, 320, 240, pts)), 0);
    }
    EXPECT_EQ(encoder_->Flush(), 0);
    EXPECT_EQ(tap_->packets().size(), 3u);
    EXPECT_EQ(owner_->Count(kVideoEncPluginPtsNotIncreasing), 1u);

    auto& hub = AppStateNotificationHandler::GetInstance();
    hub.PostNotification(AppNotification::kWillResignActive);
    Settle();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(producer_->Send(MakeFrame(Input::kI420, raw, 320, 240, (3 + i) * kFrameUs)), 0);
    }
    Settle();
    EXPECT_EQ(encoder_->PendingCount(), 5u);
    hub.PostNotification(AppNotification::kDidBecomeActive);
    Settle();
    EXPECT_EQ(encoder_->PendingCount(), 0u);
    EXPECT_EQ(encoder_->Flush(), 0);
    EXPECT_EQ(tap_->packets().size(), 8u);

    // A session the system took away is remade at Flush: the picture it held still comes out.
    ASSERT_EQ(producer_->Send(MakeFrame(Input::kI420, raw, 320, 240, 9 * kFrameUs)), 0);
    Settle();
    Session::InvalidateAllSessions();
    EXPECT_EQ(encoder_->Flush(), 0);
    EXPECT_EQ(tap_->packets().size(), 9u);
    EXPECT_EQ(tap_->packets().back()->pts, 9 * kFrameUs);
}

// Bad frames each get a code to the event address and a log line, and nothing is encoded.
TEST_F(VideoEncoderPluginTest, BadFramesAreRefusedWithACodeAndALogLine) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(encoder_->Init(Config(320, 240)), 0);
    std::vector<uint8_t> raw(320 * 240 * 3 / 2, 90);
    struct Case {
        std::shared_ptr<VideoFrame> frame;
        const char* log;
    };
    auto narrow = MakeFrame(Input::kI420, raw, 320, 240, 80000);
    narrow->strides = {100, 50, 50, 0};  // rows shorter than the picture
    const Case cases[] = {
        {nullptr, "frame is null"},
        {MakeFrame(Input::kI420, raw, 320, 240, -40000), "add video frame pts -40000"},
        {MakeFrame(Input::kI420, std::vector<uint8_t>(640 * 480 * 3 / 2), 640, 480, 40000),
         "invalid frame size input"},
        {narrow, "frame planes cannot be read"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(producer_->Send(c.frame), 0);
        Settle();
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
    EXPECT_EQ(owner_->Count(kVideoEncPluginBadFrame), std::size(cases));
    EXPECT_EQ(encoder_->Flush(), 0);
    EXPECT_TRUE(tap_->packets().empty());
}

// Messages and encoder events with and without an encoder; a second Init is refused; one output
// frame gives no rates in event 10105.
TEST_F(VideoEncoderPluginTest, MessagesEventsAndStatisticsOfOneFrame) {
    auto update = std::make_shared<VideoEncoderPluginUpdateConfigMsg>(2000, 2500);
    const auto deliver = [this](const std::shared_ptr<zerivo::PluginMsg>& msg) {
        return encoder_->SendMsg(msg, true);
    };
    testkit::UmbLogCapture log;
    EXPECT_EQ(encoder_->Flush(), -4);
    EXPECT_EQ(encoder_->UnInit(), -1);
    deliver(update);  // the framework answers 0 for messages; the handler logs its refusal
    EXPECT_TRUE(log.Contains("mVideoEncoder is nullptr."));
    ASSERT_EQ(encoder_->Init(Config(320, 240)), 0);
    deliver(update);
    EXPECT_TRUE(log.Contains("avgBitRate(2000), maxBitRate(2500)"));
    // A second Init is refused and leaves the running configuration alone.
    EXPECT_EQ(encoder_->Init(Config(640, 480)), kVideoEncPluginNoEncoder);
    EXPECT_EQ(Events(kEventVideoEncoderInitFailure).size(), 1u);

    struct Case {
        std::shared_ptr<EncoderEvent> event;
        int32_t state;
    };
    const Case cases[] = {
        {std::make_shared<EncoderCreateEvent>("x"), kVideoEncStateCreated},
        {std::make_shared<EncoderDestroyEvent>("x"), kVideoEncStateDestroyed},
        {std::make_shared<EncoderReconfigureEvent>("x"), kVideoEncStateReconfigured},
        {std::make_shared<EncoderErrorEvent>("x", -11101006, 3), kVideoEncPluginEncoderError},
        {std::make_shared<EncoderEvent>(kEncoderEventImplSwitch, "x"), kVideoEncStateImplSwitch},
        {std::make_shared<EncoderFirstFrameEvent>("x"), 0},
        {std::make_shared<EncoderEvent>(1, "x"), 0},
    };
    for (const Case& c : cases) {
        const size_t before = owner_->codes().size();
        encoder_->OnEncoderEvent(c.event);
        const auto codes = owner_->codes();
        ASSERT_EQ(codes.size(), before + 1) << c.event->kind;
        EXPECT_EQ(codes.back(), c.state) << c.event->kind;
    }

    std::vector<uint8_t> raw(320 * 240 * 3 / 2, 60);
    ASSERT_EQ(producer_->Send(MakeFrame(Input::kI420, raw, 320, 240, 0)), 0);
    EXPECT_EQ(encoder_->Flush(), 0);
    ASSERT_EQ(encoder_->UnInit(), 0);
    auto pairs = ParsePairs(Events(kEventVideoEncoderUninit).at(0).text);
    EXPECT_EQ(pairs["mOutFrames"], "1");
    EXPECT_EQ(pairs["mOutKeyFrames"], "1");
    for (const char* key : {"lOutGop", "lOutDuration", "lOutFrameRate", "lOutBitrate"}) {
        EXPECT_EQ(pairs[key], "0") << key;
    }
    EXPECT_EQ(pairs["mAvgBitRate"], "2000");
}

// Times past 2^24 ms keep every microsecond-derived millisecond: single precision would merge
// these two frames' capture times (and drop the second as a repeat).
TEST_F(VideoEncoderPluginTest, LongTimelinesKeepExactTimes) {
    ASSERT_EQ(encoder_->Init(Config(320, 240)), 0);
    std::vector<uint8_t> raw(320 * 240 * 3 / 2, 70);
    const int64_t base = (int64_t{1} << 24) * 1000 + 1000;  // 16777217 ms
    const int64_t times[] = {base, base + 1000, base + 41000};
    for (int64_t pts : times) {
        ASSERT_EQ(producer_->Send(MakeFrame(Input::kI420, raw, 320, 240, pts)), 0);
    }
    EXPECT_EQ(encoder_->Flush(), 0);
    const auto packets = tap_->packets();
    ASSERT_EQ(packets.size(), std::size(times));
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i]->pts, times[i]) << i;
}

std::atomic<int64_t> g_nowUs{1'000'000'000};
int64_t SteppedClock() {
    return g_nowUs.load();
}

// Installs the stepped clock for one scope.
class SteppedClockScope {
  public:
    SteppedClockScope() { avbase::SetClockHook(&SteppedClock); }
    ~SteppedClockScope() { avbase::SetClockHook(nullptr); }
    SteppedClockScope(const SteppedClockScope&) = delete;
    SteppedClockScope& operator=(const SteppedClockScope&) = delete;
};

// Composition offsets of the first video track's `ctts` box, one per sample (empty without one).
std::vector<int64_t> CompositionOffsets(const std::vector<uint8_t>& mp4) {
    const auto u32 = [&](size_t at) {
        return (uint32_t(mp4[at]) << 24) | (uint32_t(mp4[at + 1]) << 16) |
               (uint32_t(mp4[at + 2]) << 8) | uint32_t(mp4[at + 3]);
    };
    std::vector<int64_t> offsets;
    // Walks moov/trak/mdia/minf/stbl down to the first ctts.
    std::function<bool(size_t, size_t)> walk = [&](size_t from, size_t to) {
        while (from + 8 <= to) {
            const size_t size = u32(from);
            if (size < 8 || from + size > to) return false;
            const std::string type(mp4.begin() + long(from) + 4, mp4.begin() + long(from) + 8);
            if (type == "ctts") {
                const bool signedOffsets = mp4[from + 8] == 1;
                const uint32_t entries = u32(from + 12);
                for (uint32_t e = 0; e < entries && from + 24 + 8 * e <= from + size; ++e) {
                    const uint32_t count = u32(from + 16 + 8 * e);
                    const uint32_t raw = u32(from + 20 + 8 * e);
                    const int64_t value = signedOffsets ? int64_t(int32_t(raw)) : int64_t(raw);
                    offsets.insert(offsets.end(), count, value);
                }
                return true;
            }
            if ((type == "moov" || type == "trak" || type == "mdia" || type == "minf" ||
                 type == "stbl") &&
                walk(from + 8, from + size))
                return true;
            from += size;
        }
        return false;
    };
    walk(0, mp4.size());
    return offsets;
}

// Decodes `first` and `second` to raw I420 pictures in presentation order (one ffmpeg run).
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> DecodeBoth(const std::string& first,
                                                                 const std::string& second,
                                                                 const std::string& rawFirst,
                                                                 const std::string& rawSecond) {
    const auto result =
        testkit::RunCommand("ffmpeg -nostdin -v error -y -i " + testkit::ShellQuote(first) +
                                " -i " + testkit::ShellQuote(second) +
                                " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " +
                                testkit::ShellQuote(rawFirst) +
                                " -map 1:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " +
                                testkit::ShellQuote(rawSecond),
                            true);
    EXPECT_EQ(result.output, "") << first << " " << second;
    return {testkit::ReadFileBytes(rawFirst), testkit::ReadFileBytes(rawSecond)};
}

// A stream with B-frames from the hardware encoder, in each mode, reaches the file through the
// plugin and the muxer plugin as it came out: packets in decode order with their decode and
// presentation times, composition offsets in ctts, every frame once, and the same pictures as
// the encoder's own stream. With an export duration the frames before its end that follow a
// later picture in decode order are still written.
TEST_F(VideoEncoderPluginTest, BFramesReachTheFileInDecodeOrder) {
    struct Case {
        int32_t mode;
        int64_t limitUs;  // the muxer's expected duration; 0 for none
    };
    const Case cases[] = {
        {kEncoderModeRecording, 0},
        {kEncoderModeRealTimeFile, 0},
        {kEncoderModeRealTime, 0},
        {kEncoderModeRecording, 40 * kFrameUs},
        {kEncoderModeRealTime, 40 * kFrameUs + kFrameUs / 2},
    };
    constexpr uint32_t kW = 320, kH = 240;
    constexpr int kFrames = 48;
    const SteppedClockScope clock;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", limit " << c.limitUs);
        if (index > 0) TearDown(), SetUp();
        const std::string file = dir_.File("b" + std::to_string(index++) + ".mp4");
        ASSERT_EQ(encoder_->Init(Config(kW, kH)), 0);
        MuxerInitParam mux = MuxParam(file, kW, kH, 1);
        mux.duration = c.limitUs;
        ASSERT_EQ(muxer_->Init(mux), 0);

        // The plugin takes the pictures of an encoder set up for B-frames.
        TesqoHardEncoder hard(VideoEncoderInfo{kCodecTypeH264, {}});
        hard.RegisterEncodeCompleteCallback(encoder_.get());
        VideoCodecSettings s;
        s.width = kW;
        s.height = kH;
        s.startBitrateKbps = 1500;
        s.frameRate = 25;
        s.keyFrameInterval = c.mode == kEncoderModeRealTime ? 2000 : 2;
        s.codecType = kCodecTypeH264;
        s.profileIndex = 3;
        s.h264BFrames = 1;
        s.h264FrameDelay = 3;
        ASSERT_EQ(hard.InitEncode(s, c.mode), 0);
        encode_test::RawFrameSource source(encode_test::TestSource(kW, kH, kFrames, "yuv420p"),
                                           size_t(kW) * kH * 3 / 2);
        std::vector<uint8_t> raw;
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(source.Next(&raw)) << i;
            MallocBytes bytes = AllocateMallocBytes(raw.size());
            std::memcpy(bytes.get(), raw.data(), raw.size());
            auto frame = std::make_shared<EncoderInputFrame>(
                std::move(bytes), uint32_t(raw.size()),
                EncoderInputFrame::Strides{int32_t(kW), int32_t(kW / 2), int32_t(kW / 2), 0}, kW,
                kH, kEncoderInputI420, 0);
            frame->timeUs = i * kFrameUs;
            frame->timeMs = frame->timeUs / 1000;
            ASSERT_EQ(hard.Encode(frame, kEncodeRequestFrame), 0) << i;
            g_nowUs += kFrameUs;
        }
        ASSERT_EQ(hard.Flush(), 0);
        hard.Release();
        muxer_->GetTaskQueue()->Flush(true, true);
        ASSERT_EQ(muxer_->UnInit({}), 0);
        ASSERT_EQ(encoder_->UnInit(), 0);

        const auto packets = tap_->packets();
        ASSERT_EQ(packets.size(), size_t(kFrames));
        bool reordered = false;
        for (size_t i = 1; i < packets.size(); ++i)
            reordered |= packets[i]->pts < packets[i - 1]->pts;
        ASSERT_TRUE(reordered) << "the encoder made no B-frames";

        auto probe = testkit::FfprobeJson("-select_streams v:0 -show_packets -show_frames", file);
        // Both kinds come in one list, each entry with its type.
        ASSERT_TRUE(probe.IsObject() && probe.HasMember("packets_and_frames"));
        std::vector<const rapidjson::Value*> written;
        std::vector<const rapidjson::Value*> decoded;
        for (const auto& entry : probe["packets_and_frames"].GetArray()) {
            const std::string type = entry["type"].GetString();
            if (type == "packet") written.push_back(&entry);
            if (type == "frame") decoded.push_back(&entry);
        }
        // Without a limit every packet; with one, the packets in decode order up to the first
        // whose decode time reaches past it, which holds every picture shown before the end.
        size_t expected = packets.size();
        std::set<int64_t> shown;
        for (size_t i = 0; i < written.size(); ++i)
            shown.insert(
                int64_t(std::llround(std::atof((*written[i])["pts_time"].GetString()) * 1e6)));
        if (c.limitUs > 0) {
            for (const auto& p : packets) {
                if (p->pts < c.limitUs) {
                    EXPECT_EQ(shown.count(p->pts), 1u) << p->pts;
                }
            }
            expected = written.size();
            EXPECT_LT(expected, packets.size());
        }
        ASSERT_EQ(written.size(), expected);
        EXPECT_EQ(shown.size(), expected);
        const auto offsets = CompositionOffsets(testkit::ReadFileBytes(file));
        ASSERT_EQ(offsets.size(), expected);
        std::vector<uint8_t> stream;
        for (size_t i = 0; i < expected; ++i) {
            SCOPED_TRACE(i);
            const auto& w = *written[i];
            const double pts = std::atof(w["pts_time"].GetString());
            const double dts = std::atof(w["dts_time"].GetString());
            EXPECT_EQ(std::llround(pts * 1e6), packets[i]->pts);
            EXPECT_EQ(std::llround(dts * 1e6), packets[i]->dts);
            EXPECT_EQ(offsets[i], w["pts"].GetInt64() - w["dts"].GetInt64());
            EXPECT_EQ(std::string(w["flags"].GetString()).find('K') != std::string::npos,
                      packets[i]->flags == 5);
            EXPECT_EQ(w["size"].GetString(), std::to_string(packets[i]->payloadSize()));
            if (i > 0) {
                EXPECT_GT(dts, std::atof((*written[i - 1])["dts_time"].GetString()));
            }
            EXPECT_GE(pts, dts);
            stream.insert(stream.end(), packets[i]->payload(),
                          packets[i]->payload() + packets[i]->payloadSize());
        }
        ASSERT_EQ(decoded.size(), expected);
        size_t bFrames = 0;
        for (const rapidjson::Value* f : decoded)
            bFrames += std::string((*f)["pict_type"].GetString()) == "B";
        EXPECT_GT(bFrames, 0u);

        // The file shows exactly the pictures that the encoder's own packets decode to.
        const std::string elementary = dir_.File("b.h264");
        ASSERT_TRUE(testkit::WriteFileBytes(elementary, stream));
        const auto [fromFile, fromEncoder] =
            DecodeBoth(file, elementary, dir_.File("file.yuv"), dir_.File("es.yuv"));
        ASSERT_EQ(fromFile.size(), expected * kW * kH * 3 / 2);
        EXPECT_TRUE(fromFile == fromEncoder);
    }
}

}  // namespace
}  // namespace zerivo::nerbo
