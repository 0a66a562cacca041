// The older project file (ZanfoProjectJson): the defaults of a file that gives no object, the
// members of one that does, the colour as an unsigned 64-bit number, the kind tables of the
// paster and sticker lists, members of the wrong kind, and a full file written, read by python3's
// strict json module and read back to the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/project/ZanfoProjectJson.h"
#include "api/project/tests/support/ProjectFileReaders.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

using project_test::PythonJson;
using project_test::PythonPrints;

// A file of every kind the project lists: two tracks, each paster kind, a caption sticker, roll
// captions, filters, time filters, a blur background, a display mode, music, a dub, an MV, both
// watermarks and the paint image.
constexpr const char* kLegacyFileFull = R"({
  "thumbnail": "", "outputPath": "/out/final.mp4", "outputWidth": 720, "outputHeight": 1280,
  "firstVideoRotation": 90, "mediaType": 1, "lastModifyTimestamp": 1600000000,
  "filterEffect": "", "audioPath": "/a/b.m4a", "audioMixVolume": 70, "primaryAudioVolume": 90,
  "version": 3, "mute": true, "denoiseWeight": 20, "renderBackgroundColor": 4278255360,
  "fps": 30, "gop": 10, "videoQuality": 2, "scaleMode": 1, "bitrate": 4000000, "codecType": 1,
  "requestId": "req-1", "gifList": [{"kept": [1, 2]}],
  "trackList": [
    {"idTrack": 0, "volume": 1.0, "clipList": [
      {"src": "/nowhere/a.mp4", "mediaType": 0, "duration": 2.0, "startTime": 0.5, "rotation": 90,
       "actions": [{"type": "rotateBy", "startTime": 0.5, "duration": 1.0}]},
      {"src": "/nowhere/b.jpg", "mediaType": 1, "duration": 3.0}]},
    {"idTrack": 1, "volume": 0.5, "clipList": [{"src": "/nowhere/c.mp4", "duration": 1.5}]}],
  "pasterList": [
    {"pasterType": 1, "text": "hello", "fontName": "Sans", "textColor": 4294967295,
     "startTime": 1.0, "endTime": 2.0, "displaySize": "{720, 1280}", "xCoord": 0.5,
     "yCoord": 0.5, "width": 0.2, "height": 0.1, "rotation": 0.3,
     "actions": [{"type": "rotateBy", "startTime": 0.0, "duration": 1.0}]},
    {"pasterType": 2, "uri": "/p/anim", "startTime": 0.0, "endTime": 3.0,
     "displaySize": "{720, 1280}", "xCoord": 0.25, "yCoord": 0.75, "width": 0.5, "height": 0.5},
    {"pasterType": 3, "uri": "/p/bubble", "text": "bubble", "startTime": 2.0, "endTime": 4.0,
     "displaySize": "{720, 1280}", "xCoord": 0.5, "yCoord": 0.5, "width": 0.3, "height": 0.3,
     "textWidth": 0.2, "textHeight": 0.1},
    {"pasterType": 4, "uri": "/p/still.png", "startTime": 0.0, "endTime": 1.0,
     "displaySize": "{720, 1280}", "xCoord": 0.1, "yCoord": 0.1, "width": 0.1, "height": 0.1}],
  "nCaptionList": [{"stickerType": 2, "text": "caption", "startTime": 1.0, "duration": 2.0,
                    "displaySize": "{720, 1280}", "center": "{360, 640}", "scale": 1.5}],
  "rollCaptionList": [{"text": "line one", "startTime": "0.000000", "endTime": "2.000000",
                       "textColor": "4294967295", "strokeColor": "0", "fontName": "Sans"}],
  "animationFilters": [{"uri": "/f/wave", "startTime": 1.0, "endTime": 2.0,
                        "streamStartTime": 1.0, "streamEndTime": 2.0, "paramString": "{}"}],
  "timeFilters": [{"startTime": 0.5, "endTime": 1.5, "type": 0, "param": 2.0}],
  "blurBackgrounds": [{"streamStartTime": 0.0, "streamEndTime": 2.0, "targetStreamId": 1,
                       "blurRadius": 10.0}],
  "runningDisplayModes": [{"streamStartTime": 0.0, "streamEndTime": 1.0, "mode": 1,
                           "targetStreamId": 1}],
  "musics": [{"path": "/m/song.m4a", "startTime": 0.0, "duration": 4.0, "audioMixWeight": 60}],
  "dubs": [{"path": "/m/voice.m4a", "startTime": 1.0, "duration": 1.0}],
  "mv": {"path": "/mv/party", "startTime": 0.0, "duration": 5.0, "audioMixWeight": 80},
  "watermark": {"uri": "/w/mark.png", "startTime": 0.0, "endTime": 5.0,
                "displaySize": "{720, 1280}", "xCoord": 0.9, "yCoord": 0.1, "width": 0.1,
                "height": 0.05},
  "tailWatermark": {"uri": "/w/tail.png", "displaySize": "{720, 1280}"},
  "paintImage": {"uri": "/w/paint.png", "displaySize": "{720, 1280}", "xCoord": 0.5,
                 "yCoord": 0.5, "width": 1.0, "height": 1.0}
})";

