/*
 * Creates a set of small media files with ffmpeg and fills a fixed JSON text with paths to them.
 * The folders come first because ffmpeg does not create them, then the description files, the
 * media, and last the path substitution with a trial parse. Each of these steps answers nothing
 * when it fails, so a caller that gets a fixture has both the media and a text that parses. The
 * text names the media through "$HOME" while mediaDir holds the full path; the two meet only when
 * the data root equals the folder passed in.
 */
#include "api/project/tests/support/TimelineFixture.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "api/project/tests/support/RecordJSON.h"
#include "testing/TestKit.h"

namespace zanfo::project_test {
namespace {

namespace fs = std::filesystem;

// "@M" stands for the media folder in its stored "$HOME" form.
constexpr std::string_view kTimelineFixtureText = R"({
  "Duration": 99,
  "VideoTracks": [
    {"ClipList": [
      {"ClassType": "main", "Type": 0,
       "Source": {"SourceId": "clip-a", "Path": "@M/main/a.mp4", "URL": ""},
       "In": 0, "Out": 2, "Duration": 2, "TimelineIn": 0, "TimelineOut": 2,
       "Width": 180, "Height": 320,
       "Rotation": 0, "BrightnessValue": 0.1, "ContrastValue": 1.2, "SaturationValue": 0.9,
       "HorizontalFlip": false, "MixWeight": 80, "DenoiseWeight": 10, "DisplayMode": 1,
       "Effects": [{"Type": "blur_background", "BlurRadius": 15, "In": 0, "Out": 2},
                   {"Type": "audio_effect", "EffectType": 3, "EffectParam": 40},
                   {"Type": "audio_fade", "FadeIn": true, "Duration": 0.5}],
       "Actions": [{"Type": "translate", "FromX": 0, "FromY": 0, "ToX": 0.5, "ToY": 0.25,
                    "TimelineIn": 0, "TimelineOut": 1}]},
      {"ClassType": "main", "Type": 1, "Source": {"Path": "@M/main/b.png"}, "In": 0, "Out": 3,
       "TimelineIn": 2, "TimelineOut": 5, "Width": 180, "Height": 320,
       "Effects": [{"Type": "transition", "TransitionType": 1, "OverlapDuration": 0.5},
                   {"Type": "running_display_mode", "Mode": 2, "In": 0, "Out": 1}],
       "Actions": [{"Type": "alpha", "From": 0, "To": 1, "TimelineIn": 0, "TimelineOut": 0.5},
                   {"Type": "scale", "From": 1, "To": 1.5, "AnchorX": 0.5, "AnchorY": 0.5}]},
      {"ClassType": "main", "Type": 0, "Source": {"Path": "@M/main/c.mp4"}, "In": 0.25, "Out": 1.75,
       "Duration": 1.5, "TimelineIn": 5, "TimelineOut": 6.5, "Width": 180, "Height": 320,
       "Effects": [{"Type": "transition", "TransitionType": 5, "OverlapDuration": 0.5,
                    "CustomSource": {"Path": "@M/transitions/wave"},
                    "ParamString": "{\"speed\": 2}"},
                   {"Type": "audio_fade", "FadeIn": false, "Duration": 0.75}],
       "Actions": [{"Type": "action_set", "Mode": 1,
                    "ActionList": [{"Type": "rotate_to", "From": 0, "To": 1.5},
                                                          {"Type": "alpha", "From": 1, "To": 0}]}]}
    ]},
    {"ClipList": [
      {"ClassType": "pip", "Type": 0, "Source": {"Path": "@M/pip/d.mp4"}, "In": 0, "Out": 1,
       "Duration": 1, "TimelineIn": 1, "TimelineOut": 2, "Width": 160, "Height": 120,
       "Scale": 0.5, "Alpha": 0.8, "X": 0.25, "Y": 0.75, "OutputRotation": 0.5,
       "Border": {"Color": -65536, "Width": 0.02, "CornerRadius": 0.05},
       "Actions": [{"Type": "wipe", "Direction": 1, "WipeMode": 0, "TimelineIn": 0,
                    "TimelineOut": 1}]}
    ]}
  ],
  "AudioTracks": [
    {"ClipList": [{"Type": 0, "Source": {"Path": "@M/audio/music.m4a"}, "In": 0.5, "Out": 4.5,
                   "Duration": 4, "TimelineIn": 0, "TimelineOut": 4, "MixWeight": 60,
                   "Effects": [{"Type": "audio_effect", "EffectType": 6, "EffectParam": 20},
                               {"Type": "audio_fade", "FadeIn": true, "Duration": 1}]}]},
    {"ClipList": [{"Type": 1, "Source": {"Path": "@M/audio/voice.wav"}, "In": 0, "Out": 1.5,
                   "Duration": 1.5, "TimelineIn": 3, "TimelineOut": 4.5, "MixWeight": 100,
                   "DenoiseWeight": 30}]}
  ],
  "PasterTracks": [
    {"Type": "photo", "ApiVersion": 2, "TimelineIn": 0.5, "TimelineOut": 3, "Rotation": 0.25,
     "Mirror": true, "X": 0.5, "Y": 0.25, "Width": 0.4, "Height": 0.2,
     "Source": {"Path": "@M/stickers/cat.png"},
     "Actions": [{"Type": "alpha", "TimelineIn": 0, "TimelineOut": 1, "From": 0, "To": 1}]},
    {"Type": "gif", "TimelineIn": 1, "TimelineOut": 4, "X": 0.3, "Y": 0.6, "Width": 0.25,
     "Height": 0.25, "Source": {"Path": "@M/stickers/dog.gif"}, "Actions": []},
    {"Type": "caption", "Text": "Hello there", "Font": {"SourceId": "DejaVu Sans"},
     "TextColor": -1, "TextBgColor": -16777216, "TimelineIn": 0, "TimelineOut": 2.5,
     "X": 0.5, "Y": 0.8, "Width": 0.6, "Height": 0.1, "FontSize": 0.05, "FaceType": 1,
     "Scale": 1, "BackgroundCornerRadius": 0.025, "OutlineColor": -16777216, "OutlineWidth": 2,
     "TextAlignment": 1, "Actions": []},
    {"Type": "subtitle", "Text": "Line one", "Font": {"SourceId": "DejaVu Sans"},
     "TextColor": -256, "OutlineColor": -16777216, "TimelineIn": 2.5, "TimelineOut": 4,
     "X": 0.5, "Y": 0.9, "Width": 0.8, "Height": 0.08, "Actions": []},
    {"Type": "bubble_caption", "Text": "Pop", "Font": {"SourceId": "DejaVu Sans"},
     "Source": {"Path": "@M/bubbles/round"}, "TextWidth": 0.25, "TextHeight": 0.25,
     "TextCenterX": 0.5, "TextCenterY": 0.5, "TimelineIn": 1, "TimelineOut": 3,
     "X": 0.5, "Y": 0.5, "Width": 0.5, "Height": 0.5, "Actions": []},
    {"Type": "roll_captions", "Items": [
      {"Text": "First line", "Font": {"SourceId": "DejaVu Sans"}, "TimelineIn": 0,
       "TimelineOut": 2.5, "TextColor": -1},
      {"Text": "Second line", "Font": {"SourceId": "DejaVu Sans"}, "TimelineIn": 2.5,
       "TimelineOut": 4, "OutlineColor": -16777216}]}
  ],
  "EffectTracks": [
    {"Type": "time_effect", "EffectType": 0, "TimeParam": 2, "TimelineIn": 0.5, "TimelineOut": 1.5,
     "NeedOriginDuration": false},
    {"Type": "filter", "Source": {"Path": "@M/filters/glow"}, "TimelineIn": 0, "TimelineOut": 3},
    {"Type": "animation_filter", "Source": {"Path": "@M/filters/snow"},
     "ParamString": "{\"speed\": 0.5}",
     "TimelineIn": 1, "TimelineOut": 6.5},
    {"Type": "lut_filter", "Source": {"Path": "@M/lut/warm.png"}, "TimelineIn": 0,
     "TimelineOut": 6.5,
     "Intensity": 0.75},
    {"Type": "mv", "Source": {"Path": "@M/mv/party"}, "TimelineIn": 0, "TimelineOut": 6.5,
     "AudioStreamId": 0, "Mute": false, "MixWeight": 100, "DenoiseWeight": 0,
     "Effects": [{"Type": "audio_fade", "FadeIn": false, "Duration": 1.5}]}
  ],
  "GlobalTracks": [
    {"Type": "paint", "Source": {"Path": "@M/global/paint.png"}, "X": 0.5, "Y": 0.5, "Width": 1,
     "Height": 1,
     "CanvasInfo": {"mSerPaths": [{"mColor": -65536, "mWidth": 0.02,
                                   "mPoints": [{"x": 0.1, "y": 0.2}, {"x": 0.3, "y": 0.4}]}]}},
    {"Type": "watermark", "Source": {"Path": "@M/global/mark.png"}, "X": 0.9, "Y": 0.1,
     "Width": 0.2, "Height": 0.05,
     "Actions": [{"Type": "alpha", "From": 0, "To": 1, "TimelineIn": 0, "TimelineOut": 1}]},
    {"Type": "tail_watermark", "Source": {"Path": "@M/global/tail.png"}, "Duration": 2,
     "X": 0.5, "Y": 0.5, "Width": 0.5, "Height": 0.25}
  ]
})";

