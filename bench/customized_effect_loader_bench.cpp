// Loading customized effect packages of 20,000 and 40,000 nodes, half of them named by a
// CUSTOM_NODE texture of the node before (pairs; only the root pair is kept), against Python's
// json module parsing the same config.json in the same run. Each of ZANFO_BENCH_ROUNDS rounds
// (default 5) loads both sizes; printed are the median thread CPU time of each size, the median
// of the per-round 40k/20k ratios of ours (linear: about 2, target 2.2 or less) and of the
// reference, and the time a 64 MiB config.json takes to be refused (target under 0.1 s).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "renderer/nodes/CustomizedEffectLoader.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Median;
using tolm::CustomizedEffectLoader;

// Writes the package of `count` nodes into `folder`.
void WritePackage(const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::ofstream out(folder / "config.json");
    out << R"({"module": "TESQO_GECF", "type": 1, "nodeTree": [)";
    for (int i = 0; i < count; ++i) {
        if (i) out << ',';
        out << R"({"nodeId": )" << i << R"(, "fragment": "void main() {}")";
        if (i % 2 == 0) {
            out << R"(, "textures": [{"srcType": "CUSTOM_NODE", "nodeId": )" << i + 1 << "}]";
        }
        out << '}';
    }
    out << "]}";
}

// Thread CPU seconds of one load; negative when the package is not loaded.
double LoadSeconds(const fs::path& folder) {
    int code = 0;
    const double start = benchsupport::ThreadCpuSeconds();
    const auto config = CustomizedEffectLoader::LoadConfig(folder.string(), code);
    const double seconds = benchsupport::ThreadCpuSeconds() - start;
    return config ? seconds : -1;
}

// CPU seconds of json.load of the file in a Python child, measured inside it; negative on failure.
double ReferenceSeconds(const fs::path& file) {
    const std::string out = benchsupport::RunCommand(
        "python3 -c 'import json, sys, time; t = time.process_time(); "
        "json.load(open(sys.argv[1])); "
        "print(time.process_time() - t)' '" +
        file.string() + "'");
    return out.empty() ? -1 : std::atof(out.c_str());
}

}  // namespace

int main() {
    const int rounds = benchsupport::Rounds(5);
    char pattern[] = "/tmp/customized_effect_loader_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const int sizes[2] = {20000, 40000};
    fs::path folders[2];
    bool ok = true;
    for (int s = 0; s < 2 && ok; ++s) {
        folders[s] = dir / std::to_string(sizes[s]);
        WritePackage(folders[s], sizes[s]);
        ok = LoadSeconds(folders[s]) >= 0;  // warm-up
    }
    // Each round loads both sizes back to back, so that both meet the same machine state; the
    // ratios are taken per round.
    std::vector<double> ours[2], reference[2], ourRatio, referenceRatio;
    for (int r = 0; r < rounds && ok; ++r) {
        for (int s = 0; s < 2; ++s) ours[s].push_back(LoadSeconds(folders[s]));
        for (int s = 0; s < 2; ++s)
            reference[s].push_back(ReferenceSeconds(folders[s] / "config.json"));
        for (int s = 0; s < 2; ++s) ok = ok && ours[s].back() > 0 && reference[s].back() > 0;
        if (ok) {
            ourRatio.push_back(ours[1].back() / ours[0].back());
            referenceRatio.push_back(reference[1].back() / reference[0].back());
        }
    }
    for (int s = 0; s < 2 && ok; ++s) {
        const double a = Median(ours[s]), b = Median(reference[s]);
        std::printf("%d nodes: LoadConfig %.1f ms CPU, python json.load %.1f ms CPU, ratio %.2f\n",
                    sizes[s], a * 1e3, b * 1e3, b > 0 ? a / b : 0);
    }
    if (ok) {
        std::printf(
            "40k/20k CPU ratio (median over %d rounds): LoadConfig %.2f (target <= 2.2), "
            "python json.load %.2f\n",
            rounds, Median(ourRatio), Median(referenceRatio));

        const fs::path huge = dir / "huge";
        fs::create_directories(huge);
        std::ofstream{huge / "config.json"};
        fs::resize_file(huge / "config.json", 64u << 20);  // sparse
        std::vector<double> refused;
        for (int r = 0; r < rounds && ok; ++r) {
            int code = 0;
            const double start = benchsupport::WallSeconds();
            ok = !CustomizedEffectLoader::LoadConfig(huge.string(), code) &&
                 code == CustomizedEffectLoader::kRefused;
            refused.push_back(benchsupport::WallSeconds() - start);
        }
        std::printf("64 MiB config.json refused in %.3f ms (median of %d, target < 100 ms)\n",
                    Median(refused) * 1e3, rounds);
    }
    fs::remove_all(dir);
    if (!ok) std::fprintf(stderr, "a load failed\n");
    return ok ? 0 : 1;
}
