// The audio sources of the multi-source recorder service, on a real service in a micro core of its
// own: ids, updates and removals with their refusals of bad models, files and ids; the states each
// request is taken in, with its log line; the echo-cancellation pair as the audio process plugins
// receive it at Start; what an update sends while recording; and the default silent source a part
// without sources records. Recording time stands still (the timeline reads a fixed clock), so no
// test depends on the machine's speed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessOption.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/media/MemoryBlock.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/AudioAECConfig.h"
#include "engine/recorder/MultiAudioSourcePlugin.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace multi_recorder_audio_test {

using namespace zerivo::nerbo;

constexpr int32_t kWrongState = -20008011;
constexpr int32_t kBad = -2;
constexpr int32_t kNoEntry = -1;
constexpr int32_t kUnknownSource = -4;
constexpr int64_t kSecond = 1000000;
constexpr const char* kServiceTag = "RecorderService";
constexpr const char* kProcessTag = "audio_process";

// Media made once: a 3 s stereo tone, a text file and a video without sound.
class Media {
  public:
    Media() {
        ok = testkit::FfmpegAll({
            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a pcm_s16le " +
                dir.File("tone.wav"),
            "-f lavfi -i testsrc=size=64x64:rate=5:duration=1 -c:v mpeg4 " + dir.File("video.mp4"),
        });
        ok = ok && testkit::WriteFileText(dir.File("text.wav"), "not a sound file\n");
    }
    std::string File(const std::string& name) const { return dir.File(name); }

    testkit::TempDir dir{"multi_recorder_audio"};
    bool ok = false;
};

const Media& SharedMedia() {
    static const Media media;
    return media;
}

// A MultiRecorderService brought up as the facade does it (clock, common init, prepare, play,
// Init unless `init` is false), its timeline reading a clock that stands still.
class Rig {
  public:
    explicit Rig(bool init = true)
        : core_(std::make_shared<zerivo::MicroCoreHandler>()),
          service_(std::make_shared<MultiRecorderService>(core_.get(), kRecorderServiceType,
                                                          [] { return int64_t{0}; })) {
        service_->SetClock(std::make_shared<Clock>());
        EXPECT_EQ(service_->CommonInit(), 0);
        EXPECT_EQ(PluginHelper::Prepare(service_, true), 0);
        EXPECT_EQ(PluginHelper::Play(service_, true), 0);
        if (init) EXPECT_EQ(service_->Init(RecorderPrepareReq{}), 0);
    }
    ~Rig() {
        PluginHelper::Stop(service_, true);
        PluginHelper::UnPrepare(service_, true);
        service_->GetTaskQueue()->Flush(true, true);
        service_->UnInit();
        service_->CommonUninit();
        core_->UnInit();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    MultiRecorderService& service() { return *service_; }

    int32_t Add(RecorderAudioSourceModel* model, bool useDefaultId = false) {
        return service_->AddAudioSource(RecorderAddAudioSourceReq{useDefaultId, model});
    }
    int32_t Update(RecorderAudioSourceModel* model) {
        return service_->UpdateAudioSource(RecorderUpdateAudioSourceReq{model});
    }
    int32_t Remove(int32_t id) {
        return service_->RemoveAudioSource(RecorderRemoveAudioSourceReq{id});
    }
    int32_t Aec(const AudioAECConfig* config) {
        return service_->ConfigAec(RecorderConfigAECReq{config});
    }
    // `bytes` of PCM (zeros) for `sourceId`.
    int32_t Push(int32_t sourceId, int32_t bytes) {
        RecorderAudioFrameReq req;
        req.data = AllocateMallocBytes(static_cast<size_t>(bytes));
        if (req.data) std::memset(req.data.get(), 0, static_cast<size_t>(bytes));
        req.size = bytes;
        req.sourceId = sourceId;
        return service_->AddAudioFrame(req);
    }

    // Video size, 30 fps and the preview state.
    // One full-picture capture layer: a part can switch its picture on at Start.
    void Preview() {
        EXPECT_EQ(service_->SetVideoSize({176, 320}), 0);
        EXPECT_EQ(service_->SetEncodeParam({8, 30}), 0);
        MsgCreateLayout layer;
        layer.x = 0.5f;
        layer.y = 0.5f;
        layer.width = 1.0f;
        layer.height = 1.0f;
        layer.flag = true;
        EXPECT_GE(service_->AddCaptureLayout(layer), 0);
        EXPECT_EQ(service_->StartPreview(), 0);
    }
    int32_t Start() {
        return service_->Start(RecorderStartReq{dir_.File("part.mp4"), 10 * kSecond});
    }

    std::vector<uint32_t> SourceIds() {
        std::vector<uint32_t> ids;
        const auto plugin = service_->GetMultiAudioSourcePlugin();
        if (!plugin) return ids;
        for (const auto& source : plugin->GetStatus().sources) ids.push_back(source.id);
        return ids;
    }
    MultiAudioSourcePlugin::SourceStatus Source(uint32_t id) {
        for (const auto& source : service_->GetMultiAudioSourcePlugin()->GetStatus().sources) {
            if (source.id == id) return source;
        }
        ADD_FAILURE() << "no source " << id;
        return {};
    }
    // The options of the recording's audio process plugin, or of source `id`'s own one.
    AudioProcessOptionList MixOptions() { return service_->GetAudioProcessPlugin()->Options(); }
    AudioProcessOptionList SourceOptions(uint32_t id) {
        const auto process = service_->GetMultiAudioSourcePlugin()->ProcessPluginOf(id);
        EXPECT_TRUE(process) << "source " << id << " has no process plugin";
        return process ? process->Options() : AudioProcessOptionList{};
    }

  private:
    testkit::TempDir dir_{"multi_recorder_audio_part"};
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<MultiRecorderService> service_;
};

std::vector<AudioProcessOption> OfType(const AudioProcessOptionList& options, uint32_t type) {
    std::vector<AudioProcessOption> found;
    for (const AudioProcessOption& option : options) {
        if (option.mType == type) found.push_back(option);
    }
    return found;
}

class MultiRecorderAudioTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SharedMedia().ok); }
    std::string File(const std::string& name) const { return SharedMedia().File(name); }
    testkit::UmbLogCapture log_;
};

