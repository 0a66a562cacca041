#pragma once
// AudioSourceBranch: the nodes of one audio source in the layout: its source node, a processor on
// the way to the speaker and one on the way to the output (one shared node when their settings are
// equal), the speaker and the placeholder that stands for the output node. Setup brings the branch
// in line with the source's controller: it tears the links down, creates or drops nodes for the
// paths the source needs, copies the flagged settings (all of them with force, or into a node just
// created) and relinks. The render path copies first and leaves the modify bits for the output
// path, which clears them; with no output path the render path clears them. Each step reports a
// structural change (`full`) or a changed node in the returned change set.
// Thread contract: none (the layout's owner thread). Ownership: held by AudioSourceLayout.

#include <cstdint>
#include <memory>

#include "engine/audio/AudioLayoutChanges.h"
#include "engine/audio/AudioLayoutNodes.h"
#include "engine/audio/AudioLayoutPlaceholders.h"
#include "engine/model/media_source/AudioSourceController.h"

namespace zerivo::nerbo {

struct AudioSourceBranch {
    float tempo = 1.0f;       // the layout's tempo when the branch was last set up
    bool fixedTempo = false;  // keeps its own speed in the recording
    std::shared_ptr<AudioSourceNode> source;
    std::shared_ptr<AudioProcessorNode> renderProcessor;
    std::shared_ptr<AudioProcessorNode> outputProcessor;
    std::shared_ptr<AudioSpeakerNode> speaker;
    std::shared_ptr<AudioOutputPlaceholderNode> outputPlaceholder;

    // Removes every link of the branch's nodes; a held output placeholder becomes a new, empty one.
    void TearDown();
    AudioLayoutChanges Setup(media_source::AudioSourceController& controller, bool force);
    // Shares one processor between the paths when equal (answers true when it joined two), gives
    // a processor with a far source its placeholder, then links source → render processor →
    // speaker and source → output processor → output placeholder (skipping missing processors).
    bool Relink();
    // Moves the branch to `newTempo` (the caller checked that it differs): in place when neither
    // the old nor the new tempo is 1.0, else by new processor copies (a structural change).
    AudioLayoutChanges ApplyTempo(float newTempo);
    // The tempo of each path's processor at branch tempo `t`.
    float RenderTempo(float t) const { return fixedTempo ? 1.0f / t : 1.0f; }
    float OutputTempo(float t) const { return fixedTempo ? 1.0f : t; }
};

}  // namespace zerivo::nerbo
