#pragma once
// Debian's speexdsp echo canceller (and its preprocessor) as the tests' reference: one state of
// frame size `frame` and tail `tail`, driven block by block. The library's own canceller lives in
// namespace zanfo_apm; this wrapper keeps speexdsp's C names out of the tests' sources.
// Thread contract: one owner, one thread.

#include <cstdint>
#include <vector>

namespace aec_test_support {

class SpeexdspCanceller {
  public:
    SpeexdspCanceller(int frame, int tail);
    ~SpeexdspCanceller();
    SpeexdspCanceller(const SpeexdspCanceller&) = delete;
    SpeexdspCanceller& operator=(const SpeexdspCanceller&) = delete;

    // One block of `frame` samples.
    void Process(const int16_t* near, const int16_t* far, int16_t* out);
    // Whole signals; the output has the input's length rounded down to whole blocks.
    std::vector<int16_t> Run(const std::vector<int16_t>& near, const std::vector<int16_t>& far);
    // The residual-echo power of the last block, bins 0..frame (frame + 1 values): what speexdsp's
    // preprocessor weighs against its spectrum of the output (a transform of 2 frame points
    // scaled by 1 / (2 frame)). The shared library keeps this function internal; the tests link
    // the static archive.
    void Residual(float* residual) const;

  private:
    friend class SpeexdspPreprocessor;
    void* state_;
    int frame_;
};

// Debian's speexdsp preprocessor at its default settings (denoise on, residual-echo suppression
// on) attached to a canceller, which must outlive it. Thread contract: one owner, one thread.
class SpeexdspPreprocessor {
  public:
    SpeexdspPreprocessor(const SpeexdspCanceller& echo, int rate);
    ~SpeexdspPreprocessor();
    SpeexdspPreprocessor(const SpeexdspPreprocessor&) = delete;
    SpeexdspPreprocessor& operator=(const SpeexdspPreprocessor&) = delete;

    // One block of the canceller's frame, in place.
    void Run(int16_t* block);

  private:
    void* state_;
};

}  // namespace aec_test_support