// Each request outside its states answers -20008011 with its line: before Init, and while
// recording (where only an update is taken).
TEST_F(MultiRecorderAudioTest, RequestsOutsideTheirStatesAreRefusedWithTheirLine) {
    RecorderAudioBufferSource model;
    const AudioAECConfig pair{1, 2, false};
    struct Case {
        const char* request;
        int32_t mask;
        std::function<int32_t(Rig&)> call;
    };
    const std::vector<Case> cases = {
        {"RecorderAddAudioSourceReq", 272, [&](Rig& r) { return r.Add(&model); }},
        {"RecorderRemoveAudioSourceReq", 272, [](Rig& r) { return r.Remove(1); }},
        {"RecorderConfigAECReq", 272, [&](Rig& r) { return r.Aec(&pair); }},
        {"RecorderUpdateAudioSourceReq", 4368, [&](Rig& r) { return r.Update(&model); }},
    };
    {
        Rig created(false);
        for (const Case& c : cases) {
            log_.Clear();
            EXPECT_EQ(c.call(created), kWrongState) << c.request;
            const std::string line = std::string(c.request) +
                                     " failed ,invalid state 1 request state " +
                                     std::to_string(c.mask);
            EXPECT_EQ(log_.Count(kServiceTag, line), 1u) << line;
        }
    }
    Rig rig;
    RecorderAudioBufferSource voice(2, 48000, kSoundFormatS16);
    ASSERT_EQ(rig.Add(&voice), 0);
    rig.Preview();
    ASSERT_EQ(rig.Start(), 0);
    for (const Case& c : cases) {
        log_.Clear();
        const int32_t rc = c.mask == 4368 ? rig.Update(&voice) : c.call(rig);
        if (c.mask == 4368) {
            EXPECT_EQ(rc, 0) << c.request;
            continue;
        }
        EXPECT_EQ(rc, kWrongState) << c.request;
        const std::string line =
            std::string(c.request) + " failed ,invalid state 4096 request state 272";
        EXPECT_EQ(log_.Count(kServiceTag, line), 1u) << line;
    }
    EXPECT_EQ(rig.service().Cancel(), 0);
}

