// WAV and raw PCM files through the named-file table: written files as Python's wave module and
// soxi read them, ffmpeg's and sox's files read as sox converts them to raw, refused headers,
// the looping reader and the sample-format readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/PcmFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::wav_file_test {
namespace {

// The helpers build WAV images byte by byte, low byte first, so that a test can set any header
// field or chunk size to a value a normal writer would not produce. The tests put such images, or
// files from fwritewavpcm, ffmpeg and sox, on disk and read them back by name. A name is the only
// handle: freadwavhead opens it and returns the data size, freadwav_dg then reads on from there,
// and fclose_dg or fcloseall_dg gives its slot back. Written files take samples first and get
// their channels and rate only at fclosewav.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Put16 keeps just the low 16 bits of what it is given, so the first call writes the lower half
// and the shifted one the upper half.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v);
    Put16(out, v >> 16);
}

// There is no bounds check, so callers assert the file size first. The top byte is widened to
// unsigned before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) |
           (static_cast<uint32_t>(in[at + 3]) << 24);
}

uint16_t Get16(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

// The cast to uint16_t keeps the two's complement bits: -200 becomes 0xff38 and is stored as 38
// ff.
std::vector<uint8_t> SampleBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    for (int16_t s : samples) Put16(out, static_cast<uint16_t>(s));
    return out;
}

// A chunk after "fmt ": its id, body and, when not -1, a declared size other than the body's.
struct Chunk {
    std::string id;
    std::vector<uint8_t> body;
    // Held in 64 bits so that 0xffffffff stays a declared size, distinct from the -1 mark.
    int64_t declared = -1;
};

// The defaults describe 16-bit mono PCM at 8000 Hz; a test changes only the field it is about.
struct Fmt {
    int tag = 1;
    int channels = 1;
    uint32_t rate = 8000;
    int bits = 16;
    int align = -1;  // -1: bits x channels / 8
    int extra = 0;   // extension bytes after the 16-byte fmt body
};

// Fields are written in file order without any check, so contradictory headers can be built. With
// default fmt and four samples the image has 52 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk,
// 8 for the data header and 8 of samples.
std::vector<uint8_t> Riff(const Fmt& fmt, const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0,   0,   0,   0,
                                'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    Put32(out, static_cast<uint32_t>(16 + fmt.extra));
    Put16(out, static_cast<uint32_t>(fmt.tag));
    Put16(out, static_cast<uint32_t>(fmt.channels));
    Put32(out, fmt.rate);
    // Stereo at 16 bits gives 16 x 2 / 8 = 4. An explicit align also goes into the byte rate, so a
    // wrong one stays consistent between the two fields.
    const int align = fmt.align >= 0 ? fmt.align : fmt.bits * fmt.channels / 8;
    Put32(out, fmt.rate * static_cast<uint32_t>(align));
    Put16(out, static_cast<uint32_t>(align));
    Put16(out, static_cast<uint32_t>(fmt.bits));
    out.insert(out.end(), static_cast<size_t>(fmt.extra), 0);
    // RIFF chunks start at even offsets. The pad byte is not part of the chunk size: with 3
    // extension bytes the size field says 19 and 20 bytes follow.
    if (fmt.extra & 1) out.push_back(0);
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        // A declared size changes this field alone; the body is still written whole, which is how
        // a size past the end of the file comes about.
        Put32(out, static_cast<uint32_t>(c.declared >= 0 ? c.declared : c.body.size()));
        out.insert(out.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1) out.push_back(0);
    }
    // The RIFF size counts everything after its own field, so it can be filled in only once all
    // chunks are in place.
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

Chunk Data(const std::vector<int16_t>& samples) {
    return {"data", SampleBytes(samples)};
}

Chunk List(size_t bytes) {
    return {"LIST", std::vector<uint8_t>(bytes, 'x')};
}

