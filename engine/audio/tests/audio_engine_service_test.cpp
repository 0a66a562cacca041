// The audio engine service over real audio process and render plugins and the stand-in output
// unit: the graphs it builds from layouts (plugins, links, proxy tracks and options), two sources
// mixed against ffmpeg's amix, volume, Update and tempo against astats and silencedetect, the
// speaker branch's WAV, layout corners, the answer codes, failed set-ups started by play, and
// the release of a graph at CommonUninit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioEngineService.h"
#include "engine/audio/AudioLayoutNodes.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/audio/AudioUnitRender.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/model/media_source/AudioSourceInfo.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using audiotest::Pcm;
using NodePtr = std::shared_ptr<IAudioLayoutNode>;

// Exposes the play hook's answer, which the plugin base's message path does not pass on.
class ProbeService : public AudioEngineService {
  public:
    using AudioEngineService::AudioEngineService;
    int32_t PlayHook() {
        return ReceiveSyncTask([this] { return OnPlay(nullptr); });
    }
};

auto Info(int32_t channels) {
    auto info = std::make_shared<media_source::AudioSourceInfo>();
    info->reset(channels, 44100, kSoundFormatS16);
    return info;
}
template <typename T>
std::shared_ptr<T> Numbered(std::shared_ptr<T> node, uint64_t index) {
    node->SetIndex(index);
    return node;
}
std::shared_ptr<AudioSourceNode> Src(uint64_t index, uint64_t vid, int32_t channels = 2) {
    return Numbered(std::make_shared<AudioSourceNode>(vid, Info(channels)), index);
}
std::shared_ptr<AudioProcessorNode> Proc(uint64_t index, uint64_t vid, float volume = 1.0f) {
    auto node = Numbered(std::make_shared<AudioProcessorNode>(vid, Info(2)), index);
    node->volume = volume;
    return node;
}
std::shared_ptr<AudioSpeakerNode> Spk(uint64_t index, uint64_t vid) {
    return Numbered(std::make_shared<AudioSpeakerNode>(vid, Info(2)), index);
}
std::shared_ptr<AudioOutputNode> Out(uint64_t index) {
    return Numbered(std::make_shared<AudioOutputNode>(), index);
}

// A layout: its sources (as given to Init), its output node and every node by index.
struct Layout {
    std::vector<NodePtr> sources;
    std::shared_ptr<AudioOutputNode> output;
    std::map<uint64_t, NodePtr> all;
};

std::shared_ptr<AddAudioFrameData> Frame(const Pcm& pcm, size_t block, int32_t vid) {
    auto frame = AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441,
                                               static_cast<int64_t>(block) * 10000);
    std::copy_n(pcm.data() + block * 882, 882, reinterpret_cast<int16_t*>(frame->payload()));
    return std::make_shared<AddAudioFrameData>(ToShared(std::move(frame)), vid,
                                               static_cast<int64_t>(block) * 10000);
}

// The overall RMS level (dB) that ffmpeg's astats gives for samples [from, to) of stereo PCM.
double AstatsRmsDb(const testkit::TempDir& dir, const Pcm& pcm, size_t from, size_t to) {
    const std::string path = dir.File("level.raw");
    EXPECT_TRUE(testkit::WriteFileBytes(path, pcm.data() + 2 * from, (to - from) * 4));
    const auto result = testkit::RunCommand(
        testkit::FfmpegCommand("-loglevel info -f s16le -ar 44100 -ac 2 -i " +
                               testkit::ShellQuote(path) + " -af astats -f null -"),
        true);
    const std::string key = "RMS level dB: ";
    const size_t at = result.output.rfind(key);
    return at == std::string::npos ? 0.0 : std::stod(result.output.substr(at + key.size()));
}

