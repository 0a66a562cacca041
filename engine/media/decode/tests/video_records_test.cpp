// The small records and helpers of the video decoders: configuration text, the monitor's
// figures, image sizes, the frame request and answer records, the application-state fan-out and
// the pixel-buffer classifiers.

#include <gtest/gtest.h>

#include <thread>

#include "engine/media/codec/AppStateNotificationHandler.h"
#include "engine/media/decode/video/MonitorInfo.h"
#include "engine/media/decode/video/PixelBufferUtils.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/media/decode/video/VideoDecodeConfig.h"
#include "engine/media/decode/video/VideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderPluginMsgs.h"
#include "engine/media/decode/video/VideoPoolPluginGetVideoFrameMsg.h"
#include "platform/media/SampleBuffer.h"
#include "testing/UmbLogCapture.h"

namespace {

using namespace zerivo::nerbo;

TEST(VideoDecodeConfigTest, TextFormListsTheDecodingFieldsInOrder) {
    VideoDecodeConfig config;
    EXPECT_EQ(config.ToString("&", "="),
              "mWidth=0&mHeight=0&mCodec=1&mRotate=0&mFrameRate=0&mDisplayAspectRatio=1&"
              "mColorSpace=0&mColorRange=0&mForceBuffer=0&mbIsOutputCacheForBFrame=1&"
              "mCodecType=0&mThreads=4&mOutputFormat=-1&mHFlip=0&mVFlip=0");
    config.mWidth = 1920;
    config.mFrameRate = 29.97f;
    config.mHFlip = true;
    config.mCodec = 4;
    // The 49 characters are 12 + 10 + 9 + 10 for the first four fields plus the first 8 of
    // mFrameRate, so this pins names, order and separators and stops before the float's digits.
    EXPECT_EQ(config.ToString(";", ":").substr(0, 49),
              "mWidth:1920;mHeight:0;mCodec:4;mRotate:0;mFrameRa");
    // The float nearest to 29.97 is slightly below it, so the text form has to round, as a
    // stream's default six significant digits do; more digits would show 29.969999.
    EXPECT_NE(config.ToString(";", ":").find("mFrameRate:29.97;"), std::string::npos);
    EXPECT_NE(config.ToString(";", ":").find("mHFlip:1;"), std::string::npos);
    const auto map = config.toMap();
    // The whole map is compared, so an added key fails here too. mFrameRate and mHFlip were set
    // above and are still absent, and the sizes go under "width" and "height" without the prefix
    // of the text form.
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"biz_type", "2"},
                                                       {"mCodec", "4"},
                                                       {"width", "1920"},
                                                       {"height", "0"},
                                                       {"mCodecType", "0"}}));
}

TEST(MonitorInfoTest, FiguresAndAveragesFollowInputsOutputsAndFlushes) {
    MonitorInfo monitor;
    EXPECT_EQ(monitor.ToString("&", "="),
              "decoderType=1&useSurface=0&useNdk=0&width=0&height=0&format=0&inputFrameCount=0&"
              "outputFrameCount=0&totalDecTime=0&avgDecTime=0&maxDecTime=0&"
              "totalDecTimeSequence=0&avgDecTimeSequence=0&maxDecTimeSequence=0&"
              "totalSendTime=0&avgSendTime=0&totalFormatChangeTime=0&avgFormatChangeTime=0&"
              "flushTimes=0&flushTotalTime=0&flushMaxTime=0&flushAvgUseTime=0");
    monitor.OnInput(40);
    monitor.OnInput(0);
    monitor.OnInput(80);
    // Time 0 went in second but comes out first: an output is matched to its input by presentation
    // time, not by arrival, because decoders return pictures in another order than they take
    // packets.
    EXPECT_EQ(monitor.OnOutput(0, 6, 3), 0);
    EXPECT_EQ(monitor.OnOutput(123, 1, 1), -1);  // never an input: counted nowhere
    EXPECT_EQ(monitor.outputFrameCount, 1u);
    EXPECT_EQ(monitor.totalSendTime, 6);
    EXPECT_EQ(monitor.totalDecTimeSequence, 0);  // one output: no sequence yet
    EXPECT_NE(monitor.ToString("&", "=").find("&avgDecTimeSequence=0&"), std::string::npos);
    // Three inputs less the one matched output leave 40 and 80; the unknown 123 took nothing off.
    EXPECT_EQ(monitor.PendingInputs(), 2u);
    EXPECT_EQ(monitor.OnOutput(40, 2, 1), 0);
    // (6 + 2) / 2 = 4. Had the unmatched output with its send time of 1 been counted, the average
    // would be 9 / 3 = 3.
    EXPECT_NE(monitor.ToString("&", "=").find("&avgSendTime=4&"), std::string::npos);
    monitor.OnFlush(10);
    monitor.OnFlush(4);
    // The second flush is shorter, so the maximum stays at 10 while the total grows to 14 and the
    // average becomes 14 / 2 = 7.
    EXPECT_NE(monitor.ToString("&", "=").find("flushTimes=2&flushTotalTime=14&flushMaxTime=10&"
                                              "flushAvgUseTime=7"),
              std::string::npos);
    monitor.NoteFirstFrame(64, 48, 9);
    // A second first frame changes nothing: the size and format of the earlier call stay, as the
    // two checks below show.
    monitor.NoteFirstFrame(32, 24, 6);
    EXPECT_EQ(monitor.width, 64u);
    EXPECT_EQ(monitor.format, 9u);
}

