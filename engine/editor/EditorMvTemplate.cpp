// MV template plans: repeating parts, blend options and the animation table.

#include "engine/editor/EditorMvTemplate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "engine/editor/EditorMusicLayout.h"
#include "engine/tools/MvEffectConfig.h"

namespace zerivo::nerbo {

// Works on a copy and assigns it last, so a refusal leaves the caller's track untouched. A length
// of 4 s over a total of 10 s gives parts 0-4, 4-8 and 8-10. The quotient may reach 99999, which
// with a remainder makes 100000 parts; that is below kMaxRepeatParts, so RepeatToCover does not
// cut the track short.
bool LayMvRepeats(FileStreamTrack& track, const std::string& path, int32_t id, int64_t total,
                  int64_t length) {
    // Checked before any division by the length.
    if (length <= 0 || total <= 0 || total / length >= kMaxMvParts) return false;
    FileStreamTrack laid = track;
    if (laid.Setup(path, id, 0, total, 0, length, 0) != 0) return false;
    RepeatToCover(laid, 0, total);
    track = laid;
    return true;
}

// Matches whole names, case included. The position in kBlends is the number handed to SetMVBlend,
// so "AddColorColor" gives 2 and reordering the table changes the blends.
MvOperation MvOperationOf(const std::string& blendName, int32_t* blendType) {
    static const char* const kBlends[] = {"Screen", "ColorMinusAlphaColor", "AddColorColor",
                                          "MixColorAlpha", "MixColorColorAlpha"};
    for (int32_t i = 0; i < 5; ++i) {
        if (blendName == kBlends[i]) {
            // The pointer may be null: BuildMvBlendOptions asks for the operation alone.
            if (blendType) *blendType = i;
            return MvOperation::kBlend;
        }
    }
    if (blendName == "Animation") return MvOperation::kAnimation;
    if (blendName == "LookColor" || blendName == "BlackWhite" ||
        blendName == "MixColorGaussianCircle") {
        return MvOperation::kFilter;
    }
    if (blendName == "Freeze") return MvOperation::kFreeze;
    return MvOperation::kPlainVideo;
}

// BuildMvBlendOptions and ApplyMv share this test, so an option has a file path exactly when
// ApplyMv goes on to probe it.
bool MvOptionHasClip(const MvBlendOption& option) {
    return !option.itemName.empty() && option.itemName != "main";
}

namespace {

// Reads "1, 2,x,3" as 1, 2, 3: strtol skips leading blanks, and a token without leading digits is
// dropped. Text after the digits is ignored, so "2a" counts as 2.
std::vector<int32_t> ParseInputs(const std::string& src) {
    std::vector<int32_t> ids;
    std::stringstream stream(src);
    std::string token;
    while (std::getline(stream, token, ',')) {
        char* end = nullptr;
        const long value = std::strtol(token.c_str(), &end, 10);
        // Values outside 32 bits are dropped here, as the cast below would change them.
        if (end == token.c_str() || value < INT32_MIN || value > INT32_MAX) continue;
        ids.push_back(int32_t(value));
    }
    return ids;
}

}  // namespace

std::string MvFilePath(const zerivo::MvEffectConfig& config, const std::string& folder,
                       const std::string& name) {
    const auto found = config.members.find(name);
    if (found != config.members.end()) return found->second->path();
    return folder + "/" + name;
}

std::vector<std::shared_ptr<MvBlendOption>> BuildMvBlendOptions(
    const zerivo::MvEffectConfig& config, const std::string& folder) {
    std::vector<std::shared_ptr<MvBlendOption>> options;
    for (const auto& entry : config.effects) {
        // Null entries are skipped, so there can be fewer options than effects.
        if (!entry) continue;
        auto option = std::make_shared<MvBlendOption>();
        option->itemId = entry->eid;
        option->itemName = entry->video;
        option->inputIds = ParseInputs(entry->src);
        option->blendName = entry->filterName;
        if (entry->info) option->animationName = entry->info->animation;
        if (MvOptionHasClip(*option))
            option->track.mFilePath = MvFilePath(config, folder, entry->video);
        if (MvOperationOf(option->blendName, nullptr) == MvOperation::kFilter) {
            for (const auto& filter : config.filters) {
                // The first filter with the blend's name is used and the search ends there. When
                // none matches, the option is still added, without shader texts or images.
                if (!filter || filter->name != option->blendName) continue;
                option->filterText1 = filter->vertex;
                option->filterText2 = filter->fragment;
                for (const std::string& image : filter->images) {
                    option->filterPaths.push_back(MvFilePath(config, folder, image));
                }
                break;
            }
        }
        options.push_back(std::move(option));
    }
    return options;
}

std::shared_ptr<MvAnimationMap> BuildMvAnimationMap(const zerivo::MvEffectConfig& config,
                                                    int64_t* length) {
    auto map = std::make_shared<MvAnimationMap>();
    int64_t longest = 0;
    for (const zerivo::MvAnimation& animation : config.animations) {
        auto record = std::make_shared<MvAnimation>();
        for (const zerivo::MvAnimationFrame& frame : animation.frames) {
            // operator[] makes a null pointer for a new track name, which the next line fills;
            // later frames of that name then join the same track.
            auto& track = record->tracks[frame.track];
            if (!track) track = std::make_shared<AlphaTrack>();
            AlphaTrackKey key;
            key.alpha = frame.alpha;
            // Degrees become radians: 90 gives about 1.5708.
            key.rotation = frame.a * 3.14159265f / 180.0f;
            // Guards the divisions below. A frame without a positive reference size keeps the
            // key's default scale; w = 360 with fw = 720 gives a scaleX of 0.5.
            if (frame.fw > 0 && frame.fh > 0) {
                key.referenceWidth = frame.fw;
                key.referenceHeight = frame.fh;
                key.scaleX = frame.w / frame.fw;
                key.scaleY = frame.h / frame.fh;
            }
            key.x = frame.x;
            key.y = frame.y;
            key.centreX = frame.cx;
            key.centreY = frame.cy;
            (*track)[frame.t] = key;
            longest = std::max(longest, frame.t);
        }
        (*map)[animation.name] = std::move(record);
    }
    // Without frames this is 0, as `longest` starts there.
    if (length) *length = longest;
    return map;
}

}  // namespace zerivo::nerbo
