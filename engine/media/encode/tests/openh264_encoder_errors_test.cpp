// The software H.264 encoder's refusals and failure paths: settings refused at InitEncode,
// Encode's early answers, and a substitute library that fails or hands back broken output,
// which must give Error events and -1 instead of reading outside its buffers or aborting.
// Also the operations with small answers (SetRates, Query, Control) and picture-id wrapping.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/core/rtc/ClockHook.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/RtcLogTesting.h"
#include "engine/media/codec/VirtualCompressionSession.h"
#include "engine/media/encode/OpenH264EncoderImpl.h"
#include "engine/media/encode/SimpleEncoderFactory.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/media/encode/tests/support/EncodeTestMedia.h"
#include "engine/media/encode/tests/support/TestClock.h"

namespace zerivo::nerbo {
namespace {

using encode_test::GreyFrame;

// Runs OpenH264EncoderImpl through InitEncode, Encode, Control and Release and checks return
// codes, collected frames and events, and the parameters the encoder ends up with. Some tests use
// the real library. Others pass in a FakeLibrary, whose encoder records what it is told and
// returns what the test has set beforehand. Tests about timing install TestClock and move g_nowUs
// by hand, then take the hook out again, because it is shared by the whole process. The sink is
// declared ahead of the encoder because the encoder still reports to it while being destroyed. The
// last test covers SimpleEncoderFactory on its own.
class ErrorCollector : public EncodedImageCallback {
  public:
    int32_t OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) override {
        frames.push_back(frame);
        return 0;
    }
    void OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) override {
        events.push_back(event);
    }
    // Reduces the collected events to (code, value) pairs in arrival order, so a test can compare
    // the whole list at once. Events of other kinds, such as the destroy event, are left out and
    // have to be checked through `events`.
    std::vector<std::pair<int32_t, int32_t>> Errors() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const auto& e : events) {
            // The kind is what tells the dynamic type here: the static_cast below is only valid
            // for error events, so this test has to come first.
            if (e->kind != kEncoderEventError) continue;
            const auto& error = static_cast<const EncoderErrorEvent&>(*e);
            out.emplace_back(error.code, error.value);
        }
        return out;
    }
    std::vector<std::shared_ptr<EncodedVideoFrame>> frames;
    std::vector<std::shared_ptr<EncoderEvent>> events;
};

// Builds the settings through BuildCodecSettings, so the tests start from the same mapping a real
// configuration takes. The group size of 60 is what idrInterval() later shows in recording mode.
// The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
VideoCodecSettings Settings() {
    TesqoVideoEncodeConfig config;
    config.mDstWidth = 64;
    config.mDstHeight = 48;
    config.mFps = 30;
    config.mGopSize = 60;
    VideoCodecSettings settings;
    EXPECT_TRUE(BuildCodecSettings(config, &settings));
    return settings;
}

TEST(OpenH264EncoderErrorsTest, InitEncodeRefusesSettingsWithAnErrorEvent) {
    struct Case {
        const char* name;
        // Changes one field of otherwise valid settings, so the refusal can only come from that
        // field. The lambdas capture nothing and therefore convert to a plain function pointer.
        void (*change)(VideoCodecSettings*);
        // The second number of the error event. The code is the same for each case here, so this
        // value is what tells the reasons apart: -1 codec, -2 frame rate, -3 size.
        int32_t value;
        const char* log;
    };
    const Case cases[] = {
        {"hevc", [](VideoCodecSettings* s) { s->codecType = kCodecTypeHevc; }, -1,
         "wrong codec type=4"},
        {"frame rate 0", [](VideoCodecSettings* s) { s->frameRate = 0; }, -2, "wrong framerate"},
        {"width 0", [](VideoCodecSettings* s) { s->width = 0; }, -3, "wrong size to encode"},
        {"height 0", [](VideoCodecSettings* s) { s->height = 0; }, -3, "wrong size to encode"},
    };
    std::vector<std::string> lines;
    // The hook keeps a reference to `lines`, so it has to be removed before that vector goes out
    // of scope.
    avbase::SetRtcLogForTesting(avbase::kRtcLsError, avbase::kRtcLsError,
                                [&lines](const std::string& line) { lines.push_back(line); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, because the check below expects exactly one error line per
        // refusal.
        lines.clear();
        ErrorCollector sink;
        OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
        encoder.RegisterEncodeCompleteCallback(&sink);
        VideoCodecSettings settings = Settings();
        c.change(&settings);
        EXPECT_EQ(encoder.InitEncode(settings, kEncoderModeRecording), kEncoderBadParameter);
        EXPECT_FALSE(encoder.initialized());
        EXPECT_EQ(
            sink.Errors(),
            (std::vector<std::pair<int32_t, int32_t>>{{kSoftwareEncoderBadSettings, c.value}}));
        // An ASSERT, since the next line reads lines[0] and must not run on an empty vector.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.log), std::string::npos) << lines[0];
    }
    avbase::ResetRtcLogForTesting();
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    // These modes are refused although the settings are valid. No callback is registered here, so
    // only the return value and the state are checked.
    for (int32_t mode : {-1, 3}) {
        EXPECT_EQ(encoder.InitEncode(Settings(), mode), kEncoderBadParameter) << mode;
        EXPECT_FALSE(encoder.initialized());
    }
}

TEST(OpenH264EncoderErrorsTest, FirstFrameSetsPresetAndQpRangeBySize) {
    struct Case {
        int width;
        int height;
        int32_t preset;
    };
    // Pictures of at most 480 x 270 take preset 2, larger ones the library default; either way
    // the stream is kept standard with the settings' QP range, 15-45, from InitEncode on (the
    // size's minimum QP of the first frame gives way to it).
    for (const auto& c : {Case{64, 48, 2}, Case{480, 270, 2}, Case{482, 272, -1}}) {
        ErrorCollector sink;
        OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
        encoder.RegisterEncodeCompleteCallback(&sink);
        // The settings say 64 x 48 in all three cases, while the frame below may be larger. The
        // preset and iPicWidth checked afterwards therefore follow the frame, not the settings.
        ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), 0);
        EXPECT_EQ(encoder.minQp(), 15);
        EXPECT_EQ(encoder.maxQp(), 45);
        EXPECT_EQ(encoder.params().iMinQp, 15);
        EXPECT_EQ(encoder.params().iMaxQp, 45);
        ASSERT_EQ(encoder.Encode(GreyFrame(c.width, c.height), kEncodeRequestFrame), 0);
        // Read only after Encode, because the preset depends on the picture size, which the
        // encoder learns from the first frame. 480 x 270 lies exactly on the limit and still
        // counts as small; 482 x 272 is the next even size above it.
        EXPECT_EQ(encoder.extendedParams().preset, c.preset) << c.width;
        EXPECT_EQ(encoder.minQp(), 15);
        EXPECT_EQ(encoder.maxQp(), 45);
        EXPECT_EQ(encoder.params().iMinQp, 15);
        EXPECT_EQ(encoder.params().iMaxQp, 45);
        EXPECT_EQ(encoder.params().iPicWidth, c.width);
        ASSERT_EQ(sink.frames.size(), 1u);
        EXPECT_EQ(sink.frames[0]->encodedHeight, static_cast<uint32_t>(c.height));
    }
}

