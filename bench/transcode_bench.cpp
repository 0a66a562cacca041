// Transcoder bench: each of our transcodes is a child process of the bench, alternated with ffmpeg
// doing the same job (libx264 veryfast, no scene cut, no B-frames, the same bit rate and group of
// pictures, AAC at 64 kbit/s; its -threads 4 decodes, the encoder's threads its own), for a number
// of rounds; our decoder takes 4 threads and our encoder cuts each picture into 4 slices encoded
// side by side. The bench prints the medians of wall time, CPU time and peak RSS (wait4), their
// ratios, each output's PSNR against the source put through ffmpeg's own filters, our GL passes
// per picture, and where our CPU time went: the threads of our last round by name (threads
// inherit their maker's name: the codecs' workers count with the thread that made them), the
// busiest one against the wall time. Jobs on a 60 s 1920x1080 30 fps input:
// - to 1280x720, the MP3 audio re-encoded to AAC;
// - same size, AAC copied (-c:a copy): no GL pass;
// - turned 90° by its display matrix, cropped and scaled to 540x960.
//
// Run: zanfo_bench_transcode [rounds, 3 by default] [folder for the inputs and outputs; a fresh
// temporary one by default]. The child mode (--run) is for the bench's use.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchChild.h"
#include "engine/tools/transcode/Transcode2.h"
#include "engine/tools/transcode/TranscodeFactory.h"
#include "engine/tools/transcode/TranscodeWaiter.h"
#include "engine/tools/transcode/VideoFilterRenderEngine.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr int32_t kTranscodeBenchKbps = 4000;
constexpr int32_t kTranscodeBenchGop = 30;
constexpr int32_t kTranscodeBenchFps = 30;

// CPU seconds of each live thread of this process (/proc/self/task), summed by thread name, and
// the most any one thread used.
std::map<std::string, double> TranscodeBenchThreadCpu(double* busiest) {
    std::map<std::string, double> byName;
    *busiest = 0;
    const double tick = double(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // After the name: state, then fields 4.. ; utime and stime are fields 14 and 15.
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        const double seconds = (utime + stime) / tick;
        byName[line.substr(open + 1, close - open - 1)] += seconds;
        *busiest = std::max(*busiest, seconds);
    }
    return byName;
}

// Child: one transcode; writes the GL passes beside the output, and the CPU seconds by thread
// name ("<seconds> <name>" lines, the busiest thread first as "busiest").
int RunChildTranscode(char** argv, int argc) {
    if (argc < 6) return 2;
    Ob::TranscodeWaiter cb;
    Ob::TranscodeProperty p;
    p.inputPath = argv[2];
    p.outputPath = argv[3];
    p.cb = &cb;
    p.needv = true;
    p.needa = true;
    p.output_width = std::atoi(argv[4]);
    p.output_height = std::atoi(argv[5]);
    if (argc > 6 && std::sscanf(argv[6], "%d:%d:%d:%d", &p.crop_x, &p.crop_y, &p.crop_width,
                                &p.crop_height) == 4) {
        p.cropMode = 1;
    }
    Ob::TranscodePtr t(Ob::TranscodeFactory::CreateV2());
    t->SetParam(Ob::kTranscodeKeyBitrate, kTranscodeBenchKbps);
    t->SetParam(Ob::OB_VIDEO_GOP_SIZE, kTranscodeBenchGop);
    t->SetParam(Ob::OB_VIDEO_FPS, kTranscodeBenchFps);
    t->SetParam(Ob::kTranscodeKeyEncoder, 1);  // the software encoder
    if (t->Init(&p) != 0) return 1;
    auto* impl = static_cast<Ob::Transcode2*>(t.get());
    auto* filter = static_cast<Ob::VideoFilterRenderEngine*>(impl->GetVideoFilter());
    if (t->Start() != 0) return 1;
    const int32_t rc = cb.Wait();
    const int64_t passes = filter ? filter->GlPassCount() : 0;
    // Before Stop: the codecs' threads still exist.
    double busiest = 0;
    const auto threads = TranscodeBenchThreadCpu(&busiest);
    t->Stop();
    std::ofstream(std::string(argv[3]) + ".passes") << passes;
    std::ofstream split(std::string(argv[3]) + ".threads");
    split << busiest << " busiest\n";
    for (const auto& [name, seconds] : threads) split << seconds << " " << name << "\n";
    return rc == 0 ? 0 : 1;
}

// ffmpeg's PSNR (average over Y, U, V) of `file` against the source put through `vf`.
double TranscodeBenchPsnr(const std::string& file, const std::string& source,
                          const std::string& vf) {
    const std::string log = file + ".psnr.txt";
    const std::string cmd = "ffmpeg -nostdin -hide_banner -i " + Quote(file) + " -i " +
                            Quote(source) + " -lavfi \"[1:v]" + vf +
                            "[r];[0:v][r]psnr\" -f null - 2>" + Quote(log);
    if (!Shell(cmd)) return -1;
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.find("PSNR") != std::string::npos) last = line;
    }
    const auto at = last.find("average:");
    return at == std::string::npos ? -1 : std::atof(last.c_str() + at + 8);
}