// Tone spans that ffmpeg's silencedetect finds (-50 dB, 0.1 s): the summed length of the
// non-silent stretches, in seconds.
double ToneSeconds(const testkit::TempDir& dir, const Pcm& pcm) {
    const std::string path = dir.File("tone.raw");
    EXPECT_TRUE(testkit::WriteFileBytes(path, pcm.data(), pcm.size() * 2));
    const auto result =
        testkit::RunCommand(testkit::FfmpegCommand("-loglevel info -f s16le -ar 44100 -ac 2 -i " +
                                                   testkit::ShellQuote(path) +
                                                   " -af silencedetect=n=-50dB:d=0.1 -f null -"),
                            true);
    double silent = 0.0;
    for (size_t at = result.output.find("silence_duration: "); at != std::string::npos;
         at = result.output.find("silence_duration: ", at + 1))
        silent += std::stod(result.output.substr(at + 18));
    const size_t start = result.output.rfind("silence_start: ");
    const size_t end = result.output.rfind("silence_end: ");
    // A trailing silence without an end runs to the end of the stream.
    if (start != std::string::npos && (end == std::string::npos || end < start))
        silent += static_cast<double>(pcm.size() / 2) / 44100.0 -
                  std::stod(result.output.substr(start + 15));
    return static_cast<double>(pcm.size() / 2) / 44100.0 - silent;
}

// The lag (samples per channel, within +-maxLag, positive when `got` is late) at which stereo
// `got` best matches `ref`, with the largest difference there.
int BestLag(const Pcm& got, const Pcm& ref, int maxLag, int* diff) {
    const size_t from = 2 * static_cast<size_t>(maxLag);
    const size_t end = std::min(got.size(), ref.size()) - from;
    int bestLag = -maxLag - 1;
    *diff = 1 << 20;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        const int d = audiotest::MaxDiff(got, ref, from, end, -2L * lag);
        if (d < *diff) {
            *diff = d;
            bestLag = lag;
        }
    }
    return bestLag;
}

// `got` is `ref` unshifted (the best lag within +-40 samples is 0) and within 1 LSB from its 12th
// sample on: the mix ramps its first 11 samples in.
void ExpectSameAfterStart(const Pcm& got, const Pcm& ref) {
    int diff = 0;
    EXPECT_EQ(BestLag(got, ref, 40, &diff), 0);
    const size_t end = std::min(got.size(), ref.size());
    EXPECT_LE(audiotest::MaxDiff(got, ref, 2 * 11, end), 1);
}

class AudioEngineServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemAudioSession::Shared().ResetForTesting();
        platform::VirtualAudioUnit::ClearFailures();
        service_ = std::make_shared<ProbeService>(core_.get());
        ASSERT_EQ(service_->CommonInit(), 0);
        sink_ = std::make_shared<audiotest::PcmSink>(core_.get(), 31);
        ASSERT_EQ(sink_->CommonInit(), 0);
        ASSERT_EQ(service_->AddSink(sink_, MediaBasePlugin::kLinkAudio), 0);
        ASSERT_EQ(PluginHelper::Prepare(service_, true), 0);
    }
    void TearDown() override {
        platform::VirtualAudioUnit::ClearFailures();
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
        PluginHelper::Pause(service_, true);
        service_->CommonUninit();
        sink_->CommonUninit();
    }

    // One source (vid 5) through a pass-through processor into the output: pushes `input` as
    // 10 ms frames, calls `at(block)` before each, and answers what the sink got once it stops
    // growing. The sink drives the output proxy's reference, as an encoder does.
    Pcm RunOne(const std::shared_ptr<AudioProcessorNode>& proc, const Pcm& input,
               const std::function<void(size_t)>& at) {
        auto src = Src(1, 5);
        auto out = Out(3);
        src->AddOutput(proc);
        proc->AddOutput(out);
        EXPECT_EQ(service_->Init({src}, out), 0);
        EXPECT_EQ(service_->Setup(), 0);
        EXPECT_EQ(PluginHelper::Play(service_, true), 0);
        auto proxy = service_->OutputNode()->proxy();
        if (!proxy) return {};
        sink_->DriveClock(proxy->GetClock());
        const size_t blocks = input.size() / 882;
        for (size_t block = 0; block < blocks; ++block) {
            if (at) at(block);
            if (block >= 20) {
                // Paced by what the mix has taken in, which runs ahead of its output by the
                // tempo's ratio.
                EXPECT_TRUE(testkit::WaitUntil([&] {
                    const auto streams = proxy->Streams();
                    return !streams.empty() &&
                           streams[0].receiveTime >= static_cast<int64_t>(block - 20) * 10000;
                })) << "block "
                    << block;
            }
            EXPECT_EQ(service_->SendData(Frame(input, block, 5), true), 0) << "block " << block;
        }
        int64_t last = -1;
        while (sink_->ReceivedUs() != last) {
            last = sink_->ReceivedUs();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return sink_->Samples();
    }

    // Link labels "from>to" among the graph's plugins and the sink, by node index and role.
    std::set<std::string> Links() {
        std::map<const void*, std::string> names{{sink_.get(), "sink"},
                                                 {service_.get(), "service"}};
        for (const auto& [id, node] : service_->Nodes()) {
            if (node->proxy()) names[node->proxy().get()] = "proxy" + std::to_string(id);
            if (node->plugin()) names[node->plugin().get()] = "own" + std::to_string(id);
        }
        std::set<std::string> out;
        for (const auto& link : core_->GetLinks()) {
            auto from = names.find(link->source().get());
            auto to = names.find(link->destination().get());
            if (from == names.end() || to == names.end() || from->second == "service") continue;
            out.insert(from->second + ">" + to->second);
        }
        return out;
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<ProbeService> service_;
    std::shared_ptr<audiotest::PcmSink> sink_;
};

// Layouts and the graphs they give: which nodes own a plugin or a proxy, what each proxy mixes
// (tracks by stream id, option types), the links, and where a source's frames go.
TEST_F(AudioEngineServiceTest, GraphsFromLayouts) {
    struct Case {
        const char* name;
        Layout (*make)();
        std::set<uint64_t> own;                          // nodes with their own plugin
        std::map<uint64_t, std::vector<int>> proxies;    // proxy node -> track ids
        std::map<uint64_t, std::vector<uint32_t>> opts;  // proxy node -> option types
        std::set<std::string> links;
        std::map<int64_t, std::string> firstPlugin;  // vid -> what its frames reach first
    } cases[] = {
        {"source, pass-through processor, speaker",
         [] {
             Layout l;
             auto s = Src(1, 5);
             auto p = Proc(2, 5);
             auto k = Spk(3, 5);
             s->AddOutput(p);
             p->AddOutput(k);
             l.output = Out(9);
             l.sources = {s};
             return l;
         },
         {3},
         {{3, {5}}},
         {{3, {SET_AUDIO_TEMPO, SET_AUDIO_STREAM_VOL}}},
         {"proxy3>own3"},
         {{5, "proxy3"}}},
        {"processor with speaker and output",
         [] {
             Layout l;
             auto s = Src(1, 5);
             auto p = Proc(2, 5);
             auto k = Spk(3, 5);
             l.output = Out(4);
             s->AddOutput(p);
             p->AddOutput(k);
             p->AddOutput(l.output);
             l.sources = {s};
             return l;
         },
         {2, 3},
         {},
         {},
         {"own2>own3", "own2>sink"},
         {{5, "own2"}}},
        {"two pass-through processors into the output",
         [] {
             Layout l;
             auto s1 = Src(1, 5);
             auto p1 = Proc(2, 5);
             auto s2 = Src(3, 6);
             auto p2 = Proc(4, 6, 0.5f);
             l.output = Out(7);
             s1->AddOutput(p1);
             p1->AddOutput(l.output);
             s2->AddOutput(p2);
             p2->AddOutput(l.output);
             l.sources = {s1, s2};
             return l;
         },
         {},
         {{7, {5, 6}}},
         {{7, {SET_AUDIO_TEMPO, SET_AUDIO_STREAM_VOL, SET_AUDIO_TEMPO, SET_AUDIO_STREAM_VOL}}},
         {"proxy7>sink"},
         {{5, "proxy7"}, {6, "proxy7"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = c.make();
        ASSERT_EQ(service_->Init(l.sources, l.output), 0);
        ASSERT_EQ(service_->Setup(), 0);
        std::set<uint64_t> own;
        std::map<uint64_t, std::vector<int>> proxies;
        std::map<uint64_t, std::vector<uint32_t>> opts;
        std::map<const void*, std::string> names;
        for (const auto& [id, node] : service_->Nodes()) {
            if (node->plugin()) {
                own.insert(id);
                names[node->plugin().get()] = "own" + std::to_string(id);
            }
            if (auto proxy = node->proxy()) {
                names[proxy.get()] = "proxy" + std::to_string(id);
                for (const auto& s : proxy->Streams()) proxies[id].push_back(s.id);
                for (const auto& o : proxy->Options()) opts[id].push_back(o.mType);
            }
        }
        EXPECT_EQ(own, c.own);
        EXPECT_EQ(proxies, c.proxies);
        EXPECT_EQ(opts, c.opts);
        EXPECT_EQ(Links(), c.links);
        std::map<int64_t, std::string> first;
        for (const auto& [vid, node] : service_->Sources())
            for (const auto& out : node->ServiceOutputs())
                first[vid] = names[out->GetPlugin().get()];
        EXPECT_EQ(first, c.firstPlugin);
        ASSERT_EQ(PluginHelper::Play(service_, true), 0);
        ASSERT_EQ(PluginHelper::Pause(service_, true), 0);  // clears the graph
        EXPECT_TRUE(service_->Nodes().empty());
        EXPECT_FALSE(service_->IsSetUp());
        EXPECT_TRUE(Links().empty());
    }
}

// Two sources (440 and 660 Hz) pushed as 10 ms frames through pass-through processors reach the
// sink as ffmpeg's unnormalised amix of the two, aligned and within 1 LSB after the first 11
// samples.
TEST_F(AudioEngineServiceTest, TwoSourcesMixLikeAmix) {
    auto s1 = Src(1, 5);
    auto p1 = Proc(2, 5);
    auto s2 = Src(3, 6);
    auto p2 = Proc(4, 6);
    auto out = Out(7);
    s1->AddOutput(p1);
    p1->AddOutput(out);
    s2->AddOutput(p2);
    p2->AddOutput(out);
    ASSERT_EQ(service_->Init({s1, s2}, out), 0);
    ASSERT_EQ(service_->Setup(), 0);
    auto proxy = service_->OutputNode()->proxy();
    ASSERT_TRUE(proxy);
    sink_->DriveClock(proxy->GetClock());
    constexpr int kSeconds = 2;
    const Pcm a = audiotest::StereoSine(440, kSeconds, 9000);
    const Pcm b = audiotest::StereoSine(660, kSeconds, 9000);
    for (size_t block = 0; block < kSeconds * 100u; ++block) {
        // As a live source would, keep at most 200 ms in flight (the queues are bounded).
        if (block >= 20) {
            ASSERT_TRUE(testkit::WaitUntil(
                [&] { return sink_->ReceivedUs() >= static_cast<int64_t>(block - 20) * 10000; }));
        }
        ASSERT_EQ(service_->SendData(Frame(a, block, 5), true), 0);
        ASSERT_EQ(service_->SendData(Frame(b, block, 6), true), 0);
    }
    EXPECT_TRUE(testkit::WaitUntil([&] { return sink_->ReceivedUs() >= 1900000; }))
        << sink_->ReceivedUs();
    const Pcm got = sink_->Samples();
    const Pcm ref = audiotest::FilterPcm({a, b}, 44100, 2, "amix=inputs=2:normalize=0", 44100, 2);
    ASSERT_GT(got.size(), 44100u * 2);
    ASSERT_FALSE(ref.empty());
    ExpectSameAfterStart(got, ref);
}

// Volume 0.5 lowers the tone by 10.05 dB, an Update to 0.25 by 14.06 dB (astats, +-0.2 dB);
// tempo 1.5 makes 6 s of tone and 1 s of silence 4 s of tone (silencedetect, +-30 ms) at the
// pitch that atempo=1.5 keeps (FFT peak within one bin).
TEST_F(AudioEngineServiceTest, VolumeUpdateAndTempoLikeFfmpeg) {
    testkit::TempDir dir;
    {
        SCOPED_TRACE("volume, then Update");
        const Pcm tone = audiotest::StereoSine(440, 3, 13000);
        auto proc = Proc(2, 5, 0.5f);
        const Pcm got = RunOne(proc, tone, [&](size_t block) {
            if (block != 150) return;
            proc->volume = 0.25f;
            EXPECT_EQ(service_->Update({proc}), 0);
        });
        ASSERT_GE(got.size(), 2u * 44100 * 29 / 10);
        const double unity = AstatsRmsDb(dir, tone, 4410, 44100);
        EXPECT_NEAR(AstatsRmsDb(dir, got, 4410, 44100) - unity, -10.05, 0.2);
        EXPECT_NEAR(AstatsRmsDb(dir, got, 2 * 44100, 2 * 44100 + 30000) - unity, -14.06, 0.2);
        ASSERT_EQ(PluginHelper::Pause(service_, true), 0);
        sink_->Clear();
    }
    {
        SCOPED_TRACE("tempo 1.5");
        Pcm input = audiotest::StereoSine(440, 6, 13000);
        input.resize(input.size() + 2 * 44100, 0);
        auto proc = Proc(2, 5);
        proc->tempo = 1.5f;
        const Pcm got = RunOne(proc, input, nullptr);
        EXPECT_NEAR(ToneSeconds(dir, got), 4.0, 0.03);
        const Pcm ref = audiotest::FilterPcm({input}, 44100, 2, "atempo=1.5", 44100, 2);
        double bin = 0;
        const double gotHz =
            audiotest::PeakHz(audiotest::Channel(got, 2, 0), 44100, 65536, 44100, &bin);
        const double refHz =
            audiotest::PeakHz(audiotest::Channel(ref, 2, 0), 44100, 65536, 44100, &bin);
        EXPECT_LE(std::abs(gotHz - refHz), bin);
    }
}

// Source 5 is heard on the speaker (through the voice-processing unit, as its layout node asks)
// and source 6 is recorded: the speaker's unit renders source 5 alone (its WAV equals the tone
// within 1 LSB), the sink gets source 6.
TEST_F(AudioEngineServiceTest, SpeakerBranchPlaysItsSourceAlone) {
    testkit::TempDir dir;
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    auto s1 = Src(1, 5);
    auto p1 = Proc(2, 5);
    auto k1 = Spk(3, 5);
    k1->usingVoiceProcessingIO = 1;
    auto s2 = Src(4, 6);
    auto p2 = Proc(5, 6);
    auto out = Out(6);
    s1->AddOutput(p1);
    p1->AddOutput(k1);
    s2->AddOutput(p2);
    p2->AddOutput(out);
    ASSERT_EQ(service_->Init({s1, s2}, out), 0);
    ASSERT_EQ(service_->Setup(), 0);
    ASSERT_EQ(PluginHelper::Play(service_, true), 0);
    auto render = std::static_pointer_cast<AudioRenderPlugin>(service_->Nodes().at(3)->plugin());
    ASSERT_TRUE(render);
    auto* speaker = dynamic_cast<AudioUnitRender*>(render->speaker());
    ASSERT_TRUE(speaker && speaker->unit());
    EXPECT_EQ(speaker->unit()->kind(), platform::VirtualAudioUnitKind::kVoiceProcessingIo);
    const std::string wav = dir.File("speaker.wav");
    ASSERT_TRUE(speaker->unit()->RecordTo(wav));
    sink_->DriveClock(service_->OutputNode()->proxy()->GetClock());
    constexpr size_t kBlocks = 25;  // within the mix's 300 ms lead over its reference
    const Pcm a = audiotest::StereoSine(440, 1, 9000);
    const Pcm b = audiotest::StereoSine(660, 1, 9000);
    for (size_t block = 0; block < kBlocks; ++block) {
        ASSERT_EQ(service_->SendData(Frame(a, block, 5), true), 0);
        ASSERT_EQ(service_->SendData(Frame(b, block, 6), true), 0);
    }
    // The mix holds its last step until more input arrives.
    constexpr size_t kHeard = kBlocks - 1;
    ASSERT_TRUE(testkit::WaitUntil([&] { return speaker->QueuedBlocks() >= kHeard; }))
        << speaker->QueuedBlocks();
    ASSERT_EQ(speaker->unit()->Pull(kHeard * 441), kHeard * 441);
    speaker->unit()->StopRecording();
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(wav);
    ASSERT_GT(bytes.size(), 44u);
    Pcm heard((bytes.size() - 44) / 2);
    std::memcpy(heard.data(), bytes.data() + 44, heard.size() * 2);
    ASSERT_EQ(heard.size(), kHeard * 882);
    ExpectSameAfterStart(heard, a);
    EXPECT_TRUE(testkit::WaitUntil([&] { return sink_->ReceivedUs() >= 200000; }));
    ExpectSameAfterStart(sink_->Samples(), b);
}

// A processor heard on the speaker and recorded gets its own plugin, which feeds both the render
// plugin and the service's destination: both get the tone.
TEST_F(AudioEngineServiceTest, ProcessorWithItsOwnPluginFeedsSpeakerAndOutput) {
    testkit::TempDir dir;
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    auto s = Src(1, 5);
    auto p = Proc(2, 5);
    auto k = Spk(3, 5);
    auto out = Out(4);
    s->AddOutput(p);
    p->AddOutput(k);
    p->AddOutput(out);
    ASSERT_EQ(service_->Init({s}, out), 0);
    ASSERT_EQ(service_->Setup(), 0);
    ASSERT_EQ(PluginHelper::Play(service_, true), 0);
    auto nodes = service_->Nodes();
    auto own = std::static_pointer_cast<AudioProcessPlugin>(nodes.at(2)->plugin());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->GetDispatchStreamId(), 5);
    auto render = std::static_pointer_cast<AudioRenderPlugin>(nodes.at(3)->plugin());
    auto* speaker = dynamic_cast<AudioUnitRender*>(render->speaker());
    ASSERT_TRUE(speaker && speaker->unit());
    const std::string wav = dir.File("speaker.wav");
    ASSERT_TRUE(speaker->unit()->RecordTo(wav));
    sink_->DriveClock(own->GetClock());
    const Pcm a = audiotest::StereoSine(440, 1, 9000);
    for (size_t block = 0; block < 100; ++block) {
        if (block >= 20) {
            ASSERT_TRUE(testkit::WaitUntil(
                [&] { return sink_->ReceivedUs() >= static_cast<int64_t>(block - 20) * 10000; }));
        }
        ASSERT_EQ(service_->SendData(Frame(a, block, 5), true), 0);
    }
    ASSERT_TRUE(testkit::WaitUntil([&] { return sink_->ReceivedUs() >= 900000; }));
    ExpectSameAfterStart(sink_->Samples(), a);
    ASSERT_TRUE(testkit::WaitUntil([&] { return speaker->QueuedBlocks() >= 30; }));
    ASSERT_EQ(speaker->unit()->Pull(30 * 441), 30u * 441);
    speaker->unit()->StopRecording();
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(wav);
    ASSERT_GT(bytes.size(), 44u);
    Pcm heard((bytes.size() - 44) / 2);
    std::memcpy(heard.data(), bytes.data() + 44, heard.size() * 2);
    ExpectSameAfterStart(heard, a);
    // An update reaches the processor's own plugin.
    p->volume = 0.5f;
    ASSERT_EQ(service_->Update({p}), 0);
    const auto options = own->Options();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[1].mType, SET_AUDIO_STREAM_VOL);
    EXPECT_EQ(options[1].mParam, 5.0f);
}

// Layout corners: a null source, two sources of one stream id (the later one is kept), an output
// node that no source reaches (nothing is linked to the destinations; the set-up still
// succeeds), data of a class the service does not handle.
TEST_F(AudioEngineServiceTest, LayoutCorners) {
    testkit::UmbLogCapture log;
    auto s1 = Src(1, 5);
    auto p1 = Proc(2, 5);
    auto s2 = Src(3, 5);
    auto p2 = Proc(4, 5);
    auto k = Spk(5, 5);
    auto lone = Out(9);
    s1->AddOutput(p1);
    p1->AddOutput(k);
    s2->AddOutput(p2);
    p2->AddOutput(k);
    ASSERT_EQ(service_->Init({s1, nullptr, s2}, lone), 0);  // a null entry is skipped
    const auto sources = service_->Sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources.at(5)->GetIndex(), 3u);
    EXPECT_EQ(service_->OutputNode(), nullptr);
    ASSERT_EQ(service_->Setup(), 0);
    EXPECT_EQ(Links(), (std::set<std::string>{"proxy5>own5"}));
    EXPECT_EQ(service_->SendData(std::make_shared<zerivo::PluginData>(7), true), -1);
    EXPECT_TRUE(log.Contains("data of an unhandled class dropped"));
}

// A service let go while set up (no pause or stop first) releases its graph's plugins.
TEST_F(AudioEngineServiceTest, UninitWhileSetUpReleasesThePlugins) {
    const int32_t before = platform::VirtualAudioUnit::LiveUnits();
    auto service = std::make_shared<AudioEngineService>(core_.get());
    ASSERT_EQ(service->CommonInit(), 0);
    auto s = Src(1, 7);
    auto p = Proc(2, 7);
    auto k = Spk(3, 7);
    s->AddOutput(p);
    p->AddOutput(k);
    ASSERT_EQ(service->Init({s}, nullptr), 0);
    ASSERT_EQ(service->Setup(), 0);
    auto proxy = service->Nodes().at(3)->proxy();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), before + 1);
    service->CommonUninit();
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), before);
    EXPECT_NE(proxy->state(), TesqoPlugin::kStatePrepared);
}