TEST(OpenH264EncoderErrorsTest, EncodeAnswersBeforeTouchingTheLibrary) {
    ErrorCollector sink;
    {
        OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
        encoder.RegisterEncodeCompleteCallback(&sink);
        // A callback alone is not enough: without InitEncode both Encode and SetRates answer that
        // the encoder is uninitialized.
        EXPECT_EQ(encoder.Encode(GreyFrame(64, 48), kEncodeRequestFrame), kEncoderUninitialized);
        EXPECT_EQ(encoder.SetRates(1000000, 30), kEncoderUninitialized);
    }
    {
        OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
        ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), 0);
        // The reverse case: initialised, but with no callback to deliver to. Encode gives the same
        // answer as before InitEncode.
        EXPECT_EQ(encoder.Encode(GreyFrame(64, 48), kEncodeRequestFrame), kEncoderUninitialized);
    }

    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), 0);
    auto pixelBuffer = std::make_shared<EncoderInputFrame>(nullptr, 0, 64, 48, 0);
    auto metadataOnly = GreyFrame(64, 48);
    // The planes of this frame stay valid, so the refusal rests on the format number alone.
    metadataOnly->format = 9;
    auto lyingStrides = GreyFrame(64, 48);
    lyingStrides->strides[0] = 4096;  // planes would run far past the buffer
    auto noPlanes = std::make_shared<EncoderInputFrame>();
    const std::shared_ptr<EncoderInputFrame> refused[] = {pixelBuffer, metadataOnly, lyingStrides,
                                                          noPlanes, nullptr};
    // The refused frames go one after another through the same encoder. The successful Encode at
    // the end of the test then shows that a refusal leaves the encoder usable.
    for (const auto& frame : refused) {
        EXPECT_EQ(encoder.Encode(frame, kEncodeRequestFrame), kEncoderBadParameter);
    }
    EXPECT_TRUE(sink.frames.empty());
    // Request 0 encodes nothing.
    EXPECT_EQ(encoder.Encode(GreyFrame(64, 48), kEncodeRequestNone), 0);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(encoder.Encode(GreyFrame(64, 48), kEncodeRequestFrame), 0);
    EXPECT_EQ(sink.frames.size(), 1u);
}

