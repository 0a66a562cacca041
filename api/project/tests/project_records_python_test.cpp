// The project records against an outside model of the dictionary rules: for every record kind,
// project_records_python_test.py writes seeded random dictionaries (values of the wrong JSON kind,
// missing keys, unknown tags and nested sets among them), the record's factory loads and saves
// each, and the script checks the saved text: strict JSON, the kind's key set and tags,
// single-precision floats, 32-bit integers and the readers' fallbacks.
//
// ZANFO_RECORDS_SEED and ZANFO_RECORDS_COUNT replace the seed and the number of records a kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPAction.h"
#include "api/project/KTPAudioTrackClip.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPPipVideoTrackClip.h"
#include "api/project/KTPVideoTrackClip.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

using testkit::ShellQuote;

// Loads one dictionary through a factory and saves what it made; nothing when it made nothing.
using RecordRoundTrip = std::function<std::shared_ptr<KTPDictionary>(const KTPDictionary*)>;

struct RecordFactory {
    std::string name;  // as the script's kinds name it
    RecordRoundTrip roundTrip;
};

constexpr ZanfoSize kRecordsOutputSize{1080, 1920};

// Every factory the script's kinds may name; a clip class loads whatever the dictionary holds.
const std::vector<RecordFactory>& RecordFactories() {
    static const std::vector<RecordFactory> factories = {
        {"effect",
         [](const KTPDictionary* d) -> std::shared_ptr<KTPDictionary> {
             std::shared_ptr<KTPEffect> effect = KTPEffect::effectWithDictionary(d);
             return effect ? effect->saveToDictionary() : nullptr;
         }},
        {"action",
         [](const KTPDictionary* d) -> std::shared_ptr<KTPDictionary> {
             std::shared_ptr<KTPAction> action =
                 KTPAction::actionWithDictionary(d, kRecordsOutputSize);
             return action ? action->saveToDictionary() : nullptr;
         }},
        // A clip's "Effects" and "Actions", loaded as a clip loads them.
        {"lists",
         [](const KTPDictionary* d) -> std::shared_ptr<KTPDictionary> {
             auto saved = std::make_shared<KTPDictionary>();
             auto effects = std::make_shared<KTPArray>();
             if (const std::shared_ptr<KTPArray> list = d->pemrik_arrayValueForKey("Effects")) {
                 for (const KTPValue& item : list->items()) {
                     if (const std::shared_ptr<KTPEffect> effect =
                             KTPEffect::effectOrRawWithDictionary(item.dictionary()))
                         effects->pemrik_addObject(KTPValue(effect->saveToDictionary()));
                 }
             }
             saved->pemrik_setObject(KTPValue(effects), "Effects");
             const ZanfoSize size{d->pemrik_floatValueForKey("OutputWidth"),
                                  d->pemrik_floatValueForKey("OutputHeight")};
             const std::shared_ptr<KTPArray> actions = d->pemrik_arrayValueForKey("Actions");
             saved->pemrik_setObject(
                 KTPValue(KTPAction::saveActions(KTPAction::actionsWithArray(actions.get(), size))),
                 "Actions");
             return saved;
         }},
        {"main_clip",
         [](const KTPDictionary* d) {
             return KTPVideoTrackClip::initWithDictionary(d)->saveToDictionary();
         }},
        {"pip_clip",
         [](const KTPDictionary* d) {
             return KTPPipVideoTrackClip::initWithDictionary(d)->saveToDictionary();
         }},
        {"audio_clip",
         [](const KTPDictionary* d) {
             return KTPAudioTrackClip::initWithDictionary(d)->saveToDictionary();
         }},
    };
    return factories;
}

std::string RecordsScript() {
    return "/usr/bin/python3 " +
           ShellQuote(testkit::SourceDir() + "/api/project/tests/project_records_python_test.py");
}

std::string RecordsSetting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The saved dictionary of each input (null where the factory made nothing), as one file.
bool SaveRecords(const RecordRoundTrip& roundTrip, const std::string& inputPath,
                 const std::string& outputPath, size_t* count) {
    const std::shared_ptr<KTPDictionary> input = KTPJSONReadDictionaryFile(inputPath);
    const std::shared_ptr<KTPArray> inputs =
        input ? input->pemrik_arrayValueForKey("Inputs") : nullptr;
    if (!inputs) return false;
    auto outputs = std::make_shared<KTPArray>();
    for (const KTPValue& item : inputs->items()) {
        const std::shared_ptr<KTPDictionary> record = item.dictionary();
        outputs->items().push_back(KTPValue(record ? roundTrip(record.get()) : nullptr));
    }
    *count = outputs->size();
    auto file = std::make_shared<KTPDictionary>();
    file->pemrik_setObject(KTPValue(outputs), "Outputs");
    return KTPJSONWriteFile(KTPValue(file), outputPath);
}

TEST(ProjectRecordsPythonTest, SavedRecordsKeepTheDictionaryRules) {
    const testkit::CommandResult listed = testkit::RunCommand(RecordsScript() + " kinds");
    ASSERT_TRUE(listed.ok()) << listed.output;
    const std::string seed = RecordsSetting("ZANFO_RECORDS_SEED", "1");
    const std::string count = RecordsSetting("ZANFO_RECORDS_COUNT", "250");

    std::istringstream lines(listed.output);
    std::string kind, factoryName;
    size_t kinds = 0;
    while (lines >> kind >> factoryName) {
        SCOPED_TRACE("kind " + kind + ", seed " + seed);
        ++kinds;
        const RecordFactory* factory = nullptr;
        for (const RecordFactory& known : RecordFactories()) {
            if (known.name == factoryName) factory = &known;
        }
        ASSERT_NE(factory, nullptr) << "no factory " << factoryName;

        testkit::TempDir dir("zanfo_records");
        const std::string in = dir.File("in.json"), out = dir.File("out.json");
        const testkit::CommandResult made =
            testkit::RunCommand(RecordsScript() + " generate " + kind + " " + ShellQuote(seed) +
                                    " " + ShellQuote(count) + " " + ShellQuote(in),
                                true);
        ASSERT_TRUE(made.ok()) << made.output;
        size_t saved = 0;
        ASSERT_TRUE(SaveRecords(factory->roundTrip, in, out, &saved));
        EXPECT_GT(saved, 0u);
        const testkit::CommandResult checked = testkit::RunCommand(
            RecordsScript() + " check " + kind + " " + ShellQuote(in) + " " + ShellQuote(out),
            true);
        EXPECT_TRUE(checked.ok()) << checked.output;
    }
    // The script listed the four effects, six transitions, nine actions, the clip lists and
    // the three clip classes.
    EXPECT_GE(kinds, 23u);
}

}  // namespace
}  // namespace zanfo
