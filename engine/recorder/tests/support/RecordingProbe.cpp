/*
 * Reads a finished recording back by running ffprobe and ffmpeg as child processes and parsing
 * what they print. ProbeRecording takes stream facts from ffprobe's JSON and then makes a second
 * ffprobe pass over the video packets for the frame count and mean interval. FlashTimes and
 * BeepOnsets pull event times out of filter output with regular expressions, and
 * PairFlashesWithBeeps matches those two lists without touching the file. No state is kept between
 * calls, so each one runs its tools anew.
 */
#include "engine/recorder/tests/support/RecordingProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

#include "testing/TestKit.h"

namespace recording_probe {
namespace probe_detail {

// A missing key, a value that is not a string and a parent that is not an object all give an empty
// string, so callers need no checks of their own.
std::string Text(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return {};
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// ffprobe prints most numbers as strings ("duration": "3.000000") and some as numbers.
double Number(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return 0;
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return 0;
    if (it->value.IsNumber()) return it->value.GetDouble();
    // strtod gives 0 for text that does not start with a number, such as ffprobe's "N/A", so an
    // unknown duration reads the same as a missing one.
    if (it->value.IsString()) return std::strtod(it->value.GetString(), nullptr);
    return 0;
}

std::vector<double> PacketTimes(const std::string& path) {
    std::vector<double> times;
    auto doc = testkit::FfprobeJson("-select_streams v:0 -show_entries packet=pts_time", path);
    // rapidjson's operator[] asserts on a missing member, so HasMember has to come first in this
    // chain.
    if (!doc.IsObject() || !doc.HasMember("packets") || !doc["packets"].IsArray()) return times;
    for (const auto& packet : doc["packets"].GetArray())
        times.push_back(Number(packet, "pts_time"));
    // ffprobe lists packets in file order, which is decode order. With B-frames the presentation
    // times are then not ascending, and ProbeRecording needs the earliest at the front and the
    // latest at the back.
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace probe_detail

RecordingFacts ProbeRecording(const std::string& path) {
    using probe_detail::Number;
    using probe_detail::Text;
    RecordingFacts facts;
    auto doc = testkit::FfprobeJson("-show_streams -show_format", path);
    if (!doc.IsObject() || !doc.HasMember("streams") || !doc["streams"].IsArray()) return facts;
    bool video = false, audio = false;
    for (const auto& stream : doc["streams"].GetArray()) {
        const std::string type = Text(stream, "codec_type");
        // The first stream of each type supplies the facts; a later video or audio stream is
        // ignored. PacketTimes selects v:0, so both passes look at the same video stream.
        if (type == "video" && !video) {
            video = true;
            facts.videoCodec = Text(stream, "codec_name");
            facts.width = int(Number(stream, "width"));
            facts.height = int(Number(stream, "height"));
            facts.videoDurationS = Number(stream, "duration");
        } else if (type == "audio" && !audio) {
            audio = true;
            facts.audioCodec = Text(stream, "codec_name");
            facts.audioProfile = Text(stream, "profile");
            facts.sampleRate = int(Number(stream, "sample_rate"));
            facts.channels = int(Number(stream, "channels"));
            facts.audioDurationS = Number(stream, "duration");
        }
    }
    if (doc.HasMember("format")) facts.formatDurationS = Number(doc["format"], "duration");
    const auto times = probe_detail::PacketTimes(path);
    facts.frames = int64_t(times.size());
    // A mean needs at least two packets; with fewer the interval stays 0 and there is no division
    // by zero. For example, 91 packets from 0 to 3.0 s give 3.0 / 90, about 0.0333 s.
    if (times.size() > 1) {
        facts.meanFrameIntervalS = (times.back() - times.front()) / double(times.size() - 1);
    }
    facts.ok = video && audio;
    return facts;
}

std::vector<double> FlashTimes(const std::string& path, double threshold) {
    std::vector<double> flashes;
    // The metadata filter prints to standard output through file=-, while the null muxer discards
    // the decoded frames.
    const auto run = testkit::RunCommand(testkit::FfmpegCommand(
        "-i " + testkit::ShellQuote(path) +
        " -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -"));
    if (!run.ok()) return flashes;
    // Per frame: "frame:N pts:P pts_time:T" then "lavfi.signalstats.YAVG=Y".
    static const std::regex kLine(
        R"(pts_time:(-?[0-9.e+-]+)[^\n]*\n[^\n]*lavfi\.signalstats\.YAVG=([0-9.]+))");
    // Only the change from dark to bright is recorded. With a threshold of 200, lumas 16, 235,
    // 235, 16, 235 give the times of the second and the fifth frame. A recording that opens on a
    // bright frame counts that frame as a flash.
    bool inFlash = false;
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), kLine), end; it != end;
         ++it) {
        const double time = std::stod((*it)[1]);
        const bool bright = std::stod((*it)[2]) >= threshold;
        if (bright && !inFlash) flashes.push_back(time);
        inFlash = bright;
    }
    return flashes;
}

std::vector<double> BeepOnsets(const std::string& path, double noiseDb, double minSilenceS) {
    std::vector<double> onsets;
    // silencedetect reports through ffmpeg's log at info level, so a quieter loglevel, as in
    // DecodeErrors, would leave nothing to parse.
    const auto run = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin -loglevel info -i " + testkit::ShellQuote(path) +
            " -vn -af silencedetect=noise=" + std::to_string(noiseDb) +
            "dB:d=" + std::to_string(minSilenceS) + " -f null -",
        true);
    if (!run.ok()) return onsets;
    // A silence still open at the end is reported with the end of the stream: not an onset.
    static const std::regex kEnd(R"(silence_end: (-?[0-9.]+))");
    static const std::regex kDuration(R"(time=([0-9]+):([0-9]+):([0-9.]+))");
    // If no time= field is found, infinity makes the end test below false for every finite time,
    // so no onset is skipped.
    double streamEnd = std::numeric_limits<double>::infinity();
    std::smatch last;
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), kDuration), end; it != end;
         ++it) {
        // ffmpeg repeats its progress field while it runs, so each match overwrites the one before
        // and the last one stands. For example, 00:01:02.50 becomes 62.5.
        streamEnd = std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]);
    }
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), kEnd), end; it != end;
         ++it) {
        const double time = std::stod((*it)[1]);
        // The progress time has only hundredths of a second, so an exact comparison could miss the
        // end. With a stream end of 3.00, a silence end at 2.996 is skipped and one at 2.99 is
        // kept.
        if (time >= streamEnd - 0.005) continue;
        onsets.push_back(time);
    }
    return onsets;
}

