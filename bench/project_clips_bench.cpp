// 2,000 main clips (KTPVideoTrackClip), each with a transition, a voice effect, a fade-in and a
// fade-out and three actions (an alpha, a move and a set of a scale and a rotation), as project
// records: saved to dictionaries and pretty JSON text and loaded back, then turned into their
// public objects and back into records. The reference is python3 reading the same text (json.loads)
// and writing it again (json.dumps(indent=4)), timed inside the script, in the same run. Each of
// ZANFO_BENCH_ROUNDS rounds (default 5) runs both; printed are the median CPU times, the ratios
// (reference / ours; target 1.0 or more for the whole work) and the peak RSS growth of the first
// round against the text's size (target 4x or less), over the records already in memory.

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
#include "api/project/KTPVideoTrackClip.h"
#include "api/project/ZanfoClip.h"
#include "bench/BenchClock.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Median;
using zanfo::KTPArray;
using zanfo::KTPDictionary;
using zanfo::KTPValue;
using zanfo::KTPVideoTrackClip;
using zanfo::ZanfoClip;

constexpr int kClips = 2000;
constexpr zanfo::ZanfoSize kOutputSize{1080, 1920};

using Clips = std::vector<std::shared_ptr<KTPVideoTrackClip>>;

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

Clips MakeClips() {
    Clips clips;
    clips.reserve(kClips);
    for (int i = 0; i < kClips; ++i)
        clips.push_back(KTPVideoTrackClip::initWithClip(PublicClip(i)));
    return clips;
}

// Records to pretty text; empty when the write fails.
std::string ToText(const Clips& clips) {
    auto list = std::make_shared<KTPArray>();
    list->items().reserve(clips.size());
    for (const auto& clip : clips) list->pemrik_addObject(KTPValue(clip->saveToDictionary()));
    auto root = std::make_shared<KTPDictionary>();
    root->pemrik_setObject(KTPValue(list), "Clips");
    return zanfo::KTPJSONString(KTPValue(root), true).value_or("");
}

// Each clip loads as its track hands it over: a copy with the output size added.
Clips FromText(const std::string& text) {
    Clips clips;
    const std::optional<KTPValue> root = zanfo::KTPJSONParse(text);
    const auto d = root ? root->dictionary() : nullptr;
    const auto list = d ? d->pemrik_arrayValueForKey("Clips") : nullptr;
    if (!list) return clips;
    clips.reserve(list->size());
    for (const KTPValue& item : list->items()) {
        if (const auto clip = item.dictionary()) {
            KTPDictionary sized(*clip);
            sized.pemrik_setFloat(kOutputSize.width, "OutputWidth");
            sized.pemrik_setFloat(kOutputSize.height, "OutputHeight");
            clips.push_back(KTPVideoTrackClip::initWithDictionary(&sized));
        }
    }
    return clips;
}

Clips ThroughPublicObjects(const Clips& clips) {
    Clips back;
    back.reserve(clips.size());
    for (const auto& clip : clips)
        back.push_back(KTPVideoTrackClip::initWithClip(clip->toNativeClip()));
    return back;
}

size_t RecordCount(const Clips& clips) {
    size_t count = 0;
    for (const auto& clip : clips)
        count += clip->internalEffects().size() + clip->internalActions().size();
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
    const int rounds = benchsupport::Rounds(5);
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
    const Clips clips = MakeClips();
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
        const Clips read = FromText(written);
        fromText.push_back(benchsupport::ThreadCpuSeconds() - start);
        start = benchsupport::ThreadCpuSeconds();
        const Clips back = ThroughPublicObjects(read);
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