// Sources take 1, 2, ... (0 with the default id); a model added again only updates its entry; bad
// models, files the demuxer refuses, unknown ids and bad PCM are refused without harm.
TEST_F(MultiRecorderAudioTest, SourcesTakeIdsAndBadInputIsRefused) {
    Rig rig;
    rig.Preview();
    RecorderAudioBufferSource voice(2, 48000, kSoundFormatS16);
    RecorderAudioBufferSource noFormat(1, 44100, -1);
    RecorderAudioBufferSource primary;
    RecorderAudioFileSource tone(File("tone.wav"), 0, 2 * kSecond, false);
    RecorderAudioFileSource noPath("", 0, kSecond, false);
    RecorderAudioFileSource text(File("text.wav"), 0, kSecond, false);
    RecorderAudioFileSource silentVideo(File("video.mp4"), 0, kSecond, false);
    RecorderAudioFileSource missing(File("missing.wav"), 0, kSecond, false);
    struct Case {
        const char* name;
        RecorderAudioSourceModel* model;
        bool useDefaultId;
        int32_t rc;
        int32_t id;  // the model's id afterwards; -1: none
    };
    const std::vector<Case> cases = {
        {"no model", nullptr, false, kBad, -1},
        {"no format", &noFormat, false, kBad, -1},
        {"no path", &noPath, false, kBad, -1},
        {"text file", &text, false, kNoEntry, -1},
        {"video without sound", &silentVideo, false, kNoEntry, -1},
        {"missing file", &missing, false, kNoEntry, -1},
        {"voice", &voice, false, 0, 1},
        {"tone", &tone, false, 0, 2},
        {"voice again", &voice, false, 0, 1},
        {"primary", &primary, true, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.Add(c.model, c.useDefaultId), c.rc) << c.name;
        if (!c.model) continue;
        EXPECT_EQ(c.model->hasAudioId() ? c.model->getAudioId() : -1, c.id) << c.name;
    }

    RecorderAudioBufferSource stranger;
    struct Call {
        const char* name;
        std::function<int32_t()> call;
        int32_t rc;
    };
    const std::vector<Call> calls = {
        {"update without model", [&] { return rig.Update(nullptr); }, kBad},
        {"update of a model never added", [&] { return rig.Update(&stranger); }, kBad},
        {"update of the default source", [&] { return rig.Update(&primary); }, kBad},
        {"update", [&] { return rig.Update(&voice); }, 0},
        {"push for an unknown id", [&] { return rig.Push(7, 1920); }, kUnknownSource},
        {"push of half a stereo frame", [&] { return rig.Push(1, 1922); }, kBad},
        {"push of nothing", [&] { return rig.Push(1, 0); }, kBad},
        {"push for the default source", [&] { return rig.Push(-1, 882); }, 0},
        {"remove an unknown id", [&] { return rig.Remove(7); }, kBad},
        {"remove", [&] { return rig.Remove(1); }, 0},
        {"remove again", [&] { return rig.Remove(1); }, kBad},
        {"update of a removed source", [&] { return rig.Update(&voice); }, kBad},
        {"push for a removed source", [&] { return rig.Push(1, 1920); }, kUnknownSource},
    };
    for (const Call& c : calls) EXPECT_EQ(c.call(), c.rc) << c.name;
    EXPECT_TRUE(log_.Contains("AddAudioFrame failed, no audio source 7", kServiceTag));

    // A removed source's id is not handed out again.
    RecorderAudioBufferSource next;
    EXPECT_EQ(rig.Add(&next), 0);
    EXPECT_EQ(next.getAudioId(), 3);
}