// A library encoder whose answers and output the test chooses.
class FakeLibraryEncoder : public ISVCEncoder {
  public:
    int Initialize(const SEncParamBase*) override { return 0; }
    // Keeps a copy of the parameters even when it is about to report failure. That copy is what
    // the tests read as `params` and what GetOption hands back.
    int InitializeExt(const SEncParamExt* p) override {
        if (p) params = *p;
        return initResult;
    }
    int GetDefaultParams(SEncParamExt* p) override {
        *p = SEncParamExt{};
        return 0;
    }
    int Uninitialize() override { return uninitResult; }
    int EncodeFrame(const SSourcePicture*, SFrameBSInfo* info) override {
        // The hook runs before the result is decided, so it is called for a failing encode too.
        // Tests use it to move the clock or to look at the parameters in force during the call.
        if (onEncode) onEncode();
        // On failure `info` is left as the caller passed it, so the encoder has only the return
        // code to go by.
        if (encodeResult != 0) return encodeResult;
        info->iLayerNum = layerNum;
        info->eFrameType = frameType;
        // With idrWhenForced set, the first frame and the frame after a ForceIntraFrame become IDR
        // whatever frameType says; others keep frameType. Without it, a forced key frame is only
        // counted.
        if (idrWhenForced && (pendingIdr || !encodedOnce)) info->eFrameType = videoFrameTypeIDR;
        pendingIdr = false;
        encodedOnce = true;
        // Only layer 0 is filled in, whatever layerNum claims. The lengths are passed on
        // unchecked, so a test can claim negative or huge ones. Both pointers lead into this
        // object's vectors and hold only until those are changed.
        info->sLayerInfo[0].iNalCount = static_cast<int>(nalLengths.size());
        info->sLayerInfo[0].pNalLengthInByte = nalLengths.data();
        info->sLayerInfo[0].pBsBuf = bytes.data();
        return 0;
    }
    int EncodeParameterSets(SFrameBSInfo*) override { return 0; }
    // The request stays pending until an EncodeFrame succeeds, because a failing one returns
    // before clearing it.
    int ForceIntraFrame(bool, int) override {
        ++forced;
        pendingIdr = true;
        return 0;
    }
    // Whole parameter sets replace `params`, while the three long-term reference options are
    // flattened to a list of ints and recorded for later comparison. Other options are accepted
    // with 0 but leave no trace, so Count gives 0 for them.
    int SetOption(ENCODER_OPTION option, void* value) override {
        if (option == ENCODER_OPTION_SVC_ENCODE_PARAM_EXT)
            params = *static_cast<SEncParamExt*>(value);
        if (option == ENCODER_LTR_MARKING_FEEDBACK) {
            const auto* m = static_cast<SLTRMarkingFeedback*>(value);
            options.push_back({option,
                               {static_cast<int>(m->uiFeedbackType),
                                static_cast<int>(m->uiIDRPicId), m->iLTRFrameNum, m->iLayerId}});
        } else if (option == ENCODER_LTR_RECOVERY_REQUEST) {
            const auto* r = static_cast<SLTRRecoverRequest*>(value);
            options.push_back(
                {option,
                 {static_cast<int>(r->uiFeedbackType), static_cast<int>(r->uiIDRPicId),
                  r->iLastCorrectFrameNum, r->iCurrentFrameNum, r->iLayerId}});
        } else if (option == ENCODER_OPTION_LTR) {
            const auto* l = static_cast<SLTRConfig*>(value);
            options.push_back({option, {l->bEnableLongTermReference ? 1 : 0, l->iLTRRefNum}});
        }
        return 0;
    }
    // Adds up the comparisons, each true one counting as 1.
    int Count(ENCODER_OPTION option) const {
        int n = 0;
        for (const auto& o : options) n += o.first == option;
        return n;
    }
    // Returns `params` as it stands, including changes a test made to it directly. This is how a
    // test makes the encoder see a setting that the library turned on by itself.
    int GetOption(ENCODER_OPTION option, void* value) override {
        if (option == ENCODER_OPTION_SVC_ENCODE_PARAM_EXT)
            *static_cast<SEncParamExt*>(value) = params;
        if (option == ENCODER_OPTION_GET_STATISTICS) *static_cast<SEncoderStatistics*>(value) = {};
        return 0;
    }

    SEncParamExt params{};
    int initResult = 0;
    int uninitResult = 0;
    int encodeResult = 0;
    int layerNum = 1;
    EVideoFrameType frameType = videoFrameTypeP;
    // Empty by default, which the encoder treats as no output: Encode then returns 0 and delivers
    // no frame. Tests that expect frames have to set at least one length.
    std::vector<int> nalLengths;
    // Lengths that add up to at most 64 are backed by real bytes. A test that claims more and
    // expects the data to be read must enlarge this first.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(64, 0);
    std::vector<std::pair<ENCODER_OPTION, std::vector<int>>> options;
    int forced = 0;
    std::function<void()> onEncode;
    // Output IDR pictures for the first frame and forced frames, like the library.
    bool idrWhenForced = false;
    bool pendingIdr = false;
    bool encodedOnce = false;
};

// Hands out one fake encoder (kept alive by the test) and counts destructions.
struct FakeLibrary {
    FakeLibraryEncoder encoder;
    int createResult = 0;
    int destroyed = 0;
    // Both functions capture `this`, so the FakeLibrary must stay in place and outlive the encoder
    // that uses them. Destroying only counts, because the fake encoder is a member and not a heap
    // object.
    OpenH264Library Library() {
        return OpenH264Library{[this](ISVCEncoder** out) {
                                   *out = createResult == 0 ? &encoder : nullptr;
                                   return createResult;
                               },
                               [this](ISVCEncoder*) { ++destroyed; }};
    }
};

