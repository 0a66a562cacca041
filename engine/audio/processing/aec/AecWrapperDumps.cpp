// The wrapper's raw PCM dumps of band 0 (near, far, output; 16-bit native-endian, one band frame
// per call) and its info stream of 2-byte records (1 far frame pushed, 2 near frame processed in
// software, 3 re-initialisation), under the application's Documents folder. Every set takes the
// next number of a process-wide counter that only grows, so a new set never reuses the names of
// a set still open.
#include <atomic>
#include <cstdio>
#include <string>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/audio/processing/aec/AecWrapper.h"
#include "engine/base/FileUtils.h"

namespace zanfo_apm {
namespace aec_wrapper_dumps_detail {

constexpr const char* kSource = "zanfo_aec";
std::atomic<int32_t> g_dump_index{0};

AecDumpFile Open(const std::string& folder, const char* stem, int32_t index, const char* ext) {
    const std::string name = folder + "/" + stem + std::to_string(index) + ext;
    return AecDumpFile(std::fopen(name.c_str(), "wb"));
}

}  // namespace aec_wrapper_dumps_detail

void Aec_OpenDumps(AecInst* inst) {
    using namespace aec_wrapper_dumps_detail;
    const std::string folder = avbase::util::GetDocumentsDir();
    if (folder.empty()) {
        APM_LOG(kSource, "[AEC] no Documents folder for the dump files.\n");
        return;
    }
    const int32_t index = g_dump_index.fetch_add(1);
    inst->dump_index = index;
    inst->near_dump = Open(folder, "near_outer_", index, ".pcm");
    inst->far_dump = Open(folder, "far_outer_", index, ".pcm");
    inst->out_dump = Open(folder, "out_outer_", index, ".pcm");
    inst->info_dump = Open(folder, "aec_info_", index, ".log");
    APM_LOG(kSource, "[AEC] dump files are created, outer, %d, %p.\n", index,
            static_cast<void*>(inst));
}

void Aec_CloseDumps(AecInst* inst) {
    inst->near_dump.reset();
    inst->far_dump.reset();
    inst->out_dump.reset();
    inst->info_dump.reset();
    APM_LOG(aec_wrapper_dumps_detail::kSource, "[AEC] dump files are closed, outer, %d, %p.\n",
            inst->dump_index, static_cast<void*>(inst));
}

void Aec_DumpBand(AecInst* inst, std::FILE* file, const float* band) {
    if (!file) return;
    FloatToS16Sat(band, inst->band_samples, inst->dump_scratch);
    std::fwrite(inst->dump_scratch, sizeof(int16_t), static_cast<size_t>(inst->band_samples), file);
}

void Aec_DumpInfo(AecInst* inst, int16_t record) {
    if (!inst->info_dump) return;
    std::fwrite(&record, sizeof(record), 1, inst->info_dump.get());
}

}  // namespace zanfo_apm