// Gives each test its own temp folder, with helpers that turn JSON text into a file and that file
// into a project.
class LegacyProjectFile : public ::testing::Test {
  protected:
    std::string Write(const std::string& text, const std::string& name = "project.json") {
        const std::string path = dir_.File(name);
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not fit a
        // function that returns the path.
        EXPECT_TRUE(testkit::WriteFileText(path, text));
        return path;
    }
    std::shared_ptr<ZanfoProjectJson> Read(const std::string& text) {
        // Uses the default name, so a second Read in the same test overwrites the first text.
        // Projects read earlier are separate objects.
        return ZanfoJSONModel::initWithFile<ZanfoProjectJson>(Write(text));
    }

    testkit::TempDir dir_{"zanfo_legacy_file"};
};

TEST_F(LegacyProjectFile, NoObjectGivesTheDefaultsAndWritesThem) {
    // Missing, empty, invalid and non-object files all read as nothing.
    for (const char* text : {"", "{", "[1, 2]", "\"text\"", "{\"fps\": NaN}"}) {
        SCOPED_TRACE(text);
        // The array and the string are valid JSON but not objects. NaN is not part of JSON, so the
        // last text is refused as a whole and does not count as an object with a bad fps.
        const std::shared_ptr<ZanfoProjectJson> project = Read(text);
        // Unreadable content still gives a project, never a null pointer; readFromDictionary is
        // how a caller tells the two cases apart.
        ASSERT_TRUE(project);
        EXPECT_FALSE(project->readFromDictionary());
        EXPECT_EQ(project->fps(), 25.0);
        EXPECT_EQ(project->gop(), 5);
        EXPECT_EQ(project->videoQuality(), 1);
        EXPECT_EQ(project->scaleMode(), 0);
        EXPECT_EQ(project->audioMixVolume(), 100);
        EXPECT_EQ(project->primaryAudioVolume(), 100);
        EXPECT_FALSE(project->mute());
        EXPECT_EQ(project->denoiseWeight(), 0);
        // This is the 32-bit value 0xFF000000, which is -16777216 when signed, extended by its
        // sign to 64 bits.
        EXPECT_EQ(project->renderBackgroundColor(), 0xFFFFFFFFFF000000ULL);
        EXPECT_TRUE(project->trackList().empty());
        EXPECT_TRUE(project->pasterList().empty());
        EXPECT_FALSE(project->mv());
        EXPECT_FALSE(project->watermark());
    }
    // A path with no file behaves like an empty file: a project with defaults, not null.
    auto missing = ZanfoJSONModel::initWithFile<ZanfoProjectJson>(dir_.File("none.json"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->readFromDictionary());

    const std::string out = dir_.File("out.json");
    ASSERT_TRUE(missing->jsonToFile(out));
    // Python reads the colour as the exact integer; the ten lists are present and empty.
    EXPECT_EQ(PythonPrints(out, "print(d['renderBackgroundColor'], d['fps'], d['gop'])"),
              "18446744073692774400 25.0 5");
    // Empty lists are written as [] instead of being left out, so a reader of the file can rely on
    // these keys.
    EXPECT_EQ(PythonJson(out,
                         "[d[k] for k in ('trackList', 'rollCaptionList', 'nCaptionList', "
                         "'gifList', 'pasterList', 'animationFilters', 'timeFilters', "
                         "'blurBackgrounds', 'runningDisplayModes', 'musics', 'dubs')]"),
              "[[],[],[],[],[],[],[],[],[],[],[]]");
    // Members that hold nothing are the opposite case: their keys are left out, not written as
    // null.
    EXPECT_EQ(PythonJson(out, "sorted(k for k in ('mv', 'watermark', 'thumbnail') if k in d)"),
              "[]");
}

TEST_F(LegacyProjectFile, AnObjectGivesItsMembersOnly) {
    // One member is enough to make the file an object, and that switches off the defaults as a
    // whole: fps reads 0 here, not 25, and the mix volume 0, not 100.
    const std::shared_ptr<ZanfoProjectJson> project = Read("{\"gop\": 7}");
    ASSERT_TRUE(project);
    EXPECT_TRUE(project->readFromDictionary());
    // No defaults: a missing number reads 0.
    EXPECT_EQ(project->fps(), 0.0);
    EXPECT_EQ(project->gop(), 7);
    EXPECT_EQ(project->audioMixVolume(), 0);
    EXPECT_EQ(project->renderBackgroundColor(), 0u);

    const std::string out = dir_.File("out.json");
    ASSERT_TRUE(project->jsonToFile(out));
    // The source had no roll caption list, yet the written file has an empty one, as with a
    // project made from defaults.
    EXPECT_EQ(PythonJson(out, "d['rollCaptionList']"), "[]");
}

TEST_F(LegacyProjectFile, BackgroundColourReadsAsUnsigned64Bits) {
    // Pairs the raw JSON text of the member, quotes included where the value is a string, with the
    // colour it must read as.
    struct Case {
        const char* member;
        uint64_t color;
    };
    // A negative number wraps into the unsigned range: -16777216 becomes 2^64 - 16777216, the same
    // colour as the large positive number in the second case. Digits in a string are parsed as a
    // number. An array, an object and null read as 0.
    const Case cases[] = {
        {"-16777216", 0xFFFFFFFFFF000000ULL},
        {"18446744073692774400", 0xFFFFFFFFFF000000ULL},
        {"4278255360", 0xFF00FF00ULL},
        {"\"4278255360\"", 0xFF00FF00ULL},
        {"[1]", 0},
        {"{}", 0},
        {"null", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // The member sits in a real object, so the default colour does not apply; that is why null
        // gives 0 and not 0xFFFFFFFFFF000000.
        auto project = Read(std::string("{\"renderBackgroundColor\": ") + c.member + "}");
        ASSERT_TRUE(project);
        EXPECT_EQ(project->renderBackgroundColor(), c.color);
    }
}

TEST_F(LegacyProjectFile, PasterAndStickerKindsByTheirType) {
    // Of the eight paster entries four remain. Types 5 and 0, the entry without a type and the
    // plain text are dropped, while "4" as a string counts as 4.
    auto project = Read(R"({
      "pasterList": [{"pasterType": 3}, {"pasterType": 5}, {}, "text", {"pasterType": 1},
                     {"pasterType": "4"}, {"pasterType": 2}, {"pasterType": 0}],
      "nCaptionList": ["text", {"stickerType": 2}, {"stickerType": 7}, 5],
      "rollCaptionList": [{"text": "a"}, "b", 3, {"text": "c"}]})");
    ASSERT_TRUE(project);
    // The order is that of the surviving entries: types 3, 1, "4" and 2.
    const std::vector<const std::type_info*> kinds = {
        &typeid(ZanfoEffectCaption), &typeid(ZanfoEffectSubtitle), &typeid(ZanfoEffectStaticImage),
        &typeid(ZanfoEffectPaster)};
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(project->pasterList().size(), kinds.size());
    // typeid of the dereferenced pointer gives the object's exact run-time class, so a subclass
    // would not pass for its base, as it would with a dynamic cast.
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(typeid(*project->pasterList()[i]), *kinds[i]) << i;
    // Type 2 is the one sticker kept; type 7, the text and the number are dropped.
    ASSERT_EQ(project->nCaptionList().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZanfoCaptionSticker>(project->nCaptionList()[0]));
    ASSERT_EQ(project->rollCaptionList().size(), 2u);
    // The text "b" and the number 3 are skipped and the order is kept, so the second object ends
    // up at index 1.
    EXPECT_EQ(project->rollCaptionList()[1]->text(), "c");
}

TEST_F(LegacyProjectFile, MembersOfTheWrongKindCountAsMissing) {
    // Gives each list something that is not a list, and each object member something that is not
    // an object. Reading has to go on past every one of them.
    auto project = Read(R"({
      "trackList": "x", "pasterList": {"pasterType": 1}, "nCaptionList": 3, "gifList": 4,
      "rollCaptionList": {}, "animationFilters": "f", "timeFilters": true, "blurBackgrounds": 1,
      "runningDisplayModes": null, "musics": "m", "dubs": {}, "mv": [1], "watermark": 5,
      "tailWatermark": "t", "paintImage": [], "thumbnail": 7, "fps": "x", "gop": [],
      "trackList2": [], "outputWidth": {"w": 1}})");
    ASSERT_TRUE(project);
    // Still true, because the file as a whole is an object; bad members do not turn it into an
    // unreadable file.
    EXPECT_TRUE(project->readFromDictionary());
    EXPECT_TRUE(project->trackList().empty());
    EXPECT_TRUE(project->pasterList().empty());
    EXPECT_TRUE(project->nCaptionList().empty());
    EXPECT_TRUE(project->rollCaptionList().empty());
    EXPECT_TRUE(project->animationFilters().empty());
    EXPECT_TRUE(project->timeFilters().empty());
    EXPECT_TRUE(project->blurBackgrounds().empty());
    EXPECT_TRUE(project->runningDisplayModes().empty());
    EXPECT_TRUE(project->musics().empty());
    EXPECT_TRUE(project->dubs().empty());
    // gifList returns a pointer, unlike the other lists here, and it points to an empty list even
    // when the member is a number.
    EXPECT_EQ(project->gifList()->size(), 0u);
    EXPECT_FALSE(project->mv());
    EXPECT_FALSE(project->watermark());
    EXPECT_FALSE(project->tailWatermark());
    EXPECT_FALSE(project->paintImage());
    // The number 7 is not turned into text; the thumbnail counts as absent.
    EXPECT_FALSE(project->thumbnail());
    EXPECT_EQ(project->outputWidth(), 0);

    // Track entries that are no objects are dropped; clip entries likewise.
    auto tracks = Read(R"({"trackList": [1, {"idTrack": 4, "clipList": [2, {"duration": 1}]}]})");
    // The number 1 is dropped from the tracks and the number 2 from the clips, leaving one track
    // with one clip.
    ASSERT_EQ(tracks->trackList().size(), 1u);
    EXPECT_EQ(tracks->trackList()[0]->idTrack(), 4);
    EXPECT_EQ(tracks->trackList()[0]->clipList().size(), 1u);
}