// The pair names two different sources of the service; null removes it.
TEST_F(MultiRecorderAudioTest, AecPairsNameTwoSourcesOfTheService) {
    Rig rig;
    RecorderAudioBufferSource near, far;
    ASSERT_EQ(rig.Add(&near), 0);
    ASSERT_EQ(rig.Add(&far), 0);
    struct Case {
        AudioAECConfig config;
        int32_t rc;
    };
    const std::vector<Case> cases = {
        {{1, 1, true}, kBad},  {{1, 9, true}, kBad}, {{-1, 2, false}, kBad},
        {{0, 2, false}, kBad}, {{1, 2, true}, 0},    {{2, 1, false}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.Aec(&c.config), c.rc) << c.config.first << "," << c.config.second;
    }
    EXPECT_EQ(rig.Aec(nullptr), 0);
}

// ConfigAec(1, 2) with a heard far end: the mix's audio process plugin cancels source 1's echo
// with the far end kept audible (flag 1), source 1's own process plugin with it not kept (flag 0).
// Without the pair neither carries an echo-cancellation option.
TEST_F(MultiRecorderAudioTest, AecPairReachesBothAudioProcessPlugins) {
    Rig rig;
    RecorderAudioFileSource near(File("tone.wav"), 0, 2 * kSecond, true);
    near.setNeedRender(true);
    RecorderAudioBufferSource far;
    far.setNeedRender(true);
    ASSERT_EQ(rig.Add(&near), 0);
    ASSERT_EQ(rig.Add(&far), 0);
    const AudioAECConfig pair{near.getAudioId(), far.getAudioId(), true};
    ASSERT_EQ(rig.Aec(&pair), 0);
    rig.Preview();

    ASSERT_EQ(rig.Start(), 0);
    const auto mixAec = OfType(rig.MixOptions(), SET_AUDIO_ZANFOAEC);
    const auto ownAec = OfType(rig.SourceOptions(1), SET_AUDIO_ZANFOAEC);
    struct Expected {
        const char* where;
        std::vector<AudioProcessOption> options;
        uint8_t keepFar;
    };
    for (const Expected& e : {Expected{"mix", mixAec, 1}, Expected{"source 1", ownAec, 0}}) {
        ASSERT_EQ(e.options.size(), 1u) << e.where;
        const AudioProcessOption& option = e.options.front();
        EXPECT_EQ(option.mId, 1u) << e.where;
        EXPECT_EQ(option.mParam, 1.0f) << e.where;
        ASSERT_TRUE(option.record) << e.where;
        EXPECT_EQ(option.record->farStreamId, 2u) << e.where;
        EXPECT_EQ(option.record->keepFarAudible, e.keepFar) << e.where;
    }
    EXPECT_TRUE(OfType(rig.SourceOptions(2), SET_AUDIO_ZANFOAEC).empty());
    ASSERT_EQ(rig.service().Cancel(), 0);

    ASSERT_EQ(rig.Aec(nullptr), 0);
    ASSERT_EQ(rig.Start(), 0);
    EXPECT_TRUE(OfType(rig.MixOptions(), SET_AUDIO_ZANFOAEC).empty());
    EXPECT_TRUE(OfType(rig.SourceOptions(1), SET_AUDIO_ZANFOAEC).empty());
    EXPECT_EQ(rig.service().Cancel(), 0);
}