TEST(VideoDecoderTest, ImageSizesFollowThePixelFormatTable) {
    // An expected value of -1 marks a format id without a size. The 63x47 case fixes the rounding:
    // halved chroma sides round down, giving 2961 + 2 * 31 * 23 = 4387 bytes, where rounding up
    // would give 2961 + 2 * 32 * 24 = 4497.
    const struct {
        int32_t width, height, format, bytes;
    } cases[] = {
        {64, 48, 9, 64 * 48 * 3 / 2},
        {64, 48, 12, 64 * 48 * 3 / 2},
        {64, 48, 4, 64 * 48 * 3},
        {64, 48, 6, 64 * 48 * 4},
        {64, 48, 17, 64 * 48 * 2},
        {64, 48, 18, 64 * 48 * 3},
        {64, 48, 24, 64 * 48 + 1024},
        {64, 48, 25, 64 * 48 * 8},
        {63, 47, 9, 63 * 47 + 2 * 31 * 23},
        {64, 48, 99, -1},
        {64, 48, 8, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(VideoDecoder::GetImageSize(c.width, c.height, c.format), c.bytes);
    }
}

TEST(VideoFrameRecordsTest, AnswerCarriesItsFrameOrNoneAndCastsByClassId) {
    auto frame = MakeRefPtr<VideoFrame>(4u, 2u, VideoFrame::Strides{4, 2, 2, 0}, 9u, 40, 40);
    auto answer = std::make_shared<RenderVideoFrameData>();
    answer->streamIndex = 3;
    answer->frame = std::make_shared<RcPluginData<VideoFrame>>(frame);
    EXPECT_EQ(frame->RefCount(), 2u);  // the answer holds its own reference
    std::shared_ptr<zerivo::PluginData> data = answer;
    EXPECT_EQ(data->data_type(), 11u);
    // The cast goes by the class of the record itself. The same pointer therefore casts to
    // RenderVideoFrameData but not, further down, to VideoFrame, although the record carries one.
    auto cast = PluginDataCast<RenderVideoFrameData>(data);
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->frame->frame()->pts, 40);
    // This field and the two below were not set by the test, so these are the defaults a new
    // answer starts with.
    EXPECT_EQ(cast->reservedId, -1);
    EXPECT_EQ(cast->trigger, 1);
    EXPECT_EQ(cast->invalid, 0);
    EXPECT_FALSE(PluginDataCast<VideoFrame>(data));

    auto empty = std::make_shared<RenderVideoFrameData>();
    EXPECT_FALSE(empty->frame);

    VideoPoolPluginGetVideoFrameMsg request(3, 1, 500000, 1500000);
    // Only the block of numbers is checked, not the exact id, so ids may move within 301001 to
    // 301999 without breaking the test.
    EXPECT_GT(request.type_id(), 301000u);
    EXPECT_LT(request.type_id(), 302000u);
    EXPECT_EQ(request.streamTime, 500000);
    const uint64_t ids[] = {
        VideoDecoderPluginClearMsg::TypeId(), VideoDecoderPluginFlushMsg::TypeId(),
        VideoDecoderPluginWarningConfigMsg::TypeId(), VideoDecoderPluginStateRsp::TypeId(),
        VideoDecoderPluginFlushRsp::TypeId()};
    // The inner loop stops before i, so the five ids are compared in ten pairs, none with itself.
    // The literal 5 has to follow the length of ids.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_GT(ids[i], 4000u);
        EXPECT_LT(ids[i], 5000u);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    }
}