// The table of open names is shared by all tests in the process, so it is emptied before and after
// each one. TearDown runs before dir_ is destroyed, so no slot still holds a file of the folder by
// then.
class WavFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fcloseall_dg();
        log_.clear();
    }
    void TearDown() override { fcloseall_dg(); }

    std::string File(const std::string& name) const { return dir_.File(name); }

    // Every sample of an opened WAV name, read in blocks of `block`.
    std::vector<int16_t> ReadAll(const std::string& name, int bytes, int block) {
        std::vector<int16_t> out(static_cast<size_t>(bytes / 2));
        size_t at = 0;
        while (at < out.size()) {
            // The last block is cut to what is left, because freadwav_dg gives nothing when the
            // whole request does not remain. For 400 bytes in blocks of 64 the requests are 64,
            // 64, 64 and 8 samples.
            const int n = static_cast<int>(std::min<size_t>(block, out.size() - at));
            if (freadwav_dg(out.data() + at, 2, n, name.c_str()) != n) break;
            at += static_cast<size_t>(n);
        }
        // After an early stop the result is shorter than asked, so the caller's comparison fails
        // instead of matching filler zeros.
        out.resize(at);
        return out;
    }

    testkit::TempDir dir_{"zanfo_wav_file"};
    testkit::AemLogCapture log_;
};

