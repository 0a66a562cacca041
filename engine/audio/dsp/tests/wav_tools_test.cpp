// The offline WAV tools against the sox commands that do the same (samples compared by Python's
// wave module), their refusals, the argument strings and the peak measurements.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/dsp/ArgStrings.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/SamplePeaks.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/dsp/WavTools.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::wav_tools_test {
namespace {

// Each tool runs on a file made by sox, and its output is compared with what a sox effect makes of
// the same input. Make creates the input, the tool under test writes next to it under a name built
// from the source's, and SameAsSox or Compare returns an empty string when the samples agree. The
// tools and the fixture share the table of open names, which is emptied around every test. Paths
// go into shell commands, so each is quoted first. The argument-string and peak tests need no
// files and call their functions directly.
std::string Q(const std::string& text) {
    return testkit::ShellQuote(text);
}

class WavToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fcloseall_dg();
        log_.clear();
    }
    void TearDown() override { fcloseall_dg(); }

    std::string File(const std::string& name) const { return dir_.File(name); }

    // A sox-made file: a different tone per channel.
    std::string Make(const std::string& name, int rate, int channels, double seconds,
                     int bits = 16) {
        const std::string path = File(name);
        std::string tones = " sine 440";
        if (channels == 2) tones += " sine 660";
        const std::string command = "sox -n -r " + std::to_string(rate) + " -c " +
                                    std::to_string(channels) + " -b " + std::to_string(bits) + " " +
                                    Q(path) + " synth " + std::to_string(seconds) + tones +
                                    " gain -2";
        // EXPECT rather than ASSERT, because an ASSERT can return only from a void function.
        EXPECT_TRUE(testkit::RunCommand(command).ok()) << command;
        return path;
    }

    // Runs `sox input reference effects` and compares ours with the reference: "" when equal,
    // else what the comparison printed.
    std::string SameAsSox(const std::string& ours, const std::string& input,
                          const std::string& effects, int shorter_ok_frames = 0) {
        // The reference stays in the test folder beside the output, so a test that checks the
        // folder's contents has to take its listing after such comparisons.
        const std::string reference = ours + ".sox.wav";
        const std::string command = "sox " + Q(input) + " " + Q(reference) + " " + effects;
        if (!testkit::RunCommand(command).ok()) return "sox failed: " + command;
        return Compare(ours, reference, shorter_ok_frames);
    }

    std::string Compare(const std::string& ours, const std::string& reference,
                        int shorter_ok_frames = 0) {
        // The script signals a difference through its exit status; its printed text then becomes
        // the failure message. The last argument is the number of frames by which our file may be
        // shorter.
        const testkit::CommandResult result = testkit::RunCommand(
            testkit::PythonCommand("python3", "engine/audio/dsp/tests/py/w72_wav_compare.py") +
            " " + Q(ours) + " " + Q(reference) + " " + std::to_string(shorter_ok_frames));
        return result.ok() ? "" : ours + ": " + result.output;
    }

    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    testkit::TempDir dir_{"zanfo_wav_tools"};
    testkit::AemLogCapture log_;
};

TEST_F(WavToolsTest, CutIsSoxTrimOfThirteenSeconds) {
    const std::string stereo = Make("stereo.wav", 44100, 2, 20);
    const std::string mono = Make("mono.wav", 8000, 1, 5);
    const struct {
        std::string src;
        int skip;
        // The bytes of audio written. From 3 s on, the 20 s file still has 17 s and the cut stops
        // at 13; from 10 s on, only 10 s are left.
        int bytes;
    } cases[] = {
        {stereo, 3, 13 * 44100 * 4}, {stereo, 10, 10 * 44100 * 4}, {mono, 0, 5 * 8000 * 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src + " from " + std::to_string(c.skip));
        const std::string out = c.src + "cut" + std::to_string(c.skip) + ".wav";
        EXPECT_EQ(wavcut(c.src.c_str(), out.c_str(), c.skip), c.bytes);
        EXPECT_EQ(SameAsSox(out, c.src, "trim " + std::to_string(c.skip) + " 13"), "");
    }
    // Without a destination the output follows the source's whole name.
    EXPECT_EQ(wavcut(mono.c_str(), nullptr, 1), 4 * 8000 * 2);
    EXPECT_TRUE(std::filesystem::exists(mono + "cut.wav"));
    // A skip that meets the end of the data writes nothing.
    const size_t files = Listing().size();
    EXPECT_EQ(wavcut(mono.c_str(), File("late.wav").c_str(), 5), 0);
    EXPECT_EQ(wavcut(mono.c_str(), File("later.wav").c_str(), 30), 0);
    // Source and destination are the same file, which is refused.
    EXPECT_EQ(wavcut(mono.c_str(), mono.c_str(), 0), 0);
    EXPECT_EQ(Listing().size(), files);
}

