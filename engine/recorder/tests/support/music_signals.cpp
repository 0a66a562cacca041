/*
 * Makes a test tone, decodes stretches of audio to raw mono samples and compares two such files
 * through Python scripts. The usual path is MakeSweepMp3, then DecodeRaw for the recorded and the
 * expected sound, then Correlate or CompareLevelAndPitch on the two raw files. DecodeRaw's fixed
 * 44100 Hz matters, because CompareLevelAndPitch passes that rate to its script.
 */
#include "engine/recorder/tests/support/music_signals.h"

#include <cstdio>
#include <sstream>

#include "testing/TestKit.h"

namespace music_signals {

bool MakeSweepMp3(const std::string& path, double seconds) {
    // The phase 200t + 50t² gives a pitch of 200 + 100t Hz, so 10 s in it is 1200 Hz. As the pitch
    // never repeats, a shift in time shows up in a comparison.
    return testkit::Ffmpeg(
        "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200*t+50*t*t)):s=44100:d=" + std::to_string(seconds) +
        "\" -ac 1 -c:a libmp3lame -b:a 192k " + testkit::ShellQuote(path));
}

bool DecodeRaw(const std::string& path, double startS, double seconds, const std::string& raw,
               const std::string& filter) {
    // Both -ss and -t stand before -i and count source time: 10 s through a filter that doubles
    // the tempo leave 5 s of output. Zero or negative `seconds` reads to the end.
    std::string args = "-ss " + std::to_string(startS);
    if (seconds > 0) args += " -t " + std::to_string(seconds);
    args += " -i " + testkit::ShellQuote(path) + " -vn";
    if (!filter.empty()) args += " -af " + filter;
    args += " -ac 1 -ar 44100 -f s16le " + testkit::ShellQuote(raw);
    return testkit::Ffmpeg(args);
}

Correlation Correlate(const std::string& gotRaw, const std::string& wantRaw, int64_t maxLag) {
    Correlation c;
    const std::string python = testkit::ScientificPython();
    if (python.empty()) return c;
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(python, "engine/recorder/tests/py/music_xcorr.py") + " " +
        testkit::ShellQuote(gotRaw) + " " + testkit::ShellQuote(wantRaw) + " " +
        std::to_string(maxLag));
    std::istringstream in(run.output);
    long long samples = 0, lag = 0;
    double ncc = 0;
    // The result is filled only when all three numbers parse, so a script that fails midway leaves
    // it as constructed.
    if (in >> samples >> ncc >> lag) {
        c.ok = samples > 0;
        c.samples = samples;
        c.ncc = ncc;
        c.lagSamples = lag;
    }
    return c;
}

LevelAndPitch CompareLevelAndPitch(const std::string& gotRaw, const std::string& wantRaw,
                                   double seconds) {
    LevelAndPitch r;
    const std::string python = testkit::ScientificPython();
    if (python.empty()) return r;
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(python, "engine/recorder/tests/py/tempo_compare.py") + " " +
        testkit::ShellQuote(gotRaw) + " " + testkit::ShellQuote(wantRaw) + " 44100 " +
        std::to_string(seconds));
    std::istringstream in(run.output);
    long long windows = 0, gotBin = 0, wantBin = 0, shift = 0;
    double worst = 0;
    if (in >> windows >> worst >> gotBin >> wantBin >> shift) {
        r.shiftMs = shift;
        // Zero windows means nothing was compared, so such a result is not ok even though it
        // parsed.
        r.ok = windows > 0;
        r.windows = windows;
        r.worstRmsDiffDb = worst;
        r.gotPeakBin = gotBin;
        r.wantPeakBin = wantBin;
    }
    return r;
}

}  // namespace music_signals
