/*
 * Builds small media files by composing ffmpeg command lines, then reads files back through
 * ffprobe JSON, raw box bytes and the text of the trace_headers filter. The trace path is a line
 * parser: TraceHeaders strips each line with TraceBody, then either adds an element to the newest
 * section or opens a new one, and TraceSection answers lookups over the result. Problems are
 * reported as non-fatal gtest expectations, so callers still get a value back and the test runs
 * on. Packet counts are shared between calls through a mutex-guarded cache, while FileSizeLimit
 * changes process-wide state for as long as it lives.
 */
#include "engine/media/container/tests/support/TestMedia.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <csignal>
#include <map>
#include <mutex>
#include <string_view>

#include <gtest/gtest.h>

namespace container_test {

// Outputs are collected first because each recipe registers the sources it needs. Only then is the
// final input list known, and its order must match the indices already written into the -map
// options. An unknown name fails the test but the other files are still made.
void MakeCorpus(const testkit::TempDir& dir, const std::vector<std::string>& names) {
    // One ffmpeg run writes every file from shared sources (each output has its own encoders, so
    // the files are those separate runs make); rot90.mov is then copied from its own clip.
    std::vector<std::string> inputs;
    // Returns the ffmpeg input index of a source, adding it on first use. Asking for the same tone
    // for three files gives the same index each time, so it is opened once and mapped three times.
    auto input = [&](const std::string& source) {
        const auto it = std::find(inputs.begin(), inputs.end(), source);
        if (it != inputs.end()) return std::to_string(it - inputs.begin());
        inputs.push_back(source);
        return std::to_string(inputs.size() - 1);
    };
    // The lavfi sources have no end of their own, so each recipe needs its -t to make ffmpeg stop.
    const std::string video = "testsrc=size=176x144:rate=25";
    const std::string tone = "sine=frequency=440:sample_rate=44100";
    auto out = [&](const std::string& name) { return " " + testkit::ShellQuote(dir.File(name)); };
    auto av = [&](const std::string& picture, const std::string& sound) {
        return " -map " + input(picture) + ":v -map " + input(sound) + ":a ";
    };
    // b-adapt=0 turns off x264's adaptive B-frame placement, so the picture pattern does not
    // depend on content analysis. At 25 fps the 2 s give 50 pictures, with a keyframe at least
    // every 12.
    const std::string h264 =
        "-t 2 -pix_fmt yuv420p -c:v libx264 -g 12 -bf 2 -x264-params b-adapt=0 -c:a aac -ac 2";
    std::string outputs;
    bool rotated = false;
    for (const std::string& name : names) {
        if (name == "h264_aac.mp4") {
            outputs += av(video, tone) + h264 + out(name);
        } else if (name == "rot90.mov") {
            // Only the unrotated source is made here. The flag asks for the second run, which can
            // read this clip only after the first run has finished.
            outputs += av(video, tone) + h264 + out("rot_src.mp4");
            rotated = true;
        } else if (name == "hevc_aac.mp4") {
            outputs += av(video, tone) +
                       "-t 2 -pix_fmt yuv420p -c:v libx265 -x265-params "
                       "log-level=none:keyint=12:min-keyint=12:bframes=2:b-adapt=0 -c:a aac -ac 2" +
                       out(name);
        } else if (name == "anim.gif") {
            outputs += " -map " + input("testsrc=size=64x48:rate=10") + ":v -t 1" + out(name);
        } else if (name == "audio.m4a") {
            outputs += " -map " + input(tone) + ":a -t 1 -c:a aac" + out(name);
        } else if (name == "audio.mp3") {
            outputs += " -map " + input(tone) + ":a -t 1 -c:a libmp3lame" + out(name);
        } else if (name == "audio.wav") {
            outputs += " -map " + input(tone) + ":a -t 1 -c:a pcm_s16le" + out(name);
        } else if (name == "dub.m4a") {
            outputs += " -map " + input("sine=frequency=660:sample_rate=44100") +
                       ":a -t 3 -c:a aac -ac 2" + out(name);
        } else if (name == "part_small.mp4") {
            outputs += av("testsrc=size=160x120:rate=25", tone) +
                       "-t 2 -pix_fmt yuv420p -c:v libx264 -c:a aac -ac 2" + out(name);
        } else if (name.rfind("part", 0) == 0) {
            // Reached for any other name that starts with "part", so part_small.mp4 has to be
            // matched before it. A group of 25 at 25 fps gives a keyframe at least once a second.
            outputs += av(video, tone) +
                       "-t 2 -pix_fmt yuv420p -c:v libx264 -g 25 -bf 2 -c:a aac -ac 2" + out(name);
        } else {
            ADD_FAILURE() << "no recipe for " << name;
        }
    }
    std::string args;
    for (const std::string& source : inputs) args += " -f lavfi -i " + source;
    // With no outputs there is nothing to run, and ffmpeg would reject a command without an output
    // file, so an empty list counts as made.
    bool made = outputs.empty() || testkit::Ffmpeg(args + outputs);
    if (made && rotated) {
        // A stream copy keeps the coded pictures as they are; only the container metadata carries
        // the rotation.
        made = testkit::Ffmpeg("-i" + out("rot_src.mp4") + " -c copy -metadata:s:v rotate=270" +
                               out("rot90.mov"));
    }
    EXPECT_TRUE(made) << "the corpus could not be made";
}

// Size and nanosecond change time are part of the key, so a file rewritten under the same path is
// normally counted again instead of answered from the cache. Both counts are stored together, so
// asking for "v" and then "a" costs one ffprobe run. Any kind other than "v" returns the audio
// count.
size_t PacketCount(const std::string& file, const std::string& kind) {
    struct Counts {
        size_t video = 0;
        size_t audio = 0;
    };
    static std::mutex mutex;
    static std::map<std::string, Counts> cache;
    struct stat st {};
    stat(file.c_str(), &st);
    const std::string key = file + "|" + std::to_string(st.st_size) + "|" +
                            std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
    {
        // The lock is dropped before ffprobe runs so that a slow count does not block other
        // lookups. Two callers missing on the same key would both count and store the result under
        // that key.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end()) return kind == "v" ? it->second.video : it->second.audio;
    }
    Counts counts;
    bool seen_video = false;
    bool seen_audio = false;
    const auto doc = testkit::FfprobeJson(
        "-count_packets -show_entries stream=codec_type,nb_read_packets", file);
    EXPECT_TRUE(doc.IsObject()) << "ffprobe failed on " << file;
    if (doc.IsObject() && doc.HasMember("streams")) {
        for (const auto& s : doc["streams"].GetArray()) {
            const std::string type = s["codec_type"].GetString();
            const size_t n = std::stoul(s["nb_read_packets"].GetString());
            // The seen flags, not a zero count, mark the first stream of a kind, so a first stream
            // with 0 packets is not replaced by a later one.
            if (type == "video" && !seen_video) {
                counts.video = n;
                seen_video = true;
            } else if (type == "audio" && !seen_audio) {
                counts.audio = n;
                seen_audio = true;
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    cache[key] = counts;
    return kind == "v" ? counts.video : counts.audio;
}

namespace {

// Reads a big-endian integer, for example 00 00 00 18 as 24. The caller must have checked that pos
// + bytes lies within the data; more than 8 bytes would push the leading ones out of the result.
uint64_t Be(const std::vector<uint8_t>& d, size_t pos, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d[pos + i];
    return v;
}

}  // namespace

// Hops from header to header by box size without looking inside a box. A header needs 8 bytes, so
// a shorter tail ends the walk.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
    const std::vector<uint8_t> d = testkit::ReadFileBytes(path);
    std::vector<std::string> types;
    size_t pos = 0;
    while (pos + 8 <= d.size()) {
        uint64_t size = Be(d, pos, 4);
        std::string type(reinterpret_cast<const char*>(&d[pos + 4]), 4);
        // Size 1 means that the real size is the 64-bit number after the type; size 0 means that
        // the box runs to the end of the file.
        if (size == 1 && pos + 16 <= d.size()) size = Be(d, pos + 8, 8);
        if (size == 0) size = d.size() - pos;
        types.push_back(type);
        // A size below 8 cannot cover its own header, and 0 or a tiny step would stall or misalign
        // the walk. The type is still listed before the walk stops.
        if (size < 8) break;
        pos += size;
    }
    return types;
}

// Scans every byte offset for the type instead of descending the box tree, so nested boxes are
// found without knowing their parents. The search starts at 4 because the size field sits just
// before the type.
std::vector<uint8_t> FindBoxPayload(const std::string& path, const std::string& type) {
    const std::vector<uint8_t> d = testkit::ReadFileBytes(path);
    for (size_t i = 4; i + 4 <= d.size(); ++i) {
        if (std::equal(type.begin(), type.end(), d.begin() + static_cast<long>(i))) {
            const uint64_t size = Be(d, i - 4, 4);
            // The same four characters can occur inside media data. A size that is under 8 or runs
            // past the file rules out such a match, and the scan goes on. For a size of 24 the
            // payload is the 16 bytes after the type.
            if (size >= 8 && i - 4 + size <= d.size()) {
                return {d.begin() + static_cast<long>(i + 4),
                        d.begin() + static_cast<long>(i - 4 + size)};
            }
        }
    }
    return {};
}

std::vector<int64_t> TraceSection::All(const std::string& name) const {
    std::vector<int64_t> out;
    for (const auto& [n, v] : elements) {
        if (n == name) out.push_back(v);
    }
    return out;
}

// A missing element records a failure and yields INT64_MIN, a value chosen to stand out in later
// comparisons instead of passing for a real one.
int64_t TraceSection::Get(const std::string& name) const {
    const auto all = All(name);
    EXPECT_FALSE(all.empty()) << title << " has no " << name;
    return all.empty() ? INT64_MIN : all.front();
}

namespace {

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The text after "[trace_headers @ <context>] ", empty when the line has another form.
std::string_view TraceBody(std::string_view line) {
    constexpr std::string_view prefix = "[trace_headers @ ";
    if (line.substr(0, prefix.size()) != prefix) return {};
    // The context between the prefix and the bracket must not be empty, and one space must follow
    // the bracket; otherwise the line counts as foreign ffmpeg output.
    const size_t close = line.find(']', prefix.size());
    if (close == std::string_view::npos || close == prefix.size()) return {};
    if (close + 1 >= line.size() || line[close + 1] != ' ') return {};
    return line.substr(close + 2);
}

// "<position> <name> <bits> = <value>": the name and the value.
bool ParseTraceElement(std::string_view body, std::string* name, int64_t* value) {
    size_t i = 0;
    // Advances i over characters whose pred result equals want and returns how many were passed. A
    // result of 0 means that the expected field is missing.
    auto run = [&](bool (*pred)(char), bool want) {
        const size_t start = i;
        while (i < body.size() && pred(body[i]) == want) ++i;
        return i - start;
    };
    // Traced on "8 profile_idc 01100100 = 100": digits, spaces, the name, spaces, the bit string,
    // then " = " and the number, giving profile_idc and 100.
    if (run(IsDigit, true) == 0 || run(IsSpace, true) == 0) return false;
    const size_t name_start = i;
    const size_t name_size = run(IsSpace, false);
    if (name_size == 0 || run(IsSpace, true) == 0 || run(IsSpace, false) == 0) return false;
    if (body.substr(i, 3) != " = ") return false;
    i += 3;
    const size_t value_start = i;
    if (i < body.size() && body[i] == '-') ++i;
    // The number must have a digit and end the line, so trailing text rejects the line. Both
    // outputs are left untouched on every false return.
    if (run(IsDigit, true) == 0 || i != body.size()) return false;
    *name = std::string(body.substr(name_start, name_size));
    *value = std::stoll(std::string(body.substr(value_start)));
    return true;
}

// A section title: a letter, then letters and spaces.
bool IsTraceTitle(std::string_view body) {
    if (body.size() < 2 || !IsLetter(body[0])) return false;
    return std::all_of(body.begin(), body.end(), [](char c) { return IsLetter(c) || c == ' '; });
}

}  // namespace

// Elements before the first title have no section to join and are dropped. Lines that are neither
// element nor title are skipped without closing the current section, so unrelated log lines in
// between do no harm.
std::vector<TraceSection> TraceHeaders(const std::string& file) {
    const testkit::CommandResult r =
        testkit::RunCommand("ffmpeg -nostdin -hide_banner -i " + testkit::ShellQuote(file) +
                                " -c copy -bsf:v trace_headers -f null -",
                            true);
    std::vector<TraceSection> sections;
    // The views point into r.output, so r has to outlive the loop; names and titles are copied
    // into the sections.
    const std::string_view out = r.output;
    std::string name;
    int64_t value = 0;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string_view::npos) end = out.size();
        const std::string_view body = TraceBody(out.substr(start, end - start));
        start = end + 1;
        if (body.empty()) continue;
        if (ParseTraceElement(body, &name, &value)) {
            if (!sections.empty()) sections.back().elements.emplace_back(name, value);
        } else if (IsTraceTitle(body)) {
            sections.push_back(TraceSection{std::string(body), {}});
        }
    }
    return sections;
}

// The signal is ignored before the limit drops, so no write can hit the new limit while SIGXFSZ
// still ends the process. Only the soft limit changes: the hard one stays, which lets the
// destructor raise the soft limit again without privileges.
FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    old_soft_ = limit.rlim_cur;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// Undoes the steps in reverse: the limit goes back first, then the handler. Nested objects must
// end in reverse order of creation, since each restores what it found.
FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_soft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, old_handler_);
}

