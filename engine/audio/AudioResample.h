#pragma once
// AudioResample: the engine's converter for 16-bit mono PCM between a fixed set of rate pairs
// (modes 1..33; 11 copies), by the cubic kernel (parameter -0.75), block by block. Output k of
// the stream sits at input k x in/out exactly, so streams of any rate line up. Upward the kernel
// reads the input through an equaliser of its droop; downward through a low-pass at the output's
// Nyquist on the input interpolated to twice its rate, so nothing above it aliases (the weights:
// AudioResampleDesign). An output comes once every input sample it weighs has arrived: the first
// block of a stream gives fewer outputs (the filter's reach), later ones in/out x their length
// give or take one; the input kept between blocks joins them without gaps, whatever their length.
// Limits: at most kMaxIn input and kMaxOut output samples per call; larger blocks are refused.
// Thread contract: none; one converter per thread at a time. Ownership: the handle owns its state.

#include <cstdint>
#include <memory>

namespace zerivo::nerbo {

struct AudioResampleState;

struct AudioResampler {
    uint32_t iMode = 0;
    std::unique_ptr<AudioResampleState> state;
    AudioResampler();
    ~AudioResampler();
    AudioResampler(AudioResampler&&) noexcept;
    AudioResampler& operator=(AudioResampler&&) noexcept;
};

inline constexpr int32_t kAudioResampleMaxIn = 1020;
inline constexpr int32_t kAudioResampleMaxOut = 1024;
inline constexpr uint32_t kAudioResampleCopyMode = 11;

// Stores the mode (34 or more logs and becomes 11) and a zeroed state. 0; -1 null handle or no
// memory.
int AudioResample_Create(AudioResampler* handle, uint32_t mode);
// Frees the state. 0; -1 null handle.
int AudioResample_Destroy(AudioResampler* handle);
// Same mode check as Create; starts a new stream (history and position cleared). 0; -1 null.
int AudioResample_Reset(AudioResampler* handle, uint32_t mode);
// Converts one block of `inCount` samples into `out` (room for AudioResample_NextOutCount, at
// most kAudioResampleMaxOut) and sets *outCount. 0; -1 without state, null pointers, a negative or
// too long block, or an output that would pass kAudioResampleMaxOut (logged, output untouched). An
// unknown mode (0) logs and answers 0 with the output untouched.
int AudioResample_Process(AudioResampler* handle, const int16_t* in, int16_t* out, int32_t inCount,
                          int32_t* outCount);
// Output samples that the next block of `inCount` samples would give (no state change); -1 when
// the handle has no state or the mode is unknown.
int32_t AudioResample_NextOutCount(const AudioResampler* handle, int32_t inCount);
// Input and output rates of a mode in Hz; false for an unknown mode (and for 11, the copy).
bool AudioResample_ModeRates(uint32_t mode, uint32_t* inHz, uint32_t* outHz);

}  // namespace zerivo::nerbo
