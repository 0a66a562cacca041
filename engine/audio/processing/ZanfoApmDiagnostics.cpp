/*
 * Logs the state of a running handle at intervals, estimates the loop delay and writes raw dumps
 * of the audio. A dump write first resolves its path, and the first one claims a slot in a
 * process-wide table of file sets, which the handle holds until its dump filters are freed. The
 * log lines and the delay estimate run on counters kept in the handle. They read the status and
 * bands that the capture stages have just left there, so they depend on being called at their
 * place in the frame. Band dumps are merged with filter states of their own, which leaves the
 * filters of the main chain undisturbed.
 */
#include "engine/audio/processing/ZanfoApmDiagnostics.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/base/FileUtils.h"
#include "platform/DataRoot.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadAnnotations.h"

namespace zanfo_apm {
namespace apm_diagnostics_detail {

constexpr const char* kDiagSource = "zanfo_apm";
// Indexed by the same file number as DumpName, so the order has to follow the ApmDumpFile values.
constexpr const char* kDumpStems[kApmDumpFiles] = {
    "apm_near",
    "apm_far",
    "apm_out",
    "apm_aec_out",
    "apm_ans_out",
    "apm_meta_info",
    "apm_agc_digital_gain",
};
// Counted in 10 ms frames, so 5 seconds.
constexpr int32_t kStatusFrames = 500;
// At least 4 seconds between two logged howling events.
constexpr int32_t kHowlEventGap = 400;
constexpr int32_t kLdHalf = kApmLdBlock / 2;
constexpr int32_t kMetaMaxValues = 8;

// Which handle writes which set of dump files: the first dumping handle the plain names, a second
// one at the same time names with "_2", and so on. The dump-file table holds 50 files, so seven
// sets at most.
constexpr int32_t kDumpSets = 7;
struct DumpSets {
    platform::Mutex mutex;
    // The index is the set number and null marks a free slot. The handles are only compared, not
    // followed.
    const ZanfoAPHandle* owner[kDumpSets] GUARDED_BY(mutex) = {};
};

// Built on first use and shared by all handles of the process; the language makes that first
// construction thread-safe.
DumpSets& Sets() {
    static DumpSets sets;
    return sets;
}

// Writes the seven names of set `index` under `folder` into the handle; false (names cleared)
// when one does not fit.
bool FormNames(ZanfoAPHandle* h, const std::string& folder, int32_t index) {
    for (int32_t f = 0; f < kApmDumpFiles; ++f) {
        // Index 0 gives "apm_near.pcm" and index 1 "apm_near_2.pcm", since the suffix is index +
        // 1.
        const int written = index == 0
                                ? std::snprintf(h->DumpName[f], kApmDumpNameLen, "%s/%s.pcm",
                                                folder.c_str(), kDumpStems[f])
                                : std::snprintf(h->DumpName[f], kApmDumpNameLen, "%s/%s_%d.pcm",
                                                folder.c_str(), kDumpStems[f], index + 1);
        // snprintf returns the length the full name needs, without the terminator, so a result
        // equal to the buffer size already means a cut name. An empty folder is refused because
        // the name would then start at the file system root.
        if (folder.empty() || written < 0 || written >= kApmDumpNameLen) {
            // All names go, not just the long one, because an empty name is how DumpPath knows
            // that the handle writes no dumps.
            for (auto& name : h->DumpName) name[0] = '\0';
            return false;
        }
    }
    return true;
}

// The name of the handle's dump `file`, claiming a set of files on the first write; null when the
// handle writes no dumps (no Documents folder, a path too long, every set taken).
const char* DumpPath(ZanfoAPHandle* h, int32_t file) {
    if (h->DumpName[file][0] == '\0') return nullptr;
    DumpSets& sets = Sets();
    // Search and claim happen under one lock; otherwise two handles could find the same free slot
    // and write into the same files.
    platform::MutexLock lock(sets.mutex);
    const ZanfoAPHandle** end = sets.owner + kDumpSets;
    // An owner's names were formed for its slot when it claimed it, so they are used as they
    // stand.
    if (std::find(sets.owner, end, h) != end) return h->DumpName[file];
    const ZanfoAPHandle** free = std::find(sets.owner, end, nullptr);
    if (free == end) {
        APM_LOG(kDiagSource, "ZanfoAP(Addr:%p): every set of dump files is in use, no dumps.\n",
                static_cast<void*>(h));
        // Cleared names make later writes return at the first check, so the log line appears once
        // and not for each frame.
        for (auto& name : h->DumpName) name[0] = '\0';
        return nullptr;
    }
    const std::string folder = avbase::util::GetDocumentsDir();
    // The names are formed again because those from Create are the plain ones, whatever slot is
    // free now. The slot is taken only after this succeeds, so a failure leaves it to other
    // handles.
    if (!FormNames(h, folder, static_cast<int32_t>(free - sets.owner))) {
        APM_LOG(kDiagSource, "ZanfoAP(Addr:%p): no usable dump folder (\"%s\"), no dumps.\n",
                static_cast<void*>(h), folder.c_str());
        return nullptr;
    }
    *free = h;
    return h->DumpName[file];
}

void WriteDump(ZanfoAPHandle* h, int32_t file, const int16_t* data, int32_t n) {
    if (h->DumpOn == 0 || n <= 0) return;
    if (const char* path = DumpPath(h, file)) {
        zanfo_aem::fwrite_smart(data, sizeof(int16_t), n, path, 0, 1);
    }
}

// Adds one to a run counter, stopping at the largest value.
void Bump(int32_t& counter) {
    // Signed overflow is undefined. At 100 frames a second the limit is reached after about 248
    // days.
    if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

}  // namespace apm_diagnostics_detail

int64_t apm_time_ns() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    // Widened before the multiplication, which would overflow where tv_sec has 32 bits.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t apm_time_us() {
    return apm_time_ns() / 1000;
}

void ZanfoAP_SetDumpFileNames(ZanfoAPHandle* h) {
    if (!h) return;
    // The plain names under the data root's Documents folder; the first dump write claims a set
    // and forms them again (creating the folder), with a suffix for a second dumping handle.
    apm_diagnostics_detail::FormNames(h, platform::DocumentsDir(), 0);
}

bool ZanfoAP_InitDumpFilters(ZanfoAPHandle* h) {
    // Only 48000 Hz needs filter banks for its dumps, so the other rates have nothing to create
    // and succeed.
    if (!h || h->SampleRate != 48000) return true;
    for (int32_t c = 0; c < std::min(h->MicNum, kApmMaxChannels); ++c) {
        try {
            // A bank from an earlier Init is kept, so a repeated call does not leak one. After a
            // failure the banks already made stay in the handle for ZanfoAP_FreeDumpFilters.
            if (!h->AecDumpBank[c]) h->AecDumpBank[c] = ThreeBandBank_Create(kApmScratchLen);
            if (!h->AnsDumpBank[c]) h->AnsDumpBank[c] = ThreeBandBank_Create(kApmScratchLen);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!h->AecDumpBank[c] || !h->AnsDumpBank[c]) return false;
    }
    return true;
}

void ZanfoAP_FreeDumpFilters(ZanfoAPHandle* h) {
    using namespace apm_diagnostics_detail;
    if (!h) return;
    // Goes over every possible channel and not just MicNum, and clears the pointers so that a
    // later Init creates new banks and a second call does not release them twice.
    for (int32_t c = 0; c < kApmMaxChannels; ++c) {
        ThreeBandBank_Destroy(h->AecDumpBank[c]);
        ThreeBandBank_Destroy(h->AnsDumpBank[c]);
        h->AecDumpBank[c] = nullptr;
        h->AnsDumpBank[c] = nullptr;
    }
    // Give the set of dump files back; its files are closed, as no one else writes them.
    DumpSets& sets = Sets();
    platform::MutexLock lock(sets.mutex);
    for (const ZanfoAPHandle*& owner : sets.owner) {
        // Only the owner of a set closes files. A handle that never claimed one still carries the
        // plain names, which another handle may be writing to.
        if (owner != h) continue;
        owner = nullptr;
        // Closed while the lock is held, so a handle that claims this slot next cannot open the
        // same names before they are closed.
        for (const auto& name : h->DumpName) {
            if (name[0] != '\0') zanfo_aem::fclose_dg(name);
        }
    }
}

void ZanfoAP_LogParams(ZanfoAPHandle* h) {
    if (h->ParamsLogged != 0) return;
    APM_LOG(apm_diagnostics_detail::kDiagSource,
            "Params::SampleRate = %d, MicNum = %d, RefNum = %d, AECon = %d, NlpMode = %d, "
            "DelayAgnostic = %d, ANSon = %d, AnsMode = %d, AGCon = %d, AgcMode = %d, "
            "AdapMode = %d, TarLevel = %d, ComGain = %d, HDon = %d, ptr = %p\n",
            h->SampleRate, h->MicNum, h->RefNum, h->AECon, h->NlpMode, h->DelayAgnostic, h->ANSon,
            h->AnsMode, h->AGCon, h->AgcMode, h->AgcConfig.gainAdaptiveMode,
            h->AgcConfig.targetLevelDbfs, h->AgcConfig.compressionGaindB, h->HDon,
            static_cast<void*>(h));
    h->ParamsLogged = 1;
}

void ZanfoAP_AecStatusLog(ZanfoAPHandle* h) {
    using namespace apm_diagnostics_detail;
    if (h->AECon == 0) return;
    // The counter goes from 0 to 499 over 499 calls, and the 500th call writes the line and starts
    // again.
    if (h->AecLogCount < kStatusFrames - 1) {
        h->AecLogCount += 1;
        return;
    }
    const AecStatus& s = h->AecStat;
    APM_LOG(kDiagSource,
            "nnaec %d delayIdx = %d, ecSt = %d, nlpG = %0.2f, divN = %d, level = %d, diff = %d, "
            "sp = %d, del = %d, leak = %d, rate = %0.2f, change = %d, morenear = %d,ms = %d, "
            "cost = %0.2f loop_delay=%d.\n",
            0, s.slot[0], s.slot[3], static_cast<double>(AecStatus_Float(s, 4)), s.slot[17],
            s.slot[19], s.slot[20], s.slot[21], s.slot[23], s.slot[24],
            static_cast<double>(AecStatus_Float(s, 25)), s.slot[26], s.slot[27], h->MusicFlag,
            static_cast<double>(h->AecCost) / kStatusFrames, h->LoopDelay);
    h->AecLogCount = 0;
    h->AecCost = 0;
}

void ZanfoAP_AgcStatusLog(ZanfoAPHandle* h) {
    using namespace apm_diagnostics_detail;
    const ZanfoAgcStatus& s = h->AgcStat;
    // With a compression gain of 0 no line is written and the counter runs on, so it needs the
    // limit in Bump; once the gain is set, the next call writes the line.
    if (h->AgcLogCount >= kStatusFrames && h->AgcConfig.compressionGaindB != 0) {
        APM_LOG(kDiagSource,
                "zanfo agc status, cost = %0.2f, curMicLevel = %d, rawDataLeveldB = %0.2f, "
                "procdDataLeveldB = %0.2f, comGain = %d, noisyDataLeveldB = %0.1f / %0.1f, "
                "babbleLeveldB = %0.2f, speechReliable = %d, olp = %0.4f.\n",
                static_cast<double>(h->AgcCost) / kStatusFrames, s.curMicLevel,
                static_cast<double>(s.rawDataLeveldB), static_cast<double>(s.procdDataLeveldB),
                s.comGain, static_cast<double>(s.noisyDataLeveldB),
                static_cast<double>(s.outNoiseLeveldB), static_cast<double>(s.babbleLeveldB),
                s.speechReliable, static_cast<double>(s.olp));
        h->AgcLogCount = 0;
        h->AgcCost = 0;
    } else {
        Bump(h->AgcLogCount);
    }
    if (h->DumpOn == 0) return;
    if (const char* path = DumpPath(h, kApmDumpAgcGain)) {
        // Scaled to be visible as a sample value: a comGain of 9 becomes 9000.
        const auto gain = static_cast<int16_t>(static_cast<int32_t>(s.comGain) * 1000);
        zanfo_aem::fwrite_smart(nullptr, sizeof(int16_t), h->FrameLen, path, gain, 1);
    }
}

void ZanfoAP_HowlingEvent(ZanfoAPHandle* h, int32_t howl) {
    using namespace apm_diagnostics_detail;
    if (h->Howl[0]) h->HowlLoopDelay = howling_get_loopdelay(h->Howl[0]);
    const auto frame = static_cast<int64_t>(h->FrameCount);
    // Logs the start of howling, not each frame of it: the previous result must not be 2 and 400
    // frames must have passed since the last logged event. After one at frame 1000 the next can
    // come at frame 1400. A LastHowlFrame of 0 means none so far.
    if (h->PrevHowl != 2 && howl != 0 &&
        (h->LastHowlFrame == 0 || frame - h->LastHowlFrame >= kHowlEventGap)) {
        h->LastHowlFrame = frame;
        APM_LOG(kDiagSource, "Howling info howling happened at %0.2fs,loopdelayms %0.2fs\n",
                static_cast<double>(frame) / 100.0, static_cast<double>(h->HowlLoopDelay));
    }
    // Kept for each frame, logged or not, since the test above compares with the frame directly
    // before.
    h->PrevHowl = howl;
    if (frame % kStatusFrames == 0) {
        const AecStatus& s = h->AecStat;
        APM_LOG(kDiagSource,
                "Howling info - delayIdx = %d, nlpG = %0.2f, divN = %d, del = %d, leak = %d\n",
                s.slot[0], static_cast<double>(AecStatus_Float(s, 4)), s.slot[17], s.slot[23],
                s.slot[24]);
        h->AecCost = 0;
    }
}

// Looks for near speech, a pause, and then a far signal that rises after having been low, and
// takes the pause length as the delay. The run counters advance once per call, thus in steps of 10
// ms, though the voice decision is renewed only with every second call.
void ZanfoAP_LoopDelayProc(ZanfoAPHandle* h) {
    using namespace apm_diagnostics_detail;
    // Two low-band frames make one 20 ms block for the detectors.
    const int16_t* low = h->PBand[0][0];
    if (h->LdPhase == 0) {
        std::copy(low, low + kLdHalf, h->LdBlock);
        h->LdPhase = 1;
    } else {
        std::copy(low, low + kLdHalf, h->LdBlock + kLdHalf);
        h->LdPhase = 0;
        if (h->LdVad[0] && h->LdVad[1]) {
            // A block the first detector finds unvoiced is silenced, not skipped, so the second
            // detector still receives a block for every 20 ms.
            if (vadproc(h->LdVad[0], h->LdBlock, kApmLdBlock) == 0) {
                std::fill(h->LdBlock, h->LdBlock + kApmLdBlock, int16_t{0});
            }
            // A refused block (-1) counts as no voice.
            h->LdVoiced = std::max(vadproc(h->LdVad[1], h->LdBlock, kApmLdBlock), 0);
        }
    }
    if (h->LdVoiced != 0) {
        Bump(h->LdOnRun);
        h->LdOffRun = 0;
    } else {
        // Saves the length of a voiced run on the first unvoiced frame; after that LdOnRun is 0
        // and the saved value stays.
        if (h->LdOnRun > 0) h->LdLastOn = h->LdOnRun;
        h->LdOnRun = 0;
        Bump(h->LdOffRun);
    }
    const float farLevel = AecStatus_Float(h->AecStat, 30);
    if (farLevel > 200.0f) {
        // In the same way, the first frame above the threshold saves how long the far level had
        // been low.
        if (h->LdBelowRun > 0) h->LdLastBelow = h->LdBelowRun;
        Bump(h->LdAboveRun);
        h->LdBelowRun = 0;
    } else {
        h->LdAboveRun = 0;
        Bump(h->LdBelowRun);
    }
    // Needs a voiced run of at least 510 ms, a pause of 1410 to 4390 ms so far, and a far level
    // that was low for at least 1010 ms. Testing for exactly 50 frames above the threshold lets
    // each far rise update the estimate at most once.
    if (h->LdLastOn >= 51 && h->LdOffRun >= 141 && h->LdOffRun <= 439 && h->LdLastBelow >= 101 &&
        h->LdAboveRun == 50 && h->AecStat.slot[23] >= 1) {
        // Counts 10 ms frames, from 101 to 399, so ten times this is milliseconds: a pause of 200
        // frames gives 160 and a first estimate of 1600 ms.
        const int32_t d = h->LdOffRun - 40;
        if (h->LdHave == 0) {
            h->LoopDelay = d * 10;
            h->LdHave = 1;
        } else {
            // Later estimates are smoothed, 0.4 new and 0.6 old: with 1600 ms held, a pause of 240
            // frames gives 0.4 * 2000 + 0.6 * 1600 = 1760 ms.
            h->LoopDelay = static_cast<int32_t>(static_cast<float>(d) * 0.4f * 10.0f +
                                                static_cast<float>(h->LoopDelay) * 0.6f);
        }
    }
}

void ZanfoAP_DumpBands(ZanfoAPHandle* h, ApmDumpFile file) {
    using namespace apm_diagnostics_detail;
    if (h->DumpOn == 0 || (file != kApmDumpAecOut && file != kApmDumpAnsOut)) return;
    const bool aec = file == kApmDumpAecOut;
    // The clamps keep the loops within the fixed arrays here and in the handle, whatever the
    // handle's fields say.
    const int32_t channels = std::clamp(h->MicNum, 0, kApmMaxChannels);
    const int32_t frameLen = std::clamp(h->FrameLen, 0, kApmScratchLen);
    int16_t low[kApmBandLen];
    int16_t high[kApmBandLen];
    // Zeroed so that samples which no merge path fills are silence and not stack contents.
    int16_t full[kApmScratchLen] = {};
    for (int32_t c = 0; c < channels; ++c) {
        const float* const bands[kApmMaxBands] = {h->FBand[c][0], h->FBand[c][1], h->FBand[c][2]};
        // Synthesis carries state from frame to frame, so each dump point and channel has its own;
        // sharing one would mix two signals.
        int32_t(*synth)[kQmfStateValues] = aec ? h->AecDumpSynth[c] : h->AnsDumpSynth[c];
        ThreeBandBank* bank = aec ? h->AecDumpBank[c] : h->AnsDumpBank[c];
        if (h->SampleRate == 32000) {
            FloatToS16Sat(bands[0], kApmBandLen, low);
            FloatToS16Sat(bands[1], kApmBandLen, high);
            apm_qmf_synthesis(low, high, kApmBandLen, full, synth[0], synth[1]);
        } else if (h->SampleRate == 48000 && bank) {
            ThreeBandBank_Synthesis(bank, bands, kApmBandLen, h->DumpScratch);
            FloatToS16Sat(h->DumpScratch, kApmScratchLen, full);
        } else {
            FloatToS16Sat(bands[0], std::min(frameLen, kApmBandLen), full);
        }
        for (int32_t i = 0; i < frameLen; ++i) h->DumpFrame[i * channels + c] = full[i];
    }
    WriteDump(h, file, h->DumpFrame, channels * frameLen);
}

void ZanfoAP_DumpPcm(ZanfoAPHandle* h, ApmDumpFile file, const int16_t* pcm, int32_t n) {
    // The file number indexes DumpName, so it is checked before any use.
    if (!pcm || file < 0 || file >= kApmDumpFiles) return;
    apm_diagnostics_detail::WriteDump(h, file, pcm, n);
}

void ZanfoAP_MetaRecord(ZanfoAPHandle* h, const int32_t* values, int32_t count) {
    using namespace apm_diagnostics_detail;
    // A record that is too long is dropped whole, since a shortened one could not be told apart in
    // the stream.
    if (h->DumpOn == 0 || !values || count < 1 || count > kMetaMaxValues) return;
    int16_t record[kMetaMaxValues];
    // Only the low 16 bits survive: 70000 is stored as 4464.
    for (int32_t i = 0; i < count; ++i) record[i] = static_cast<int16_t>(values[i]);
    WriteDump(h, kApmDumpMeta, record, count);
}

}  // namespace zanfo_apm
