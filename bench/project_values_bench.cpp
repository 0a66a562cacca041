// 200,000 project values (2,000 dictionaries of 100: 32-bit and 64-bit integers, single-precision
// numbers, booleans and strings) written through the pemrik_ writers, pretty-printed to a file,
// parsed and read back through the typed readers, against python3 building the same tree,
// json.dumps(indent=4) to a file, json.loads and reading every value, in the same run. Each of
// ZANFO_BENCH_ROUNDS rounds (default 5) runs both; printed are the median CPU times of the write
// and read halves, the ratios (reference / ours, target 2.0 or more each) and the peak RSS
// growth of the first round against the text's size (target 3x or less).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "bench/BenchClock.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Median;
using zanfo::KTPArray;
using zanfo::KTPDictionary;
using zanfo::KTPValue;

constexpr int kItems = 2000;
constexpr int kKeys = 100;

std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int j = 0; j < kKeys; ++j) keys.push_back("k" + std::to_string(j));
    return keys;
}

// Builds the tree and writes it; false when the write fails.
bool Write(const std::vector<std::string>& keys, const std::string& path) {
    auto items = std::make_shared<KTPArray>();
    items->items().reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        auto d = std::make_shared<KTPDictionary>();
        for (int j = 0; j < kKeys; ++j) {
            switch (j % 5) {
                case 0:
                    d->pemrik_setInt(i * j, keys[j]);
                    break;
                case 1:
                    d->pemrik_setLong(int64_t(i) * j * 1000003, keys[j]);
                    break;
                case 2:
                    d->pemrik_setFloat((i + j) * 0.37, keys[j]);
                    break;
                case 3:
                    d->pemrik_setBool((i + j) & 1, keys[j]);
                    break;
                default:
                    d->pemrik_setObject(KTPValue("s" + std::to_string(i) + "_" + std::to_string(j)),
                                        keys[j]);
            }
        }
        items->pemrik_addObject(KTPValue(d));
    }
    auto root = std::make_shared<KTPDictionary>();
    root->pemrik_setObject(KTPValue(items), "items");
    return zanfo::KTPJSONWriteFile(KTPValue(root), path);
}

// Reads the file and every value; the sum of the numbers (0 when the file does not read).
double Read(const std::vector<std::string>& keys, const std::string& path) {
    const auto root = zanfo::KTPJSONReadDictionaryFile(path);
    if (!root) return 0;
    const auto items = root->pemrik_dictArrayValueForKey("items");
    if (!items) return 0;
    double sum = 0;
    for (const KTPValue& item : items->items()) {
        const KTPDictionary& d = *item.dictionary();
        for (int j = 0; j < kKeys; ++j) {
            switch (j % 5) {
                case 0:
                    sum += d.pemrik_intValueForKey(keys[j]);
                    break;
                case 1:
                    sum += double(d.pemrik_longValueForKey(keys[j]));
                    break;
                case 2:
                    sum += d.pemrik_floatValueForKey(keys[j]);
                    break;
                case 3:
                    sum += d.pemrik_boolValueForKey(keys[j]);
                    break;
                default:
                    sum += double(d.pemrik_stringValueForKey(keys[j]).value_or("").size());
            }
        }
    }
    return sum;
}

constexpr const char* kReference = R"PY(
import json, sys, time
path = sys.argv[1]
t = time.process_time()
keys = ['k%d' % j for j in range(100)]
items = []
for i in range(2000):
    d = {}
    for j in range(100):
        m = j % 5
        if m == 0: d[keys[j]] = i * j
        elif m == 1: d[keys[j]] = i * j * 1000003
        elif m == 2: d[keys[j]] = (i + j) * 0.37
        elif m == 3: d[keys[j]] = bool((i + j) & 1)
        else: d[keys[j]] = 's%d_%d' % (i, j)
    items.append(d)
with open(path, 'w') as f:
    f.write(json.dumps({'items': items}, indent=4))
written = time.process_time() - t
t = time.process_time()
with open(path) as f:
    root = json.loads(f.read())
total = 0.0
for d in root['items']:
    for j in range(100):
        v = d[keys[j]]
        total += len(v) if isinstance(v, str) else float(v)
print(written, time.process_time() - t)
)PY";

}  // namespace

int main() {
    const int rounds = benchsupport::Rounds(5);
    char pattern[] = "/tmp/project_values_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const std::string ours = (dir / "ours.json").string();
    const std::string script = (dir / "reference.py").string();
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(kReference, f);
        std::fclose(f);
    }
    const std::vector<std::string> keys = Keys();

    // The first round's peak RSS growth: the tree written, the text and the tree read.
    const long rssBefore = benchsupport::PeakRssKb();
    bool ok = Write(keys, ours) && Read(keys, ours) != 0;
    const long rssGrowthKb = benchsupport::PeakRssKb() - rssBefore;
    const double textKb = ok ? double(fs::file_size(ours)) / 1024.0 : 0;

    std::vector<double> write, read, refWrite, refRead, writeRatio, readRatio;
    for (int r = 0; r < rounds && ok; ++r) {
        double start = benchsupport::ThreadCpuSeconds();
        ok = Write(keys, ours);
        write.push_back(benchsupport::ThreadCpuSeconds() - start);
        start = benchsupport::ThreadCpuSeconds();
        ok = ok && Read(keys, ours) != 0;
        read.push_back(benchsupport::ThreadCpuSeconds() - start);
        const std::string out = benchsupport::RunCommand("python3 '" + script + "' '" +
                                                         (dir / "reference.json").string() + "'");
        double w = 0, rd = 0;
        ok = ok && std::sscanf(out.c_str(), "%lf %lf", &w, &rd) == 2 && w > 0 && rd > 0;
        refWrite.push_back(w);
        refRead.push_back(rd);
        if (ok) {
            writeRatio.push_back(w / write.back());
            readRatio.push_back(rd / read.back());
        }
    }
    if (ok) {
        std::printf(
            "200,000 values, write (pemrik_ writers + pretty JSON file): ours %.1f ms CPU, python3 "
            "%.1f ms, "
            "ratio %.2f (target >= 2.0)\n",
            Median(write) * 1e3, Median(refWrite) * 1e3, Median(writeRatio));
        std::printf(
            "200,000 values, read (parse + typed readers): ours %.1f ms CPU, python3 %.1f ms, "
            "ratio %.2f (target >= 2.0)\n",
            Median(read) * 1e3, Median(refRead) * 1e3, Median(readRatio));
        std::printf("peak RSS growth %.1f MiB for %.1f MiB of text: %.2fx (target <= 3)\n",
                    rssGrowthKb / 1024.0, textKb / 1024.0, textKb > 0 ? rssGrowthKb / textKb : 0);
    } else {
        std::fprintf(stderr, "a write, read or the reference failed\n");
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
