// Arbitrary bytes as a script for one voice-processing handle (ZanfoApm.h): the first byte picks
// the four switches, dumping and the loop-delay estimate, then each step takes an opcode byte and
// initialises with any channel counts and rates (supported, refused or arbitrary), sets any id
// (known ones and others) to any value, record 501 to random bytes, or hands render and capture
// calls of any length (whole frames, odd sizes, 0, negative, past the staging room, null
// pointers) with PCM from the input, generated or full scale. Every result must be one of the
// documented codes and every output count within the room the call was given. Dumps land in a
// throw-away data root, removed after each input that wrote them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/ZanfoApm.h"
#include "platform/DataRoot.h"
#include "testing/FuzzBytes.h"

namespace zanfo_apm_fuzz_detail {

void Quiet(const char*, int) {}

// The data root's folder: its Documents folder's parent.
void RemoveDataRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(platform::DocumentsDir()).parent_path(),
                                ignored);
}

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "zanfo_apm_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

bool OneOf(int32_t r, std::initializer_list<int32_t> codes) {
    for (int32_t c : codes) {
        if (r == c) return true;
    }
    return false;
}

constexpr int32_t kRates[10] = {8000, 16000, 22050, 24000, 32000, 44100, 48000, 11025, 96000, 0};
constexpr int32_t kIds[] = {101, 102, 103, 104, 105, 106, 107, 108, 201, 202, 203, 204,
                            205, 206, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310,
                            311, 312, 313, 314, 315, 316, 317, 318, 319, 320, 401, 402,
                            403, 501, 502, 503, 504, 505, 506, 601, 0,   999};
// Largest call the script hands over from its own buffers.
constexpr int32_t kMaxCall = 2048;
// The output room of a capture call: samples x 48000 / 8000, plus one.
constexpr int32_t kMaxOut = kMaxCall * 6 + 1;

int32_t Rate(testkit::FuzzBytes& in) {
    const uint8_t pick = in.Byte();
    return pick % 16 < 10 ? kRates[pick % 16] : in.Int32();
}

// Fills n samples: from the input, a generator or a full-scale square.
void Fill(testkit::FuzzBytes& in, uint8_t shape, uint32_t& generator, int16_t* pcm, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        generator = generator * 1664525u + 1013904223u;
        switch (shape % 3) {
            case 0:
                pcm[i] = in.Int16();
                break;
            case 1:
                pcm[i] = static_cast<int16_t>(generator >> 16);
                break;
            default:
                pcm[i] = (i / 7) % 2 ? int16_t{32767} : int16_t{-32768};
                break;
        }
    }
}

