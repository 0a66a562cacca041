// 2,000 main clips, each with a transition, a voice effect, a fade-in and a fade-out and three
// actions (an alpha, a move and a set of a scale and a rotation), as project records: saved to
// dictionaries and pretty JSON text and loaded back, then turned into their public objects and
// back into records. The reference is python3 reading the same text (json.loads) and writing it
// again (json.dumps(indent=4)), timed inside the script, in the same run. Each of
// ZANFO_BENCH_ROUNDS rounds (default 5) runs both; printed are the median CPU times, the ratios
// (reference / ours; target 1.0 or more for the whole work) and the peak RSS growth of the first
// round against the text's size (target 4x or less), over the records already in memory.
//
// BenchClip and the four functions after it stand in for the main clip record until it exists:
// it holds the clip's "Effects" and "Actions" lists of records.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPAction.h"
#include "api/project/KTPAudioEffect.h"
#include "api/project/KTPAudioFadeEffect.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPTransitionEffect.h"
#include "api/project/ZanfoClip.h"
#include "bench/BenchClock.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Median;
using zanfo::KTPAction;
using zanfo::KTPArray;
using zanfo::KTPDictionary;
using zanfo::KTPEffect;
using zanfo::KTPValue;
using zanfo::ZanfoClip;

constexpr int kClips = 2000;
constexpr zanfo::ZanfoSize kOutputSize{1080, 1920};

// ---- Clip stand-in: BenchClip becomes KTPVideoTrackClip and each of these four functions the
// ---- record's own operation named above it.

struct BenchClip {
    std::vector<std::shared_ptr<KTPEffect>> effects;
    std::vector<std::shared_ptr<KTPAction>> actions;
};

// KTPVideoTrackClip::saveToDictionary.
std::shared_ptr<KTPDictionary> SaveClip(const BenchClip& clip) {
    auto d = std::make_shared<KTPDictionary>();
    d->pemrik_setObject(KTPValue("main"), "ClassType");
    auto effects = std::make_shared<KTPArray>();
    for (const auto& effect : clip.effects)
        effects->pemrik_addObject(KTPValue(effect->saveToDictionary()));
    d->pemrik_setObject(KTPValue(effects), "Effects");
    d->pemrik_setObject(KTPValue(KTPAction::saveActions(clip.actions)), "Actions");
    return d;
}

// KTPVideoTrackClip::initWithDictionary (the track adds "OutputWidth" and "OutputHeight").
BenchClip LoadClip(const KTPDictionary& d) {
    BenchClip clip;
    if (const auto effects = d.pemrik_arrayValueForKey("Effects")) {
        for (const KTPValue& item : effects->items()) {
            if (auto effect = KTPEffect::effectOrRawWithDictionary(item.dictionary()))
                clip.effects.push_back(std::move(effect));
        }
    }
    const auto actions = d.pemrik_arrayValueForKey("Actions");
    clip.actions = KTPAction::actionsWithArray(actions.get(), kOutputSize);
    return clip;
}

// KTPVideoTrackClip::toNativeClip: a new public clip holding new public objects.
std::shared_ptr<ZanfoClip> ToPublicClip(const BenchClip& clip) {
    auto record = std::make_shared<ZanfoClip>();
    for (const auto& effect : clip.effects) {
        if (auto* transition = dynamic_cast<zanfo::KTPTransitionEffect*>(effect.get())) {
            record->setTransitionEffect(transition->toTransition());
        } else if (auto* voice = dynamic_cast<zanfo::KTPAudioEffect*>(effect.get())) {
            record->audioEffects().push_back(voice->toNativeAudioEffect());
        } else if (auto* fade = dynamic_cast<zanfo::KTPAudioFadeEffect*>(effect.get())) {
            auto made = std::dynamic_pointer_cast<zanfo::ZanfoAudioFade>(fade->toNativeEffect());
            if (fade->fadeIn()) {
                record->setFadeIn(made);
            } else {
                record->setFadeOut(made);
            }
        }
    }
    for (const auto& action : clip.actions) record->addAction(action->toNativeAction());
    return record;
}