// The counters are plain ints without a lock, so a test may read them only after the posting
// thread has been joined.
class CountingObserver : public AppStateObserver {
  public:
    void appWillResignActive() override { ++resigned; }
    void appDidBecomeActive() override { ++activated; }
    int resigned = 0;
    int activated = 0;
};

TEST(AppStateTest, ObserversAreCalledOnceEachAndRegisteredOnce) {
    testkit::UmbLogCapture logs;
    // The handler is shared by the whole process and keeps its state and observers between tests.
    // The observer below lives on the stack, so it has to be removed before the test ends.
    auto& handler = AppStateNotificationHandler::GetInstance();
    handler.PostNotification(AppNotification::kWillResignActive);  // nobody listens: state only
    EXPECT_EQ(handler.GetAppState(), AppStateNotificationHandler::kStateInactive);
    CountingObserver observer;
    handler.RegisterNotiObserver(&observer);
    // The second registration is refused with a log line. If it were kept, the single notification
    // below would count 2 activations.
    handler.RegisterNotiObserver(&observer);
    EXPECT_EQ(logs.Count("utils", "register notiobserver failed!"), 1u);
    handler.PostNotification(AppNotification::kDidBecomeActive);
    EXPECT_EQ(observer.activated, 1);
    // Notifications may come from any thread.
    std::thread([&] { handler.PostNotification(AppNotification::kWillResignActive); }).join();
    // The join above orders the other thread's increment before this read, and it shows that the
    // call has finished.
    EXPECT_EQ(observer.resigned, 1);
    handler.RemoveNotiObserver(&observer);
    handler.RemoveNotiObserver(&observer);
    EXPECT_EQ(logs.Count("utils", "remove notiobserver failed!"), 1u);
    handler.PostNotification(AppNotification::kDidBecomeActive);
    // The removed observer still stands at 1, while the handler's own state has moved to active:
    // the state is updated whether or not anyone listens.
    EXPECT_EQ(observer.activated, 1);
    EXPECT_EQ(handler.GetAppState(), AppStateNotificationHandler::kStateActive);
}

TEST(PixelBufferUtilsTest, FormatRangeAndMatrixOfPixelBuffers) {
    using platform::PixelBuffer;
    using platform::PixelFormat;
    // NV12 has id 12 for both ranges, so only the range call (2 video, 1 full) tells them apart,
    // while I420 has separate ids, 9 and 13. The RGB layouts answer range 2.
    const struct {
        PixelFormat format;
        int32_t engine;
        int32_t range;
    } cases[] = {{PixelFormat::kNV12VideoRange, 12, 2}, {PixelFormat::kNV12FullRange, 12, 1},
                 {PixelFormat::kBGRA32, 6, 2},          {PixelFormat::kRGB24, 4, 2},
                 {PixelFormat::kI420VideoRange, 9, 2},  {PixelFormat::kI420FullRange, 13, 1}};
    for (const auto& c : cases) {
        auto buffer = PixelBuffer::Create(16, 8, c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(GetPixelBufferFormat(buffer), c.engine);
        EXPECT_EQ(GetPixelBufferColorRange(buffer), c.range);
    }
    // A null buffer has different answers in the two calls: -1 for the format, 0 for the range.
    EXPECT_EQ(GetPixelBufferFormat(nullptr), -1);
    EXPECT_EQ(GetPixelBufferColorRange(nullptr), 0);
    auto buffer = PixelBuffer::Create(16, 8, PixelFormat::kNV12VideoRange);
    EXPECT_EQ(GetPixelBufferColorSpace(buffer), 0);
    // The unknown matrix stands last on purpose of order: the same buffer has just answered 6, so
    // a 0 here shows that the space is read from the present attachment and not remembered. It
    // equals the answer for a buffer without any matrix.
    const struct {
        const char* matrix;
        int32_t space;
    } matrices[] = {{platform::kYCbCrMatrixBT601, 2},
                    {platform::kYCbCrMatrixBT709, 1},
                    {platform::kYCbCrMatrixBT2020, 6},
                    {"SMPTE_240M", 0}};
    for (const auto& m : matrices) {
        buffer->SetAttachment(platform::kImageBufferYCbCrMatrixKey, std::string(m.matrix),
                              platform::AttachmentMode::kShouldPropagate);
        EXPECT_EQ(GetPixelBufferColorSpace(buffer), m.space) << m.matrix;
    }
}

}  // namespace
