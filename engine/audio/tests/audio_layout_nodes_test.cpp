// Layout nodes and the option builders: links on both ends, weak inputs, class-id casts of the
// layout and service nodes, option values and records, and the service graph build's handling of
// shared, unknown and null nodes.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/audio/AudioLayoutNodes.h"
#include "engine/audio/AudioLayoutOptions.h"
#include "engine/audio/AudioServiceNode.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using NodePtr = std::shared_ptr<IAudioLayoutNode>;

// A node of a kind the service does not know.
class OddNode : public IAudioLayoutBaseNode {
  public:
    // The class has an id of its own, so the cast test can ask every known node for a class it is
    // not and expect null. The kind 9 given to the base is the number the graph build's skip line
    // reports.
    AVBASE_RTTI_CLASS_ID(OddNode)
    OddNode() : IAudioLayoutBaseNode(9) {}
};

// One call on either end makes the whole link, and the result tells whether anything changed: 1
// for a new or removed link, 0 when there was nothing to do.
TEST(AudioLayoutNodesTest, LinksAreKeptOnBothEnds) {
    auto a = std::make_shared<AudioSourceNode>(5);
    auto b = std::make_shared<AudioProcessorNode>(5);
    auto c = std::make_shared<AudioOutputNode>();
    EXPECT_EQ(a->AddOutput(b), 1);
    EXPECT_EQ(a->AddOutput(b), 0);
    // The link from a to b was made from the output side, so asking for it again from the input
    // side finds it and returns 0.
    EXPECT_EQ(b->AddInput(a), 0);
    EXPECT_EQ(c->AddInput(b), 1);
    ASSERT_EQ(b->GetInputs().size(), 1u);
    // The input entry has to be locked before it can be compared, while the output entry compares
    // directly with the shared pointer.
    EXPECT_EQ(b->GetInputs()[0].lock(), a);
    ASSERT_EQ(b->GetOutputs().size(), 1u);
    EXPECT_EQ(b->GetOutputs()[0], c);
    EXPECT_EQ(c->RemoveInput(b), 1);
    EXPECT_EQ(c->RemoveInput(b), 0);
    EXPECT_TRUE(b->GetOutputs().empty());
    // The link removed above is made again, so that DetachAll has both an upstream and a
    // downstream neighbour to let go of.
    b->AddOutput(c);
    b->DetachAll();
    EXPECT_TRUE(a->GetOutputs().empty());
    EXPECT_TRUE(c->GetInputs().empty());
    // Inputs are weak: an upstream node held by nobody else is gone.
    a->AddOutput(b);
    // Outputs point downstream, so b does not keep a alive; the reset expires b's entry for it,
    // and LiveInputs leaves expired entries out.
    a.reset();
    EXPECT_TRUE(b->LiveInputs().empty());
}