// The sample count of a call: mostly the handle's frame, else anything the script asks for.
int32_t Count(testkit::FuzzBytes& in, int32_t frame) {
    const uint8_t pick = in.Byte();
    switch (pick % 8) {
        case 0:
            return in.Int16() % (kMaxCall + 1);  // may be negative
        case 1:
            return 441;
        case 2:
            return 0;
        case 3:
            return in.Byte() * 8 % (kMaxCall + 1);
        default:
            return frame > 0 && frame <= kMaxCall ? frame : 160;
    }
}

}  // namespace zanfo_apm_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zanfo_apm_fuzz_detail;
    using namespace zanfo_apm;
    ZanfoAP_SetLogCallback(Quiet);
    static const bool rooted = [] {
        // Dumps land in a throw-away folder of this process, never in the user's Documents.
        const char* tmp = std::getenv("TMPDIR");
        platform::SetDataRoot(std::string(tmp && *tmp ? tmp : "/tmp") + "/zanfo_apm_fuzz_" +
                              std::to_string(getpid()));
        std::atexit(RemoveDataRoot);
        return true;
    }();
    (void)rooted;
    testkit::FuzzBytes in(data, size);
    const uint8_t switches = in.Byte();
    ZanfoAPHandle* h =
        ZanfoAP_Create(switches & 1, (switches >> 1) & 1, (switches >> 2) & 1, (switches >> 3) & 1);
    Check(h != nullptr);
    const uint8_t on = 1;
    bool dumped = false;
    if (switches & 0x10) {
        ZanfoAP_SetConfig(h, 502, &on);
        dumped = true;
    }
    if (switches & 0x20) ZanfoAP_SetConfig(h, 601, &on);
    std::vector<int16_t> pcm(kMaxCall);
    std::vector<int16_t> out(kMaxOut);
    uint32_t generator = 77;
    int steps = 0;
    while (!in.empty() && steps++ < 200) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 0: {
                const int32_t mic = in.Byte() % 4;
                const int32_t ref = in.Byte() % 4;
                const int32_t nearRate = Rate(in);
                const int32_t farRate = Rate(in);
                const int32_t outRate = Rate(in);
                const int32_t r = ZanfoAP_Init(h, mic, ref, nearRate, farRate, outRate);
                Check(OneOf(r, {0, 1, 2, 3, 4, 5, 7, 200, 201}));
                break;
            }
            case 1:
            case 2: {
                const uint8_t pick = in.Byte();
                const int32_t id = pick < 250 ? kIds[pick % std::size(kIds)] : in.Int32();
                if (id == 502 || id == 107 || id == 501) dumped = true;
                uint8_t value[48];
                for (uint8_t& b : value) b = in.Byte();
                if (id == 501 && in.Byte() % 2 == 0) {
                    // Switches as bytes 0 or 1, settings anywhere.
                    for (int k = 0; k < 3; ++k) value[k] &= 1;
                }
                ZanfoAP_SetConfig(h, id, op % 2 == 0 || in.Byte() % 16 != 0 ? value : nullptr);
                break;
            }
            case 3:
            case 4: {
                const int32_t n = Count(in, h->RefNum * h->FarFrameLen);
                if (n > 0) Fill(in, in.Byte(), generator, pcm.data(), n);
                const int32_t r = ZanfoAP_ProcessRenderAudio(h, pcm.data(), n);
                Check(OneOf(r, {0, 1, 6, 201}));
                break;
            }
            case 5:
            case 6: {
                const int32_t n = Count(in, h->MicNum * h->NearFrameLen);
                if (n > 0) Fill(in, in.Byte(), generator, pcm.data(), n);
                int32_t written = -7;
                const int32_t r =
                    ZanfoAP_ProcessCaptureAudio(h, pcm.data(), n, out.data(), &written);
                Check(OneOf(r, {0, 1, 6, 201}));
                if (r == 0) {
                    Check(written >= 0);
                    Check(static_cast<int64_t>(written) <=
                          static_cast<int64_t>(n) * h->OutRate / h->NearRate + 1);
                }
                break;
            }
            default: {
                // Refused calls: null audio, past the staging room.
                int32_t written = 0;
                Check(ZanfoAP_ProcessRenderAudio(h, nullptr, 160) == 201);
                Check(ZanfoAP_ProcessCaptureAudio(h, nullptr, 160, out.data(), &written) == 201);
                Check(ZanfoAP_ProcessCaptureAudio(h, pcm.data(), 160, out.data(), nullptr) == 201);
                const int32_t past = kApmStagingRoom + 1 + in.Byte();
                Check(OneOf(ZanfoAP_ProcessCaptureAudio(h, pcm.data(), past, out.data(), &written),
                            {1, 201}));
                Check(OneOf(ZanfoAP_ProcessRenderAudio(h, pcm.data(), past), {0, 1, 201}));
                break;
            }
        }
    }
    Check(ZanfoAP_Destroy(h) == 0);
    if (dumped) {
        // The module's dumps, or the echo canceller's own (id 107).
        std::error_code ignored;
        std::filesystem::remove_all(platform::DocumentsDir(), ignored);
    }
    return 0;
}
