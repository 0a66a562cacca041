#include "engine/media/container/tests/support/TestMedia.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace container_test {

void MakeCorpus(const testkit::TempDir& dir, const std::vector<std::string>& names) {
    const std::string video = " -f lavfi -i testsrc=size=176x144:rate=25 ";
    const std::string tone = " -f lavfi -i sine=frequency=440:sample_rate=44100 ";
    auto out = [&](const std::string& name) { return " " + testkit::ShellQuote(dir.File(name)); };
    const std::string h264 =
        video + tone +
        "-t 2 -pix_fmt yuv420p -c:v libx264 -g 12 -bf 2 -x264-params b-adapt=0 -c:a aac -ac 2" +
        out("h264_aac.mp4");
    std::vector<std::vector<std::string>> chains;
    for (const std::string& name : names) {
        if (name == "h264_aac.mp4") {
            chains.push_back({h264});
        } else if (name == "rot90.mov") {
            // Built from its own copy of the H.264 clip so that the chains stay independent.
            chains.push_back({video + tone +
                                  "-t 2 -pix_fmt yuv420p -c:v libx264 -g 12 -bf 2 -x264-params "
                                  "b-adapt=0 -c:a aac -ac 2" +
                                  out("rot_src.mp4"),
                              "-i" + out("rot_src.mp4") + " -c copy -metadata:s:v rotate=270" +
                                  out("rot90.mov")});
        } else if (name == "hevc_aac.mp4") {
            chains.push_back(
                {video + tone +
                 "-t 2 -pix_fmt yuv420p -c:v libx265 -x265-params "
                 "log-level=none:keyint=12:min-keyint=12:bframes=2:b-adapt=0 -c:a aac -ac 2" +
                 out(name)});
        } else if (name == "anim.gif") {
            chains.push_back({" -f lavfi -i testsrc=size=64x48:rate=10 -t 1" + out(name)});
        } else if (name == "audio.m4a") {
            chains.push_back({tone + "-t 1 -c:a aac" + out(name)});
        } else if (name == "audio.mp3") {
            chains.push_back({tone + "-t 1 -c:a libmp3lame" + out(name)});
        } else if (name == "audio.wav") {
            chains.push_back({tone + "-t 1 -c:a pcm_s16le" + out(name)});
        } else if (name == "dub.m4a") {
            chains.push_back(
                {" -f lavfi -i sine=frequency=660:sample_rate=44100 -t 3 -c:a aac -ac 2" +
                 out(name)});
        } else if (name == "part_small.mp4") {
            chains.push_back({" -f lavfi -i testsrc=size=160x120:rate=25" + tone +
                              "-t 2 -pix_fmt yuv420p -c:v libx264 -c:a aac -ac 2" + out(name)});
        } else if (name.rfind("part", 0) == 0) {
            chains.push_back({video + tone +
                              "-t 2 -pix_fmt yuv420p -c:v libx264 -g 25 -bf 2 -c:a aac -ac 2" +
                              out(name)});
        } else {
            ADD_FAILURE() << "no recipe for " << name;
        }
    }
    EXPECT_TRUE(testkit::FfmpegChains(chains)) << "the corpus could not be made";
}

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

uint64_t Be(const std::vector<uint8_t>& d, size_t pos, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d[pos + i];
    return v;
}

}  // namespace

std::vector<std::string> TopLevelBoxes(const std::string& path) {
    const std::vector<uint8_t> d = testkit::ReadFileBytes(path);
    std::vector<std::string> types;
    size_t pos = 0;
    while (pos + 8 <= d.size()) {
        uint64_t size = Be(d, pos, 4);
        std::string type(reinterpret_cast<const char*>(&d[pos + 4]), 4);
        if (size == 1 && pos + 16 <= d.size()) size = Be(d, pos + 8, 8);
        if (size == 0) size = d.size() - pos;
        types.push_back(type);
        if (size < 8) break;
        pos += size;
    }
    return types;
}

std::vector<uint8_t> FindBoxPayload(const std::string& path, const std::string& type) {
    const std::vector<uint8_t> d = testkit::ReadFileBytes(path);
    for (size_t i = 4; i + 4 <= d.size(); ++i) {
        if (std::equal(type.begin(), type.end(), d.begin() + static_cast<long>(i))) {
            const uint64_t size = Be(d, i - 4, 4);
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

int64_t TraceSection::Get(const std::string& name) const {
    const auto all = All(name);
    EXPECT_FALSE(all.empty()) << title << " has no " << name;
    return all.empty() ? INT64_MIN : all.front();
}

std::vector<TraceSection> TraceHeaders(const std::string& file) {
    const testkit::CommandResult r =
        testkit::RunCommand("ffmpeg -nostdin -hide_banner -i " + testkit::ShellQuote(file) +
                                " -c copy -bsf:v trace_headers -f null -",
                            true);
    std::vector<TraceSection> sections;
    const std::regex element(R"(^\[trace_headers @ [^\]]+\] \d+\s+(\S+)\s+\S+ = (-?\d+)$)");
    const std::regex title(R"(^\[trace_headers @ [^\]]+\] ([A-Za-z][A-Za-z ]+)$)");
    std::istringstream in(r.output);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, element)) {
            if (!sections.empty()) sections.back().elements.emplace_back(m[1], std::stoll(m[2]));
        } else if (std::regex_match(line, m, title)) {
            sections.push_back(TraceSection{m[1], {}});
        }
    }
    return sections;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    old_soft_ = limit.rlim_cur;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_soft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, old_handler_);
}

int64_t TicksToMicros(int64_t ticks, const std::string& time_base) {
    const auto slash = time_base.find('/');
    const int64_t num = std::stoll(time_base.substr(0, slash));
    const int64_t den = std::stoll(time_base.substr(slash + 1));
    // Round half away from zero like av_rescale_q.
    const __int128 scaled = static_cast<__int128>(ticks) * num * 1000000;
    const __int128 half = den / 2;
    return static_cast<int64_t>(scaled >= 0 ? (scaled + half) / den : (scaled - half) / den);
}

int64_t SecondsToMicros(const std::string& seconds) {
    return static_cast<int64_t>(std::llround(std::stod(seconds) * 1e6));
}

std::string DecodeErrors(const std::string& file) {
    return testkit::RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -f null -", true).output;
}

}  // namespace container_test
