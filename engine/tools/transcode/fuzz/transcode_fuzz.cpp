// Fuzzes the transcoder with the input written as a file: a window, an excluded clip, a crop and a
// small output, run to its end or for at most two seconds, then released. Inputs and waits are
// capped; a run must end with at most one on_error and one on_exit.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "engine/tools/transcode/TranscodeFactory.h"

namespace {

constexpr size_t kTranscodeFuzzMaxBytes = 64 * 1024;
constexpr auto kTranscodeFuzzWait = std::chrono::seconds(2);

class TranscodeFuzzCallback : public Ob::ITranscodeCallback {
  public:
    void on_error(int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++errors_ > 1) std::abort();
    }
    void on_exit() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++exits_ > 1) std::abort();
        cv_.notify_all();
    }
    void on_progress(int32_t) override {}
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, kTranscodeFuzzWait, [this] { return exits_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int errors_ = 0;
    int exits_ = 0;
};

struct TranscodeFuzzFile {
    explicit TranscodeFuzzFile(const char* suffix) {
        path =
            std::string(P_tmpdir) + "/zanfo_transcode_fuzz_" + std::to_string(::getpid()) + suffix;
    }
    ~TranscodeFuzzFile() { ::unlink(path.c_str()); }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(256u << 20);
        return true;
    }();
    (void)quiet;
    if (size > kTranscodeFuzzMaxBytes) return 0;
    static TranscodeFuzzFile input(".mp4");
    static TranscodeFuzzFile output("_out.mp4");
    FILE* f = std::fopen(input.path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    TranscodeFuzzCallback cb;
    Ob::TranscodeProperty p;
    p.inputPath = input.path.c_str();
    p.outputPath = output.path.c_str();
    p.cb = &cb;
    p.needv = true;
    p.needa = (size & 1) == 0;
    p.startT = int64_t(size % 5) * 100'000;
    p.excludeClips = {{300'000, 400'000}, {int64_t(size % 3) * 200'000, 250'000}};
    p.cropMode = int32_t(size % 2);
    p.crop_x = 2;
    p.crop_y = 2;
    p.crop_width = 40;
    p.crop_height = 30;
    p.output_width = 32;
    p.output_height = 24;
    Ob::ITranscodeV2* t = Ob::TranscodeFactory::CreateV2();
    if (t->Init(&p) == 0 && t->Start() == 0) cb.Wait();
    Ob::TranscodeFactory::Release(t);
    ::unlink(output.path.c_str());
    return 0;
}
