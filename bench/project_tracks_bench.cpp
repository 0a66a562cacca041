// The track lists of a project as text and back: 500 sticker tracks (image and animated in turn,
// three actions each), 20 effect tracks of every kind and the three global tracks (the doodle with
// two drawn lines). One pass parses the pretty text, loads every element through its track
// factory at 720 x 1280, saves every track and pretty-prints the result; the reference is python3
// json.loads + json.dumps(indent=4) of the same text. ZANFO_BENCH_ROUNDS rounds (default 7)
// alternate ours and the reference; printed are the median CPU times, the median ratio
// (reference / ours, target 1.0 or more) and the peak RSS growth of one pass against the text's
// size (target 4x or less).

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPEffectTrack.h"
#include "api/project/KTPGlobalTrack.h"
#include "api/project/KTPStickerTrack.h"
#include "bench/BenchClock.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Median;
using zanfo::KTPArray;
using zanfo::KTPDictionary;
using zanfo::KTPValue;

constexpr zanfo::ZanfoSize kOutput{720.0, 1280.0};
constexpr int kStickerTracks = 500;
constexpr int kEffectTracksPerKind = 20;

std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::string StickerText(int i) {
    const bool gif = i % 2 == 1;
    return std::string(R"({"Type":")") + (gif ? "gif" : "photo") + R"(","ApiVersion":0,)" +
           R"("TimelineIn":)" + Num(i * 0.25) + R"(,"TimelineOut":)" + Num(i * 0.25 + 3.5) +
           R"(,"Rotation":)" + Num(i * 0.01) + R"(,"Mirror":)" + (i % 3 ? "false" : "true") +
           R"(,"X":)" + Num(0.1 + (i % 80) * 0.01) + R"(,"Y":)" + Num(0.2 + (i % 60) * 0.01) +
           R"(,"Width":0.25,"Height":0.125,"Source":{"SourceId":"s)" + std::to_string(i) +
           R"(","Path":"$HOME/Documents/stickers/)" + (gif ? "t" : "p") + std::to_string(i) +
           (gif ? "" : ".png") + R"(","URL":"https://example.invalid/s/)" + std::to_string(i) +
           R"("},"Actions":[{"Type":"alpha","From":0.0,"To":1.0,"TimelineIn":0.0,"TimelineOut":0.5},)" +
           R"({"Type":"scale","From":0.5,"To":1.5,"ScaleAnchorEnable":true,"AnchorX":0.25,)" +
           R"("AnchorY":-0.5,"TimelineIn":0.5,"TimelineOut":1.5},)" +
           R"({"Type":"translate","FromX":-0.5,"FromY":0.5,"ToX":0.5,"ToY":-0.5,)" +
           R"("TimelineIn":1.5,"TimelineOut":3.5}]})";
}

std::string EffectText(const char* type, int i) {
    std::string text = std::string(R"({"Type":")") + type + R"(","TimelineIn":)" + Num(i * 1.5) +
                       R"(,"TimelineOut":)" + Num(i * 1.5 + 4.0);
    const std::string source = R"(,"Source":{"SourceId":"e)" + std::to_string(i) +
                               R"(","Path":"$HOME/Documents/effects/)" + type + std::to_string(i) +
                               R"(","URL":""})";
    if (std::string(type) == "time_effect") {
        text += R"(,"EffectType":)" + std::to_string(1 + i % 3) + R"(,"TimeParam":1.5)";
    } else if (std::string(type) == "mv") {
        text += source + R"(,"AudioStreamId":3,"MixWeight":80,"DenoiseWeight":10,"Mute":false,)"
                         R"("Effects":[{"Type":"audio_effect","EffectType":2,"EffectParam":50},)"
                         R"({"Type":"audio_fade","FadeIn":true,"Duration":1.25}])";
    } else {
        text += source;
        if (std::string(type) == "animation_filter")
            text += R"(,"ParamString":"[{\"name\":\"speed\",\"value\":0.5}]")";
        if (std::string(type) == "lut_filter") text += R"(,"Intensity":0.75)";
    }
    return text + "}";
}

std::string GlobalTexts() {
    std::string line = R"({"mColor":-65536,"mWidth":0.01,"mPoints":[)";
    for (int p = 0; p < 50; ++p)
        line += std::string(p ? "," : "") + R"({"x":)" + Num(p * 0.02) + R"(,"y":)" +
                Num(0.5 + p * 0.005) + "}";
    line += "]}";
    const std::string picture = R"("Source":{"SourceId":"","Path":"$HOME/Documents/mark.png",)"
                                R"("URL":""},"X":0.85,"Y":0.1,"Width":0.2,"Height":0.05)";
    return R"({"Type":"paint",)" + picture + R"(,"CanvasInfo":{"mSerPaths":[)" + line + "," + line +
           "]}}," + R"({"Type":"watermark",)" + picture +
           R"(,"Actions":[{"Type":"alpha","From":0.0,"To":1.0,"TimelineOut":1.0}]},)" +
           R"({"Type":"tail_watermark",)" + picture + R"(,"Duration":3.0})";
}