// KTPVideoTrackClip::initWithClip.
BenchClip FromPublicClip(const std::shared_ptr<ZanfoClip>& record) {
    BenchClip clip;
    if (record->transitionEffect()) {
        if (auto transition =
                zanfo::KTPTransitionEffect::projectTransitionEffect(record->transitionEffect()))
            clip.effects.push_back(std::move(transition));
    }
    for (const auto& voice : record->audioEffects()) {
        auto effect = std::make_shared<zanfo::KTPAudioEffect>();
        effect->updateWithEffect(voice);
        clip.effects.push_back(std::move(effect));
    }
    for (const bool in : {true, false}) {
        const std::shared_ptr<zanfo::ZanfoAudioFade>& public_fade =
            in ? record->fadeIn() : record->fadeOut();
        if (!public_fade) continue;
        auto fade = std::make_shared<zanfo::KTPAudioFadeEffect>();
        fade->updateWithEffect(public_fade);
        fade->setFadeIn(in);
        clip.effects.push_back(std::move(fade));
    }
    for (const auto& action : record->allActions()) {
        if (auto made = KTPAction::actionWithNativeAction(action))
            clip.actions.push_back(std::move(made));
    }
    return clip;
}

// ---- End of the clip stand-in.

// The public clip of clip `i`, with its transition, effects and actions.
std::shared_ptr<ZanfoClip> PublicClip(int i) {
    auto record = std::make_shared<ZanfoClip>();
    auto transition = std::make_shared<zanfo::ZanfoTransitionEffectFade>();
    transition->setOverlapDuration(0.25f + float(i % 4) * 0.1f);
    record->setTransitionEffect(transition);
    auto voice = std::make_shared<zanfo::ZanfoAudioEffect>();
    voice->setType(i % 7);
    voice->setWeight(40 + i % 50);
    record->audioEffects().push_back(voice);
    for (const bool in : {true, false}) {
        auto fade = std::make_shared<zanfo::ZanfoAudioFade>();
        fade->setShape(uint64_t(i % 3));
        fade->setDuration(0.5f + float(i % 10) * 0.05f);
        in ? record->setFadeIn(fade) : record->setFadeOut(fade);
    }
    auto alpha = std::make_shared<zanfo::ZanfoAlphaAction>();
    alpha->setP_startTime(float(i) * 0.1f);
    alpha->setP_duration(1.5f);
    alpha->setFromAlpha(0.0f);
    alpha->setToAlpha(1.0f);
    auto move = std::make_shared<zanfo::ZanfoMoveAction>();
    move->setDisplaySize({720, 1280});
    move->setFromePoint({float(i % 720), 640});
    move->setToPoint({0, float(i % 1280)});
    move->setP_duration(2.0f);
    auto scale = std::make_shared<zanfo::ZanfoScaleAction>();
    scale->setFromScale(1.0f);
    scale->setToScale(1.0f + float(i % 5) * 0.25f);
    scale->setAnchor({0.25, 0.75});
    auto rotate = std::make_shared<zanfo::ZanfoRotateByAction>();
    rotate->setRotateDegree(float(i % 360));
    auto set = std::make_shared<zanfo::ZanfoSetAction>();
    set->setSubList({scale, rotate});
    record->addAction(alpha);
    record->addAction(move);
    record->addAction(set);
    return record;
}

std::vector<BenchClip> MakeClips() {
    std::vector<BenchClip> clips;
    clips.reserve(kClips);
    for (int i = 0; i < kClips; ++i) clips.push_back(FromPublicClip(PublicClip(i)));
    return clips;
}

// Records to pretty text; empty when the write fails.
std::string ToText(const std::vector<BenchClip>& clips) {
    auto list = std::make_shared<KTPArray>();
    list->items().reserve(clips.size());
    for (const BenchClip& clip : clips) list->pemrik_addObject(KTPValue(SaveClip(clip)));
    auto root = std::make_shared<KTPDictionary>();
    root->pemrik_setObject(KTPValue(list), "Clips");
    return zanfo::KTPJSONString(KTPValue(root), true).value_or("");
}

std::vector<BenchClip> FromText(const std::string& text) {
    std::vector<BenchClip> clips;
    const std::optional<KTPValue> root = zanfo::KTPJSONParse(text);
    const auto d = root ? root->dictionary() : nullptr;
    const auto list = d ? d->pemrik_arrayValueForKey("Clips") : nullptr;
    if (!list) return clips;
    clips.reserve(list->size());
    for (const KTPValue& item : list->items()) {
        if (const auto clip = item.dictionary()) clips.push_back(LoadClip(*clip));
    }
    return clips;
}