// Thumbnail, output and filter paths of an earlier installation's container move into the current
// one; an empty text stays empty and the audio path is taken as stored.
TEST_F(LegacyProjectFile, PathsOfAnEarlierContainerMove) {
    // Built on the temp folder's real path with links resolved, so that the input, the data root
    // and the expected results share one spelling.
    const std::string containers =
        std::filesystem::canonical(dir_.path()).string() + "/Containers/Data/Application";
    // Makes NEW the current container. It must be set before the file is read, since the paths are
    // moved during reading.
    platform::SetDataRoot(containers + "/NEW");
    // Same parent as the current container but another container name. The test creates no file
    // there, so moving a path does not depend on the old file being present.
    const std::string old = containers + "/OLD/Documents/";
    auto project =
        Read("{\"thumbnail\": \"" + old + "cover.jpg\", \"outputPath\": \"\", " +
             "\"filterEffect\": \"" + old + "warm\", \"audioPath\": \"" + old + "a.m4a\"}");
    // The data root lives outside the fixture, so it is reset before the checks: a failing ASSERT
    // leaves the test at once and would otherwise pass the root on to later tests.
    platform::SetDataRoot("");
    ASSERT_TRUE(project);
    // OLD/Documents/cover.jpg becomes NEW/Documents/cover.jpg; what follows the container name is
    // kept.
    EXPECT_EQ(project->thumbnail(), containers + "/NEW/Documents/cover.jpg");
    EXPECT_EQ(project->outputPath(), "");
    EXPECT_EQ(project->filterEffect(), containers + "/NEW/Documents/warm");
    // The same old prefix is left as it was here, which shows that the move is decided member by
    // member.
    EXPECT_EQ(project->audioPath(), old + "a.m4a");
}

