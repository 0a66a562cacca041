/*
 * Converts, cuts, splits and compares 16-bit WAV files block by block, so memory use does not grow
 * with file length. A WavInput checks the header and counts down the data bytes left, and a
 * WavOutput creates its file on the first Write and puts the final header in place on Close. Both
 * reach their files by name through the shared table, so a source and its output need different
 * names. CopyAll drives the whole-file conversions, while wavcut, wavsplit and lrsame run their
 * own loops because they stop early or need blocks of a set size.
 */
#include "engine/audio/dsp/WavTools.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/DumpTable.h"
#include "engine/audio/dsp/WavFile.h"

namespace zanfo_aem {

namespace wav_tools {
namespace {

constexpr const char* kSource = "somebasic";
// Samples moved per read of the converting tools.
constexpr int kBlockSamples = 16384;
// Multiplied by samples per second in wavcut, so the cut has the same duration at each rate and
// channel count.
constexpr int kCutSeconds = 13;
// lrsame compares whole blocks of this many frames and leaves out a shorter tail: of 1000 frames
// it looks at 960.
constexpr int kSameBlockFrames = 480;
// Equals the channel limit of fclosewav, so a count that could never get a final header is refused
// before an output file exists.
constexpr int kMaxPcmChannels = 1024;

// A WAV file open for reading through the table from construction to destruction.
class WavInput {
  public:
    explicit WavInput(const char* name) : name_(name ? name : "") {
        // A result of 0 or more means the table now holds the file under this name. The negative
        // codes leave no slot behind, which is why the destructor tests the result before closing.
        result_ = freadwavhead(&channels_, &rate_, &bits_, name);
        if (result_ >= 0) remaining_ = result_;
    }
    ~WavInput() {
        if (result_ >= 0) fclose_dg(name_.c_str());
    }
    // A copy would close the same named slot a second time.
    WavInput(const WavInput&) = delete;
    WavInput& operator=(const WavInput&) = delete;

    // The reader's result: the data bytes, or its negative code.
    int result() const { return result_; }
    int channels() const { return channels_; }
    int rate() const { return rate_; }
    // True for a 16-bit file; logs "error bit" otherwise.
    bool Is16Bit() const {
        if (bits_ == 16) return true;
        AEM_LOG(kSource, "error bit = %d\n", bits_);
        return false;
    }
    // Up to n samples, what remains when fewer; returns the samples read.
    int Read(int16_t* buf, int n) {
        // freadwav_dg delivers a whole request or nothing, so the request is cut to what remains.
        // With 100 bytes left and n = 16384 it asks for 50 samples; asking for the full n would
        // lose the tail.
        const int want = static_cast<int>(std::min<int64_t>(n, remaining_ / 2));
        return want > 0 ? Take(buf, want) : 0;
    }
    // Exactly n samples, or nothing (0) when fewer remain.
    int ReadWhole(int16_t* buf, int n) { return remaining_ / 2 >= n && n > 0 ? Take(buf, n) : 0; }
    // Moves past n samples; false when fewer remain.
    bool Skip(int64_t n) {
        // Samples are two bytes each, hence the doubling. The count of remaining bytes changes
        // only after the file position has moved, so the two stay in step.
        if (!dump_detail::SkipWavData(name_.c_str(), 2 * n)) return false;
        remaining_ -= 2 * n;
        return true;
    }

  private:
    int Take(int16_t* buf, int n) {
        const int got = freadwav_dg(buf, 2, n, name_.c_str());
        // Subtracts what was delivered, not what was asked for: a failed read returns 0, leaves
        // the count alone and ends the callers' loops.
        remaining_ -= 2 * static_cast<int64_t>(got);
        return got;
    }

