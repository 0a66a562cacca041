/*
 * Keeps one branch per source id and joins the branches through one shared output node. Adding,
 * updating and a tempo change share a route: the branch reworks its own nodes and reports what
 * changed, FillAndNumber connects it to the output and the other branches, and the report is
 * merged into changes_. Filling has to follow the branch's own work, because that work can leave
 * new placeholders and unnumbered nodes. Removal cuts the branch's links before dropping it and
 * marks the set as a full change.
 */
#include "engine/audio/AudioSourceLayout.h"

#include <cmath>
#include <unordered_set>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace audio_source_layout_detail {

constexpr const char* kLayoutTag = "audio_source_layout";
constexpr const char* kLayoutFile = "audio_source_layout";
// Measured against each branch's own tempo rather than the layout's: a branch at 1.0 ignores
// 1.00005 but follows 1.001.
constexpr float kTempoEpsilon = 0.0001f;

using Seen = std::unordered_set<const IAudioLayoutNode*>;

// Fills every placeholder reachable from `node` (its own, then its outputs') that matches
// `candidate`; answers whether any was filled.
bool FillFrom(const std::shared_ptr<IAudioLayoutNode>& node,
              const std::shared_ptr<IAudioLayoutNode>& candidate, Seen& seen) {
    // Marking the node before going deeper ends the walk on a loop; a null node or one already
    // visited counts as nothing filled.
    if (!node || !seen.insert(node.get()).second) return false;
    bool filled = false;
    // A copy, so the loop does not depend on the node's own list staying unchanged while Fill
    // runs.
    const auto placeholders = node->GetPlaceholders();
    for (const auto& held : placeholders) {
        auto placeholder = LayoutNodeCast<IAudioLayoutPlaceholderNode>(held);
        if (placeholder && placeholder->Match(candidate)) {
            placeholder->Fill(candidate);
            filled = true;
        }
    }
    const auto outputs = node->GetOutputs();
    // The recursive call stands left of the `||` on purpose: the other way round, the first
    // success would skip the remaining outputs.
    for (const auto& next : outputs) filled = FillFrom(next, candidate, seen) || filled;
    return filled;
}

}  // namespace audio_source_layout_detail

AudioSourceLayout::AudioSourceLayout()
    : changes_(std::make_shared<AudioLayoutChanges>()),
      output_(std::make_shared<AudioOutputNode>()) {}

AudioSourceLayout::~AudioSourceLayout() {
    // Processors and their far-source placeholders hold each other: unlink before letting go.
    for (auto& [id, branch] : branches_) branch->TearDown();
    // GetOutputNode shares this node, so it can outlive the layout and must not keep links into
    // the branches.
    output_->DetachAll();
}

AudioSourceLayout::ChangesPtr AudioSourceLayout::AddSource(const ControllerPtr& controller) {
    if (!controller) {
        UMB_LOGW(audio_source_layout_detail::kLayoutTag, "add source failed, null controller");
        return changes_;
    }
    const uint64_t id = controller->getSourceId();
    // AddSource and UpdateSource hand over to each other, and each looks in the map first, so a
    // call is passed on once at most.
    if (branches_.count(id) != 0) return UpdateSource(controller);
    auto branch = std::make_shared<AudioSourceBranch>();
    // Setup receives just the controller and the force flag, so the tempo, the fixed-tempo flag
    // and the source node must be in place before it runs.
    branch->tempo = tempo_;
    branch->fixedTempo = controller->getIsFixedTempo();
    branch->source = std::make_shared<AudioSourceNode>(id, controller->getAudioInfo());
    const AudioLayoutChanges changes = branch->Setup(*controller, true);
    branches_[id] = branch;
    FillAndNumber(*branch);
    changes_->Merge(changes);
    // A new source changes the structure whatever Setup reported.
    changes_->SetFull();
    return changes_;
}

AudioSourceLayout::ChangesPtr AudioSourceLayout::UpdateSource(const ControllerPtr& controller) {
    if (!controller) {
        UMB_LOGW(audio_source_layout_detail::kLayoutTag, "update source failed, null controller");
        return changes_;
    }
    auto it = branches_.find(controller->getSourceId());
    if (it == branches_.end()) return AddSource(controller);
    const AudioLayoutChanges changes = it->second->Setup(*controller, false);
    FillAndNumber(*it->second);
    changes_->Merge(changes);
    return changes_;
}

AudioSourceLayout::ChangesPtr AudioSourceLayout::RemoveSource(uint64_t sourceId) {
    auto it = branches_.find(sourceId);
    if (it == branches_.end()) {
        UMB_LOGW(audio_source_layout_detail::kLayoutTag, "remove source not found sourceId:%zu ",
                 static_cast<size_t>(sourceId));
        return changes_;
    }
    // Erasing alone would leave the nodes linked to the output and to other branches, and a holder
    // from GetBranches could keep them alive.
    it->second->TearDown();
    branches_.erase(it);
    changes_->SetFull();
    return changes_;
}

