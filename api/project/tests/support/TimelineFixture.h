#pragma once
// A full "Timeline" object over media that ffmpeg makes, for the tests of the timeline and of the
// project store: three main clips (a video, a still image, a video) with transitions, clip
// effects and actions, a picture-in-picture track, a music and a dub track, the five effect-track
// kinds, paint, watermark and tail watermark, and the six sticker kinds. Paths are written in the
// "$HOME" form, so the data root must already be set to the folder given.

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo::project_test {

struct TimelineFixture {
    // The folder holding the media: <data root>/Documents/timeline_fixture.
    std::string mediaDir;
    // The output size the fixture's geometry is meant for.
    ZanfoSize outputSize{720.0, 1280.0};
    // Where the main track ends (its last clip's "TimelineOut"), seconds.
    double mainTrackEnd = 0.0;
    // The "Timeline" object as JSON text; dictionary() parses a fresh copy of it.
    std::string text;
    std::shared_ptr<KTPDictionary> dictionary() const;
};

// Makes the media under dataRoot/Documents/timeline_fixture (ffmpeg, a few at a time) and answers
// the fixture; nothing when a file could not be made (the failing command is on stderr).
std::optional<TimelineFixture> MakeTimelineFixture(const std::string& dataRoot);

}  // namespace zanfo::project_test
