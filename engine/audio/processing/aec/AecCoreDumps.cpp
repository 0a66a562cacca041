// The core's raw PCM dumps (near, far and output of the low band, 16-bit, 128 samples a block)
// under the application's Documents folder. The process-wide counter only grows, so a set of
// files created after a core was freed never takes the names of a set still open.
#include <atomic>
#include <cstdio>
#include <string>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecCore.h"
#include "engine/base/FileUtils.h"

namespace zanfo_apm {

namespace aec_core_dumps_detail {

constexpr const char* kSource = "aec_core_zanfo";
constexpr size_t kNameBytes = 512;

std::atomic<int32_t> g_dump_counter{0};

// The three names of set `counter`; false when there is no Documents folder.
bool DumpNames(int32_t counter, char (&near)[kNameBytes], char (&far)[kNameBytes],
               char (&out)[kNameBytes]) {
    const std::string folder = avbase::util::GetDocumentsDir();
    if (folder.empty()) return false;
    std::snprintf(near, kNameBytes, "%s/near_inner_%d.pcm", folder.c_str(), counter);
    std::snprintf(far, kNameBytes, "%s/far_inner_%d.pcm", folder.c_str(), counter);
    std::snprintf(out, kNameBytes, "%s/out_inner_%d.pcm", folder.c_str(), counter);
    return true;
}

int32_t OpenSet(AecCore* core, int32_t counter) {
    char near[kNameBytes], far[kNameBytes], out[kNameBytes];
    if (!DumpNames(counter, near, far, out)) {
        APM_LOG(kSource, "[core] no Documents folder for the dump files\n");
        return -1;
    }
    core->near_file.reset(std::fopen(near, "wb"));
    core->far_file.reset(std::fopen(far, "wb"));
    core->out_file.reset(std::fopen(out, "wb"));
    return 0;
}

}  // namespace aec_core_dumps_detail

int32_t aec_core_enable_dumps(AecCore* core, int32_t enable, int32_t reset) {
    using namespace aec_core_dumps_detail;
    if (!core) {
        APM_LOG(kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    core->dump_enabled = enable != 0;
    if (reset && enable) aec_core_reset_dumps(core);
    if (enable && !core->near_file && !core->far_file && !core->out_file) {
        const int32_t counter = g_dump_counter.fetch_add(1);
        core->dump_counter = counter;
        if (OpenSet(core, counter) != 0) return -1;
        APM_LOG(kSource, "[core] dump files are created, inner, %d, %p.\n", counter,
                static_cast<void*>(core));
    }
    return 0;
}

int32_t aec_core_reset_dumps(AecCore* core) {
    using namespace aec_core_dumps_detail;
    if (!core) {
        APM_LOG(kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    if (core->near_file && core->far_file && core->out_file) {
        core->near_file.reset();
        core->far_file.reset();
        core->out_file.reset();
        OpenSet(core, core->dump_counter);
        APM_LOG(kSource, "[core] dump files are reset, inner, %d, %p.\n", core->dump_counter,
                static_cast<void*>(core));
    }
    return 0;
}

}  // namespace zanfo_apm