// Expects "num/den" with a positive den. With 1/90000, 3003 ticks give 3003000000 / 90000 =
// 33366.67, and adding half of den first yields 33367; -3003 gives -33367. The product is formed
// in 128 bits because ticks times 1000000 can exceed 64.
int64_t TicksToMicros(int64_t ticks, const std::string& time_base) {
    const auto slash = time_base.find('/');
    const int64_t num = std::stoll(time_base.substr(0, slash));
    const int64_t den = std::stoll(time_base.substr(slash + 1));
    // Round half away from zero like av_rescale_q.
    const __int128 scaled = static_cast<__int128>(ticks) * num * 1000000;
    const __int128 half = den / 2;
    return static_cast<int64_t>(scaled >= 0 ? (scaled + half) / den : (scaled - half) / den);
}

// Decimal fractions are inexact in binary, so the product may fall just below the intended
// integer; rounding instead of truncating avoids losing a microsecond.
int64_t SecondsToMicros(const std::string& seconds) {
    return static_cast<int64_t>(std::llround(std::stod(seconds) * 1e6));
}

// No stream copy is requested, so the packets really go through the decoders and damage inside
// them can show up as messages.
std::string DecodeErrors(const std::string& file) {
    return testkit::RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -f null -", true).output;
}

}  // namespace container_test
