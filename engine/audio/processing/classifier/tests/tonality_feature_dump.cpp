// Reads 16-bit mono PCM at 16 kHz (raw, little-endian) and writes, for every analysed 20 ms
// block, 28 little-endian floats: the 25 raw features, the valid flag, and the outputs of the
// music and the speech network. Used by tests/py/train_tonality.py and the classifier tests.
//
//   zanfo_tonality_feature_dump IN.raw OUT.f32
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/audio/processing/classifier/Tonality.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.raw OUT.f32\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    FILE* out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        if (in != nullptr) std::fclose(in);
        if (out != nullptr) std::fclose(out);
        return 1;
    }
    static zanfo_apm::TonalityState music;
    static zanfo_apm::TonalityState speech;
    if (zanfo_apm::tonality_init(&music, 16000, 0) != 0 ||
        zanfo_apm::tonality_init(&speech, 16000, 1) != 0) {
        return 1;
    }
    zanfo_apm::TonalityStateGuard music_guard{&music};
    zanfo_apm::TonalityStateGuard speech_guard{&speech};
    int16_t frame[160];
    zanfo_apm::TonalityResult result{};
    while (std::fread(frame, sizeof(int16_t), 160, in) == 160) {
        const int32_t before = music.writePos;
        zanfo_apm::tonality_analyze(&music, frame, 160, 160, 16000, &result);
        zanfo_apm::tonality_analyze(&speech, frame, 160, 160, 16000, &result);
        if (music.writePos == before) continue;
        const int last =
            (music.writePos + zanfo_apm::kTonalityHistory - 1) % zanfo_apm::kTonalityHistory;
        float row[zanfo_apm::kTonalityFeatures + 3];
        for (int i = 0; i < zanfo_apm::kTonalityFeatures; ++i) row[i] = music.analysis.features[i];
        row[zanfo_apm::kTonalityFeatures] = static_cast<float>(music.info[last].valid);
        row[zanfo_apm::kTonalityFeatures + 1] = music.info[last].musicProb;
        row[zanfo_apm::kTonalityFeatures + 2] = speech.info[last].speechProb;
        std::fwrite(row, sizeof(float), std::size(row), out);
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
