// The capture stand-in's WAV reader against ffmpeg's reading of the same files, and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/WavPcmReader.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

// ffmpeg writes a short tone with each case's options and then decodes that file to raw 16-bit
// samples. The reader must report the same format and give exactly the same samples, which also
// shows that chunks other than format and data are passed over.
TEST(WavPcmReaderTest, ReadsWhatFfmpegReads) {
    struct Case {
        const char* name;
        const char* args;  // ffmpeg output options
        uint32_t rate;
        uint32_t channels;
    };
    const std::vector<Case> cases = {
        {"mono 44.1 kHz", "-ac 1 -ar 44100 -c:a pcm_s16le", 44100, 1},
        {"stereo 48 kHz with an info chunk", "-ac 2 -ar 48000 -c:a pcm_s16le -metadata title=x",
         48000, 2},
        {"extensible header", "-ac 2 -ar 16000 -c:a pcm_s16le -rf64 never -write_bext 1", 16000, 2},
    };
    testkit::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.File("in.wav");
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=frequency=330:duration=0.7 " +
                                    std::string(c.args) + " " + testkit::ShellQuote(wav)));
        const auto raw = testkit::RunCommand(
            testkit::FfmpegCommand("-i " + testkit::ShellQuote(wav) + " -f s16le -"));
        std::vector<int16_t> reference(raw.output.size() / 2);
        std::memcpy(reference.data(), raw.output.data(), reference.size() * 2);
        WavPcmReader reader;
        ASSERT_TRUE(reader.Open(wav)) << reader.error();
        EXPECT_EQ(reader.sampleRate(), c.rate);
        EXPECT_EQ(reader.channels(), c.channels);
        // The 64 spare samples leave a little room past the reference, so a reader that returns
        // slightly too much fails the comparison. Reads ask for 500 frames at a time: 0.7 s of
        // mono at 44.1 kHz is 30870 frames, so 61 full reads are followed by one of 370 and then
        // by 0.
        std::vector<int16_t> got(reference.size() + 64);
        size_t frames = 0;
        while (uint32_t n = reader.Read(got.data() + frames * c.channels, 500)) frames += n;
        got.resize(frames * c.channels);
        EXPECT_EQ(got, reference);
    }
}

// Takes the characters without a terminating zero.
std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(WavPcmReaderTest, RefusesWhatItCannotRead) {
    testkit::TempDir dir;
    // Encodes a short tone with the given codec and returns the file's bytes. They are copied out
    // because the next call writes to the same path.
    auto made = [&](const std::string& codec) {
        const std::string wav = dir.File("x.wav");
        testkit::Ffmpeg("-f lavfi -i sine=duration=0.1 -c:a " + codec + " " +
                        testkit::ShellQuote(wav));
        return testkit::ReadFileBytes(wav);
    };
    std::vector<uint8_t> good = made("pcm_s16le");
    ASSERT_GT(good.size(), 44u);
    std::vector<uint8_t> no_data(good.begin(), good.begin() + 36);  // RIFF, WAVE, fmt only
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // The errors depend on the order of checks in Parse. The text is 24 bytes long, so it passes
    // the length test and fails on the RIFF mark; float samples are refused by their format tag
    // before their width is looked at. With 12 bytes the chunk walk never starts, so no format is
    // found.
    const std::vector<Case> cases = {
        {"empty", {}, "too short for a RIFF header"},
        {"text", Bytes("hello, this is not audio"), "not a RIFF/WAVE file"},
        {"float samples", made("pcm_f32le"), "not linear PCM"},
        {"8-bit samples", made("pcm_u8"), "not 16 bits per sample"},
        {"24-bit samples", made("pcm_s24le"), "not 16 bits per sample"},
        {"no data chunk", no_data, "no data chunk"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), "no format chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WavPcmReader reader;
        EXPECT_FALSE(reader.Parse(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(reader.error(), c.error);
        int16_t out[8];
        // A refused parse leaves the channel count at 0, so there is nothing to read.
        EXPECT_EQ(reader.Read(out, 4), 0u);
    }
    WavPcmReader reader;
    EXPECT_FALSE(reader.Open(dir.File("missing.wav")));
    EXPECT_FALSE(reader.Parse(nullptr, 100));
    // A data chunk cut short is read as far as it goes, in whole frames.
    ASSERT_TRUE(reader.Parse(good.data(), good.size()));
    const size_t whole = reader.frames();
    // The samples are mono, 2 bytes each, so removing 101 bytes takes 50 whole frames and half of
    // another. The half frame is dropped as well, which makes 51 fewer.
    std::vector<uint8_t> cut(good.begin(), good.end() - 101);
    ASSERT_TRUE(reader.Parse(cut.data(), cut.size()));
    EXPECT_EQ(reader.frames(), whole - 51);
}

}  // namespace
}  // namespace zerivo::nerbo