// The expected header numbers follow from 200 mono samples at 16000 Hz: 44 header bytes plus 400
// data bytes make 444, the RIFF size is 444 - 8 = 436, and the byte rate is 16000 x 2 = 32000.
TEST_F(WavFileTest, HundredAndHundredSamplesMakeA444ByteFile) {
    const std::string name = File("two_hundred.wav");
    std::vector<int16_t> first(100), second(100);
    for (int i = 0; i < 100; ++i) {
        first[i] = static_cast<int16_t>(i * 300 - 15000);
        second[i] = static_cast<int16_t>(-i * 7);
    }
    EXPECT_EQ(fwritewavpcm(first.data(), 100, name.c_str()), 100);
    // The same name continues the same file, so these samples land behind the first hundred.
    EXPECT_EQ(fwritewavpcm(second.data(), 100, name.c_str()), 100);
    ASSERT_EQ(fclosewav(1, 16000, name.c_str()), 0);

    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(name);
    ASSERT_EQ(bytes.size(), 444u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(Get32(bytes, 4), 436u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Get32(bytes, 16), 16u);
    EXPECT_EQ(Get16(bytes, 20), 1);
    EXPECT_EQ(Get16(bytes, 22), 1);
    EXPECT_EQ(Get32(bytes, 24), 16000u);
    EXPECT_EQ(Get32(bytes, 28), 32000u);
    EXPECT_EQ(Get16(bytes, 32), 2);
    EXPECT_EQ(Get16(bytes, 34), 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(Get32(bytes, 40), 400u);

    int ch = 0, rate = 0, bits = 0;
    // Opens the name again for reading and leaves it at the first sample, where ReadAll goes on.
    ASSERT_EQ(freadwavhead(&ch, &rate, &bits, name.c_str()), 400);
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(rate, 16000);
    EXPECT_EQ(bits, 16);
    std::vector<int16_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ReadAll(name, 400, 64), expected);
}

TEST_F(WavFileTest, WrittenFilesReadAlikeByPythonWaveAndSoxi) {
    const struct {
        int channels;
        int rate;
    } formats[] = {{1, 8000},  {2, 8000},  {1, 11025}, {2, 16000}, {1, 22050},
                   {2, 24000}, {1, 32000}, {2, 44100}, {1, 48000}, {2, 48000}};
    std::string command =
        testkit::PythonCommand("python3", "engine/audio/dsp/tests/py/w72_wav_read.py");
    std::vector<std::string> expected;
    for (const auto& f : formats) {
        const std::string base =
            File("w" + std::to_string(f.channels) + "_" + std::to_string(f.rate));
        // The extra 7 frames keep the lengths from being round: 807 frames at 8000 Hz, 1109 at
        // 11025 Hz.
        const int frames = f.rate / 10 + 7;
        std::vector<int16_t> samples(static_cast<size_t>(frames * f.channels));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(20000 * std::sin(0.01 * i * (1 + i % f.channels)));
        // Uneven pieces, the last 50 frames as one repeated value.
        const int tail = 50 * f.channels;
        std::fill(samples.end() - tail, samples.end(), static_cast<int16_t>(-1234));
        const int body = static_cast<int>(samples.size()) - tail;
        const std::string wav = base + ".wav";
        // 37 samples are 18 and a half stereo frames, so the next call has to carry on in the
        // middle of a frame.
        ASSERT_EQ(fwritewavpcm(samples.data(), 37, wav.c_str()), 37);
        ASSERT_EQ(fwritewavpcm(samples.data() + 37, body - 37, wav.c_str()), body - 37);
        ASSERT_EQ(fwritewavline(-1234, tail, wav.c_str()), tail);
        ASSERT_EQ(fclosewav(f.channels, f.rate, wav.c_str()), 0);
        // The raw file holds the intended samples, independent of the WAV writer, for the script
        // to compare with.
        ASSERT_TRUE(testkit::WriteFileBytes(base + ".raw", SampleBytes(samples)));
        // All pairs are collected into one command, so Python starts once and must answer with one
        // line per pair in this order.
        command += " " + testkit::ShellQuote(base + ".raw") + " " + testkit::ShellQuote(wav);
        const std::string format = std::to_string(f.channels) + " " + std::to_string(f.rate) + " " +
                                   std::to_string(frames);
        expected.push_back("wave " + format + " | soxi " + format + " | samples same");
    }
    const testkit::CommandResult result = testkit::RunCommand(command);
    ASSERT_TRUE(result.ok()) << result.output;
    std::string lines;
    for (const auto& line : expected) lines += line + "\n";
    EXPECT_EQ(result.output, lines);
}

// Files made by ffmpeg (a LIST chunk, the extensible tag with a 40-byte fmt chunk, neither) and by
// sox read through the table as `sox -t raw` writes them.
TEST_F(WavFileTest, FfmpegAndSoxFilesReadAsSoxRaw) {
    const struct {
        const char* name;
        std::string make;  // command writing $OUT
        int channels;
        int rate;
    } files[] = {
        {"list_mono.wav", testkit::FfmpegCommand("-f lavfi -i sine=f=440:r=16000:d=0.3 $OUT"), 1,
         16000},
        {"extensible_mono.wav",
         testkit::FfmpegCommand("-f lavfi -i sine=f=300:r=8000:d=0.25 -af 'pan=FL|c0=c0' $OUT"), 1,
         8000},
        {"extensible_stereo.wav",
         testkit::FfmpegCommand("-f lavfi -i sine=f=500:r=96000:d=0.1 -ac 2 $OUT"), 2, 96000},
        {"bitexact_stereo.wav",
         testkit::FfmpegCommand("-f lavfi -i sine=f=700:r=44100:d=0.2 -ac 2 -fflags +bitexact "
                                "-flags:a +bitexact $OUT"),
         2, 44100},
        {"sox_stereo.wav", "sox -n -r 22050 -c 2 -b 16 $OUT synth 0.3 sine 300 sine 500", 2, 22050},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string wav = File(f.name);
        const std::string raw = wav + ".raw";
        // The dollar sign is escaped because it would otherwise mean the end of the input in the
        // pattern.
        const std::string make =
            std::regex_replace(f.make, std::regex("\\$OUT"), testkit::ShellQuote(wav));
        ASSERT_TRUE(testkit::RunCommand(make).ok()) << make;
        ASSERT_TRUE(testkit::RunCommand("sox " + testkit::ShellQuote(wav) + " -t raw " +
                                        testkit::ShellQuote(raw))
                        .ok());
        const std::vector<uint8_t> reference = testkit::ReadFileBytes(raw);
        ASSERT_FALSE(reference.empty());

        int ch = 0, rate = 0, bits = 0;
        const int bytes = freadwavhead(&ch, &rate, &bits, wav.c_str());
        // sox writes nothing but samples to the raw file, so its size is the data size the header
        // reader has to return, whatever chunks come before the data.
        ASSERT_EQ(bytes, static_cast<int>(reference.size()));
        EXPECT_EQ(ch, f.channels);
        EXPECT_EQ(rate, f.rate);
        EXPECT_EQ(bits, 16);
        // An odd block of 333 samples makes reads of stereo files end between the two channels of
        // a frame.
        EXPECT_EQ(SampleBytes(ReadAll(wav, bytes, 333)), reference);

        // The looping reader's first pass over the data is the same.
        fclose_dg(wav.c_str());
        std::vector<int16_t> looped(reference.size() / 2);
        const int block = 100 * f.channels;
        // Only full blocks are requested, since a short read would start the next pass and return
        // 2.
        for (size_t at = 0; at + block <= looped.size(); at += block)
            ASSERT_EQ(fread_dg_loop(looped.data() + at, 2, block, wav.c_str(), 0, 1), 1);
        // The samples beyond the last full block are left out of the comparison. The sox file has
        // 13230 samples in blocks of 200, so 13200 are compared, which is 26400 bytes.
        const size_t whole = looped.size() / block * block;
        looped.resize(whole);
        EXPECT_EQ(SampleBytes(looped),
                  std::vector<uint8_t>(reference.begin(), reference.begin() + 2 * whole));
    }
}

// Headers the reader takes and those it refuses, the refused ones with -20, a log line and the
// name's slot freed; a data size past the end of the file counts the bytes the file holds.
TEST_F(WavFileTest, HeadersAreCheckedAndBoundedByTheFile) {
    // Four samples are 8 data bytes, the result of most accepted cases, and the first one, 100,
    // shows whether reading starts at the right offset.
    const std::vector<int16_t> four = {100, -200, 300, -400};
    Fmt stereo;
    stereo.channels = 2;
    Fmt extended;
    extended.extra = 2;
    Fmt extensible;
    extensible.tag = 65534;
    extensible.extra = 24;
    Fmt odd_extension;
    odd_extension.extra = 3;
    Fmt float32;
    float32.tag = 3;
    float32.bits = 32;
    Fmt bad_align;
    bad_align.align = 3;
    Fmt no_channels;
    no_channels.channels = 0;
    Fmt adpcm;
    adpcm.tag = 2;
    Fmt no_rate;
    no_rate.rate = 0;
    // Over the 10,000-byte limit by the fmt extension alone. The list cases meet the same limit
    // from the other side: 9992 body bytes and the 8-byte chunk header make exactly 10,000 and
    // pass, while 2 extension bytes on top of them are too many.
    Fmt long_extension;
    long_extension.extra = 10002;
    std::vector<uint8_t> not_riff = Riff({}, {Data(four)});
    not_riff[3] = 'X';
    const std::vector<uint8_t> plain = Riff({}, {Data(four)});
    std::vector<uint8_t> no_data_header = Riff(extended, {});
    // The image without chunks has 12 + 8 + 18 = 38 bytes. Filling it up to 44 leaves 6 zero bytes
    // where a chunk header needs 8.
    no_data_header.resize(44);

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // The number of data bytes for an accepted header, else -20.
        int result;
        // Compared only for accepted headers; a refused one must leave the caller's variable at
        // -1.
        int channels;
    } cases[] = {
        {"plain", plain, 8, 1},
        {"stereo", Riff(stereo, {Data(four)}), 8, 2},
        {"fmt extension", Riff(extended, {Data(four)}), 8, 1},
        {"odd fmt extension with pad", Riff(odd_extension, {Data(four)}), 8, 1},
        {"extensible tag", Riff(extensible, {Data(four)}), 8, 1},
        {"float tag", Riff(float32, {Data(four)}), 8, 1},
        {"list chunk", Riff({}, {List(26), Data(four)}), 8, 1},
        {"odd list chunk with pad", Riff({}, {List(5), Data(four)}), 8, 1},
        {"list chunk reaching 10,000 bytes", Riff({}, {List(9992), Data(four)}), 8, 1},
        {"data size past the end", Riff({}, {{"data", SampleBytes(four), 1000}}), 8, 1},
        {"data size 0xffffffff", Riff({}, {{"data", SampleBytes(four), 0xffffffff}}), 8, 1},
        {"data cut inside a sample", std::vector<uint8_t>(plain.begin(), plain.end() - 1), 7, 1},
        {"two list chunks", Riff({}, {List(4), List(4), Data(four)}), -20, 0},
        {"list chunk past 10,000 bytes", Riff({}, {List(9993), Data(four)}), -20, 0},
        {"extension and list past 10,000 bytes", Riff(extended, {List(9992), Data(four)}), -20, 0},
        {"extension past 10,000 bytes", Riff(long_extension, {Data(four)}), -20, 0},
        {"list size past the end", Riff({}, {{"LIST", {1, 2, 3, 4}, 0x7ffffff0}, Data(four)}), -20,
         0},
        {"block align 3 for 16-bit mono", Riff(bad_align, {Data(four)}), -20, 0},
        {"no channels", Riff(no_channels, {Data(four)}), -20, 0},
        {"format tag 2", Riff(adpcm, {Data(four)}), -20, 0},
        {"rate 0", Riff(no_rate, {Data(four)}), -20, 0},
        {"not RIFF", not_riff, -20, 0},
        {"30 bytes", std::vector<uint8_t>(plain.begin(), plain.begin() + 30), -20, 0},
        {"empty", {}, -20, 0},
        {"no data chunk header", no_data_header, -20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines from the case before would spoil the counts below.
        log_.clear();
        const std::string wav = File("case.wav");
        ASSERT_TRUE(testkit::WriteFileBytes(wav, c.bytes));
        int ch = -1, rate = -1, bits = -1;
        EXPECT_EQ(freadwavhead(&ch, &rate, &bits, wav.c_str()), c.result);
        int16_t sample = 0;
        if (c.result < 0) {
            EXPECT_EQ(log_.lines().size(), 1u);
            EXPECT_EQ(ch, -1);
            // The slot was freed: the name is not open.
            EXPECT_EQ(freadwav_dg(&sample, 2, 1, wav.c_str()), 0);
            EXPECT_TRUE(log_.Contains("is not open"));
        } else {
            EXPECT_TRUE(log_.lines().empty());
            EXPECT_EQ(ch, c.channels);
            EXPECT_EQ(freadwav_dg(&sample, 2, 1, wav.c_str()), 1);
            // Also holds for the float tag, since these bytes are the same 16-bit samples and are
            // read as 2-byte items.
            EXPECT_EQ(sample, 100);
        }
        // Every case uses the same path, so the slot must be free before the file is replaced.
        fclose_dg(wav.c_str());
    }
}

TEST_F(WavFileTest, MissingFilesAndFoldersAreRefused) {
    int ch = 0, rate = 0, bits = 0;
    EXPECT_EQ(freadwavhead(&ch, &rate, &bits, File("missing.wav").c_str()), -20);
    // A folder is refused like a missing file.
    EXPECT_EQ(freadwavhead(&ch, &rate, &bits, dir_.path().c_str()), -20);
    EXPECT_EQ(freadwavhead(nullptr, &rate, &bits, File("missing.wav").c_str()), -20);
    // One line for each of the three refusals.
    EXPECT_EQ(log_.lines().size(), 3u);
    std::vector<int16_t> buf(8, 7);
    EXPECT_EQ(fread_dg_loop(buf.data(), 2, 8, File("missing.wav").c_str(), 0, 1), 0);
    EXPECT_EQ(fread_dg_loop(buf.data(), 2, 8, File("missing.raw").c_str(), 0, 0), 0);
}

// A full table refuses a new name with -1 and opens nothing.
TEST_F(WavFileTest, FullTableRefusesTheHeaderReader) {
    int16_t sample = 1;
    // Each write opens a new name and leaves it open, which uses up all 50 slots.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(fwrite_dg(&sample, 2, 1, File("slot" + std::to_string(i)).c_str()), 1);
    const std::string wav = File("late.wav");
    // Written directly, not through the table, so the file exists without needing a slot.
    ASSERT_TRUE(testkit::WriteFileBytes(wav, Riff({}, {Data({1, 2})})));
    int ch = 0, rate = 0, bits = 0;
    EXPECT_EQ(freadwavhead(&ch, &rate, &bits, wav.c_str()), -1);
    fclose_dg(File("slot7").c_str());
    // One freed slot is enough; the two samples are 4 data bytes.
    EXPECT_EQ(freadwavhead(&ch, &rate, &bits, wav.c_str()), 4);
}

TEST_F(WavFileTest, SamplesAreReadOnlyWhileTheWholeRequestRemains) {
    const std::string wav = File("ten.wav");
    ASSERT_TRUE(
        testkit::WriteFileBytes(wav, Riff({}, {Data({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), List(6)})));
    int ch = 0, rate = 0, bits = 0;
    ASSERT_EQ(freadwavhead(&ch, &rate, &bits, wav.c_str()), 20);
    std::vector<int16_t> buf(4, -1);
    EXPECT_EQ(freadwav_dg(buf.data(), 2, 4, wav.c_str()), 4);
    EXPECT_EQ(freadwav_dg(buf.data(), 2, 4, wav.c_str()), 4);
    EXPECT_EQ(buf, (std::vector<int16_t>{4, 5, 6, 7}));
    // Only two of the ten samples remain, so a request for four returns 0 and leaves the buffer
    // alone. The position does not move either, as the request for two just below still gets 8 and
    // 9.
    EXPECT_EQ(freadwav_dg(buf.data(), 2, 4, wav.c_str()), 0);
    EXPECT_EQ(buf, (std::vector<int16_t>{4, 5, 6, 7}));
    EXPECT_EQ(freadwav_dg(buf.data(), 2, 2, wav.c_str()), 2);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    // The LIST chunk after the data is never read as samples.
    EXPECT_EQ(freadwav_dg(buf.data(), 2, 1, wav.c_str()), 0);
    log_.clear();
    // An item size of 4 and a negative count are refused with a log line each, unlike the plain
    // end of data, which returns 0 as well.
    EXPECT_EQ(freadwav_dg(buf.data(), 4, 1, wav.c_str()), 0);
    EXPECT_EQ(freadwav_dg(buf.data(), 2, -1, wav.c_str()), 0);
    EXPECT_EQ(log_.lines().size(), 2u);
}

// The looping reader starts over at the first data byte on a short read, counting passes, and
// stops starting over once maxloops passes are counted; items a short read missed are zero.
TEST_F(WavFileTest, LoopingReaderStartsOverAndCountsPasses) {
    const std::vector<int16_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::string wav = File("loop.wav");
    const std::string raw = File("loop.raw");
    // With a chunk on each side of the data, a restart from the start of the file or a read beyond
    // the data would bring in 'x' bytes.
    ASSERT_TRUE(testkit::WriteFileBytes(wav, Riff({}, {List(10), Data(ten), List(6)})));
    ASSERT_TRUE(testkit::WriteFileBytes(raw, SampleBytes(ten)));
    struct Step {
        int result;
        std::vector<int16_t> samples;
    };
    // The third read finds only 8 and 9, so it starts over and fills the whole block from the
    // beginning; those two samples are never delivered. The result is the number of the pass the
    // block came from.
    const std::vector<Step> endless = {{1, {0, 1, 2, 3}},
                                       {1, {4, 5, 6, 7}},
                                       {2, {0, 1, 2, 3}},
                                       {2, {4, 5, 6, 7}},
                                       {3, {0, 1, 2, 3}}};
    // With maxloops 2 the first short read still starts over, as only one pass is counted. The
    // second one may not: it delivers 8, 9 and two zeros, and from then on the blocks are all zero
    // while the result stays 2.
    const std::vector<Step> two_passes = {{1, {0, 1, 2, 3}}, {1, {4, 5, 6, 7}}, {2, {0, 1, 2, 3}},
                                          {2, {4, 5, 6, 7}}, {2, {8, 9, 0, 0}}, {2, {0, 0, 0, 0}}};
    const struct {
        const char* name;
        std::string file;
        int iswav;
        int maxloops;
        const std::vector<Step>& steps;
    } runs[] = {{"wav", wav, 1, 0, endless},
                {"raw", raw, 0, 0, endless},
                {"wav, two passes", wav, 1, 2, two_passes},
                {"raw, two passes", raw, 0, 2, two_passes}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        // Closing the names resets position and pass count, as the same two files serve several
        // runs.
        fcloseall_dg();
        for (size_t i = 0; i < run.steps.size(); ++i) {
            // Filled with -1 so that the zeros expected after the last pass must come from the
            // reader.
            std::vector<int16_t> buf(4, -1);
            EXPECT_EQ(fread_dg_loop(buf.data(), 2, 4, run.file.c_str(), run.maxloops, run.iswav),
                      run.steps[i].result)
                << "step " << i;
            EXPECT_EQ(buf, run.steps[i].samples) << "step " << i;
        }
    }
}

TEST_F(WavFileTest, FloatAnd24BitSamplesReadAs16Bits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> floats = {0.0f,      1.9f,      -1.9f, 32766.9f, 32767.5f, 40000.0f,
                                       -32768.0f, -32768.5f, -4e9f, nan,      inf,      -inf};
    // Fractions are cut toward zero, so 1.9 gives 1 and -1.9 gives -1. Values outside the 16-bit
    // range stop at its ends, infinities included, and NaN becomes 0.
    const std::vector<int16_t> expected = {0,      1,      -1,     32766, 32767, 32767,
                                           -32768, -32768, -32768, 0,     32767, -32768};
    const std::string f32 = File("floats.raw");
    ASSERT_TRUE(testkit::WriteFileBytes(f32, floats.data(), floats.size() * sizeof(float)));
    std::vector<int16_t> out(16, 99);
    // 16 samples are requested but the file holds 12, and the result counts those converted.
    EXPECT_EQ(fread_32fto16(out.data(), 16, f32.c_str()), 12);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 12), expected);

    // 24-bit little-endian: the low byte is dropped; a trailing partial sample is not counted.
    const std::vector<uint8_t> b24 = {0xff, 0x34, 0x12, 0x00, 0x00, 0x80,
                                      0x7f, 0xff, 0x7f, 0x01, 0x02};
    const std::string s24 = File("s24.raw");
    ASSERT_TRUE(testkit::WriteFileBytes(s24, b24));
    std::vector<int16_t> out24(5, 99);
    // Eleven bytes are three samples and two bytes over. The first sample, ff 34 12, loses ff and
    // becomes 0x1234.
    EXPECT_EQ(fread_24to16(out24.data(), 5, s24.c_str()), 3);
    EXPECT_EQ(std::vector<int16_t>(out24.begin(), out24.begin() + 3),
              (std::vector<int16_t>{0x1234, -32768, 32767}));

    std::vector<int16_t> converted(3, 99);
    int outlen = -1;
    // The length is given in bytes, so 9 bytes yield 3 samples.
    bit24to16(converted.data(), &outlen, b24.data(), 9);
    EXPECT_EQ(outlen, 3);
    EXPECT_EQ(converted, (std::vector<int16_t>{0x1234, -32768, 32767}));
    log_.clear();
    // 10 is not a multiple of 3: the call is refused as a whole with an output length of 0 and a
    // log line, not shortened to three samples.
    bit24to16(converted.data(), &outlen, b24.data(), 10);
    EXPECT_EQ(outlen, 0);
    EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(WavFileTest, WholeTextFilesAndSizes) {
    std::string text;
    // Makes 6190 bytes: 10 lines of 7, 90 of 8 and 600 of 9.
    for (int i = 0; i < 700; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string path = File("text.txt");
    ASSERT_TRUE(testkit::WriteFileText(path, text));
    const std::unique_ptr<char[]> all = getfileall(path.c_str());
    ASSERT_TRUE(all);
    // The string is built from the bare pointer, so the buffer has to end with a zero byte after
    // the text.
    EXPECT_EQ(std::string(all.get()), text);

    EXPECT_FALSE(getfileall(File("missing.txt").c_str()));
    EXPECT_TRUE(log_.Contains("error opening file " + File("missing.txt")));
    EXPECT_FALSE(getfileall(dir_.path().c_str()));

    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    // A position away from both ends shows that filesize puts it back after measuring.
    std::fseek(file, 100, SEEK_SET);
    EXPECT_EQ(filesize(file), static_cast<long>(text.size()));
    EXPECT_EQ(std::ftell(file), 100);
    std::fclose(file);
}

// A timed WAV name puts the local time in front of the file name, in the named folder; the slot
// keeps the plain name, so the same name writes and closes it.
TEST_F(WavFileTest, TimedWavFileIsNamedInItsFolder) {
    const std::string name = File("timed.wav");
    const int16_t samples[3] = {1, 2, 3};
    EXPECT_EQ(fwritewavpcm_t(samples, 3, name.c_str()), 3);
    // Must append to the file opened by the first call; deriving a new timed name here could
    // create a second file once the clock moves on.
    EXPECT_EQ(fwritewavpcm_t(samples, 3, name.c_str()), 3);
    ASSERT_EQ(fclosewav(1, 8000, name.c_str()), 0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        files.push_back(entry.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(files[0], std::regex("[0-2][0-9]-[0-5][0-9]-[0-6][0-9]-timed\\.wav")))
        << files[0];
    // 44 header bytes and 3 samples of 2 bytes, so both calls together would give 56.
    EXPECT_EQ(testkit::ReadFileBytes(dir_.path() + "/" + files[0]).size(), 56u);
}

TEST_F(WavFileTest, ClosingRefusesWhatWasNotWritten) {
    const std::string name = File("closing.wav");
    // Nothing was written under this name, so there is no slot to close.
    EXPECT_EQ(fclosewav(1, 8000, name.c_str()), -1);
    const int16_t sample = 5;
    ASSERT_EQ(fwritewavpcm(&sample, 1, name.c_str()), 1);
    // A refused channel count or rate leaves the name open, which is why the valid call after
    // these two still succeeds.
    EXPECT_EQ(fclosewav(0, 8000, name.c_str()), -1);
    EXPECT_EQ(fclosewav(1, 0, name.c_str()), -1);
    // The header follows the arguments, not the number of samples written: one sample closed as
    // stereo gives block align 4 and byte rate 8000 x 4 = 32000.
    EXPECT_EQ(fclosewav(2, 8000, name.c_str()), 0);
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(name);
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(Get16(bytes, 22), 2);
    EXPECT_EQ(Get32(bytes, 28), 32000u);
    EXPECT_EQ(Get16(bytes, 32), 4);
    // The successful close released the name, so a second one is refused like a name never
    // written.
    EXPECT_EQ(fclosewav(2, 8000, name.c_str()), -1);
}

}  // namespace
}  // namespace zanfo_aem::wav_file_test
