// 1,000 shader effect packages made here (three nodes of four parameters each, a fragment program,
// numbers written as integers and fractions), each with a parameter JSON that names half of its
// parameters (one of them twice). Ours: ZanfoEffectConfig::initWithPackage reads "config.json"
// and applies the parameter JSON, then getParamsJsonString writes the parameters back. The
// reference, python3 on the same files in the same run: json.load of both files, the last element
// of each name matched to the parameters, json.dumps(indent=4) of the parameter list. Each of
// ZANFO_BENCH_ROUNDS rounds (default 5) runs both, alternating which goes first; printed are the
// median CPU times, the median ratio (reference / ours, target 1.0 or more) and each side's peak
// RSS growth against the files' size (target 4x or less for ours).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectConfig.h"
#include "bench/BenchClock.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Median;

constexpr int kPackages = 1000;
constexpr int kNodes = 3;
constexpr int kParams = 4;

const char* const kTypes[kParams] = {"float", "VEC2F", "INT", "VEC4F"};

std::string PackageFolder(const fs::path& root, int i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%04d", i);
    return (root / name).string();
}

std::string Components(int type, int seed) {
    switch (type) {
        case 0:
            return "[" + std::to_string(seed % 100) + ".25]";
        case 1:
            return "[0." + std::to_string(seed % 10) + ", -" + std::to_string(seed % 7) + ".5]";
        case 2:
            return "[" + std::to_string(seed * 37) + "]";
        default:
            return "[1, 0.5, " + std::to_string(seed % 13) + ", 1e-3]";
    }
}

// The package's "config.json" and parameter JSON; false when a write fails.
bool WritePackage(const fs::path& root, int i, uint64_t& bytes) {
    std::string config = "{\n  \"name\": \"package " + std::to_string(i) +
                         "\", \"module\": \"TESQO_GECF\", \"version\": 1, \"type\": 1,\n"
                         "  \"nodeTree\": [\n";
    std::string params = "[\n";
    for (int n = 0; n < kNodes; ++n) {
        config += "    {\"nodeId\": " + std::to_string(n + 1) + ", \"name\": \"node" +
                  std::to_string(n) +
                  "\",\n     \"fragment\": \"precision mediump float;\\nvarying vec2 "
                  "textureCoordinate;\\nuniform sampler2D inputImageTexture;\\nuniform float "
                  "p0;\\nvoid main() {\\n    vec4 c = texture2D(inputImageTexture, "
                  "textureCoordinate);\\n    gl_FragColor = vec4(c.rgb * p0, c.a);\\n}\\n\",\n"
                  "     \"textures\": [{\"nodeId\": 0, \"name\": \"inputImageTexture\", "
                  "\"srcType\": \"INPUT_NODE\"}],\n     \"params\": [\n";
        for (int p = 0; p < kParams; ++p) {
            const std::string name = "n" + std::to_string(n) + "p" + std::to_string(p);
            config += "       {\"name\": \"" + name + "\", \"type\": \"" + kTypes[p] +
                      "\", \"value\": " + Components(p, i + p) +
                      ", \"minValue\": " + Components(p, 0) +
                      ", \"maxValue\": " + Components(p, 99) + "}";
            config += p + 1 < kParams ? ",\n" : "\n";
            if (p % 2 == 0) {
                params +=
                    "  {\"name\": \"" + name + "\", \"value\": " + Components(p, i * 3) + "},\n";
            }
        }
        config += n + 1 < kNodes ? "     ]},\n" : "     ]}\n";
    }
    config += "  ]\n}\n";
    // The first parameter named twice: the last one wins.
    params += "  {\"name\": \"n0p0\", \"value\": [0.5]}\n]\n";
    const std::string folder = PackageFolder(root, i);
    fs::create_directories(folder);
    std::ofstream(folder + "/config.json") << config;
    std::ofstream(folder + "/params.json") << params;
    bytes += config.size() + params.size();
    return fs::file_size(folder + "/config.json") == config.size();
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every package read, given its parameter JSON and written back; the written bytes (0 when a
// package does not read).
uint64_t Ours(const fs::path& root) {
    uint64_t written = 0;
    for (int i = 0; i < kPackages; ++i) {
        const std::string folder = PackageFolder(root, i);
        const auto config =
            zanfo::ZanfoEffectConfig::initWithPackage(folder, ReadText(folder + "/params.json"));
        if (!config) return 0;
        const std::optional<std::string> text = config->getParamsJsonString();
        if (!text) return 0;
        written += text->size();
    }
    return written;
}

constexpr const char* kReference = R"PY(
root, count = sys.argv[1], int(sys.argv[2])
t = time.process_time()
written = 0
for i in range(count):
    folder = os.path.join(root, 'p%04d' % i)
    with open(os.path.join(folder, 'config.json')) as f:
        config = json.load(f)
    with open(os.path.join(folder, 'params.json')) as f:
        given = json.load(f)
    last = {}
    for e in given:
        if isinstance(e, dict) and isinstance(e.get('name'), str):
            last[e['name']] = e
    out = []
    for node in config.get('nodeTree', []):
        for p in node.get('params', []):
            p['nodeId'] = node['nodeId']
            e = last.get(p.get('name'))
            if e is not None:
                p['value'] = e.get('value', [])
            out.append({k: p[k] for k in ('maxValue', 'minValue', 'name', 'nodeId', 'type', 'value')
                        if k in p and p[k] != []})
    written += len(json.dumps(out, indent=4))
print(time.process_time() - t, written, status('VmHWM') - before)
)PY";

}  // namespace