TEST(AudioLayoutNodesTest, CastsAnswerTheirClasses) {
    const uint64_t layout = IAudioLayoutNode::RTTI_GetClsId();
    const uint64_t base = IAudioLayoutBaseNode::RTTI_GetClsId();
    const uint64_t service = AudioServiceNode::RTTI_GetClsId();
    // These two serve as settings for the service processor and the service speaker, which take
    // their source id from them; that is why the loop expects 7 there too.
    AudioProcessorNode settings(7);
    AudioSpeakerNode speaker(7);
    struct Case {
        const char* name;
        NodePtr node;
        uint64_t own;
        bool hasSource;
        bool isService;
    } cases[] = {
        {"source", std::make_shared<AudioSourceNode>(7), AudioSourceNode::RTTI_GetClsId(), true,
         false},
        {"processor", std::make_shared<AudioProcessorNode>(7), AudioProcessorNode::RTTI_GetClsId(),
         true, false},
        {"speaker", std::make_shared<AudioSpeakerNode>(7), AudioSpeakerNode::RTTI_GetClsId(), true,
         false},
        {"output", std::make_shared<AudioOutputNode>(), AudioOutputNode::RTTI_GetClsId(), false,
         false},
        {"service source", std::make_shared<AudioServiceSourceNode>(1, 7, nullptr),
         AudioServiceSourceNode::RTTI_GetClsId(), true, true},
        {"service processor", std::make_shared<AudioServiceProcessorNode>(1, settings, false),
         AudioServiceProcessorNode::RTTI_GetClsId(), true, true},
        {"service speaker", std::make_shared<AudioServiceSpeakerNode>(1, speaker),
         AudioServiceSpeakerNode::RTTI_GetClsId(), true, true},
        {"service output", std::make_shared<AudioServiceOutputNode>(1),
         AudioServiceOutputNode::RTTI_GetClsId(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.node->RTTI_DynamicCast(c.own), nullptr) << "own class";
        // The layout id has to give back the very pointer the node is held by. The casts to the
        // node's own class and to the base are only checked for not being null.
        EXPECT_EQ(c.node->RTTI_DynamicCast(layout), c.node.get());
        EXPECT_NE(c.node->RTTI_DynamicCast(base), nullptr);
        // Checked in both directions: a plain layout node must answer null to the service id, and
        // a service node must not.
        EXPECT_EQ(c.node->RTTI_DynamicCast(service) != nullptr, c.isService);
        // The source part is shared by sources, processors and speakers of both families; the two
        // output nodes have none, so the cast gives null and the id check is skipped for them.
        auto part = LayoutNodeCast<AudioSourceNodeBase>(c.node);
        EXPECT_EQ(part != nullptr, c.hasSource);
        if (part) {
            EXPECT_EQ(part->GetSourceId(), 7u);
        }
        EXPECT_EQ(c.node->RTTI_DynamicCast(OddNode::RTTI_GetClsId()), nullptr);
    }
}

TEST(AudioLayoutNodesTest, OptionValues) {
    // Stream 5, from 0 to the full option span; the fade records below take their stream id from
    // this range.
    const AudioProcessOptionRange range(5, 0, kAudioOptionSpanUs);
    // The expected values fit the volume times ten, rounded up: 0.25 gives 2.5 and then 3, and
    // 0.01 gives 0.1 and then 1, so a very quiet stream does not become a silent one. Only 0 gives
    // 0.
    struct Volume {
        float volume;
        float value;
    } volumes[] = {{0.0f, 0}, {0.01f, 1}, {0.55f, 6}, {1.0f, 10}, {0.25f, 3}};
    for (const Volume& v : volumes) {
        const auto o = CreateAudioVolumeOption(range, v.volume);
        EXPECT_EQ(o.mType, SET_AUDIO_STREAM_VOL);
        EXPECT_EQ(o.mParam, v.value) << v.volume;
    }
    // Kinds 0, 8 and 14 have no option type and come out as -1 with the weight unchanged. Kind 2
    // is the one row whose weight changes sign: 3.5 goes in and -3.5 comes out.
    struct Effect {
        int32_t kind;
        float weight;
        int32_t type;
        float value;
    } effects[] = {{2, 3.5f, 19, -3.5f}, {8, 1, -1, 1},  {14, 1, -1, 1}, {0, 1, -1, 1},
                   {3, 0.5f, 9, 0.5f},   {13, 2, 20, 2}, {11, 1, 17, 1}};
    for (const Effect& e : effects) {
        const auto o = CreateAudioEffectOption(range, AudioEffect{e.kind, e.weight});
        // The cast to a signed type lets the value for an unmapped kind compare equal to -1.
        EXPECT_EQ(static_cast<int32_t>(o.mType), e.type) << "kind " << e.kind;
        EXPECT_EQ(o.mParam, e.value) << "kind " << e.kind;
    }
    // The fade-in record holds milliseconds, as the process plugin reads it.
    const auto fade = CreateAudioFadeInOption(range, AudioLayoutFade{2, 1500000});
    ASSERT_TRUE(fade.record);
    // 1500000 microseconds become 1500 milliseconds; the fade-out below goes the same way, from
    // 250000 to 250.
    EXPECT_EQ(fade.record->durationMs, 1500);
    EXPECT_EQ(fade.record->streamId, 5u);
    EXPECT_EQ(fade.record->shape, 2u);
    const auto fadeOut = CreateAudioFadeOutOption(range, AudioLayoutFade{1, 250000});
    EXPECT_EQ(fadeOut.mType, SET_AUDIO_FADE_OUT);
    ASSERT_TRUE(fadeOut.record);
    EXPECT_EQ(fadeOut.record->durationMs, 250);
    EXPECT_EQ(fadeOut.record->shape, 1u);
    const auto aec = CreateAudioAecOption(range, 9);
    const auto copy = aec;
    ASSERT_TRUE(aec.record);
    // Copying an option shares its record instead of cloning it, so both copies point at one
    // object and a change through one would show in the other.
    EXPECT_EQ(copy.record.get(), aec.record.get());
    EXPECT_EQ(aec.record->farStreamId, 9u);
    EXPECT_EQ(aec.mType, SET_AUDIO_ZANFOAEC);
    // A processor's list: the order, the range, and only what is set.
    AudioProcessorNode node(5);
    auto types = [](const AudioProcessOptionList& list) {
        std::vector<uint32_t> out;
        for (const auto& o : list) out.push_back(o.mType);
        return out;
    };
    // A processor with nothing set still gets these two options, and they stay at the front when
    // more are added.
    EXPECT_EQ(types(ProcessorOptions(node)), (std::vector<uint32_t>{8, 2}));
    node.denoiseWeight = 0.5f;
    node.effect = AudioEffect{2, 1};
    node.fadeIn = AudioLayoutFade{0, 100000};
    node.fadeOut = AudioLayoutFade{0, 100000};
    node.aecFarSource = 3;
    const auto list = ProcessorOptions(node);
    // The five fields set above add five types in a fixed order after the first two; 19 is the
    // type the table above gives for effect kind 2.
    EXPECT_EQ(types(list), (std::vector<uint32_t>{8, 2, 13, 19, 22, 23, 24}));
    for (const auto& o : list) {
        EXPECT_EQ(o.mId, 5u);
        EXPECT_EQ(o.mStartTime, 0);
        EXPECT_EQ(o.mEndTime, kAudioOptionSpanUs);
    }
}

// A node reached from two sources is built once; a processor with one input and one output marks
// its output as needing a proxy; unknown kinds and null nodes are skipped with a log line.
TEST(AudioLayoutNodesTest, ServiceGraphBuild) {
    // The capture has to exist before the first build, or the skip line checked below would be
    // missed.
    testkit::UmbLogCapture log;
    auto s1 = std::make_shared<AudioSourceNode>(5);
    auto s2 = std::make_shared<AudioSourceNode>(6);
    auto p1 = std::make_shared<AudioProcessorNode>(5);
    auto out = std::make_shared<AudioOutputNode>();
    auto odd = std::make_shared<OddNode>();
    const NodePtr all[] = {s1, s2, p1, out, odd};
    // Indices run from 1 in array order: s1 is 1, s2 is 2, p1 is 3, out is 4 and odd is 5. The
    // node map is keyed by them, so the lookups below depend on this order.
    for (size_t i = 0; i < 5; ++i) all[i]->SetIndex(i + 1);
    s1->AddOutput(p1);
    p1->AddOutput(out);
    s2->AddOutput(out);
    s2->AddOutput(odd);
    AudioServiceNodeMap nodes;
    ASSERT_TRUE(BuildAudioServiceGraph(s1, nodes));
    // The second build gets the same map, so it finds the output under key 4 and adds a link to it
    // instead of building another.
    ASSERT_TRUE(BuildAudioServiceGraph(s2, nodes));
    EXPECT_EQ(BuildAudioServiceGraph(nullptr, nodes), nullptr);
    EXPECT_TRUE(log.Contains("graph build skips node 5 of kind 9"));
    // Five layout nodes went in; odd is left out, and the shared output counts once.
    ASSERT_EQ(nodes.size(), 4u);
    // One input comes from p1 through the first build, the other straight from s2 through the
    // second.
    EXPECT_EQ(nodes.at(4)->ServiceInputs().size(), 2u);
    EXPECT_TRUE(nodes.at(4)->needsProxy());
    // In the layout s2 has two outputs, but the skipped one leaves no link behind, not even an
    // empty entry.
    EXPECT_EQ(nodes.at(2)->ServiceOutputs().size(), 1u);
    EXPECT_TRUE(LayoutNodeCast<AudioServiceProcessorNode>(nodes.at(3))->passThrough());
    EXPECT_EQ(nodes.at(2)->ServiceOutputs().front(), nodes.at(4));
}

}  // namespace
}  // namespace zerivo::nerbo