// Parts as `sox trim 0 N : newfile : restart` writes them, the last part at most 20 ms shorter;
// complete parts listed in outfile.txt of the current folder.
TEST_F(WavToolsTest, SplitIsSoxTrimWithNewfile) {
    const std::filesystem::path home = std::filesystem::current_path();
    // wavsplit writes outfile.txt into the current folder, so the test works inside its own folder
    // and goes back at the end.
    std::filesystem::current_path(dir_.path());
    const struct {
        const char* name;
        int rate;
        int channels;
        double seconds;
        int part_seconds;
        // Parts of the full length only: 7.3 s in parts of 2 s gives 3 and a remainder of 1.3 s,
        // while 2.0 s in parts of 1 s gives 2 and no remainder.
        int full_parts;
    } cases[] = {{"mono22050.wav", 22050, 1, 7.3, 2, 3},
                 {"stereo11025.wav", 11025, 2, 3.25, 1, 3},
                 {"stereo48000.wav", 48000, 2, 2.0, 1, 2}};
    std::string listed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = Make(c.name, c.rate, c.channels, c.seconds);
        // No frames are skipped, the last part is listed even if partial, and a maximum of 0 sets
        // no limit on the parts.
        EXPECT_EQ(wavsplit(src.c_str(), c.part_seconds, 0, 1, 0), 0);
        const std::string reference = src + ".ref.wav";
        ASSERT_TRUE(testkit::RunCommand("sox " + Q(src) + " " + Q(reference) + " trim 0 " +
                                        std::to_string(c.part_seconds) +
                                        " : newfile : restart 2>/dev/null")
                        .ok());
        int parts = 0;
        while (std::filesystem::exists(src + std::to_string(parts) + ".wav")) {
            char ref[32];
            // sox numbers its files from 001 and wavsplit from 0, so part 0 belongs to
            // .ref001.wav.
            std::snprintf(ref, sizeof ref, ".ref%03d.wav", parts + 1);
            const std::string part = src + std::to_string(parts) + ".wav";
            // The allowance of a fiftieth of a second, 441 frames at 22050 Hz, applies to the
            // partial part alone; full parts must match to the frame.
            EXPECT_EQ(Compare(part, src + ref, parts == c.full_parts ? c.rate / 50 : 0), "");
            listed += part + "\n";
            ++parts;
        }
        const bool partial_last = c.seconds > c.full_parts * c.part_seconds;
        EXPECT_EQ(parts, c.full_parts + (partial_last ? 1 : 0));
    }
    // The list grows across the three calls, in the order the parts were written.
    EXPECT_EQ(testkit::ReadFileText(File("outfile.txt")), listed);

    // Two parts at most, after 100 frames; the partial part is not listed without listlast.
    std::filesystem::remove(File("outfile.txt"));
    const std::string src = Make("skip.wav", 8000, 1, 2.5);
    // Part 0 covers frames 100 to 8099 and part 1 frames 8100 to 16099. The 3900 frames after them
    // would start a third part, which the maximum of 2 prevents.
    EXPECT_EQ(wavsplit(src.c_str(), 1, 100, 0, 2), 0);
    EXPECT_EQ(SameAsSox(src + "0.wav", src, "trim 100s 1"), "");
    EXPECT_EQ(SameAsSox(src + "1.wav", src, "trim 8100s 1"), "");
    EXPECT_FALSE(std::filesystem::exists(src + "2.wav"));
    // Replaces both parts: 2 s in the first and the remaining half second in the second. With
    // listlast 0 only the first is added, so the list ends with three lines.
    EXPECT_EQ(wavsplit(src.c_str(), 2, 0, 0, 0), 0);
    EXPECT_EQ(SameAsSox(src + "1.wav", src, "trim 2", 8000 / 50), "");
    EXPECT_EQ(testkit::ReadFileText(File("outfile.txt")),
              src + "0.wav\n" + src + "1.wav\n" + src + "0.wav\n");
    std::filesystem::current_path(home);
}