TEST(OpenH264EncoderErrorsTest, LibraryFailuresGiveErrorEventsAndMinusOne) {
    struct Case {
        const char* name;
        void (*arrange)(FakeLibrary*);
        int32_t initResult;
        // What Encode returns after InitEncode has given initResult. Where InitEncode failed with
        // -1, Encode is still called and has to answer -7 without adding a second error event.
        int32_t encodeResult;
        std::vector<std::pair<int32_t, int32_t>> errors;
    };
    const Case cases[] = {
        {"create fails",
         [](FakeLibrary* l) { l->createResult = 5; },
         -1,
         -7,
         {{kSoftwareEncoderCreateFailed, 5}}},
        {"initialisation fails",
         [](FakeLibrary* l) { l->encoder.initResult = 3; },
         -1,
         -7,
         {{kSoftwareEncoderInitFailed, 3}}},
        {"encode fails",
         [](FakeLibrary* l) { l->encoder.encodeResult = 4; },
         0,
         -1,
         {{kSoftwareEncoderEncodeFailed, 4}}},
        {"negative NAL length",
         [](FakeLibrary* l) {
             // The sum, 8 - 4 = 4, looks harmless, so the lengths have to be checked one by one
             // and not just in total.
             l->encoder.nalLengths = {8, -4};
         },
         0,
         -1,
         {{kSoftwareEncoderEncodeFailed, -1}}},
        {"lengths overflow",
         [](FakeLibrary* l) {
             // Each length is positive on its own, but 2147483647 + 8 does not fit an int. The
             // total has to be checked for overflow before it is used as a size.
             l->encoder.nalLengths = {std::numeric_limits<int>::max(), 8};
         },
         0,
         -1,
         {{kSoftwareEncoderEncodeFailed, -1}}},
        {"layer count out of range",
         [](FakeLibrary* l) { l->encoder.layerNum = MAX_LAYER_NUM_OF_FRAME + 1; },
         0,
         -1,
         {{kSoftwareEncoderEncodeFailed, -1}}},
        {"negative layer count",
         [](FakeLibrary* l) { l->encoder.layerNum = -1; },
         0,
         -1,
         {{kSoftwareEncoderEncodeFailed, -1}}},
        {"skipped frame",
         [](FakeLibrary* l) {
             // A skipped frame is no failure: Encode returns 1 and sends no event. The next case
             // has equally little output but is not marked as skipped, and there Encode returns 0.
             l->encoder.frameType = videoFrameTypeSkip;
             l->encoder.nalLengths = {};
         },
         0,
         1,
         {}},
        {"empty output", [](FakeLibrary* l) { l->encoder.nalLengths = {}; }, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary library;
        c.arrange(&library);
        ErrorCollector sink;
        OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}}, library.Library());
        encoder.RegisterEncodeCompleteCallback(&sink);
        EXPECT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), c.initResult);
        // Taken after InitEncode and before Encode, so the comparison below covers the encode
        // alone.
        const uint16_t id = encoder.pictureId();
        EXPECT_EQ(encoder.Encode(GreyFrame(64, 48), kEncodeRequestFrame), c.encodeResult);
        EXPECT_EQ(sink.Errors(), c.errors);
        EXPECT_TRUE(sink.frames.empty());
        EXPECT_EQ(encoder.pictureId(), id);  // nothing delivered, no id used
        // A failed initialisation released the library encoder.
        if (c.initResult != 0 && library.createResult == 0) {
            // Checked while the encoder object is still alive, so the release comes from
            // InitEncode itself and not from the destructor. If creation failed there was nothing
            // to release, which is why that case is left out.
            EXPECT_EQ(library.destroyed, 1);
        }
    }
}

using encode_test::g_nowUs;
using encode_test::TestClock;