// Replaces the occurrences of `from` from left to right. The search goes on behind the inserted
// text, so a `to` that contains `from` is not expanded again: replacing "a" by "aa" turns "aba"
// into "aabaa" and ends. `from` must not be empty, since find would then match at every position
// and the loop would not end.
std::string TimelineFixtureReplace(std::string text, std::string_view from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::shared_ptr<KTPDictionary> TimelineFixture::dictionary() const {
    // Null when the text does not parse to an object, which MakeTimelineFixture uses as its last
    // check.
    return ParseObject(text);
}

std::optional<TimelineFixture> MakeTimelineFixture(const std::string& dataRoot) {
    // Keeps the default output size of 720 x 1280, which the global images below are sized for:
    // mark.png is 0.2 * 720 = 144 by 0.05 * 1280 = 64, tail.png is 0.5 * 720 = 360 by 0.25 * 1280
    // = 320, and paint.png fills the frame. The 180 x 320 main clips have the same shape at a
    // quarter of the size.
    TimelineFixture fixture;
    fixture.mediaDir = dataRoot + "/Documents/timeline_fixture";
    const std::string& m = fixture.mediaDir;
    // The overload with an error code reports a failure here instead of throwing, so it can become
    // an empty answer.
    std::error_code error;
    for (const char* folder :
         {"main", "pip", "audio", "stickers", "transitions/wave", "filters/glow", "filters/snow",
          "lut", "mv/party", "global", "bubbles/round"}) {
        // Parents are made as well, so "transitions/wave" needs no entry for "transitions", and a
        // folder that exists already is no error.
        fs::create_directories(m + "/" + folder, error);
        if (error) return std::nullopt;
    }
    // Resource packages are folders with a description file.
    for (const char* folder :
         {"transitions/wave", "filters/glow", "filters/snow", "mv/party", "bubbles/round"}) {
        if (!testkit::WriteFileText(m + "/" + folder + "/config.json", "{\"name\": \"fixture\"}\n"))
            return std::nullopt;
    }
    // m refers to fixture.mediaDir, which outlives the lambda because both are local to this
    // function.
    auto q = [&m](const char* name) { return testkit::ShellQuote(m + "/" + name); };
    // 4:2:0 video in H.264 needs even sides, so a new clip size here has to be even in both
    // directions.
    const std::string video = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
    // The colour sources have no end of their own; asking for one frame makes a still image of
    // them.
    const std::string still = "-frames:v 1 ";
    // Each entry is the arguments of one command with one output file. -t stands behind the inputs
    // and so limits the output, as the sources are endless. The lengths cover what the JSON uses:
    // a.mp4 has 2 s for 0 to 2, c.mp4 2 s for 0.25 to 1.75, d.mp4 1 s for 0 to 1, music.m4a 5 s
    // for 0.5 to 4.5 and voice.wav 1.5 s for 0 to 1.5. Of the videos only a.mp4 has a sound
    // stream, so clips with and without one are both present.
    const std::vector<std::string> runs = {
        "-f lavfi -i testsrc=size=180x320:rate=25 -f lavfi -i sine=frequency=440 -t 2 " + video +
            "-c:a aac " + q("main/a.mp4"),
        "-f lavfi -i color=c=green:s=180x320 " + still + q("main/b.png"),
        "-f lavfi -i testsrc2=size=180x320:rate=25 -t 2 " + video + q("main/c.mp4"),
        "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 " + video + q("pip/d.mp4"),
        "-f lavfi -i sine=frequency=330 -t 5 -c:a aac " + q("audio/music.m4a"),
        "-f lavfi -i sine=frequency=220 -t 1.5 " + q("audio/voice.wav"),
        "-f lavfi -i color=c=blue:s=400x300 " + still + q("stickers/cat.png"),
        "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 " + q("stickers/dog.gif"),
        "-f lavfi -i color=c=orange:s=64x8 " + still + q("lut/warm.png"),
        "-f lavfi -i sine=frequency=550 -t 2 -c:a aac " + q("mv/party/music.m4a"),
        "-f lavfi -i color=c=red@0.5:s=720x1280 " + still + q("global/paint.png"),
        "-f lavfi -i color=c=white:s=144x64 " + still + q("global/mark.png"),
        "-f lavfi -i color=c=black:s=360x320 " + still + q("global/tail.png"),
    };
    // No command reads the output of another, so they may run in any order or side by side.
    if (!testkit::FfmpegAll(runs)) return std::nullopt;
    // Must be kept in step with the JSON by hand: the main clips end at 2, 5 and 6.5. The stored
    // "Duration" is 99, so a test can tell a derived value from a copied one.
    fixture.mainTrackEnd = 6.5;
    // "@M/main/a.mp4" becomes "$HOME/Documents/timeline_fixture/main/a.mp4". The part behind
    // "$HOME" has to match the folder in mediaDir above, or the paths would point at nothing.
    fixture.text = TimelineFixtureReplace(std::string(kTimelineFixtureText), "@M",
                                          "$HOME/Documents/timeline_fixture");
    // Parses once and drops the result, so that a slip in the JSON shows up here and not in each
    // test that loads it.
    if (!fixture.dictionary()) return std::nullopt;
    return fixture;
}

}  // namespace zanfo::project_test