std::vector<SyncPair> PairFlashesWithBeeps(const std::vector<double>& flashes,
                                           const std::vector<double>& beeps, double windowS) {
    std::vector<SyncPair> pairs;
    for (double flash : flashes) {
        // NaN marks a flash with no beep yet. The isnan test below is needed because a comparison
        // with NaN is false, so the first candidate would never be taken. For a flash at 1.0 and
        // beeps at 0.9, 1.05 and 2.0, 0.9 is taken first, 1.05 replaces it as nearer, and 2.0 lies
        // outside a 0.5 window. Beeps are not used up, so one may serve two flashes.
        SyncPair pair{flash, std::numeric_limits<double>::quiet_NaN()};
        for (double beep : beeps) {
            if (std::fabs(beep - flash) <= windowS &&
                (std::isnan(pair.beepS) || std::fabs(beep - flash) < std::fabs(pair.offsetS()))) {
                pair.beepS = beep;
            }
        }
        pairs.push_back(pair);
    }
    return pairs;
}

std::string DecodeErrors(const std::string& path) {
    const auto run = testkit::RunCommand(
        "ffmpeg -nostdin -v error -i " + testkit::ShellQuote(path) + " -f null - 2>&1", false);
    // Covers a run that fails without printing anything, which would otherwise look like a file
    // with no errors.
    if (!run.ok() && run.output.empty()) return "ffmpeg exited with " + std::to_string(run.status);
    return run.output;
}

}  // namespace recording_probe