int main() {
    const int rounds = benchsupport::Rounds(5);
    char pattern[] = "/tmp/editable_objects_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    const std::string script = (root / "reference.py").string();
    std::ofstream(script) << benchsupport::kPythonPeakRssPrelude << kReference;
    uint64_t fileBytes = 0;
    bool ok = true;
    for (int i = 0; i < kPackages && ok; ++i) ok = WritePackage(root, i, fileBytes);

    // The first pass's peak RSS growth.
    long rssGrowthKb = -1;
    if (ok && benchsupport::ResetPeakRss()) {
        const long before = benchsupport::StatusKb("VmRSS");
        ok = Ours(root) > 0;
        rssGrowthKb = benchsupport::StatusKb("VmHWM") - before;
    }

    std::vector<double> ours, reference, ratio;
    long referenceRssKb = -1;
    uint64_t ourBytes = 0, referenceBytes = 0;
    benchsupport::RunAlternated(
        rounds,
        [&] {
            if (!ok) return;
            const double start = benchsupport::ThreadCpuSeconds();
            ourBytes = Ours(root);
            ours.push_back(benchsupport::ThreadCpuSeconds() - start);
            ok = ourBytes > 0;
        },
        [&] {
            if (!ok) return;
            const std::string out = benchsupport::RunCommand(
                "python3 '" + script + "' '" + root.string() + "' " + std::to_string(kPackages));
            double seconds = 0;
            unsigned long long bytes = 0;
            long rss = 0;
            ok = std::sscanf(out.c_str(), "%lf %llu %ld", &seconds, &bytes, &rss) == 3 &&
                 seconds > 0;
            reference.push_back(seconds);
            referenceBytes = bytes;
            referenceRssKb = rss;
        });
    for (size_t r = 0; ok && r < ours.size() && r < reference.size(); ++r) {
        ratio.push_back(reference[r] / ours[r]);
    }
    if (ok) {
        const double fileKb = double(fileBytes) / 1024.0;
        std::printf(
            "%d shader packages (%.0f KiB of config.json and parameter JSON): read, parameters "
            "applied, parameter JSON written (%llu bytes; python3 %llu)\n",
            kPackages, fileKb, static_cast<unsigned long long>(ourBytes),
            static_cast<unsigned long long>(referenceBytes));
        std::printf("ours %.1f ms CPU, python3 %.1f ms, ratio %.2f (target >= 1.0)\n",
                    Median(ours) * 1e3, Median(reference) * 1e3, Median(ratio));
        std::printf(
            "peak RSS growth: ours %.2f MiB, %.2fx the files (target <= 4); python3 %.2f MiB\n",
            rssGrowthKb / 1024.0, fileKb > 0 ? rssGrowthKb / fileKb : 0, referenceRssKb / 1024.0);
    } else {
        std::fprintf(stderr, "a package did not read or the reference failed\n");
    }
    fs::remove_all(root);
    return ok ? 0 : 1;
}