    std::string name_;
    int result_ = 0;
    int channels_ = 0;
    int rate_ = 0;
    int bits_ = 0;
    int64_t remaining_ = 0;
};

// A WAV file written through the table; closed with its header by Close or on destruction.
class WavOutput {
  public:
    // Only records the name and format. No file exists until the first Write, so a tool can build
    // this object and still leave nothing on disk.
    WavOutput(std::string name, int channels, int rate)
        : name_(std::move(name)), channels_(channels), rate_(rate) {}
    ~WavOutput() { Close(); }
    WavOutput(const WavOutput&) = delete;
    WavOutput& operator=(const WavOutput&) = delete;

    const std::string& name() const { return name_; }
    bool opened() const { return opened_; }
    // False when the samples could not all be written.
    bool Write(const int16_t* buf, int n) {
        // Set before the write, even for zero samples or a failing write, so that Close still
        // tries to finish the header.
        opened_ = true;
        return fwritewavpcm(buf, n, name_.c_str()) == n;
    }
    // Writes the header and closes; false when nothing was opened or the header failed.
    bool Close() {
        if (!opened_) return false;
        // Cleared first, so the destructor does nothing after an explicit Close and the header is
        // attempted once.
        opened_ = false;
        return fclosewav(channels_, rate_, name_.c_str()) == 0;
    }