AudioSourceLayout::ChangesPtr AudioSourceLayout::SetTempo(float tempo) {
    // RenderTempo divides by the tempo, so zero must not reach a branch. A fixed-tempo branch at
    // 2.0 renders at 0.5 and records at 1.0.
    if (!std::isfinite(tempo) || tempo <= 0.0f) {
        UMB_LOGW(audio_source_layout_detail::kLayoutTag, "set tempo ignored tempo:%f ",
                 static_cast<double>(tempo));
        return changes_;
    }
    if (tempo == tempo_) return changes_;
    // Stored even when there are no branches, since AddSource copies it into each new one.
    tempo_ = tempo;
    for (auto& [id, branch] : branches_) {
        if (std::fabs(branch->tempo - tempo) < audio_source_layout_detail::kTempoEpsilon) continue;
        UMB_LOG_AS(::umb_logger::kLevelDebug, ::umb_logger::kModuleFramework,
                   audio_source_layout_detail::kLayoutFile, audio_source_layout_detail::kLayoutTag,
                   "update tempo sourceId:%zu  oldTempo:%f  newTempo:%f ", static_cast<size_t>(id),
                   static_cast<double>(branch->tempo), static_cast<double>(tempo));
        const AudioLayoutChanges changes = branch->ApplyTempo(tempo);
        // ApplyTempo may have put new processors in place, whose placeholders need filling and
        // which may still lack a number.
        FillAndNumber(*branch);
        changes_->Merge(changes);
    }
    return changes_;
}

std::vector<std::shared_ptr<IAudioLayoutNode>> AudioSourceLayout::GetSourceNodes() const {
    std::vector<std::shared_ptr<IAudioLayoutNode>> nodes;
    nodes.reserve(branches_.size());
    for (const auto& [id, branch] : branches_) nodes.push_back(branch->source);
    return nodes;
}

std::vector<std::shared_ptr<AudioSourceBranch>> AudioSourceLayout::GetBranches() const {
    std::vector<std::shared_ptr<AudioSourceBranch>> list;
    list.reserve(branches_.size());
    for (const auto& [id, branch] : branches_) list.push_back(branch);
    return list;
}

std::shared_ptr<AudioSourceNode> AudioSourceLayout::GetSourceNode(uint64_t sourceId) const {
    auto it = branches_.find(sourceId);
    return it == branches_.end() ? nullptr : it->second->source;
}

AudioSourceLayout::ChangesPtr AudioSourceLayout::ResetChanges() {
    auto previous = changes_;
    // Replaces the pointer instead of clearing the set, so holders of an earlier result keep its
    // contents while later operations write to the new one.
    changes_ = std::make_shared<AudioLayoutChanges>();
    return previous;
}

std::shared_ptr<media_source::AudioSourceInfo> AudioSourceLayout::GetOutputAudioInfo() const {
    // No inputs, or inputs without audio info, give mono; one input with six channels gives 2.
    int32_t channels = 1;
    for (const auto& input : output_->LiveInputs()) {
        auto part = LayoutNodeCast<AudioSourceNodeBase>(input);
        if (part && part->Channels() > 1) channels = 2;
    }
    auto info = std::make_shared<media_source::AudioSourceInfo>();
    info->reset(channels, 44100, kSoundFormatS16);
    return info;
}

void AudioSourceLayout::FillAndNumber(const AudioSourceBranch& branch) {
    using audio_source_layout_detail::FillFrom;
    using audio_source_layout_detail::Seen;
    const std::shared_ptr<IAudioLayoutNode> self = branch.source;
    Seen seen;
    FillFrom(self, output_, seen);
    // Links between branches can run either way, so each pair is tried in both directions. With A
    // changed among A, B and C, this tries A with B and A with C; B with C is left out. Each pass
    // needs its own visited set, or nodes seen for one candidate would be skipped for the next.
    for (const auto& [id, other] : branches_) {
        if (other.get() == &branch) continue;
        Seen mine;
        FillFrom(self, other->source, mine);
        Seen theirs;
        FillFrom(other->source, self, theirs);
    }
    Number(self);
}

void AudioSourceLayout::Number(const std::shared_ptr<IAudioLayoutNode>& node) {
    // Depth first along outputs; each node is visited once per pass.
    std::unordered_set<const IAudioLayoutNode*> seen;
    std::vector<std::shared_ptr<IAudioLayoutNode>> stack{node};
    while (!stack.empty()) {
        auto current = std::move(stack.back());
        stack.pop_back();
        if (!current || !seen.insert(current.get()).second) continue;
        // Index 0 means not yet numbered. Nodes that have a number keep it, so repeating the pass
        // over an unchanged branch uses up none.
        if (current->GetIndex() == 0) current->SetIndex(nextIndex_++);
        const auto& outputs = current->GetOutputs();
        // Pushed in reverse because the stack pops the last entry first: outputs a, b are pushed
        // as b, a and visited as a, b.
        for (auto it = outputs.rbegin(); it != outputs.rend(); ++it) stack.push_back(*it);
    }
}

}  // namespace zerivo::nerbo