// A speaker branch plays on past the mix's 300 ms lead though nothing tells its proxy a
// reference time: pushed frames pace it. The unit's WAV holds the whole 2 s tone.
TEST_F(AudioEngineServiceTest, SpeakerBranchPlaysOnWithoutAReference) {
    testkit::TempDir dir;
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    auto s = Src(1, 5);
    auto p = Proc(2, 5);
    auto k = Spk(3, 5);
    s->AddOutput(p);
    p->AddOutput(k);
    ASSERT_EQ(service_->Init({s}, nullptr), 0);
    ASSERT_EQ(service_->Setup(), 0);
    ASSERT_EQ(PluginHelper::Play(service_, true), 0);
    auto render = std::static_pointer_cast<AudioRenderPlugin>(service_->Nodes().at(3)->plugin());
    auto* speaker = dynamic_cast<AudioUnitRender*>(render->speaker());
    ASSERT_TRUE(speaker && speaker->unit());
    const std::string wav = dir.File("speaker.wav");
    ASSERT_TRUE(speaker->unit()->RecordTo(wav));
    const Pcm a = audiotest::StereoSine(440, 2, 9000);
    size_t pulled = 0;
    for (size_t block = 0; block < 200; ++block) {
        ASSERT_EQ(service_->SendData(Frame(a, block, 5), true), 0);
        if (block % 10 == 9) {  // the unit takes 100 ms whenever 100 ms more were pushed
            ASSERT_TRUE(testkit::WaitUntil([&] { return speaker->QueuedBlocks() >= 9; }))
                << "block " << block << ", queued " << speaker->QueuedBlocks();
            ASSERT_EQ(speaker->unit()->Pull(9 * 441), 9u * 441);
            pulled += 9;
        }
    }
    speaker->unit()->StopRecording();
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(wav);
    ASSERT_GT(bytes.size(), 44u);
    Pcm heard((bytes.size() - 44) / 2);
    std::memcpy(heard.data(), bytes.data() + 44, heard.size() * 2);
    ASSERT_EQ(heard.size(), pulled * 882);
    ExpectSameAfterStart(heard, a);
}