TEST_F(WavToolsTest, ChannelToolsAreSoxRemix) {
    const std::string stereo = Make("lr.wav", 16000, 2, 1.5);
    const std::string mono = Make("m.wav", 48000, 1, 1.01);
    // 1.5 s at 16000 Hz are 24000 stereo frames. The result is the byte count of the source,
    // although the file written holds just one channel.
    const int stereo_bytes = 24000 * 4;
    EXPECT_EQ(getLorRformstereo(stereo.c_str(), 0), stereo_bytes);
    EXPECT_EQ(getLorRformstereo(stereo.c_str(), 1), stereo_bytes);
    EXPECT_EQ(SameAsSox(stereo + "L.wav", stereo, "remix 1"), "");
    EXPECT_EQ(SameAsSox(stereo + "R.wav", stereo, "remix 2"), "");
    // 1.01 s at 48000 Hz are 48480 frames, again counted in the mono source's bytes and not in the
    // doubled output.
    EXPECT_EQ(monowav2stereowav(mono.c_str()), 48480 * 2);
    EXPECT_EQ(SameAsSox(mono + "2stereo.wav", mono, "remix 1 1"), "");

    // Channel counts the tools do not take: a log line, 0, no file.
    log_.clear();
    EXPECT_EQ(getLorRformstereo(mono.c_str(), 0), 0);
    EXPECT_TRUE(log_.Contains("error:channel = 1"));
    EXPECT_EQ(monowav2stereowav(stereo.c_str()), 0);
    EXPECT_TRUE(log_.Contains("error:channel = 2"));
    EXPECT_FALSE(std::filesystem::exists(mono + "L.wav"));
    EXPECT_FALSE(std::filesystem::exists(stereo + "2stereo.wav"));
}

TEST_F(WavToolsTest, RawPcmConversionsAreSoxRaw) {
    const std::string stereo = Make("conv.wav", 32000, 2, 0.77);
    EXPECT_EQ(getpcmfilefromwavfile(stereo.c_str()), 24640 * 4);
    ASSERT_TRUE(testkit::RunCommand("sox " + Q(stereo) + " -t raw " + Q(stereo + ".sox.raw")).ok());
    EXPECT_EQ(testkit::ReadFileBytes(stereo + ".pcm"), testkit::ReadFileBytes(stereo + ".sox.raw"));

    const std::string pcm = stereo + ".sox.raw";
    // The way back: raw data wrapped with the right channels and rate must compare equal to the
    // WAV it came from.
    EXPECT_EQ(getwavfilefromwpcmfile(pcm.c_str(), 2, 32000), 24640 * 4);
    EXPECT_EQ(Compare(pcm + ".wav", stereo), "");
    EXPECT_EQ(getwavfilefromwpcmfile(dir_.path().c_str(), 1, 8000), 0);
    EXPECT_EQ(getwavfilefromwpcmfile(File("missing.pcm").c_str(), 1, 8000), 0);
    // Zero channels are refused although the file itself is readable.
    EXPECT_EQ(getwavfilefromwpcmfile(pcm.c_str(), 0, 8000), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + ".wav"));
    EXPECT_FALSE(std::filesystem::exists(File("missing.pcm.wav")));
}