TEST(OpenH264EncoderErrorsTest, ReceiverFeedbackReachesTheLibrary) {
    avbase::SetClockHook(&TestClock);
    // The kind sits in the lowest bits, the IDR id from bit 16 and the frame number from bit 32.
    constexpr uint64_t kMarking = 4 | (7ULL << 16) | (9ULL << 32);  // kind 4, IDR 7, frame 9
    constexpr uint64_t kPlainIdr = 1 | (7ULL << 16);                // frame number 0
    // Recovery: last correct frame -1, IDR 7, current frame 3.
    constexpr uint64_t kRecovery = (1ULL << 47) | (3ULL << 40) | (7ULL << 16) | 0xFFFF;
    struct Step {
        int64_t atMs;
        uint64_t entry;
        int32_t request;
    };
    struct Case {
        const char* name;
        int32_t contentMode;
        std::vector<Step> steps;
        int recoveries;
        int markings;
    };
    // Traced for "screen": 10000 is handed on, 10500 is 500 ms later and dropped, 11001 is 1001 ms
    // after the last one handed on and passes. In the second case 12000 comes 1999 ms after 10001
    // and is dropped, while 13002 comes 3001 ms after it and passes. Camera content has no such
    // window, so two recoveries 10 ms apart both pass.
    const Case cases[] = {
        // Screen content: a recovery within 1000 ms of the last one handed on is dropped.
        {"screen", 1, {{10000, kRecovery, 2}, {10500, kRecovery, 2}, {11001, kRecovery, 2}}, 2, 0},
        // A plain entry in the last 5000 ms widens the window to 3000 ms; request 0 still
        // processes the feedback.
        {"screen after plain feedback",
         1,
         {{10000, kPlainIdr, 0},
          {10001, kRecovery, 2},
          {12000, kRecovery, 2},
          {13002, kRecovery, 0}},
         2,
         0},
        {"camera", 0, {{10000, kRecovery, 2}, {10010, kRecovery, 2}, {10020, kMarking, 2}}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_nowUs = 0;
        FakeLibrary library;
        ErrorCollector sink;
        // A new encoder and library for each case, so no time of an earlier recovery or plain
        // entry carries over when the clock starts again.
        OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}}, library.Library());
        encoder.RegisterEncodeCompleteCallback(&sink);
        VideoCodecSettings settings = Settings();
        settings.contentMode = c.contentMode;
        ASSERT_EQ(encoder.InitEncode(settings, kEncoderModeRealTime), 0);
        for (const auto& step : c.steps) {
            g_nowUs = step.atMs * 1000;
            auto frame = GreyFrame(64, 48);
            frame->receiverFeedback = 1;
            frame->feedbackCount = 1;
            frame->feedback[0] = step.entry;
            // The fake has no NAL lengths here, so 0 is expected whether or not the request asks
            // for a picture.
            EXPECT_EQ(encoder.Encode(frame, step.request), 0);
        }
        EXPECT_EQ(library.encoder.Count(ENCODER_LTR_RECOVERY_REQUEST), c.recoveries);
        // The plain entry of the second case is not passed on as a marking: the expected count
        // there is 0.
        EXPECT_EQ(library.encoder.Count(ENCODER_LTR_MARKING_FEEDBACK), c.markings);
        for (const auto& [option, values] : library.encoder.options) {
            if (option == ENCODER_LTR_RECOVERY_REQUEST) {
                // The low 16 bits, 0xFFFF, arrive as -1, so that field is read as a signed 16-bit
                // number. The closing 0 is the layer id.
                EXPECT_EQ(values, (std::vector<int>{LTR_RECOVERY_REQUEST, 7, -1, 3, 0}));
            }
            if (option == ENCODER_LTR_MARKING_FEEDBACK) {
                EXPECT_EQ(values, (std::vector<int>{4, 7, 9, 0}));
            }
        }
    }
    avbase::SetClockHook(nullptr);
}

TEST(OpenH264EncoderErrorsTest, SpeedAdaptationMovesThePresetWithEncodeTime) {
    avbase::SetClockHook(&TestClock);
    g_nowUs = 1'000'000;
    FakeLibrary library;
    int64_t encodeUs = 50'000;
    // Each encode appears to last encodeUs, because the clock moves inside the library call. The
    // variable is captured by reference, so assigning to it later changes the speed of the
    // following frames.
    library.encoder.onEncode = [&encodeUs] { g_nowUs += encodeUs; };
    ErrorCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}}, library.Library());
    encoder.RegisterEncodeCompleteCallback(&sink);
    auto tuning = std::make_shared<EncoderControlMessage>();
    tuning->kind = kControlTuning;
    OpenH264Tuning block;
    block.cameraPresetTable = 1;
    tuning->payload = block;
    // Sent before InitEncode, since the preset is already checked after the very first frame.
    encoder.Control(tuning);
    ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRealTime), 0);
    const auto encode = [&](int frames) {
        for (int i = 0; i < frames; ++i) encoder.Encode(GreyFrame(64, 48), kEncodeRequestFrame);
    };
    // 64 x 48 is below the table's first row: preset 2 from the first frame.
    encode(1);
    EXPECT_EQ(encoder.extendedParams().preset, 2);
    // 50 ms per frame at 30 fps (1500 > 1200): one step faster every 2 s of slow frames.
    encode(60);
    EXPECT_EQ(encoder.extendedParams().preset, 1);
    encode(60);
    EXPECT_EQ(encoder.extendedParams().preset, 0);
    // The preset is already 0, and two more windows of slow frames must not push it below that.
    encode(120);
    EXPECT_EQ(encoder.extendedParams().preset, 0);
    // 10 ms per frame (300 < 700): one step slower after 4 s of fast frames.
    encodeUs = 10'000;
    // The two calls bracket the limit: 4 s at 30 fps are 120 frames, so 119 change nothing and the
    // next 2 cross it. The window is counted in frames, as 120 frames of 10 ms move the clock by
    // only 1.2 s.
    encode(119);
    EXPECT_EQ(encoder.extendedParams().preset, 0);
    encode(2);
    EXPECT_EQ(encoder.extendedParams().preset, 1);
    // 30 ms per frame (900): the counters rest.
    encodeUs = 30'000;
    // 30 x 30 = 900 lies between 700 and 1200. The 200 frames are more than either window needs,
    // so a counter that still ran would show up as a changed preset.
    encode(200);
    EXPECT_EQ(encoder.extendedParams().preset, 1);
    avbase::SetClockHook(nullptr);
}

