#pragma once
// Debian's speexdsp echo canceller as the tests' reference: one state of frame size `frame` and
// tail `tail`, driven block by block. The library's own canceller lives in namespace zanfo_apm;
// this wrapper keeps speexdsp's C names out of the tests' sources.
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

  private:
    void* state_;
    int frame_;
};

}  // namespace aec_test_support