std::vector<BenchClip> ThroughPublicObjects(const std::vector<BenchClip>& clips) {
    std::vector<BenchClip> back;
    back.reserve(clips.size());
    for (const BenchClip& clip : clips) back.push_back(FromPublicClip(ToPublicClip(clip)));
    return back;
}

size_t RecordCount(const std::vector<BenchClip>& clips) {
    size_t count = 0;
    for (const BenchClip& clip : clips) count += clip.effects.size() + clip.actions.size();
    return count;
}

constexpr const char* kReference = R"PY(
import json, sys, time
with open(sys.argv[1]) as f:
    text = f.read()
t = time.process_time()
root = json.loads(text)
loaded = time.process_time() - t
t = time.process_time()
again = json.dumps(root, indent=4)
dumped = time.process_time() - t
print(loaded, dumped, len(again))
)PY";

}  // namespace

int main() {
    int rounds = 5;
    if (const char* given = std::getenv("ZANFO_BENCH_ROUNDS"))
        rounds = std::max(1, std::atoi(given));
    char pattern[] = "/tmp/project_clips_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const std::string textPath = (dir / "clips.json").string();
    const std::string script = (dir / "reference.py").string();
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(kReference, f);
        std::fclose(f);
    }

    // The first round's peak RSS growth over the records in memory: the dictionaries and the
    // text, the records read from it, and the public objects and records made from those.
    const std::vector<BenchClip> clips = MakeClips();
    const long rssBefore = benchsupport::PeakRssKb();
    std::string text = ToText(clips);
    size_t records = RecordCount(ThroughPublicObjects(FromText(text)));
    const long rssGrowthKb = benchsupport::PeakRssKb() - rssBefore;
    const double textKb = double(text.size()) / 1024.0;
    bool ok = !text.empty() && records == size_t(kClips) * 7;
    if (FILE* f = std::fopen(textPath.c_str(), "w")) {
        ok = ok && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        std::fclose(f);
    }

    std::vector<double> toText, fromText, publicTrip, refLoad, refDump, textRatio, wholeRatio;
    for (int r = 0; r < rounds && ok; ++r) {
        double start = benchsupport::ThreadCpuSeconds();
        const std::string written = ToText(clips);
        toText.push_back(benchsupport::ThreadCpuSeconds() - start);
        start = benchsupport::ThreadCpuSeconds();
        const std::vector<BenchClip> read = FromText(written);
        fromText.push_back(benchsupport::ThreadCpuSeconds() - start);
        start = benchsupport::ThreadCpuSeconds();
        const std::vector<BenchClip> back = ThroughPublicObjects(read);
        publicTrip.push_back(benchsupport::ThreadCpuSeconds() - start);
        ok = written == text && RecordCount(back) == size_t(kClips) * 7;

        const std::string out =
            benchsupport::RunCommand("python3 '" + script + "' '" + textPath + "'");
        double load = 0, dump = 0;
        ok = ok && std::sscanf(out.c_str(), "%lf %lf", &load, &dump) == 2 && load > 0 && dump > 0;
        refLoad.push_back(load);
        refDump.push_back(dump);
        if (ok) {
            textRatio.push_back((load + dump) / (toText.back() + fromText.back()));
            wholeRatio.push_back((load + dump) /
                                 (toText.back() + fromText.back() + publicTrip.back()));
        }
    }
    if (ok) {
        std::printf("%d main clips, %zu records, %.1f MiB of text\n", kClips, records,
                    textKb / 1024.0);
        std::printf(
            "ours: to dictionaries and text %.1f ms CPU, text to records %.1f ms, to public "
            "objects and back %.1f ms\n",
            Median(toText) * 1e3, Median(fromText) * 1e3, Median(publicTrip) * 1e3);
        std::printf("python3: json.loads %.1f ms CPU, json.dumps(indent=4) %.1f ms\n",
                    Median(refLoad) * 1e3, Median(refDump) * 1e3);
        std::printf("ratio, text round trip: %.2f; with the public objects: %.2f (target >= 1.0)\n",
                    Median(textRatio), Median(wholeRatio));
        std::printf("peak RSS growth %.1f MiB for %.1f MiB of text: %.2fx (target <= 4)\n",
                    rssGrowthKb / 1024.0, textKb / 1024.0, textKb > 0 ? rssGrowthKb / textKb : 0);
    } else {
        std::fprintf(stderr, "a round trip or the reference failed\n");
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