TEST(OpenH264EncoderErrorsTest, KeyFrameSoonAfterAnotherGetsALimitedQp) {
    avbase::SetClockHook(&TestClock);
    g_nowUs = 5'000'000;
    FakeLibrary library;
    library.encoder.idrWhenForced = true;
    library.encoder.nalLengths = {8};
    std::vector<std::pair<int, int>> qpDuringEncode;
    // Read from inside the library call, because the limited range holds only for the key frame
    // and the encoder's own minQp() and maxQp() keep the configured one.
    library.encoder.onEncode = [&] {
        qpDuringEncode.emplace_back(library.encoder.params.iMinQp, library.encoder.params.iMaxQp);
    };
    ErrorCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}}, library.Library());
    encoder.RegisterEncodeCompleteCallback(&sink);
    auto tuning = std::make_shared<EncoderControlMessage>();
    tuning->kind = kControlTuning;
    OpenH264Tuning block;
    block.keyFrameQpLimit = 1;
    tuning->payload = block;
    encoder.Control(tuning);
    ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), 0);
    struct Step {
        int64_t atMs;
        int32_t request;
        bool key;
        std::pair<int, int> qp;
    };
    // The step at 100 shows that the IDR at 0 sets no key time: otherwise that key frame, only 100
    // ms later, would already have the limited range.
    const Step steps[] = {
        {0, kEncodeRequestFrame, true, {15, 45}},        // the stream's IDR: no key time yet
        {100, kEncodeRequestKeyFrame, true, {15, 45}},   // no key time known: honoured
        {800, kEncodeRequestKeyFrame, true, {35, 51}},   // 700 ms after: limited QP
        {900, kEncodeRequestFrame, false, {15, 45}},     // back to the configured range
        {2000, kEncodeRequestKeyFrame, true, {15, 45}},  // 1200 ms after: no limit
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.atMs);
        g_nowUs = 5'000'000 + step.atMs * 1000;
        qpDuringEncode.clear();
        sink.frames.clear();
        ASSERT_EQ(encoder.Encode(GreyFrame(64, 48), step.request), 0);
        ASSERT_EQ(sink.frames.size(), 1u);
        EXPECT_EQ(sink.frames[0]->frameType == kEncodedFrameKey, step.key);
        ASSERT_EQ(qpDuringEncode.size(), 1u);
        EXPECT_EQ(qpDuringEncode[0], step.qp);
    }
    EXPECT_EQ(encoder.minQp(), 15);
    EXPECT_EQ(encoder.maxQp(), 45);
    avbase::SetClockHook(nullptr);
}

TEST(OpenH264EncoderErrorsTest, KeyFrameRequestsInRealTimeModeAreAlwaysForced) {
    FakeLibrary library;
    ErrorCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}}, library.Library());
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRealTime), 0);
    for (int i = 0; i < 3; ++i) encoder.Encode(GreyFrame(64, 48), kEncodeRequestKeyFrame);
    encoder.Encode(GreyFrame(64, 48), kEncodeRequestFrame);
    // Three requests in a row give three forced frames, with no minimum distance between them. The
    // plain request that follows adds none.
    EXPECT_EQ(library.encoder.forced, 3);
    // Long-term references switched on by the library's parameters are switched off while the
    // tuning asks for none.
    library.encoder.params.bEnableLongTermReference = true;
    auto tuning = std::make_shared<EncoderControlMessage>();
    tuning->kind = kControlTuning;
    tuning->payload = OpenH264Tuning{};
    encoder.Control(tuning);
    // Changing the fake's `params` does not reach the encoder's own copy. This message has to come
    // between that change and the next Encode, or the encoder would not notice that the references
    // are on.
    auto interval = std::make_shared<EncoderControlMessage>();
    interval->kind = kControlKeyFrameIntervalMs;
    interval->value = 1000;
    encoder.Control(interval);  // refreshes the parameter copy from the library
    encoder.Encode(GreyFrame(64, 48), kEncodeRequestFrame);
    // The switch-off is sent exactly once. The fake records this option without changing its
    // `params`, so the flag checked next is the encoder's own copy.
    EXPECT_EQ(library.encoder.Count(ENCODER_OPTION_LTR), 1);
    EXPECT_FALSE(encoder.params().bEnableLongTermReference);
}

TEST(OpenH264EncoderErrorsTest, FailedUninitializeIsReportedNotFatal) {
    FakeLibrary library;
    library.encoder.uninitResult = 7;
    ErrorCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}}, library.Library());
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), 0);
    // The library's failure is returned and reported, but it does not stop the release: the
    // library encoder is still destroyed once and the state is cleared. A second Release then
    // finds nothing to do.
    EXPECT_EQ(encoder.Release(), kEncoderError);
    EXPECT_FALSE(encoder.initialized());
    EXPECT_EQ(encoder.Release(), 0);  // nothing left to release
    EXPECT_EQ(library.destroyed, 1);
    EXPECT_EQ(sink.Errors(),
              (std::vector<std::pair<int32_t, int32_t>>{{kSoftwareEncoderEncodeFailed, 7}}));
    // The destroy event follows even after a failed release, and it comes after the error.
    EXPECT_EQ(sink.events.back()->kind, kEncoderEventDestroy);
}

