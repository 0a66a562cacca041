/*
 * Measures a finished recording by running ffmpeg and a Python script as child processes and
 * parsing the text they print. ScorePicture and VoiceCorrelation first decode the recording and
 * its reference into raw files of the same format in the work folder, then let the script compare
 * them. BandLevelDb and HighBeepOnsets need no reference and read their numbers straight from
 * ffmpeg's filter log. The functions share only constants, but two calls with the same work folder
 * overwrite each other's files.
 */
#include "engine/recorder/tests/support/multi_recording_reference.h"

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>

#include "testing/TestKit.h"

namespace multi_recording_reference {
namespace multi_recording_reference_detail {

constexpr const char* kScript = "engine/recorder/tests/py/multi_recording_check.py";
// Five second-order sections in a row make the slope steep: a 330 Hz tone loses about 13 dB in
// each, some 66 dB in total, while sound well above 700 Hz passes nearly unchanged.
constexpr const char* kHighPass =
    "highpass=f=700,highpass=f=700,highpass=f=700,highpass=f=700,highpass=f=700";

}  // namespace multi_recording_reference_detail

PictureScores ScorePicture(const std::string& recording, const std::string& cameraNv12,
                           const std::string& graph, const std::vector<Region>& regions,
                           const std::string& work) {
    using namespace multi_recording_reference_detail;
    PictureScores scores;
    const std::string python = testkit::ScientificPython();
    if (python.empty()) {
        scores.error = "no python3 with numpy and scipy";
        return scores;
    }
    const std::string got = work + "/recorded.rgb";
    const std::string want = work + "/reference.rgb";
    // Both outputs are headerless rgb24, so the script has to be told the 720 1280 below, and the
    // graph's output must have that size for frames to line up.
    const bool made = testkit::FfmpegAll({
        "-i " + testkit::ShellQuote(recording) + " -an -f rawvideo -pix_fmt rgb24 " +
            testkit::ShellQuote(got),
        "-f rawvideo -pix_fmt nv12 -s 720x1280 -r 30 -i " + testkit::ShellQuote(cameraNv12) +
            " -filter_complex " + testkit::ShellQuote(graph) +
            " -map '[out]' -f rawvideo -pix_fmt rgb24 " + testkit::ShellQuote(want),
    });
    if (!made) {
        scores.error = "ffmpeg failed";
        return scores;
    }
    std::string command = testkit::PythonCommand(python, kScript) + " regions " +
                          testkit::ShellQuote(got) + " " + testkit::ShellQuote(want) + " 720 1280";
    // A region's name goes into the command as it is and is read back up to the next white space,
    // so it has to be a single plain word.
    for (const auto& r : regions) {
        command += " " + r.name + ":" + std::to_string(r.x) + ":" + std::to_string(r.y) + ":" +
                   std::to_string(r.width) + ":" + std::to_string(r.height);
    }
    const auto run = testkit::RunCommand(command, true);
    if (!run.ok()) {
        scores.error = run.output;
        return scores;
    }
    std::istringstream lines(run.output);
    std::string word;
    // The output starts with two label and number pairs, then has four fields per region. Empty
    // output leaves offset at -1, which fails the check below.
    lines >> word >> scores.offset >> word >> scores.shifted;
    RegionScore score;
    std::string name;
    while (lines >> name >> score.minDb >> score.meanDb >> score.worstFrame) {
        scores.regions[name] = score;
    }
    // Regions are keyed by name, so two with the same name would give one entry and fail the
    // count.
    scores.ok = scores.offset >= 0 && scores.regions.size() == regions.size();
    if (!scores.ok) scores.error = run.output;
    return scores;
}

double BandLevelDb(const std::string& path, double hertz, double seconds) {
    // With a Q of 8 the band is an eighth of its centre wide, about 41 Hz at 330 Hz. The -t stands
    // before -i, so only that much of the input is read.
    const auto run = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin -t " + std::to_string(seconds) + " -i " +
            testkit::ShellQuote(path) + " -vn -af bandpass=f=" + std::to_string(hertz) +
            ":width_type=q:w=8,astats=metadata=0 -f null -",
        true);
    static const std::regex kRms(R"(RMS level dB: (-?[0-9.]+|-inf))");
    double level = std::nan("");
    // astats prints one RMS line per channel before the overall one, so a stereo file gives three
    // matches and the third is kept. With no match the level stays NaN; digital silence gives
    // minus infinity, which is a valid reading.
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), kRms), end; it != end;
         ++it) {
        level = (*it)[1] == "-inf" ? -std::numeric_limits<double>::infinity()
                                   : std::stod((*it)[1]);  // the last one is the overall
    }
    return level;
}

double VoiceCorrelation(const std::string& recording, const std::string& voicePcm, int channels,
                        int rate, const std::string& work) {
    using namespace multi_recording_reference_detail;
    const std::string python = testkit::ScientificPython();
    if (python.empty()) return std::nan("");
    const std::string got = work + "/recorded.s16";
    const std::string want = work + "/voice44k.s16";
    const bool made = testkit::FfmpegAll({
        "-i " + testkit::ShellQuote(recording) + " -vn -f s16le -ac 2 -ar 44100 " +
            testkit::ShellQuote(got),
        "-f s16le -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) + " -i " +
            testkit::ShellQuote(voicePcm) + " -f s16le -ac 2 -ar 44100 " +
            testkit::ShellQuote(want),
    });
    if (!made) return std::nan("");
    const auto run = testkit::RunCommand(testkit::PythonCommand(python, kScript) + " voice " +
                                         testkit::ShellQuote(got) + " " +
                                         testkit::ShellQuote(want) + " 2 44100");
    // Empty output leaves r at NaN, and a failed run gives NaN whatever was printed.
    double r = std::nan("");
    std::istringstream(run.output) >> r;
    return run.ok() ? r : std::nan("");
}

std::vector<double> HighBeepOnsets(const std::string& recording) {
    using namespace multi_recording_reference_detail;
    const auto run = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin -i " + testkit::ShellQuote(recording) + " -vn -af " +
            kHighPass + ",silencedetect=noise=-40dB:d=0.2 -f null -",
        true);
    static const std::regex kEnd(R"(silence_end: (-?[0-9.]+))");
    std::vector<double> onsets;
    // An onset is found only where at least 0.2 s below -40 dB comes before it, so a beep that
    // starts with the recording is not listed. A failed run that prints no matches gives an empty
    // list.
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), kEnd), end; it != end;
         ++it) {
        onsets.push_back(std::stod((*it)[1]));
    }
    return onsets;
}

}  // namespace multi_recording_reference