// Inputs the tools refuse: the reader's result, no output file.
TEST_F(WavToolsTest, BadInputsLeaveNoOutput) {
    const std::string eight = Make("eight.wav", 8000, 1, 0.5, 8);
    const std::string garbage = File("garbage.wav");
    ASSERT_TRUE(testkit::WriteFileText(garbage, std::string(300, 'g')));
    const std::vector<std::string> before = Listing();
    for (const std::string& src : {eight, garbage, File("missing.wav"), dir_.path()}) {
        SCOPED_TRACE(src);
        // The 8-bit file has a valid header, so the reader takes it and the tool refuses it with
        // 0. The other three already fail in the reader, whose -20 is passed on.
        const int expected = src == eight ? 0 : -20;
        log_.clear();
        EXPECT_EQ(getpcmfilefromwavfile(src.c_str()), expected);
        EXPECT_EQ(getLorRformstereo(src.c_str(), 1), expected);
        EXPECT_EQ(wavcut(src.c_str(), nullptr, 0), expected);
        EXPECT_EQ(wavsplit(src.c_str(), 1, 0, 1, 0), src == eight ? 0 : -20);
        EXPECT_EQ(monowav2stereowav(src.c_str()), expected);
        // For lrsame 0 would mean that the channels differ, so an input it cannot compare gives 2.
        EXPECT_EQ(lrsame(src.c_str()), src == eight ? 2 : -20);
        EXPECT_FALSE(log_.lines().empty());
        if (src == eight) EXPECT_TRUE(log_.Contains("error bit = 8"));
    }
    // Comparing names, not just their number, also shows a file that was replaced by another.
    EXPECT_EQ(Listing(), before);
}

