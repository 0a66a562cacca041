/*
 * Keeps one audio source's part of the layout graph: a render path ending at a speaker and an
 * output path ending at a placeholder, each with its own processor or both sharing one. Setup cuts
 * all edges, brings the nodes in line with the controller's needs and modify flags, and lets
 * Relink draw the edges again. ApplyTempo changes speed without reading the controller. Both
 * report either a full change, when the nodes or the graph differ, or just the processors whose
 * settings moved.
 */
#include "engine/audio/AudioSourceBranch.h"

#include <optional>

namespace zerivo::nerbo {

namespace audio_source_branch_detail {

using media_source::AudioSourceController;

// Carries "not set" over as nullopt, so a cleared setting also clears the node's copy instead of
// becoming a default value.
template <class T>
std::optional<T> ToStd(const Optional<T>& value) {
    return value.hasValue() ? std::optional<T>(*value) : std::nullopt;
}

std::optional<AudioLayoutFade> ToLayoutFade(const Optional<AudioFade>& fade) {
    if (!fade.hasValue()) return std::nullopt;
    return AudioLayoutFade{fade->shape, fade->duration};
}

enum class Path { kRender, kOutput };

// Builds or drops the processor of one path (see AudioSourceBranch::Setup).
void BuildProcessor(AudioSourceBranch& branch, Path path, AudioSourceController& controller,
                    bool force, AudioLayoutChanges& changes) {
    const bool render = path == Path::kRender;
    // A reference to the branch's own member, so the reset and the assignment below change the
    // branch directly. When both paths share a node, resetting one slot leaves it alive in the
    // other.
    auto& slot = render ? branch.renderProcessor : branch.outputProcessor;
    const bool needed = render ? controller.getNeedRender() : controller.getNeedOutput();
    if (!needed) {
        if (slot) {
            slot.reset();
            changes.SetFull();
        }
        return;
    }
    bool created = false;
    if (!slot) {
        slot = std::make_shared<AudioProcessorNode>(branch.source->GetSourceId());
        changes.SetFull();
        created = true;
    }
    slot->SetAudioInfo(controller.getAudioInfo());
    slot->tempo = render ? branch.RenderTempo(branch.tempo) : branch.OutputTempo(branch.tempo);
    // A node just made takes every setting, not only the flagged ones. The output path clears
    // the bits it used; the render path leaves them for it unless there is no output path.
    const bool all = force || created;
    const bool clears = !render || !controller.getNeedOutput();
    // Tells whether a setting must be copied. With both paths active and the volume flag set, the
    // render pass copies the volume and leaves the bit, then the output pass copies it and clears
    // the bit.
    auto take = [&](uint64_t bit) {
        if (!all && !controller.hasModifyFlag(bit)) return false;
        // Cleared before the read: a value set meanwhile sets the bit again.
        if (clears) controller.setModifyFlag(bit, false);
        return true;
    };
    bool changed = false;
    if (take(AudioSourceController::kVolumeBit)) {
        slot->volume = controller.getVolume();
        changed = true;
    }
    if (take(AudioSourceController::kDenoiseBit)) {
        slot->denoiseWeight = ToStd(controller.getDenoiseWeight());
        changed = true;
    }
    if (take(AudioSourceController::kFadeInBit)) {
        slot->fadeIn = ToLayoutFade(controller.getFadeIn());
        changed = true;
    }
    if (take(AudioSourceController::kFadeOutBit)) {
        slot->fadeOut = ToLayoutFade(controller.getFadeOut());
        changed = true;
    }
    if (take(AudioSourceController::kEffectBit)) {
        slot->effect = ToStd(controller.getEffect());
        changed = true;
    }
    // The far source goes to the output path only; the render pass skips it without touching its
    // flag. It changes the graph, since Relink adds a placeholder input for it, so it counts as a
    // full change.
    if (!render && take(AudioSourceController::kAECFarSourceBit)) {
        slot->aecFarSource = ToStd(controller.getAECFarSourceId());
        changes.SetFull();
    }
    if (changed) changes.Add(slot);
}

// Gives a processor with a far source its before-render placeholder, once.
void AddFarSourcePlaceholder(const std::shared_ptr<AudioProcessorNode>& processor) {
    if (!processor || !processor->aecFarSource) return;
    // Setup can run many times on the same processor, so a placeholder that already stands for
    // this far source is kept and no second one is added.
    for (const auto& held : processor->GetPlaceholders()) {
        auto part = LayoutNodeCast<AudioSourceBeforeRenderPlaceholderNode>(held);
        if (part && part->GetSourceId() == *processor->aecFarSource) return;
    }
    processor->AddInput(
        std::make_shared<AudioSourceBeforeRenderPlaceholderNode>(*processor->aecFarSource));
}

}  // namespace audio_source_branch_detail

// Cuts the edges but keeps the nodes with their settings, so Setup can reuse them. The placeholder
// is the exception and is replaced by a new one. Relink must follow, or the branch stays
// disconnected.
void AudioSourceBranch::TearDown() {
    const std::shared_ptr<IAudioLayoutNode> nodes[] = {source, speaker, renderProcessor,
                                                       outputProcessor};
    for (const auto& node : nodes)
        if (node) node->DetachAll();
    if (outputPlaceholder) {
        outputPlaceholder->DetachAll();
        outputPlaceholder = std::make_shared<AudioOutputPlaceholderNode>();
    }
}

// The source node must exist, as it is read without a check. With force set, every setting is
// copied whether flagged or not.
AudioLayoutChanges AudioSourceBranch::Setup(media_source::AudioSourceController& controller,
                                            bool force) {
    using audio_source_branch_detail::BuildProcessor;
    using audio_source_branch_detail::Path;
    using Controller = media_source::AudioSourceController;
    AudioLayoutChanges changes;
    TearDown();
    const uint64_t id = source->GetSourceId();
    const bool needRender = controller.getNeedRender();
    const bool needOutput = controller.getNeedOutput();

    if (needRender) {
        if (!speaker) {
            speaker = std::make_shared<AudioSpeakerNode>(id);
            changes.SetFull();
        }
        speaker->SetAudioInfo(controller.getAudioInfo());
        // With no render path the flag stays set for a later Setup. It is cleared before the read
        // for the same reason as in BuildProcessor.
        if (force || controller.hasModifyFlag(Controller::kUsingVPIOBit)) {
            controller.setModifyFlag(Controller::kUsingVPIOBit, false);
            speaker->usingVoiceProcessingIO = controller.getUsingVPIO() ? 1 : 0;
            changes.SetFull();
        }
    } else if (speaker) {
        speaker.reset();
        changes.SetFull();
    }

    if (needOutput) {
        if (!outputPlaceholder) {
            outputPlaceholder = std::make_shared<AudioOutputPlaceholderNode>();
            changes.SetFull();
        }
    } else if (outputPlaceholder) {
        outputPlaceholder.reset();
        changes.SetFull();
    }

    // Paths that must differ (tempo, echo cancellation) get a processor each.
    const bool mustSplit = tempo != 1.0f || controller.getAECFarSourceId().hasValue();
    // Also true when both slots are still empty. A shared node cannot hold two different settings,
    // so both slots are emptied and two nodes are built, with force because unflagged settings
    // must reach them too.
    if (needRender && needOutput && mustSplit && renderProcessor == outputProcessor) {
        renderProcessor.reset();
        outputProcessor.reset();
        BuildProcessor(*this, Path::kRender, controller, true, changes);
        BuildProcessor(*this, Path::kOutput, controller, true, changes);
        changes.SetFull();
    } else {
        // Render must go first: it leaves the flags set for the output pass, which clears them.
        // Swapped, the render processor would miss the changes.
        BuildProcessor(*this, Path::kRender, controller, force, changes);
        BuildProcessor(*this, Path::kOutput, controller, force, changes);
    }
    if (Relink()) changes.SetFull();
    return changes;
}

bool AudioSourceBranch::Relink() {
    bool merged = false;
    // Two processors with equal settings become one, which both paths then use. This happens
    // before any edge is drawn, so nothing points to the dropped node. It expects the edges to
    // have been cut by TearDown.
    if (renderProcessor && outputProcessor && renderProcessor != outputProcessor &&
        renderProcessor->Equals(*outputProcessor)) {
        renderProcessor = outputProcessor;
        merged = true;
    }
    audio_source_branch_detail::AddFarSourcePlaceholder(renderProcessor);
    audio_source_branch_detail::AddFarSourcePlaceholder(outputProcessor);
    if (speaker) {
        if (renderProcessor) {
            source->AddOutput(renderProcessor);
            renderProcessor->AddOutput(speaker);
        } else {
            source->AddOutput(speaker);
        }
    }
    if (outputPlaceholder) {
        if (outputProcessor) {
            source->AddOutput(outputProcessor);
            outputProcessor->AddOutput(outputPlaceholder);
        } else {
            source->AddOutput(outputPlaceholder);
        }
    }
    return merged;
}

AudioLayoutChanges AudioSourceBranch::ApplyTempo(float newTempo) {
    AudioLayoutChanges changes;
    const float old = tempo;
    tempo = newTempo;
    // Only crossing 1.0 rebuilds the graph: 1.0 to 1.5 and 1.5 to 1.0 do, 1.5 to 2.0 just updates
    // the processors in place.
    if ((old == 1.0f) != (newTempo == 1.0f)) {
        // The paths split or may join: new nodes, so the graph is rebuilt.
        TearDown();
        std::shared_ptr<AudioProcessorNode> render;
        std::shared_ptr<AudioProcessorNode> output;
        if (renderProcessor) {
            // Each path gets its own copy, so a shared node splits in two and can take two tempos.
            // The copies keep their other settings without asking the controller, and Relink joins
            // them again if they turn out equal.
            render = renderProcessor->Copy();
            render->tempo = RenderTempo(newTempo);
        }
        if (outputProcessor) {
            output = outputProcessor->Copy();
            output->tempo = OutputTempo(newTempo);
        }
        renderProcessor = std::move(render);
        outputProcessor = std::move(output);
        changes.SetFull();
        Relink();
        return changes;
    }
    // Also reached when the tempo stays at 1.0; the existing processors are then still reported as
    // changed.
    if (renderProcessor) {
        renderProcessor->tempo = RenderTempo(newTempo);
        changes.Add(renderProcessor);
    }
    if (outputProcessor) {
        outputProcessor->tempo = OutputTempo(newTempo);
        changes.Add(outputProcessor);
    }
    return changes;
}

}  // namespace zerivo::nerbo