// The answer codes of the operations, each on a fresh service state.
TEST_F(AudioEngineServiceTest, AnswerCodes) {
    testkit::UmbLogCapture log;
    auto s = Src(1, 5);
    auto p = Proc(2, 5);
    auto k = Spk(3, 5);
    auto out = Out(4);
    s->AddOutput(p);
    p->AddOutput(k);
    p->AddOutput(out);
    // Initialised, not set up: frames have nowhere to go; unknown vids and nodes are refused.
    ASSERT_EQ(service_->Init({s}, out), 0);
    EXPECT_EQ(service_->Init({s}, out), -4);
    EXPECT_TRUE(log.Contains("init failed, can not setup again!"));
    EXPECT_EQ(service_->SendData(Frame(audiotest::StereoSine(440, 1, 1000), 0, 5), true),
              -10000002);
    EXPECT_EQ(service_->SendData(Frame(audiotest::StereoSine(440, 1, 1000), 0, 9), true), -2);
    EXPECT_TRUE(log.Contains("AddAudioFrame but not found source"));
    EXPECT_EQ(service_->Update({Proc(8, 5)}), -2);
    EXPECT_EQ(service_->Update({nullptr}), -2);
    EXPECT_EQ(service_->Update({k}), -1);
    EXPECT_TRUE(log.Contains("update error"));
    // A processor update is taken, also before a failing node of the same list.
    p->volume = 0.5f;
    EXPECT_EQ(service_->Update({p, k}), -1);
    auto proc = LayoutNodeCast<AudioServiceProcessorNode>(service_->Nodes().at(2));
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->volumeOptions().at(0).mParam, 5.0f);
    // Set up: no removal, no second Init; frames reach the processor's plugin.
    ASSERT_EQ(service_->Setup(), 0);
    EXPECT_EQ(service_->RemoveAllSources(), -4);
    EXPECT_TRUE(log.Contains("can not remove after setup; wait for clear"));
    EXPECT_EQ(service_->Init({s}, out), -4);
    ASSERT_EQ(PluginHelper::Play(service_, true), 0);
    EXPECT_EQ(service_->SendData(Frame(audiotest::StereoSine(440, 1, 1000), 0, 5), true), 0);
    // An item without a frame is passed on unchanged; the plugin drops it.
    EXPECT_EQ(service_->SendData(
                  std::make_shared<AddAudioFrameData>(std::shared_ptr<AudioFrame>(), 5, 0), true),
              0);
    EXPECT_EQ(service_->SendData(Frame(audiotest::StereoSine(440, 1, 1000), 1, 5), true), 0);
    ASSERT_EQ(PluginHelper::Pause(service_, true), 0);
    EXPECT_EQ(service_->RemoveAllSources(), 0);
    EXPECT_EQ(service_->Init({s}, out), 0);
}

