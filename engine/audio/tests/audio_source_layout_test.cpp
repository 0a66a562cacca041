// The audio source layout: branch shapes per path and tempo, tempo changes, the far-source and
// output placeholders, the output format, updates and their modify bits, numbering, change-set
// merges, placeholder links on both ends, and a two-source layout mixed by the audio engine
// service as ffmpeg's amix mixes the same PCM.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/AudioEngineService.h"
#include "engine/audio/AudioLayoutChanges.h"
#include "engine/audio/AudioLayoutPlaceholders.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioSourceLayout.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {
namespace audio_source_layout_test {

using media_source::AudioSourceController;
using NodePtr = std::shared_ptr<IAudioLayoutNode>;
using ControllerPtr = std::shared_ptr<AudioSourceController>;

// Builds small layouts from source controllers and compares the resulting node graph with what
// each table row expects. A controller carries one source's settings, AddSource and UpdateSource
// bring them into the layout, and the layout answers with a change set that is either full, for a
// changed structure, or a list of nodes altered in place. The layout keeps collecting changes, so
// a test that measures one step calls ResetChanges first. The last test hands the layout's nodes
// to the audio engine and checks the mixed sound itself.
constexpr uint64_t kSettingBits =
    AudioSourceController::kVolumeBit | AudioSourceController::kDenoiseBit |
    AudioSourceController::kEffectBit | AudioSourceController::kFadeInBit |
    AudioSourceController::kFadeOutBit;

// The defaults give a stereo source whose tempo is not fixed. Sample rate and format are the same
// for each source made here, so only the channel count can make output formats differ.
ControllerPtr Controller(uint64_t id, bool render, bool output, int32_t channels = 2,
                         bool fixed = false) {
    auto info = std::make_shared<media_source::AudioSourceInfo>();
    info->reset(channels, 44100, kSoundFormatS16);
    auto controller = std::make_shared<AudioSourceController>(info);
    controller->setSourceId(id);
    controller->setNeedRender(render);
    controller->setNeedOutput(output);
    controller->setIsFixedTempo(fixed);
    return controller;
}

// The returned pointer keeps the branch object alive. Tests hold on to it across SetTempo and
// UpdateSource and see the new processors through it, but after a source is removed and added
// again the branch has to be looked up afresh.
std::shared_ptr<AudioSourceBranch> Branch(const AudioSourceLayout& layout, uint64_t id) {
    for (const auto& branch : layout.GetBranches())
        if (branch->source->GetSourceId() == id) return branch;
    return nullptr;
}

// Compares node identity, not contents, so a replaced processor with equal settings does not count
// as the same input.
bool HasInput(const NodePtr& node, const NodePtr& input) {
    const auto inputs = node->LiveInputs();
    return std::find(inputs.begin(), inputs.end(), input) != inputs.end();
}

// Copies the outputs into a vector so that a test can compare them with an expected list in one
// step, order included.
std::vector<NodePtr> Outputs(const NodePtr& node) {
    return {node->GetOutputs().begin(), node->GetOutputs().end()};
}

// The far-source placeholder a processor holds for `farId`, or null.
std::shared_ptr<AudioSourceBeforeRenderPlaceholderNode> FarPlaceholder(const NodePtr& processor,
                                                                       uint64_t farId) {
    for (const auto& held : processor->GetPlaceholders()) {
        // The cast yields null for placeholders of another kind, so those are passed over before
        // the source id is read.
        auto placeholder = LayoutNodeCast<AudioSourceBeforeRenderPlaceholderNode>(held);
        if (placeholder && placeholder->GetSourceId() == farId) return placeholder;
    }
    return nullptr;
}

// The nodes and links of one branch for the paths it needs, at the processor tempos given.
TEST(AudioSourceLayoutTest, BranchShapes) {
    // At tempo 2.0 a fixed source plays at 1 / 2.0 = 0.5 on the render path and 1.0 on the output
    // path, while one that is not fixed gets 1.0 and 2.0. Both paths share one processor only when
    // their tempos agree and no far source is set. A tempo of 0.0 in a row stands for a path
    // without a processor and is not compared.
    struct Case {
        const char* name;
        bool render;
        bool output;
        bool fixed;
        float tempo;
        bool tempoBeforeAdd;  // else the tempo changes an existing branch
        std::optional<uint64_t> aec;
        bool shared;
        float renderTempo;  // of the render processor, when there is one
        float outputTempo;
    } cases[] = {
        {"both paths at 1.0 share", true, true, false, 1.0f, true, {}, true, 1.0f, 1.0f},
        {"fixed at 2.0, tempo first", true, true, true, 2.0f, true, {}, false, 0.5f, 1.0f},
        {"fixed at 2.0, tempo later", true, true, true, 2.0f, false, {}, false, 0.5f, 1.0f},
        {"not fixed at 2.0, tempo first", true, true, false, 2.0f, true, {}, false, 1.0f, 2.0f},
        {"not fixed at 2.0, tempo later", true, true, false, 2.0f, false, {}, false, 1.0f, 2.0f},
        {"far source at 1.0 splits", true, true, false, 1.0f, true, 9, false, 1.0f, 1.0f},
        {"far source kept by a tempo copy", true, true, false, 2.0f, false, 9, false, 1.0f, 2.0f},
        {"render only", true, false, false, 2.0f, true, {}, false, 1.0f, 0.0f},
        {"output only", false, true, false, 2.0f, false, {}, false, 0.0f, 2.0f},
        {"neither", false, false, false, 1.0f, true, {}, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSourceLayout layout;
        auto controller = Controller(5, c.render, c.output, 2, c.fixed);
        if (c.aec) controller->setAECFarSourceId(*c.aec);
        // Set on an empty layout, the tempo has to be remembered and applied to the source added
        // next; the other rows change it under an existing branch, and both ways must end in the
        // same shape.
        if (c.tempoBeforeAdd) layout.SetTempo(c.tempo);
        EXPECT_TRUE(layout.AddSource(controller)->IsFull());
        // These rows start from the default tempo of 1.0. Leaving it is a full change even for the
        // output-only row, which has just one processor before and after.
        if (!c.tempoBeforeAdd) EXPECT_TRUE(layout.SetTempo(c.tempo)->IsFull());
        const auto branch = Branch(layout, 5);
        ASSERT_TRUE(branch);
        EXPECT_EQ(branch->tempo, c.tempo);
        EXPECT_EQ(branch->speaker != nullptr, c.render);
        EXPECT_EQ(branch->renderProcessor != nullptr, c.render);
        EXPECT_EQ(branch->outputProcessor != nullptr, c.output);
        EXPECT_EQ(branch->outputPlaceholder != nullptr, c.output);
        const NodePtr source = branch->source;
        // Collected in the order the source must list them, render processor first. It stays empty
        // for the row with neither path, whose source then has no outputs at all.
        std::vector<NodePtr> sourceOutputs;
        if (c.render) {
            EXPECT_EQ(branch->renderProcessor->tempo, c.renderTempo);
            ASSERT_EQ(branch->speaker->LiveInputs().size(), 1u);
            EXPECT_EQ(branch->speaker->LiveInputs()[0], branch->renderProcessor);
            sourceOutputs.push_back(branch->renderProcessor);
        }
        if (c.output) {
            EXPECT_EQ(branch->outputProcessor->tempo, c.outputTempo);
            EXPECT_EQ(layout.GetOutputNode()->LiveInputs(),
                      std::vector<NodePtr>{branch->outputProcessor});
            // A shared processor is already in the list from the render step; adding it again
            // would demand two links from the source to one node.
            if (!c.shared) sourceOutputs.push_back(branch->outputProcessor);
            EXPECT_EQ(branch->outputProcessor->aecFarSource, c.aec);
            // Source 9 is never added to this layout, so the placeholder stays unfilled, yet the
            // output processor must already hold it.
            EXPECT_EQ(FarPlaceholder(branch->outputProcessor, 9) != nullptr, c.aec.has_value());
        } else {
            EXPECT_TRUE(layout.GetOutputNode()->GetInputs().empty());
        }
        if (c.render && c.output)
            EXPECT_EQ(branch->renderProcessor == branch->outputProcessor, c.shared);
        EXPECT_EQ(Outputs(source), sourceOutputs);
        // Echo cancellation belongs to the output path alone. That is why a far source splits the
        // processors even at tempo 1.0, where they would otherwise be shared.
        if (c.render) EXPECT_FALSE(branch->renderProcessor->aecFarSource);
    }
}

// Tempo changes of a layout whose one branch (render and output, not fixed) is at `from`.
TEST(AudioSourceLayoutTest, TempoChanges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A step from 1.0 to 1.00005 differs by 0.00005, below the 0.0001 threshold, and changes
    // nothing. From 2.0 to 3.0 both processors stay and both are reported, although the render
    // tempo remains 1.0. Crossing 1.0 in either direction joins or splits the paths, so it is a
    // full change with no node list.
    struct Case {
        const char* name;
        float from;
        float to;
        bool full;
        size_t changedNodes;
        bool sameNodes;
        bool shared;
        float renderTempo;
        float outputTempo;
        size_t logLines;
    } cases[] = {
        {"within 0.0001 of the branch", 1.0f, 1.00005f, false, 0, true, true, 1.0f, 1.0f, 0},
        {"same tempo", 2.0f, 2.0f, false, 0, true, false, 1.0f, 2.0f, 0},
        {"in place between non-1.0 tempos", 2.0f, 3.0f, false, 2, true, false, 1.0f, 3.0f, 1},
        {"back to 1.0 joins the paths", 2.0f, 1.0f, true, 0, false, true, 1.0f, 1.0f, 1},
        {"from 1.0 splits the paths", 1.0f, 0.5f, true, 0, false, false, 1.0f, 0.5f, 1},
        {"NaN ignored", 2.0f, nan, false, 0, true, false, 1.0f, 2.0f, 0},
        {"negative ignored", 2.0f, -1.0f, false, 0, true, false, 1.0f, 2.0f, 0},
        {"zero ignored", 2.0f, 0.0f, false, 0, true, false, 1.0f, 2.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSourceLayout layout;
        layout.SetTempo(c.from);
        layout.AddSource(Controller(5, true, true));
        // Adding the source left a full change set behind; without this reset the rows that expect
        // no change or an in-place change would still see it.
        layout.ResetChanges();
        const auto branch = Branch(layout, 5);
        // Holding the old processors keeps them alive, so a replacement cannot land at the same
        // address and pass for the old node in the comparison below.
        const auto render = branch->renderProcessor;
        const auto output = branch->outputProcessor;
        // The capture starts after the setup, so lines logged while the layout was brought to its
        // first tempo are not counted.
        testkit::UmbLogCapture log;
        const auto changes = layout.SetTempo(c.to);
        EXPECT_EQ(changes->IsFull(), c.full);
        EXPECT_EQ(changes->GetNodes().size(), c.changedNodes);
        // Both processors have to survive for this to hold. When paths join or split, one of them
        // may be reused, so the rows ask only whether the pair is unchanged.
        EXPECT_EQ(branch->renderProcessor == render && branch->outputProcessor == output,
                  c.sameNodes);
        EXPECT_EQ(branch->renderProcessor == branch->outputProcessor, c.shared);
        EXPECT_EQ(branch->renderProcessor->tempo, c.renderTempo);
        EXPECT_EQ(branch->outputProcessor->tempo, c.outputTempo);
        EXPECT_EQ(log.Count("audio_source_layout", "update tempo sourceId:5 "), c.logLines);
        // New processors are numbered and reach the speaker and the output.
        EXPECT_NE(branch->outputProcessor->GetIndex(), 0u);
        EXPECT_TRUE(HasInput(layout.GetOutputNode(), branch->outputProcessor));
        EXPECT_TRUE(HasInput(branch->speaker, branch->renderProcessor));
    }
    // The debug line and its fields.
    AudioSourceLayout layout;
    // A new layout starts at tempo 1.0, which is where the old tempo in the expected line comes
    // from.
    layout.AddSource(Controller(5, true, true));
    testkit::UmbLogCapture log;
    layout.SetTempo(2.0f);
    const auto lines = log.Lines();
    auto line = std::find_if(lines.begin(), lines.end(), [](const umb_logger::LogLine& l) {
        return l.body.find("update tempo") != std::string::npos;
    });
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->level, umb_logger::kLevelDebug);
    EXPECT_NE(line->body.find("oldTempo:1.000000  newTempo:2.000000"), std::string::npos)
        << line->body;
}

// Source 5 cancels the echo of source 7: its output processor takes the node that feeds
// source 7's speaker (7's render processor, or the processor its paths share), or 7's source node
// when 7 has no speaker; in either order of adding; removing 7 takes the link back.
TEST(AudioSourceLayoutTest, FarSourcePlaceholderFill) {
    // Names the node expected to feed the near source's echo canceller; the test turns it into the
    // actual node once the far branch exists.
    enum Feeder { kRenderProcessor, kSourceNode };
    struct Case {
        const char* name;
        bool farRender;
        bool farOutput;
        float tempo;
        bool farFirst;
        Feeder feeder;
    } cases[] = {
        {"far source heard and recorded, shared processor", true, true, 1.0f, false,
         kRenderProcessor},
        {"far source heard and recorded at 2.0", true, true, 2.0f, true, kRenderProcessor},
        {"far source heard only", true, false, 1.0f, true, kRenderProcessor},
        {"far source recorded only", false, true, 1.0f, false, kSourceNode},
        {"far source recorded only, added first", false, true, 2.0f, true, kSourceNode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSourceLayout layout;
        layout.SetTempo(c.tempo);
        auto near = Controller(5, true, true);
        near->setAECFarSourceId(uint64_t{7});
        auto far = Controller(7, c.farRender, c.farOutput);
        if (c.farFirst) layout.AddSource(far);
        layout.AddSource(near);
        const auto nearBranch = Branch(layout, 5);
        const auto processor = nearBranch->outputProcessor;
        const auto placeholder = FarPlaceholder(processor, 7);
        ASSERT_TRUE(placeholder);
        // The type shows what fills the placeholder: 0 while source 7 is absent, 1 for its source
        // node, 2 for its processor. With the far source added first, the link must already be in
        // place when the near source arrives.
        EXPECT_EQ(placeholder->GetType(), c.farFirst ? (c.feeder == kSourceNode ? 1u : 2u) : 0u);
        if (!c.farFirst) layout.AddSource(far);
        const auto farBranch = Branch(layout, 7);
        const NodePtr expected = c.feeder == kSourceNode ? NodePtr(farBranch->source)
                                                         : NodePtr(farBranch->renderProcessor);
        EXPECT_TRUE(HasInput(processor, expected));
        EXPECT_EQ(processor->LiveInputs().size(), 2u);  // its own source and the far feeder
        EXPECT_EQ(placeholder->GetTarget(), expected);
        // A filled placeholder reports its target's number rather than one of its own, and the
        // next check makes sure that this is not just two zeros agreeing.
        EXPECT_EQ(placeholder->GetIndex(), expected->GetIndex());
        EXPECT_NE(expected->GetIndex(), 0u);
        // The near source's render processor has no far source.
        EXPECT_EQ(nearBranch->renderProcessor->LiveInputs(),
                  std::vector<NodePtr>{nearBranch->source});
        // Updates of either side keep one link.
        layout.UpdateSource(far);
        layout.UpdateSource(near);
        EXPECT_EQ(processor->LiveInputs().size(), 2u);
        EXPECT_TRUE(layout.RemoveSource(7)->IsFull());
        // Only the link to the far side goes; the near source must stay connected to its own
        // processor.
        EXPECT_EQ(processor->LiveInputs(), std::vector<NodePtr>{nearBranch->source});
    }
    // The far source starts to be heard: the link moves from its source node to its processor.
    AudioSourceLayout layout;
    layout.SetTempo(2.0f);
    // Source 7 has no speaker at first, so its source node is the feeder. Turning on rendering
    // gives it a render processor, and the old link has to go as the new one comes, or the
    // processor would end up with three inputs.
    auto near = Controller(5, false, true);
    near->setAECFarSourceId(uint64_t{7});
    auto far = Controller(7, false, true);
    layout.AddSource(near);
    layout.AddSource(far);
    const auto processor = Branch(layout, 5)->outputProcessor;
    EXPECT_TRUE(HasInput(processor, layout.GetSourceNode(7)));
    far->setNeedRender(true);
    layout.UpdateSource(far);
    EXPECT_FALSE(HasInput(processor, layout.GetSourceNode(7)));
    EXPECT_TRUE(HasInput(processor, Branch(layout, 7)->renderProcessor));
    EXPECT_EQ(processor->LiveInputs().size(), 2u);
}

TEST(AudioSourceLayoutTest, OutputAudioInfo) {
    struct Source {
        int32_t channels;
        bool output;
    };
    // The output takes the widest channel count among the recorded sources: 1 and 2 give 2, while
    // a stereo source that is only heard leaves it at 1. With no source at all, the result is
    // still a valid mono format.
    struct Case {
        const char* name;
        std::vector<Source> sources;
        int32_t channels;
    } cases[] = {
        {"mono and stereo", {{1, true}, {2, true}}, 2},
        {"mono only", {{1, true}, {1, true}}, 1},
        {"stereo not recorded", {{1, true}, {2, false}}, 1},
        {"no source", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSourceLayout layout;
        uint64_t id = 1;
        // A source that is not recorded is made render-only, so it is present in the layout but
        // must not influence the output format.
        for (const Source& s : c.sources)
            layout.AddSource(Controller(id++, !s.output, s.output, s.channels));
        const auto info = layout.GetOutputAudioInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getChannel(), c.channels);
        EXPECT_EQ(info->getSampleRate(), 44100);
        EXPECT_EQ(info->getFormat(), kSoundFormatS16);
    }
}

// Settings reach the processors of the paths a source has; every bit used is cleared, the
// voice-processing bit reaches the speaker, a far source is a structural change.
TEST(AudioSourceLayoutTest, UpdatesAndModifyBits) {
    struct Case {
        const char* name;
        bool render;
        bool output;
        float tempo;
    } cases[] = {
        {"shared processor", true, true, 1.0f},
        {"split processors", true, true, 2.0f},
        {"render only", true, false, 1.0f},
        {"output only", false, true, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSourceLayout layout;
        layout.SetTempo(c.tempo);
        auto controller = Controller(5, c.render, c.output);
        layout.AddSource(controller);
        // Adding a source consumes its modify bits, which is why the update a few lines below
        // finds nothing to do.
        EXPECT_EQ(controller->getModifyMask(), 0u);
        const auto source = layout.GetSourceNode(5);
        layout.ResetChanges();
        EXPECT_FALSE(layout.UpdateSource(controller)->HasChanges()) << "nothing flagged";

        controller->setVolume(0.5f);
        controller->setDenoiseWeight(0.3f);
        controller->setEffect(AudioEffect{3, 0.7f});
        controller->setFadeIn(AudioFade{1, 200000});
        controller->setFadeOut(AudioFade{2, 300000});
        // Adding a source again is an update.
        const auto changes = layout.AddSource(controller);
        EXPECT_EQ(layout.GetSourceNode(5), source);
        EXPECT_FALSE(changes->IsFull());
        const auto branch = Branch(layout, 5);
        std::vector<NodePtr> expected;
        // A missing path gives a null pointer, and a shared processor turns up twice. The checks
        // run on each pointer, but the expected list takes a node once, just as the change set
        // does.
        for (const auto& p : {branch->renderProcessor, branch->outputProcessor}) {
            if (!p) continue;
            if (std::find(expected.begin(), expected.end(), p) == expected.end())
                expected.push_back(p);
            EXPECT_EQ(p->volume, 0.5f);
            EXPECT_EQ(p->denoiseWeight, 0.3f);
            EXPECT_EQ(p->effect, (AudioEffect{3, 0.7f}));
            EXPECT_EQ(p->fadeIn, (AudioLayoutFade{1, 200000}));
            EXPECT_EQ(p->fadeOut, (AudioLayoutFade{2, 300000}));
        }
        EXPECT_EQ(changes->GetNodes(), expected);
        // The mask picks out the five settings changed above, so a bit left over from any of them
        // makes this fail.
        EXPECT_EQ(controller->getModifyMask() & kSettingBits, 0u);

        layout.ResetChanges();
        // Two changes of different weight go into one update: voice processing only sets a value
        // on the speaker, while the far source alters the structure and makes the set full. In the
        // shared row this also splits the processor.
        controller->setUsingVPIO(true);
        controller->setAECFarSourceId(uint64_t{9});
        EXPECT_TRUE(layout.UpdateSource(controller)->IsFull());
        if (c.render) EXPECT_EQ(branch->speaker->usingVoiceProcessingIO, 1);
        if (c.output) {
            EXPECT_EQ(branch->outputProcessor->aecFarSource, uint64_t{9});
            EXPECT_FALSE(controller->hasModifyFlag(AudioSourceController::kAECFarSourceBit));
            // In the shared row the split has to carry over the volume, whose modify bit was
            // cleared by the earlier update.
            EXPECT_EQ(branch->outputProcessor->volume, 0.5f) << "settings survive the split";
            if (c.render) EXPECT_NE(branch->renderProcessor, branch->outputProcessor);
        }
        // Checked only where a speaker exists to take the value; the output-only row makes no
        // claim about this bit.
        if (c.render) EXPECT_FALSE(controller->hasModifyFlag(AudioSourceController::kUsingVPIOBit));
    }
    // A path added later gets a processor with every current setting, not only flagged ones.
    AudioSourceLayout layout;
    auto controller = Controller(5, true, false);
    layout.AddSource(controller);
    controller->setVolume(0.25f);
    // This update applies the volume and clears its bit, so nothing marks the volume as changed
    // when the output path is added next.
    layout.UpdateSource(controller);
    controller->setNeedOutput(true);
    layout.ResetChanges();
    EXPECT_TRUE(layout.UpdateSource(controller)->IsFull());
    const auto branch = Branch(layout, 5);
    ASSERT_TRUE(branch->outputProcessor);
    EXPECT_EQ(branch->outputProcessor->volume, 0.25f);
    // At tempo 1.0 without a far source both paths share a processor, so the added output path
    // uses the one that already has the volume.
    EXPECT_EQ(branch->outputProcessor, branch->renderProcessor);
    EXPECT_TRUE(HasInput(layout.GetOutputNode(), branch->outputProcessor));
    // Dropping the render path drops the speaker; the output path stays linked.
    controller->setNeedRender(false);
    EXPECT_TRUE(layout.UpdateSource(controller)->IsFull());
    EXPECT_FALSE(branch->speaker);
    EXPECT_FALSE(branch->renderProcessor);
    // The processor was shared until now. Removing the render path must take away the speaker
    // without cutting the source off from the output.
    EXPECT_EQ(Outputs(branch->source), std::vector<NodePtr>{branch->outputProcessor});
    // Unknown and null inputs change nothing.
    layout.ResetChanges();
    EXPECT_FALSE(layout.RemoveSource(42)->HasChanges());
    EXPECT_FALSE(layout.AddSource(nullptr)->HasChanges());
    EXPECT_FALSE(layout.UpdateSource(nullptr)->HasChanges());
    EXPECT_EQ(layout.GetSourceNode(42), nullptr);
}

// Numbers start at 1, follow depth-first order along outputs from the source just added, and are
// never reused.
TEST(AudioSourceLayoutTest, Numbering) {
    AudioSourceLayout layout;
    // A tempo other than 1.0 splits the paths, so the walk has two arms to order: source 1, render
    // processor 2, speaker 3, then output processor 4 and output node 5. The speaker coming before
    // the output processor is what shows depth-first order.
    layout.SetTempo(2.0f);
    layout.AddSource(Controller(5, true, true));
    auto b5 = Branch(layout, 5);
    EXPECT_EQ(b5->source->GetIndex(), 1u);
    EXPECT_EQ(b5->renderProcessor->GetIndex(), 2u);
    EXPECT_EQ(b5->speaker->GetIndex(), 3u);
    EXPECT_EQ(b5->outputProcessor->GetIndex(), 4u);
    EXPECT_EQ(layout.GetOutputNode()->GetIndex(), 5u);
    // The new branch takes 6 and 7, and the output node keeps the 5 it already had. The numbers
    // follow on without gaps, so placeholders take none from the sequence.
    layout.AddSource(Controller(3, false, true));
    const auto b3 = Branch(layout, 3);
    EXPECT_EQ(b3->source->GetIndex(), 6u);
    EXPECT_EQ(b3->outputProcessor->GetIndex(), 7u);
    EXPECT_EQ(layout.GetOutputNode()->GetIndex(), 5u);
    // Source-id order.
    EXPECT_EQ(layout.GetSourceNodes(), (std::vector<NodePtr>{b3->source, b5->source}));
    layout.RemoveSource(5);
    EXPECT_EQ(layout.GetOutputNode()->LiveInputs(), std::vector<NodePtr>{b3->outputProcessor});
    layout.AddSource(Controller(5, true, true));
    b5 = Branch(layout, 5);
    // The old numbers 1 to 4 stay retired. The branch continues at 8, which leaves 9 and 10 for
    // the render processor and speaker before the output processor's 11.
    EXPECT_EQ(b5->source->GetIndex(), 8u);
    EXPECT_EQ(b5->outputProcessor->GetIndex(), 11u);
}

TEST(AudioSourceLayoutTest, ChangeSetMerge) {
    auto a = std::make_shared<AudioProcessorNode>(1);
    auto b = std::make_shared<AudioProcessorNode>(2);
    // Once either side is full, node lists no longer matter: a full target ignores the other's
    // nodes, and a full source makes the target full without passing on b, so only the target's
    // own a remains.
    struct Case {
        const char* name;
        bool targetFull;
        std::vector<NodePtr> target;
        bool otherFull;
        std::vector<NodePtr> other;
        bool full;
        std::vector<NodePtr> nodes;
    } cases[] = {
        {"nodes join once", false, {a}, false, {a, b}, false, {a, b}},
        {"full source", false, {a}, true, {b}, true, {a}},
        {"full target takes nothing", true, {}, false, {a}, true, {}},
        {"both empty", false, {}, false, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioLayoutChanges target;
        AudioLayoutChanges other;
        if (c.targetFull) target.SetFull();
        if (c.otherFull) other.SetFull();
        for (const auto& n : c.target) target.Add(n);
        for (const auto& n : c.other) other.Add(n);
        target.Merge(other);
        EXPECT_EQ(target.IsFull(), c.full);
        EXPECT_EQ(target.GetNodes(), c.nodes);
        // A full set counts as a change even when its node list is empty.
        EXPECT_EQ(target.HasChanges(), c.full || !c.nodes.empty());
    }
}

// A placeholder is held in the node's placeholder list and records the node on its other side;
// Fill links through it; DetachAll breaks the processor/placeholder ownership cycle.
TEST(AudioSourceLayoutTest, PlaceholderLinks) {
    auto source = std::make_shared<AudioSourceNode>(5);
    auto output = std::make_shared<AudioOutputNode>();
    // Different numbers for the output and the slot make it visible which one the slot reports:
    // its own 3 before it is filled, the output's 9 afterwards.
    output->SetIndex(9);
    auto slot = std::make_shared<AudioOutputPlaceholderNode>();
    slot->SetIndex(3);
    // The return value is the number of links made, so repeating the call gives 0. Linking from
    // one end records both ends, which is why AddInput from the slot's side also finds nothing
    // left to do.
    EXPECT_EQ(source->AddOutput(slot), 1);
    EXPECT_EQ(source->AddOutput(slot), 0);
    EXPECT_EQ(slot->AddInput(source), 0);
    // A placeholder is kept out of the real outputs, so code walking those does not meet a node
    // that is still unfilled.
    EXPECT_TRUE(source->GetOutputs().empty());
    EXPECT_EQ(source->GetPlaceholders(), std::vector<NodePtr>{slot});
    EXPECT_EQ(slot->LiveInputs(), std::vector<NodePtr>{source});
    EXPECT_EQ(slot->GetType(), 0u);
    EXPECT_EQ(slot->GetIndex(), 3u);
    EXPECT_FALSE(slot->Match(source));
    ASSERT_TRUE(slot->Match(output));
    // Filling links the source straight to the output node, and from then on the slot takes its
    // type and number from what it was filled with.
    slot->Fill(output);
    EXPECT_EQ(Outputs(source), std::vector<NodePtr>{output});
    EXPECT_EQ(slot->GetType(), 4u);
    EXPECT_EQ(slot->GetIndex(), 9u);
    EXPECT_EQ(source->RemoveOutput(slot), 1);
    EXPECT_EQ(source->RemoveOutput(slot), 0);
    EXPECT_TRUE(slot->GetInputs().empty());

    auto processor = std::make_shared<AudioProcessorNode>(5);
    auto far = std::make_shared<AudioSourceBeforeRenderPlaceholderNode>(7);
    EXPECT_EQ(processor->AddInput(far), 1);
    EXPECT_EQ(Outputs(far), std::vector<NodePtr>{processor});
    EXPECT_FALSE(far->Match(std::make_shared<AudioSourceNode>(8)));
    // The id alone is not enough: a processor made for source 7 is refused, while the source node
    // with that id is accepted.
    EXPECT_FALSE(far->Match(std::make_shared<AudioProcessorNode>(7)));
    EXPECT_TRUE(far->Match(std::make_shared<AudioSourceNode>(7)));
    std::weak_ptr<AudioProcessorNode> watch = processor;
    processor->DetachAll();
    EXPECT_TRUE(far->GetOutputs().empty());
    // The placeholder is still alive here and had the processor among its outputs. The weak
    // pointer can expire only if DetachAll made it let go of that reference.
    processor.reset();
    EXPECT_TRUE(watch.expired());

    // Casts: the far placeholder has a source part, the output placeholder none; neither is a
    // base node.
    const uint64_t placeholderId = IAudioLayoutPlaceholderNode::RTTI_GetClsId();
    const uint64_t baseId = IAudioLayoutBaseNode::RTTI_GetClsId();
    EXPECT_NE(far->RTTI_DynamicCast(placeholderId), nullptr);
    EXPECT_EQ(far->RTTI_DynamicCast(baseId), nullptr);
    EXPECT_EQ(LayoutNodeCast<AudioSourceNodeBase>(NodePtr(far))->GetSourceId(), 7u);
    EXPECT_NE(slot->RTTI_DynamicCast(placeholderId), nullptr);
    EXPECT_EQ(LayoutNodeCast<AudioSourceNodeBase>(NodePtr(slot)), nullptr);
    EXPECT_EQ(slot->RTTI_DynamicCast(AudioSourceBeforeRenderPlaceholderNode::RTTI_GetClsId()),
              nullptr);
}

// A block is 10 ms of stereo: 441 samples per channel, 882 interleaved values. Block 3 starts at
// value 2646 and is stamped 30000 microseconds. The PCM must hold at least (block + 1) * 882
// values, since the copy does not check its range.
std::shared_ptr<AddAudioFrameData> Frame(const audiotest::Pcm& pcm, size_t block, int32_t vid) {
    auto frame = AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441,
                                               static_cast<int64_t>(block) * 10000);
    std::copy_n(pcm.data() + block * 882, 882, reinterpret_cast<int16_t*>(frame->payload()));
    return std::make_shared<AddAudioFrameData>(ToShared(std::move(frame)), vid,
                                               static_cast<int64_t>(block) * 10000);
}

// Two recorded sources of a layout, given to the audio engine service as the recorder gives them,
// mix as ffmpeg's unnormalised amix of the same PCM (aligned, within 1 LSB after the ramp-in).
TEST(AudioSourceLayoutTest, EngineMixesTwoSourceLayout) {
    // The audio session and the failure settings are shared by the whole process, so they are
    // reset to keep earlier tests from influencing this one.
    SystemAudioSession::Shared().ResetForTesting();
    platform::VirtualAudioUnit::ClearFailures();
    // Service and sink are built on a raw pointer to the core. Declared first, it is destroyed
    // last and outlives both.
    auto core = std::make_shared<MicroCoreHandler>();
    auto service = std::make_shared<AudioEngineService>(core.get());
    ASSERT_EQ(service->CommonInit(), 0);
    auto sink = std::make_shared<audiotest::PcmSink>(core.get(), 31);
    ASSERT_EQ(sink->CommonInit(), 0);
    ASSERT_EQ(service->AddSink(sink, MediaBasePlugin::kLinkAudio), 0);
    ASSERT_EQ(PluginHelper::Prepare(service, true), 0);

    AudioSourceLayout layout;
    layout.AddSource(Controller(5, false, true));
    layout.AddSource(Controller(6, false, true));
    ASSERT_EQ(service->Init(layout.GetSourceNodes(), layout.GetOutputNode()), 0);
    layout.ResetChanges();
    ASSERT_EQ(service->Setup(), 0);
    auto outputNode = service->OutputNode();
    ASSERT_TRUE(outputNode);
    auto proxy = outputNode->proxy();
    ASSERT_TRUE(proxy);
    std::vector<int> streams;
    for (const auto& s : proxy->Streams()) streams.push_back(s.id);
    // Stream ids must equal the source ids, because the frames sent below are addressed with 5 and
    // 6.
    EXPECT_EQ(streams, (std::vector<int>{5, 6}));
    sink->DriveClock(proxy->GetClock());

    constexpr int kSeconds = 2;
    const audiotest::Pcm a = audiotest::StereoSine(440, kSeconds, 9000);
    const audiotest::Pcm b = audiotest::StereoSine(660, kSeconds, 9000);
    for (size_t block = 0; block < kSeconds * 100u; ++block) {
        // The first 20 blocks go in at once; after that the feed stays about 200 ms ahead of the
        // sink. Block 50, for example, waits until 30 * 10000 = 300000 microseconds have arrived.
        if (block >= 20) {
            ASSERT_TRUE(testkit::WaitUntil(
                [&] { return sink->ReceivedUs() >= static_cast<int64_t>(block - 20) * 10000; }));
        }
        // Both sources get the same block number and so the same timestamp, which keeps the two
        // signals aligned as they are in the reference mix.
        ASSERT_EQ(service->SendData(Frame(a, block, 5), true), 0);
        ASSERT_EQ(service->SendData(Frame(b, block, 6), true), 0);
    }
    // Of the 2 seconds sent, 1.9 are enough, so the test does not depend on the last blocks being
    // flushed out.
    EXPECT_TRUE(testkit::WaitUntil([&] { return sink->ReceivedUs() >= 1900000; }));
    const audiotest::Pcm got = sink->Samples();
    const audiotest::Pcm ref =
        audiotest::FilterPcm({a, b}, 44100, 2, "amix=inputs=2:normalize=0", 44100, 2);
    ASSERT_GT(got.size(), 44100u * 2);
    ASSERT_FALSE(ref.empty());
    const size_t end = std::min(got.size(), ref.size());
    // Skips the first 22 values, 11 stereo frames, where the ramp-in differs from the reference,
    // and stops at the shorter of the two signals.
    EXPECT_LE(audiotest::MaxDiff(got, ref, 2 * 11, end), 1);

    // Pausing comes before the teardown, and the service is shut down before the sink it delivers
    // to.
    PluginHelper::Pause(service, true);
    service->CommonUninit();
    sink->CommonUninit();
}

}  // namespace audio_source_layout_test
}  // namespace
}  // namespace zerivo::nerbo