// While recording, a weight change of a source that is not heard sends the mix one option list
// (and no state); a heard source's weight goes to its own process plugin, also when the source is
// not recorded; a state change stops the source. While previewing an update changes the entry
// only.
TEST_F(MultiRecorderAudioTest, UpdatesWhileRecordingSendWhatChanged) {
    Rig rig;
    RecorderAudioBufferSource voice(2, 48000, kSoundFormatS16);
    RecorderAudioFileSource heard(File("tone.wav"), 0, 2 * kSecond, false);
    heard.setNeedRender(true);
    RecorderAudioBufferSource monitor;  // heard, not recorded
    monitor.setNeedRender(true);
    monitor.setNeedMix(false);
    ASSERT_EQ(rig.Add(&voice), 0);
    ASSERT_EQ(rig.Add(&heard), 0);
    ASSERT_EQ(rig.Add(&monitor), 0);
    rig.Preview();
    const auto weightOf = [](const AudioProcessOptionList& options, uint32_t id) {
        for (const AudioProcessOption& o : OfType(options, SET_AUDIO_STREAM_VOL)) {
            if (o.mId == id) return o.mParam;
        }
        return -1.0f;
    };

    // Weights become volumes 0 to 10, rounded up.
    voice.setMixWeight(0.125f);
    ASSERT_EQ(rig.Update(&voice), 0);  // previewing: nothing to send to
    ASSERT_EQ(rig.Start(), 0);
    EXPECT_EQ(weightOf(rig.MixOptions(), 1), 2.0f);
    EXPECT_EQ(weightOf(rig.SourceOptions(2), 2), 10.0f);

    log_.Clear();
    voice.setMixWeight(0.5f);
    ASSERT_EQ(rig.Update(&voice), 0);
    EXPECT_EQ(log_.Count(kProcessTag, "AudioProcessOptionList"), 1u);
    EXPECT_EQ(weightOf(rig.MixOptions(), 1), 5.0f);
    EXPECT_EQ(rig.Source(1).stopped, 0);

    heard.setMixWeight(0.75f);
    ASSERT_EQ(rig.Update(&heard), 0);
    EXPECT_EQ(weightOf(rig.SourceOptions(2), 2), 8.0f);
    monitor.setMixWeight(0.5f);
    ASSERT_EQ(rig.Update(&monitor), 0);
    EXPECT_EQ(weightOf(rig.SourceOptions(3), 3), 5.0f);
    EXPECT_EQ(weightOf(rig.MixOptions(), 1), 5.0f);

    log_.Clear();
    voice.setState(RecorderAudioSourceModel::kStateStopped);
    ASSERT_EQ(rig.Update(&voice), 0);
    EXPECT_EQ(rig.Source(1).stopped, 1);
    EXPECT_EQ(log_.Count(kProcessTag, "AudioProcessOptionList"), 0u);
    voice.setState(RecorderAudioSourceModel::kStateRunning);
    ASSERT_EQ(rig.Update(&voice), 0);
    EXPECT_EQ(rig.Source(1).stopped, 0);
    EXPECT_EQ(rig.service().Cancel(), 0);
}

// A part without sources records a silent source 0 of its own; removing the last source brings
// it back at the next Start, and PCM without a source id is taken for it.
TEST_F(MultiRecorderAudioTest, RemovingTheLastSourceBringsTheDefaultSourceBack) {
    Rig rig;
    RecorderAudioBufferSource voice(2, 48000, kSoundFormatS16);
    ASSERT_EQ(rig.Add(&voice), 0);
    rig.Preview();
    ASSERT_EQ(rig.Start(), 0);
    EXPECT_EQ(rig.SourceIds(), std::vector<uint32_t>{1});
    EXPECT_EQ(rig.Push(-1, 882), kUnknownSource);
    ASSERT_EQ(rig.service().Cancel(), 0);

    ASSERT_EQ(rig.Remove(1), 0);
    ASSERT_EQ(rig.Start(), 0);
    EXPECT_EQ(rig.SourceIds(), std::vector<uint32_t>{0});
    // A stopped buffer source: the plugin fills its silence.
    const auto source = rig.Source(0);
    EXPECT_EQ(source.kind, 0);
    EXPECT_EQ(source.stopped, 1);
    EXPECT_EQ(rig.Push(-1, 882), 0);
    EXPECT_EQ(rig.Push(1, 1920), kUnknownSource);
    ASSERT_EQ(rig.service().Cancel(), 0);

    // A source added with the default id takes the default source's place with its own format.
    RecorderAudioBufferSource primary(2, 48000, kSoundFormatS16);
    ASSERT_EQ(rig.Add(&primary, true), 0);
    EXPECT_EQ(primary.getAudioId(), 0);
    EXPECT_EQ(rig.Push(-1, 882), kBad);  // 441 stereo s16 frames and a half
    EXPECT_EQ(rig.Push(-1, 1920), 0);
}

}  // namespace multi_recorder_audio_test