TEST(OpenH264EncoderErrorsTest, OutputLargerThanThePictureGrowsTheBuffer) {
    FakeLibrary library;
    // 64 x 48 I420 is 4608 bytes; the library claims 6000 in two NAL units.
    library.encoder.bytes.assign(6000, 0);
    // Together with the zeros around them these bytes read 0, 0, 0, 1, the start code that opens a
    // NAL unit in an H.264 byte stream.
    library.encoder.bytes[0] = 0;
    library.encoder.bytes[3] = 1;
    library.encoder.nalLengths = {3000, 3000};
    ErrorCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}}, library.Library());
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), 0);
    ASSERT_EQ(encoder.Encode(GreyFrame(64, 48), kEncodeRequestFrame), 0);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0]->length, 6000u);
    // The type comes from the fake's default frameType, which is a P picture.
    EXPECT_EQ(sink.frames[0]->frameType, kEncodedFrameDelta);
}

TEST(OpenH264EncoderErrorsTest, PictureIdsWrapAtFifteenBits) {
    ErrorCollector sink;
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), 0);
    // The number set here is the last one used, so the first frame gets 32766. The largest 15-bit
    // value is 32767, and the frame after it starts again at 0.
    encoder.SetPictureIdForTesting(32765);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(encoder.Encode(GreyFrame(64, 48, i * 33333), kEncodeRequestFrame), 0);
    }
    ASSERT_EQ(sink.frames.size(), 4u);
    std::vector<int> ids;
    for (const auto& f : sink.frames) ids.push_back(f->info.pictureId);
    EXPECT_EQ(ids, (std::vector<int>{32766, 32767, 0, 1}));
    // The id survives a re-initialisation.
    ASSERT_EQ(encoder.InitEncode(Settings(), kEncoderModeRecording), 0);
    EXPECT_EQ(encoder.pictureId(), 1);
}

TEST(OpenH264EncoderErrorsTest, SetRatesQueryAndControl) {
    ErrorCollector sink;  // outlives the encoder, which reports to it when destroyed
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&sink);
    VideoCodecSettings settings = Settings();
    settings.startBitrateKbps = 800;
    settings.maxBitrateKbps = 1000;
    ASSERT_EQ(encoder.InitEncode(settings, kEncoderModeRecording), 0);
    EXPECT_EQ(encoder.SetRates(0, 30), kEncoderBadParameter);
    EXPECT_EQ(encoder.SetRates(500000, 0), kEncoderBadParameter);
    // The start rate of 800 kbit/s is held in bit/s, and neither refused call has touched it.
    EXPECT_EQ(encoder.targetBitrate(), 800000);
    // With the rate cap, a rate above the max bit rate gives the max.
    EXPECT_EQ(encoder.SetRates(5000000, 24), 0);
    // 5000000 is cut to 1000 x 1000 bit/s, while the frame rate from the same call is taken as
    // given.
    EXPECT_EQ(encoder.targetBitrate(), 1000000);
    EXPECT_FLOAT_EQ(encoder.frameRate(), 24.0f);
    EXPECT_EQ(encoder.SetRates(600000, 25), 0);
    EXPECT_EQ(encoder.targetBitrate(), 600000);

    // Without the cap only the frame rate changes.
    OpenH264EncoderImpl uncapped(VideoEncoderInfo{kCodecTypeH264, {}});
    settings.rateCap = 0;
    ASSERT_EQ(uncapped.InitEncode(settings, kEncoderModeRecording), 0);
    EXPECT_EQ(uncapped.SetRates(5000000, 20), 0);
    EXPECT_EQ(uncapped.targetBitrate(), 800000);
    EXPECT_FLOAT_EQ(uncapped.frameRate(), 20.0f);

    struct QueryCase {
        int32_t kind;
        int32_t intValue;
        std::string text;
    };
    for (const auto& q :
         {QueryCase{kQueryIsHardware, 0, ""}, QueryCase{kQueryInputAlignment, 2, ""},
          QueryCase{kQueryImplementationName, -5, "OpenH264"}, QueryCase{99, -5, ""}}) {
        auto info = std::make_shared<EncoderInfo>();
        info->kind = q.kind;
        // A marker value: where -5 is still there afterwards, Query did not write the number. The
        // name query fills only the text, and the unknown kind 99 changes nothing yet still
        // returns 0.
        info->intValue = -5;
        EXPECT_EQ(encoder.Query(info), 0);
        EXPECT_EQ(info->intValue, q.intValue) << q.kind;
        EXPECT_EQ(info->textValue, q.text) << q.kind;
    }
    EXPECT_EQ(encoder.GetManufacturer(), kManufacturerSoftware);
    EXPECT_EQ(encoder.GetSupportedInputFormats(), std::vector<int32_t>{0});

    // Kind 8 only changes the IDR interval in mode 0; kind 100 replaces the tuning block.
    auto interval = std::make_shared<EncoderControlMessage>();
    interval->kind = kControlKeyFrameIntervalMs;
    interval->value = 1499;
    EXPECT_EQ(encoder.Control(interval), 0);
    // Still the group size from the settings, because the message is accepted with 0 but has no
    // effect in recording mode.
    EXPECT_EQ(encoder.idrInterval(), 60);
    auto tuning = std::make_shared<EncoderControlMessage>();
    tuning->kind = kControlTuning;
    OpenH264Tuning block;
    block.psnr = 1;
    tuning->payload = block;
    EXPECT_EQ(encoder.Control(tuning), 0);
    EXPECT_EQ(encoder.tuning().psnr, 1);
    // Kind 0: QP range and fast QP.
    auto qp = std::make_shared<EncoderControlMessage>();
    qp->kind = kControlQpLimits;
    // The minimum is in the lowest byte, the maximum in the next one and the fast flag in bit 16:
    // 20 + 10240 + 65536 = 75796.
    qp->value = 20 | (40 << 8) | (1 << 16);
    EXPECT_EQ(encoder.Control(qp), 0);
    EXPECT_EQ(encoder.minQp(), 20);
    EXPECT_EQ(encoder.maxQp(), 40);
    EXPECT_TRUE(encoder.extendedParams().rcFastConverge);
    EXPECT_EQ(encoder.Control(nullptr), 0);
}

