// Feeds outside bytes through the project's value layer: JSON text into the dictionary tree, every
// typed reader over every member, the output configuration, a source, the reflective audio
// settings, public transitions and their records, clip records and tracks, and the stored path
// form. What is read and written again must read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPConfig.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPSource.h"
#include "api/project/KTPTransitionEffect.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoTrack.h"

namespace {

using zanfo::KTPDictionary;
using zanfo::KTPValue;

// Comparing these strings is how the checks below decide equality, so one state must always give
// one text. A value that cannot be written ends the process, which libFuzzer records as a failing
// input.
std::string Text(const KTPValue& value) {
    std::optional<std::string> text = zanfo::KTPJSONString(value, true);
    if (!text) abort();  // whatever was read has a JSON form
    return *text;
}

// Save, load, save: both saves give the same text.
template <typename Save, typename Load>
void CheckStable(const Save& save, const Load& load) {
    // The reference is the first save, not the caller's input, so a loader may drop or normalise
    // members on the first read. From then on nothing may change: a first save of {"a":1} has to
    // come back as {"a":1}.
    const std::string first = Text(KTPValue(save()));
    const std::optional<KTPValue> parsed = zanfo::KTPJSONParse(first);
    if (!parsed || !parsed->dictionary()) abort();
    // The loader gets a bare pointer into the tree that parsed owns, valid only during this call.
    if (Text(KTPValue(load(parsed->dictionary().get()))) != first) abort();
}

// The results are dropped because the calls themselves are the test. Each reader meets the member
// whatever its kind, so a string also goes through the number, array and dictionary readers, and
// none may crash on a mismatch.
void ReadEverything(const KTPDictionary& d, std::string_view key) {
    d.pemrik_fetchDataForKey(key);
    d.pemrik_stringValueForKey(key);
    d.pemrik_arrayValueForKey(key);
    d.pemrik_dictionaryValueForKey(key);
    d.pemrik_numberValueForKey(key);
    d.pemrik_stringArrayValueForKey(key);
    d.pemrik_dictArrayValueForKey(key);
    d.pemrik_intValueForKey(key, 2);
    d.pemrik_longLongValueForKey(key);
    d.pemrik_longValueForKey(key);
    d.pemrik_floatValueForKey(key);
    d.pemrik_doubleValueForKey(key);
    d.pemrik_boolValueForKey(key);
}

// Drops what differs between two objects of equal state (a clip's identity members) and, when
// asked, the media paths, which would have the clip open whatever file the input names.
void Strip(KTPDictionary& d, bool paths) {
    // Works in place, and removing an absent key has to be harmless, since few inputs carry them
    // all.
    for (const char* key : {"hash", "description", "debugDescription"}) d.remove(key);
    if (paths) d.remove("src");
    if (const auto clips = d.pemrik_arrayValueForKey("clipList")) {
        for (KTPValue& clip : clips->items()) {
            // Clips can nest their own "clipList", so the recursion follows the input's depth;
            // elements that are not dictionaries stay as they are.
            if (const auto entry = clip.dictionary()) Strip(*entry, paths);
        }
    }
}

// Used on saved output. It keeps "src", so a path that an object writes still takes part in the
// comparison.
std::shared_ptr<KTPDictionary> Stripped(std::shared_ptr<KTPDictionary> d) {
    Strip(*d, false);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The limit is 4 * 1048576 = 4194304 bytes; an input of exactly that size still runs.
    if (size > (4 << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<KTPValue> value = zanfo::KTPJSONParse(text);
    if (!value) return 0;
    const std::string once = Text(*value);
    const std::optional<KTPValue> again = zanfo::KTPJSONParse(once);
    // Only the two written texts are compared, as spacing in the raw input, such as "[ 1 ]", need
    // not survive the first write.
    if (!again || Text(*again) != once) abort();

    const KTPDictionary empty;
    const auto root = value->dictionary();
    // For a top-level array or scalar, root is null: the loop below runs zero times, while the
    // loaders after it are handed a null pointer.
    const KTPDictionary& d = root ? *root : empty;
    for (const auto& [key, member] : d.entries()) {
        ReadEverything(d, key);
        // Any string is tried as a path, and both directions get the raw text, not each other's
        // output.
        if (const std::string* path = member.string()) {
            zanfo::KTPFileSystem::EncodePath(*path);
            zanfo::KTPFileSystem::DecodePath(*path);
        }
    }

    // The result is used unchecked, so this loader has to return an object even for a null
    // dictionary. The audio effect and fade below rely on the same.
    const auto config = zanfo::KTPConfig::initWithDictionary(root.get());
    CheckStable([&] { return config->saveToDictionary(); },
                [](const KTPDictionary* saved) {
                    return zanfo::KTPConfig::initWithDictionary(saved)->saveToDictionary();
                });
    zanfo::KTPSource source;
    source.loadFromDictionary(root.get());
    CheckStable([&] { return source.saveToDictionary(); },
                [](const KTPDictionary* saved) {
                    // A fresh object, so nothing left from the first load can hide a member that
                    // was not saved.
                    zanfo::KTPSource again;
                    again.loadFromDictionary(saved);
                    return again.saveToDictionary();
                });
    using zanfo::ZanfoJSONModel;
    const auto effect = ZanfoJSONModel::initWithDictionary<zanfo::ZanfoAudioEffect>(root.get());
    CheckStable([&] { return effect->toDictionary(); },
                [](const KTPDictionary* saved) {
                    return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoAudioEffect>(saved)
                        ->toDictionary();
                });
    const auto fade = ZanfoJSONModel::initWithDictionary<zanfo::ZanfoAudioFade>(root.get());
    CheckStable(
        [&] { return fade->toDictionary(); },
        [](const KTPDictionary* saved) {
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoAudioFade>(saved)->toDictionary();
        });
    // Input that makes no transition is skipped, but once one is made, its saved form has to make
    // one again.
    if (const auto transition = zanfo::ZanfoTransitionEffect::transitionWithDictionary(root.get()))
        CheckStable([&] { return transition->toDictionary(); },
                    [](const KTPDictionary* saved) {
                        return zanfo::ZanfoTransitionEffect::transitionWithDictionary(saved)
                            ->toDictionary();
                    });
    if (const auto record = zanfo::KTPTransitionEffect::effectWithDictionary(root.get()))
        CheckStable(
            [&] { return record->saveToDictionary(); },
            [](const KTPDictionary* saved) {
                return zanfo::KTPTransitionEffect::effectWithDictionary(saved)->saveToDictionary();
            });

    // Clips and tracks read a private copy without media paths.
    const auto input = std::make_shared<KTPDictionary>();
    // Parsing again gives a separate tree, so stripping nested clips cannot reach into root.
    // Without a top-level object, input stays empty and the clip and track load from an empty
    // dictionary, not null.
    if (const auto copy = zanfo::KTPJSONParse(once); copy && copy->dictionary()) {
        *input = *copy->dictionary();
        // Has to come before the clip and track are built, because loading them is what could open
        // the named media.
        Strip(*input, true);
    }
    const auto clip = ZanfoJSONModel::initWithDictionary<zanfo::ZanfoClip>(input.get());
    CheckStable(
        [&] { return Stripped(clip->toDictionary()); },
        [](const KTPDictionary* saved) {
            return Stripped(
                ZanfoJSONModel::initWithDictionary<zanfo::ZanfoClip>(saved)->toDictionary());
        });
    // Called after the round trip, so that check sees the clip just as it was loaded.
    clip->limitDuration();
    const auto track = ZanfoJSONModel::initWithDictionary<zanfo::ZanfoTrack>(input.get());
    CheckStable(
        [&] { return Stripped(track->toDictionary()); },
        [](const KTPDictionary* saved) {
            return Stripped(
                ZanfoJSONModel::initWithDictionary<zanfo::ZanfoTrack>(saved)->toDictionary());
        });
    return 0;
}