// A set-up that fails clears the graph, and play answers the failing code rather than 0: an
// output fed straight by two sources (no track to mix), a speaker whose unit cannot be made.
TEST_F(AudioEngineServiceTest, FailedSetupAnswersItsCodeOnPlay) {
    struct Case {
        const char* name;
        Layout (*make)();
        const char* failCall;
        int32_t code;
    } cases[] = {
        {"two sources straight into the output",
         [] {
             Layout l;
             auto s1 = Src(1, 5);
             auto s2 = Src(2, 6);
             l.output = Out(3);
             s1->AddOutput(l.output);
             s2->AddOutput(l.output);
             l.sources = {s1, s2};
             return l;
         },
         nullptr, kAudioProcessEmptyList},
        {"speaker unit cannot be made",
         [] {
             Layout l;
             auto s = Src(1, 5);
             auto p = Proc(2, 5);
             auto k = Spk(3, 5);
             l.output = Out(4);
             s->AddOutput(p);
             p->AddOutput(k);
             p->AddOutput(l.output);
             l.sources = {s};
             return l;
         },
         platform::VirtualAudioUnit::kInstanceNew, kAudioRenderSpeakerInitFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        platform::VirtualAudioUnit::ClearFailures();
        if (c.failCall) platform::VirtualAudioUnit::FailCall(c.failCall, -1);
        Layout l = c.make();
        ASSERT_EQ(service_->Init(l.sources, l.output), 0);
        EXPECT_EQ(service_->PlayHook(), c.code);
        EXPECT_TRUE(log.Contains("AudioEngineService Setup error!!"));
        EXPECT_TRUE(log.Contains("SetupError!"));
        EXPECT_FALSE(service_->IsSetUp());
        EXPECT_TRUE(service_->Nodes().empty());
        EXPECT_TRUE(Links().empty());
        // With the graph gone, a later play sets up nothing and answers 0; the next Init waits
        // for the clear of a pause.
        EXPECT_EQ(service_->PlayHook(), 0);
        EXPECT_EQ(service_->Init(l.sources, l.output), -4);
        ASSERT_EQ(PluginHelper::Play(service_, true), 0);
        ASSERT_EQ(PluginHelper::Pause(service_, true), 0);
    }
}

}  // namespace
}  // namespace zerivo::nerbo