TEST_F(WavToolsTest, LrsameComparesTheTwoChannels) {
    // 2000 frames: four whole blocks of 480 frames and 80 frames left over.
    auto stereo = [&](const std::string& name, int diff_everywhere, int at, int diff_at,
                      int frames = 2000) {
        std::vector<int16_t> samples(static_cast<size_t>(2 * frames));
        for (int f = 0; f < frames; ++f) {
            const int16_t left = static_cast<int16_t>((f * 37) % 20000 - 10000);
            // The sign alternates from frame to frame, so the differences would cancel out in a
            // plain sum. An at of -1 matches no frame and leaves the even pattern.
            const int diff = f == at ? diff_at : (f % 2 ? diff_everywhere : -diff_everywhere);
            // Left values stay between -10000 and 9999, so adding up to 1000 does not overflow 16
            // bits.
            samples[2 * f] = left;
            samples[2 * f + 1] = static_cast<int16_t>(left + diff);
        }
        const std::string path = File(name);
        fwritewavpcm(samples.data(), 2 * frames, path.c_str());
        fclosewav(2, 8000, path.c_str());
        return path;
    };
    // A difference of 3 counts as the same and one of 4 in a single frame does not. Only whole
    // blocks of 480 frames are looked at: frame 1500 is in the fourth block, while frame 1950 lies
    // past 1920 and has no effect. The 300-frame file has no whole block, so even a difference of
    // 1000 gives "same".
    const struct {
        std::string file;
        int result;
        const char* text;
    } cases[] = {
        {stereo("same.wav", 0, -1, 0), 1, " lr same"},
        {stereo("three.wav", 3, -1, 0), 1, " lr same"},
        {stereo("four_once.wav", 3, 1500, -4), 0, " lr not same"},
        {stereo("four_first.wav", 0, 0, 4), 0, " lr not same"},
        {stereo("four_in_tail.wav", 3, 1950, 4), 1, " lr same"},
        {stereo("short.wav", 0, 10, 1000, 300), 1, " lr same"},
        {Make("mono.wav", 8000, 1, 0.5), 2, "mono file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        log_.clear();
        EXPECT_EQ(lrsame(c.file.c_str()), c.result);
        ASSERT_EQ(log_.lines().size(), 1u);
        // For a mono file the text comes before the name, otherwise after it.
        const std::string expected =
            c.result == 2 ? std::string(c.text) + c.file + "\n" : c.file + c.text + "\n";
        EXPECT_NE(log_.lines()[0].find(expected), std::string::npos) << log_.lines()[0];
    }
}

TEST(WavToolArgStringsTest, Getcmd) {
    const char* argv[] = {"tool", "cut", "in.wav", "-o", "x=y=z", "skip"};
    const int argc = 6;
    const struct {
        // The value is the one argument after the key, with each '=' turned into a space and a
        // space added at the end. A key in last place gives just that space, and a key not found
        // leaves the string as it was.
        const char* key;
        int found;
        std::string value;
    } cases[] = {{"-o", 1, "x y z "}, {"skip", 1, " "}, {"cut", 1, "in.wav "}, {"out", 0, "kept"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string value = "kept";
        EXPECT_EQ(getcmd(&value, c.key, argc, argv), c.found);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(havecmd(c.key, argc, argv), c.found);
    }
    // An argument of any length is copied whole.
    const std::string long_value(5000, 'v');
    const char* long_argv[] = {"key", long_value.c_str()};
    std::string value;
    EXPECT_EQ(getcmd(&value, "key", 2, long_argv), 1);
    EXPECT_EQ(value, long_value + " ");
    // With a count of 0 the null argument array is not touched.
    EXPECT_EQ(havecmd("key", 0, nullptr), 0);
}

TEST(WavToolArgStringsTest, NamePieces) {
    std::string out;
    EXPECT_EQ(rm_spacecolon(&out, "a b:c.d"), 7);
    EXPECT_EQ(out, "a_b_c.d");
    EXPECT_EQ(rm_spacecolondot(&out, "a b:c.d"), 7);
    EXPECT_EQ(out, "a_b_c_d");
    const std::string long_name(3000, ':');
    EXPECT_EQ(rm_spacecolon(&out, long_name.c_str()), 3000);
    EXPECT_EQ(out, std::string(3000, '_'));

    // The dot at index 500 is beyond the part that is searched, so the result is -1 and the output
    // is the first 500 characters without the extension.
    const std::string far_dot = std::string(500, 'a') + ".wav";
    const struct {
        const char* src;
        // The index of the first dot, or -1 if none is found.
        int dot;
        std::string before;
    } first_dots[] = {{"name.tar.gz", 4, "name"},
                      {"name", -1, "name"},
                      {".hidden", 0, ""},
                      {far_dot.c_str(), -1, std::string(500, 'a')}};
    for (const auto& c : first_dots) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(getbeforefstdot(&out, c.src), c.dot);
        EXPECT_EQ(out, c.before);
    }
    EXPECT_EQ(getbeforefstcharvalue(&out, "key-value", '-'), 3);
    EXPECT_EQ(out, "key");
    EXPECT_EQ(getbeforefstdot_strcat(&out, "take.wav", "L.wav"), 4);
    EXPECT_EQ(out, "takeL.wav");
    EXPECT_EQ(getBeforeLastDot(&out, "a.b.c"), 3);
    EXPECT_EQ(out, "a.b");
    // Without a dot the result is the length of the name, not -1 as with getbeforefstdot.
    EXPECT_EQ(getBeforeLastDot(&out, "abc"), 3);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(system_silent("rm -rf /", 1), 0);
}

TEST(WavToolPeaksTest, EvenPositionsOnly) {
    const int16_t x[] = {100, -200, -300, 50, -32768, 32767};
    // Among the first four values the even positions hold 100 and -300; the -200 and 50 between
    // them are skipped.
    EXPECT_EQ(maxin(x, 4), 300);
    EXPECT_EQ(maxin(x, 6), 300);  // -32768 counts as 0, 32767 is at an odd position
    EXPECT_EQ(maxin(x, 0), 0);
    int16_t lo = 0, hi = 0;
    minmaxin(x, 6, &lo, &hi);
    // Unlike maxin, minmaxin reports -32768 as it is, since no absolute value is taken.
    EXPECT_EQ(lo, -32768);
    EXPECT_EQ(hi, 100);
    minmaxin(x, 0, &lo, &hi);
    // With no samples the limits come back crossed, the minimum at the top of the range and the
    // maximum at the bottom, so a caller can recognise empty input by lo > hi.
    EXPECT_EQ(lo, 32767);
    EXPECT_EQ(hi, -32768);
}

}  // namespace
}  // namespace zanfo_aem::wav_tools_test