// One pass, as a project is opened and saved: the text parsed, every element loaded through its
// track factory, the parsed dictionaries let go, every track saved and the result pretty-printed.
// Nothing when the text does not read or a track is not made.
std::optional<std::string> Pass(const std::string& text) {
    std::optional<KTPValue> parsed = zanfo::KTPJSONParse(text);
    if (!parsed || !parsed->dictionary()) return std::nullopt;
    std::vector<std::shared_ptr<zanfo::KTPStickerTrack>> stickerTracks;
    std::vector<std::shared_ptr<zanfo::KTPEffectTrack>> effectTracks;
    std::vector<std::shared_ptr<zanfo::KTPGlobalTrack>> globalTracks;
    const KTPDictionary& root = *parsed->dictionary();
    if (auto list = root.pemrik_arrayValueForKey("PasterTracks")) {
        for (const KTPValue& element : list->items()) {
            stickerTracks.push_back(zanfo::KTPStickerTrack::pasterTrackWithDictionary(
                element.dictionary().get(), kOutput));
            if (!stickerTracks.back()) return std::nullopt;
        }
    }
    if (auto list = root.pemrik_arrayValueForKey("EffectTracks")) {
        for (const KTPValue& element : list->items()) {
            effectTracks.push_back(
                zanfo::KTPEffectTrack::effectTrackWithDictionary(element.dictionary().get()));
            if (!effectTracks.back()) return std::nullopt;
        }
    }
    if (auto list = root.pemrik_arrayValueForKey("GlobalTracks")) {
        for (const KTPValue& element : list->items()) {
            globalTracks.push_back(zanfo::KTPGlobalTrack::globalTrackWithDictionary(
                element.dictionary().get(), kOutput));
            if (!globalTracks.back()) return std::nullopt;
        }
    }
    parsed.reset();

    auto out = std::make_shared<KTPDictionary>();
    auto save = [&out](const auto& tracks, const char* key) {
        auto list = std::make_shared<KTPArray>();
        list->items().reserve(tracks.size());
        for (const auto& track : tracks)
            list->pemrik_addObject(KTPValue(track->saveToDictionary()));
        out->pemrik_setObject(KTPValue(list), key);
    };
    save(stickerTracks, "PasterTracks");
    save(effectTracks, "EffectTracks");
    save(globalTracks, "GlobalTracks");
    return zanfo::KTPJSONString(KTPValue(out), true);
}

// The input: the generated lists passed through once, so loading and saving it again is a fixed
// point (every key the tracks write is in it).
std::optional<std::string> Input() {
    std::string text = R"({"PasterTracks":[)";
    for (int i = 0; i < kStickerTracks; ++i) text += (i ? "," : "") + StickerText(i);
    text += R"(],"EffectTracks":[)";
    bool first = true;
    for (const char* type : {"time_effect", "filter", "animation_filter", "lut_filter", "mv"}) {
        for (int i = 0; i < kEffectTracksPerKind; ++i) {
            text += (first ? "" : ",") + EffectText(type, i);
            first = false;
        }
    }
    text += R"(],"GlobalTracks":[)" + GlobalTexts() + "]}";
    return Pass(text);
}

constexpr const char* kReference = R"PY(
import json, sys, time
with open(sys.argv[1]) as f:
    text = f.read()
t = time.process_time()
out = json.dumps(json.loads(text), indent=4)
print(time.process_time() - t, len(out))
)PY";

}  // namespace

int main() {
    const int rounds = benchsupport::Rounds(7);
    char pattern[] = "/tmp/project_tracks_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const std::string script = (dir / "reference.py").string();
    const std::string input = (dir / "tracks.json").string();
    std::optional<std::string> text = Input();
    bool ok = text.has_value();
    if (ok) {
        std::ofstream(script) << kReference;
        std::ofstream(input) << *text;
    }

    // One pass's peak RSS growth over the resident set it starts from, generation memory handed
    // back first so that it cannot hide the pass's own.
    malloc_trim(0);
    const bool resetPeak = benchsupport::ResetPeakRss();
    const long rssBefore = resetPeak ? benchsupport::StatusKb("VmRSS") : benchsupport::PeakRssKb();
    std::optional<std::string> once = ok ? Pass(*text) : std::nullopt;
    const long rssGrowthKb =
        (resetPeak ? benchsupport::StatusKb("VmHWM") : benchsupport::PeakRssKb()) - rssBefore;
    ok = ok && once && *once == *text;
    once.reset();
    const double textKb = ok ? double(text->size()) / 1024.0 : 0;

    std::vector<double> ours, reference, ratio;
    for (int r = 0; r < rounds && ok; ++r) {
        const double start = benchsupport::ThreadCpuSeconds();
        ok = Pass(*text).has_value();
        ours.push_back(benchsupport::ThreadCpuSeconds() - start);
        const std::string out =
            benchsupport::RunCommand("python3 '" + script + "' '" + input + "'");
        double seconds = 0;
        long length = 0;
        ok = ok && std::sscanf(out.c_str(), "%lf %ld", &seconds, &length) == 2 && seconds > 0;
        reference.push_back(seconds);
        if (ok) ratio.push_back(seconds / ours.back());
    }
    if (ok) {
        std::printf(
            "%d sticker, %d effect and 3 global tracks, %.1f KiB of text, parse + load + save + "
            "pretty text: ours %.2f ms CPU, python3 loads+dumps %.2f ms, ratio %.2f (target >= "
            "1.0)\n",
            kStickerTracks, kEffectTracksPerKind * 5, textKb, Median(ours) * 1e3,
            Median(reference) * 1e3, Median(ratio));
        std::printf("peak RSS growth %.1f MiB for %.1f MiB of text: %.2fx (target <= 4)%s\n",
                    rssGrowthKb / 1024.0, textKb / 1024.0, textKb > 0 ? rssGrowthKb / textKb : 0,
                    resetPeak ? "" : " (peak not resettable: lower bound)");
    } else {
        std::fprintf(stderr, "the text did not come back the same, or the reference failed\n");
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