TEST(OpenH264EncoderErrorsTest, RealTimeModeTakesTheIntervalInMilliseconds) {
    OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    VideoCodecSettings settings = Settings();
    settings.keyFrameInterval = 1499;  // ms in mode 0: (30 * 1499 + 500) / 1000 = 45 frames
    ASSERT_EQ(encoder.InitEncode(settings, kEncoderModeRealTime), 0);
    // 30 x 1499 + 500 = 45470, which the integer division turns into 45. Without the added 500 it
    // would be 44.
    EXPECT_EQ(encoder.idrInterval(), 45);
    auto interval = std::make_shared<EncoderControlMessage>();
    interval->kind = kControlKeyFrameIntervalMs;
    interval->value = 2000;
    encoder.Control(interval);
    EXPECT_EQ(encoder.idrInterval(), 60);
    interval->value = -1;  // refused, unchanged
    encoder.Control(interval);
    EXPECT_EQ(encoder.idrInterval(), 60);

    OpenH264EncoderImpl infinite(VideoEncoderInfo{kCodecTypeH264, {{"h264_infinite_gop", "true"}}});
    ASSERT_EQ(infinite.InitEncode(Settings(), kEncoderModeRecording), 0);
    // The parameter string wins over the group size of 60 in the settings.
    EXPECT_EQ(infinite.idrInterval(), 0);
}

TEST(OpenH264EncoderErrorsTest, ProfileIndexGivesProfileIdc) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 77},  {1, 66},  {2, 66}, {3, 77},
                                                 {4, 100}, {5, 100}, {6, 77}};
    for (const auto& [index, idc] : cases) {
        FakeLibrary library;
        OpenH264EncoderImpl encoder(VideoEncoderInfo{kCodecTypeH264, {}}, library.Library());
        VideoCodecSettings settings = Settings();
        settings.profileIndex = index;
        // No frame is encoded: the profile is already fixed when InitEncode returns. In H.264, 66
        // is Baseline, 77 Main and 100 High.
        ASSERT_EQ(encoder.InitEncode(settings, kEncoderModeRecording), 0);
        EXPECT_EQ(encoder.profileIdc(), idc) << index;
    }
}

TEST(SimpleEncoderFactoryTest, MakesSoftwareH264AndHardwareEncodersWhileThePathIsThere) {
    struct Case {
        int32_t manufacturer;
        int32_t codecType;
        bool made;
    };
    const Case cases[] = {
        {kManufacturerSoftware, kCodecTypeH264, true},
        {kManufacturerSoftware, kCodecTypeHevc, false},
        {kManufacturerSoftware, kCodecTypeNone, false},
        {kManufacturerHardware, kCodecTypeH264, true},
        {kManufacturerHardware, kCodecTypeHevc, true},
        {kManufacturerHardware, kCodecTypeNone, false},
        {7, kCodecTypeH264, false},
    };
    SimpleEncoderFactory factory;
    for (const auto& c : cases) {
        auto encoder =
            factory.CreateVideoEncoder(VideoEncoderInfo{c.codecType, {}}, c.manufacturer);
        EXPECT_EQ(encoder != nullptr, c.made) << c.manufacturer << "/" << c.codecType;
        // Guards the call below, since the factory answers combinations it does not support with a
        // null pointer.
        if (encoder) {
            EXPECT_EQ(encoder->GetManufacturer(), c.manufacturer);
        }
    }
    // Without the platform's compression path the hardware encoder is not made.
    VirtualCompressionSession::SetAvailable(false);
    EXPECT_EQ(
        factory.CreateVideoEncoder(VideoEncoderInfo{kCodecTypeH264, {}}, kManufacturerHardware),
        nullptr);
    // The switch is static and would otherwise stay off for later tests. It also has to be on for
    // the check below, so that a missing hardware encoder can only be due to the codec type.
    VirtualCompressionSession::SetAvailable(true);
    // mCodec 2 gives codec type 0: no encoder in either mode.
    TesqoVideoEncodeConfig config;
    config.mCodec = 2;
    for (int32_t manufacturer : {kManufacturerSoftware, kManufacturerHardware}) {
        EXPECT_EQ(factory.CreateVideoEncoder(BuildEncoderInfo(config), manufacturer), nullptr);
    }
}

}  // namespace
}  // namespace zerivo::nerbo