  private:
    std::string name_;
    int channels_;
    int rate_;
    bool opened_ = false;
};

// Copies every sample of `in` to `out` through `convert(block, count, out)`; returns the bytes
// read.
template <typename Convert>
int64_t CopyAll(WavInput& in, int block_samples, Convert convert) {
    std::vector<int16_t> block(static_cast<size_t>(block_samples));
    int64_t bytes = 0;
    // The last block may be shorter than block_samples, so convert must go by the count it is
    // given.
    for (int got; (got = in.Read(block.data(), block_samples)) > 0;) {
        convert(block.data(), got);
        bytes += 2 * static_cast<int64_t>(got);
    }
    return bytes;
}

int ToInt(int64_t bytes) {
    // Totals are kept in 64 bits and capped for the int result: 3,000,000,000 bytes are reported
    // as 2147483647.
    return static_cast<int>(std::min<int64_t>(bytes, INT_MAX));
}

}  // namespace
}  // namespace wav_tools

int getpcmfilefromwavfile(const char* wav) {
    wav_tools::WavInput in(wav);
    if (in.result() < 0) return in.result();
    if (!in.Is16Bit()) return 0;
    const std::string out = std::string(wav) + ".pcm";
    if (!dump_detail::ValidName("getpcmfilefromwavfile", out.c_str())) return 0;
    int16_t none = 0;
    // CopyAll calls its lambda only for non-empty blocks, so without this zero-item write a WAV
    // with no samples would never name the output to the table.
    fwrite_dg(&none, 2, 0, out.c_str());
    const int64_t bytes = wav_tools::CopyAll(
        in, wav_tools::kBlockSamples,
        [&](const int16_t* block, int n) { fwrite_dg(block, 2, n, out.c_str()); });
    fclose_dg(out.c_str());
    return wav_tools::ToInt(bytes);
}

int getwavfilefromwpcmfile(const char* pcm, int channels, int rate) {
    if (!dump_detail::ValidName("getwavfilefromwpcmfile", pcm)) return 0;
    if (channels < 1 || channels > wav_tools::kMaxPcmChannels || rate < 1) {
        AEM_LOG(wav_tools::kSource, "getwavfilefromwpcmfile: channels %d or rate %d out of range\n",
                channels, rate);
        return 0;
    }
    struct stat info {};
    // The handle opened here is a temporary that only tests readability; the reading below goes
    // through the table by name. The regular-file test turns away directories and pipes.
    if (stat(pcm, &info) != 0 || !S_ISREG(info.st_mode) || !dump_detail::OpenFile(pcm, "rb")) {
        AEM_LOG(wav_tools::kSource, "getwavfilefromwpcmfile: %s is not a readable file\n", pcm);
        return 0;
    }
    wav_tools::WavOutput out(std::string(pcm) + ".wav", channels, rate);
    std::vector<int16_t> block(wav_tools::kBlockSamples);
    // Marks the output as opened, so an empty pcm still ends as a WAV with a header and no data.
    out.Write(block.data(), 0);
    for (int got; (got = fread_dg(block.data(), 2, wav_tools::kBlockSamples, pcm)) > 0;)
        out.Write(block.data(), got);
    fclose_dg(pcm);
    out.Close();
    return wav_tools::ToInt(info.st_size);
}

int getLorRformstereo(const char* wav, int right) {
    wav_tools::WavInput in(wav);
    if (in.result() < 0) return in.result();
    if (!in.Is16Bit()) return 0;
    if (in.channels() != 2) {
        AEM_LOG(wav_tools::kSource, "error:channel = %d\n", in.channels());
        return 0;
    }
    wav_tools::WavOutput out(std::string(wav) + (right ? "R.wav" : "L.wav"), 1, in.rate());
    // Half a block is enough, as each stereo frame gives one mono sample.
    int16_t mono[wav_tools::kBlockSamples / 2];
    out.Write(mono, 0);
    const int64_t bytes =
        wav_tools::CopyAll(in, wav_tools::kBlockSamples, [&](const int16_t* block, int n) {
            // The block size is even, so each full block starts on a left sample. An odd last
            // sample has no partner and is dropped by the division.
            const int frames = n / 2;
            for (int f = 0; f < frames; ++f) mono[f] = block[2 * f + (right ? 1 : 0)];
            out.Write(mono, frames);
        });
    out.Close();
    // Counts both channels read, not the mono bytes written: 100 stereo frames give 400.
    return wav_tools::ToInt(bytes);
}

int wavcut(const char* src, const char* dst, int skipseconds) {
    if (skipseconds < 0) {
        AEM_LOG(wav_tools::kSource, "wavcut: skip of %d seconds\n", skipseconds);
        return 0;
    }
    if (src && dst && std::strcmp(src, dst) == 0) {
        AEM_LOG(wav_tools::kSource, "wavcut: %s is both source and destination\n", src);
        return 0;
    }
    wav_tools::WavInput in(src);
    if (in.result() < 0) return in.result();
    if (!in.Is16Bit()) return 0;
    // Samples in one second over all channels, for example 88200 for 44100 Hz stereo, so skips and
    // cuts land on frame boundaries.
    const int64_t frame_samples = static_cast<int64_t>(in.rate()) * in.channels();
    if (!in.Skip(skipseconds * frame_samples)) return 0;
    // Counts samples, not frames or bytes. For 16000 Hz mono it starts at 208000, copied as 12
    // full blocks and one of 11392.
    int64_t left = wav_tools::kCutSeconds * frame_samples;
    wav_tools::WavOutput out(dst ? std::string(dst) : std::string(src) + "cut.wav", in.channels(),
                             in.rate());
    std::vector<int16_t> block(wav_tools::kBlockSamples);
    int64_t bytes = 0;
    while (left > 0) {
        const int got = in.Read(
            block.data(), static_cast<int>(std::min<int64_t>(left, wav_tools::kBlockSamples)));
        if (got <= 0) break;
        out.Write(block.data(), got);
        left -= got;
        bytes += 2 * static_cast<int64_t>(got);
    }
    out.Close();
    return wav_tools::ToInt(bytes);
}

int wavsplit(const char* src, int seconds, int skipframes, int listlast, int parts) {
    if (seconds <= 0 || skipframes < 0) {
        AEM_LOG(wav_tools::kSource, "wavsplit: parts of %d seconds after %d frames\n", seconds,
                skipframes);
        return 0;
    }
    wav_tools::WavInput in(src);
    if (in.result() < 0) return in.result();
    if (!in.Is16Bit()) return 0;
    // Opened for appending, so entries from earlier runs stay. The split goes on without the list
    // when this fails.
    const dump_detail::UniqueFile list = dump_detail::OpenFile("outfile.txt", "a");
    if (!list) AEM_LOG(wav_tools::kSource, "wavsplit: cannot open outfile.txt\n");
    const int ch = in.channels();
    if (!in.Skip(static_cast<int64_t>(skipframes) * ch)) return 0;
    // A rate below 50 would give blocks of zero frames, and ReadWhole would then end the split at
    // once.
    const int block_frames = std::max(1, in.rate() / 50);
    const int64_t part_frames = static_cast<int64_t>(in.rate()) * seconds;
    std::vector<int16_t> block(static_cast<size_t>(block_frames) * ch);
    int64_t in_part = 0;
    int done = 0;
    auto part_name = [&](int k) { return std::string(src) + std::to_string(k) + ".wav"; };
    auto list_part = [&](const std::string& name) {
        if (list) std::fprintf(list.get(), "%s\n", name.c_str());
    };
    auto out = std::make_unique<wav_tools::WavOutput>(part_name(0), ch, in.rate());
    while (parts <= 0 || done < parts) {
        // Shortens the block that would cross a part's end. At 11025 Hz with one-second parts, 50
        // blocks of 220 frames make 11000 and the next takes 25.
        const int frames = static_cast<int>(std::min<int64_t>(block_frames, part_frames - in_part));
        if (in.ReadWhole(block.data(), frames * ch) == 0) break;
        out->Write(block.data(), frames * ch);
        in_part += frames;
        if (in_part < part_frames) continue;
        out->Close();
        list_part(out->name());
        ++done;
        in_part = 0;
        // This only prepares the next name. If the source ends exactly here, nothing is written
        // and no empty part appears.
        out = std::make_unique<wav_tools::WavOutput>(part_name(done), ch, in.rate());
    }
    // True only when the unfinished part has received at least one block.
    if (out->opened()) {
        out->Close();
        if (listlast) list_part(out->name());
    }
    return 0;
}

int lrsame(const char* wav) {
    wav_tools::WavInput in(wav);
    if (in.result() < 0) return in.result();
    // Must come before the loop, which reads a second sample in each frame. It also precedes the
    // bit check, so a mono file of another sample size gives 2.
    if (in.channels() == 1) {
        AEM_LOG(wav_tools::kSource, "mono file %s\n", wav);
        return 2;
    }
    if (!in.Is16Bit()) return 0;
    const int ch = in.channels();
    std::vector<int16_t> block(static_cast<size_t>(wav_tools::kSameBlockFrames) * ch);
    while (in.ReadWhole(block.data(), wav_tools::kSameBlockFrames * ch) > 0) {
        for (int f = 0; f < wav_tools::kSameBlockFrames; ++f) {
            const int d = block[f * ch] - block[f * ch + 1];
            if (d * d >= 10) {
                AEM_LOG(wav_tools::kSource, "%s lr not same\n", wav);
                return 0;
            }
        }
    }
    AEM_LOG(wav_tools::kSource, "%s lr same\n", wav);
    return 1;
}

int monowav2stereowav(const char* wav) {
    wav_tools::WavInput in(wav);
    if (in.result() < 0) return in.result();
    if (!in.Is16Bit()) return 0;
    if (in.channels() != 1) {
        AEM_LOG(wav_tools::kSource, "error:channel = %d\n", in.channels());
        return 0;
    }
    wav_tools::WavOutput out(std::string(wav) + "2stereo.wav", 2, in.rate());
    // Holds two output samples for each of the 8192 mono samples CopyAll passes at most.
    int16_t stereo[2 * (wav_tools::kBlockSamples / 2)];
    out.Write(stereo, 0);
    const int64_t bytes =
        wav_tools::CopyAll(in, wav_tools::kBlockSamples / 2, [&](const int16_t* block, int n) {
            for (int i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = block[i];
            out.Write(stereo, 2 * n);
        });
    out.Close();
    return wav_tools::ToInt(bytes);
}

}  // namespace zanfo_aem