TEST_F(LegacyProjectFile, FullFileKeepsEveryKindAndRereadsToTheSameFile) {
    auto project = Read(kLegacyFileFull);
    ASSERT_TRUE(project);
    // ASSERT, because the next two checks index both tracks.
    ASSERT_EQ(project->trackList().size(), 2u);
    EXPECT_EQ(project->trackList()[0]->clipList().size(), 2u);
    EXPECT_EQ(project->trackList()[1]->clipList().size(), 1u);
    // One entry of each paster type from 1 to 4, so a kind that failed to load would lower the
    // count.
    EXPECT_EQ(project->pasterList().size(), 4u);
    EXPECT_EQ(project->nCaptionList().size(), 1u);
    EXPECT_EQ(project->rollCaptionList().size(), 1u);
    EXPECT_EQ(project->animationFilters().size(), 1u);
    EXPECT_EQ(project->timeFilters().size(), 1u);
    EXPECT_EQ(project->blurBackgrounds().size(), 1u);
    EXPECT_EQ(project->runningDisplayModes().size(), 1u);
    EXPECT_EQ(project->musics().size(), 1u);
    EXPECT_EQ(project->dubs().size(), 1u);
    // These are pointers that are null when the member is missing, so they are asserted before
    // being dereferenced.
    ASSERT_TRUE(project->mv());
    EXPECT_EQ(project->mv()->path(), "/mv/party");
    ASSERT_TRUE(project->watermark());
    ASSERT_TRUE(project->tailWatermark());
    ASSERT_TRUE(project->paintImage());
    // The watermark's path comes from its "uri" member, whereas the MV's comes from "path".
    EXPECT_EQ(project->watermark()->path(), "/w/mark.png");
    // 4278255360 in hexadecimal, with no sign extension because the file gives a positive number.
    EXPECT_EQ(project->renderBackgroundColor(), 0xFF00FF00u);
    EXPECT_EQ(project->fps(), 30.0);
    // An empty text in the file stays a present, empty text, unlike the absent thumbnail of the
    // defaults.
    EXPECT_EQ(project->thumbnail(), "");
    EXPECT_EQ(project->outputPath(), "/out/final.mp4");
    EXPECT_EQ(project->requestId(), "req-1");
    EXPECT_TRUE(project->mute());

    // Written, read back and written again: python3 (strict) reads both as the same document,
    // numbers compared in single precision, the clips' object identity members left out.
    const std::string first = dir_.File("first.json");
    const std::string second = dir_.File("second.json");
    ASSERT_TRUE(project->jsonToFile(first));
    auto again = ZanfoJSONModel::initWithFile<ZanfoProjectJson>(first);
    // Checks that the written file was read as an object. Without that, again would hold the
    // defaults and the comparison below would be about something else.
    ASSERT_TRUE(again && again->readFromDictionary());
    ASSERT_TRUE(again->jsonToFile(second));
    // d is the first file and e the second. f packs each real number into four bytes and back, so
    // 0.1 and its single-precision form compare equal, while integers such as the colour must
    // match exactly. It walks into lists and objects, so the identity members are left out at any
    // depth. Passing refuse as parse_constant makes it the handler for NaN and the infinities.
    const std::string same = PythonPrints(
        first,
        "import struct\n"
        "identity = ('hash', 'description', 'debugDescription')\n"
        "def f(x):\n"
        "    if isinstance(x, float): return struct.unpack('f', struct.pack('f', x))[0]\n"
        "    if isinstance(x, dict): return {k: f(v) for k, v in x.items() if k not in identity}\n"
        "    if isinstance(x, list): return [f(v) for v in x]\n"
        "    return x\n"
        "e = json.load(open('" +
            second +
            "'), parse_constant=refuse)\n"
            "print(f(d) == f(e), len(d['trackList']), len(d['pasterList']), d['gifList'],\n"
            "      d['mv']['path'], d['watermark']['uri'], d['renderBackgroundColor'])");
    // The values after True show that the files are equal and also filled, since two files that
    // lost the same data would compare equal too. The gifList entry comes through unchanged, with
    // its inner list.
    EXPECT_EQ(same, "True 2 4 [{'kept': [1, 2]}] /mv/party /w/mark.png 4278255360");
}

}  // namespace
}  // namespace zanfo