void CompareTranscode(const char* title, int rounds, const std::string& self,
                      const std::string& input, const std::string& dir, const std::string& name,
                      int w, int h, const std::string& crop, const std::string& vf,
                      const std::string& audio) {
    const std::string ours = dir + "/ours_" + name + ".mp4";
    const std::string theirs = dir + "/ff_" + name + ".mp4";
    std::vector<std::string> ourArgs = {self, "--run",           input,
                                        ours, std::to_string(w), std::to_string(h)};
    if (!crop.empty()) ourArgs.push_back(crop);
    const std::string ref = "ffmpeg -nostdin -loglevel error -y -threads 4 -i " + Quote(input) +
                            " -vf \"" + vf +
                            "\" -c:v libx264 -preset veryfast -x264-params scenecut=0 -bf 0 -b:v " +
                            std::to_string(kTranscodeBenchKbps) + "k -g " +
                            std::to_string(kTranscodeBenchGop) + " " + audio + " " + Quote(theirs);
    std::vector<ChildCost> ourRuns, theirRuns;
    for (int round = 0; round < rounds; ++round) {
        ourRuns.push_back(RunChild(ourArgs));
        theirRuns.push_back(RunChild({"sh", "-c", ref}));
    }
    const ChildCost o = benchsupport::MedianCost(ourRuns);
    const ChildCost t = benchsupport::MedianCost(theirRuns);
    std::printf("%s, median of %d alternated rounds\n", title, rounds);
    benchsupport::PrintCost("ours", o, "  ");
    benchsupport::PrintCost("ffmpeg", t, "  ");
    benchsupport::PrintRatio(o, t, "  ");
    int64_t passes = -1;
    std::ifstream(ours + ".passes") >> passes;
    // The last round's CPU by thread name, largest first.
    std::ifstream split(ours + ".threads");
    double busiest = -1;
    std::string word;
    split >> busiest >> word;
    std::vector<std::pair<double, std::string>> threads;
    double seconds = 0;
    while (split >> seconds && std::getline(split >> std::ws, word))
        threads.emplace_back(seconds, word);
    std::sort(threads.rbegin(), threads.rend());
    std::printf("  our CPU by thread (last round):");
    for (const auto& [cpu, name] : threads) {
        if (cpu >= 0.05) std::printf(" %s %.1f s,", name.c_str(), cpu);
    }
    std::printf(" busiest thread %.1f s = %.2f of our median wall\n", busiest,
                o.wall > 0 ? busiest / o.wall : -1.0);
    const int64_t frames = benchsupport::VideoPacketCount(ours);
    std::printf(
        "  PSNR     ours %.2f dB  ffmpeg %.2f dB (against the source through ffmpeg's "
        "filters)\n  GL passes per picture %.2f (%lld passes, %lld pictures)\n",
        TranscodeBenchPsnr(ours, input, vf), TranscodeBenchPsnr(theirs, input, vf),
        frames > 0 ? double(passes) / double(frames) : -1.0, static_cast<long long>(passes),
        static_cast<long long>(frames));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--run") return RunChildTranscode(argv, argc);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string dir;
    if (argc > 2) {
        dir = argv[2];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "transcode_bench_XXXXXX");
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string make = "ffmpeg -nostdin -loglevel error -y ";
    const std::string video =
        "-f lavfi -i testsrc2=s=1920x1080:r=30:d=60 -f lavfi -i sine=f=440:sample_rate=44100:d=60 "
        "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p ";
    const std::string mp3 = dir + "/clip_mp3.mp4", aac = dir + "/clip_aac.mp4";
    const std::string turned = dir + "/clip_turned.mp4";
    const bool made =
        Shell(make + video + "-c:a libmp3lame -b:a 128k " + Quote(mp3)) &&
        Shell(make + video + "-c:a aac -b:a 128k " + Quote(aac)) &&
        Shell(make + "-i " + Quote(aac) + " -c copy -metadata:s:v:0 rotate=90 " + Quote(turned));
    if (!made) {
        std::fprintf(stderr, "inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    CompareTranscode("60 s 1920x1080 30 fps to 1280x720, MP3 re-encoded to AAC", rounds, self, mp3,
                     dir, "720p", 1280, 720, "", "scale=1280:720", "-c:a aac -b:a 64k");
    CompareTranscode("60 s 1920x1080 30 fps, same size, AAC copied", rounds, self, aac, dir, "same",
                     1920, 1080, "", "null", "-c:a copy");
    CompareTranscode(
        "60 s 1920x1080 30 fps turned 90 degrees, cropped 960x1706 at (60,100), "
        "540x960",
        rounds, self, turned, dir, "turned", 540, 960, "60:100:960:1706",
        "crop=960:1706:60:100,scale=540:960", "-c:a copy");
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
