// Fuzzes the media utility functions with the input written as a file: its facts through
// ob_parser_*, two thumbnails, and a looping dub of it onto itself. Inputs and waits are capped.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "engine/tools/media_utils/MediaParserApi.h"
#include "engine/tools/media_utils/ThumbnailsApi.h"
#include "engine/tools/media_utils/VideoDubApi.h"

namespace {

constexpr size_t kMaxInputBytes = 64 * 1024;
// Bounds the wait for an input whose decoding is slow; after it the run goes on to the release.
constexpr auto kThumbnailWait = std::chrono::seconds(2);

// Counts the answers until every request has one or the work failed.
class Answers : public zerivo::nerbo::FileThumbnailsCallback {
  public:
    // One failed picture does not end the wait; only OnError and OnCompleted do.
    void OnPicError(int32_t, int64_t, int32_t) override {}
    void OnGetPicture(const uint8_t* rgba, int64_t, int32_t, int32_t, int32_t size) override {
        // Samples every 97th byte up to the reported size, so a memory checker notices a buffer
        // that is short by 97 bytes or more. The volatile sum keeps the reads from being optimised
        // away.
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < size; i += 97) sum = uint8_t(sum + rgba[i]);
    }
    void OnError(int32_t) override { Finish(); }
    void OnCompleted() override { Finish(); }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so an answer that arrived before Wait is not
        // missed.
        done_cv_.wait_for(lock, kThumbnailWait, [this] { return done_; });
    }

  private:
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        done_cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

// A file of this process under the temp folder, removed at exit.
struct ScratchFile {
    explicit ScratchFile(const char* suffix) {
        // The process id keeps fuzzers running side by side from overwriting each other's files.
        path = std::string(P_tmpdir) + "/zanfo_media_utils_fuzz_" + std::to_string(::getpid()) +
               suffix;
    }
    ~ScratchFile() { ::unlink(path.c_str()); }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once, on the first input. The limit makes FFmpeg refuse any single allocation above 256
    // MiB, so a forged size field fails there and does not exhaust memory.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(256u << 20);
        return true;
    }();
    (void)quiet;
    if (size > kMaxInputBytes) return 0;
    static ScratchFile input(".mp4");
    static ScratchFile output("_out.mp4");
    FILE* f = std::fopen(input.path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    const int64_t parser = ob_parser_init();
    if (ob_parser_start(parser, input.path.c_str()) == 0) {
        for (int32_t key = 0; key < 30; ++key) ob_parser_getvalue(parser, key);
        ob_parser_check_b_frame(parser);
        ob_parser_check_invert_available(parser);
        ob_parser_get_max_estimated_cache_size(parser);
    }
    ob_parser_release(parser);
    ob_parser_dispose(parser);

    // Lives on the stack, so the release below must come before the function returns: it waits for
    // the worker, after which no callback can arrive.
    Answers answers;
    const int64_t thumbnails = ob_thumbnails_creat();
    if (ob_thumbnails_prepare(thumbnails, input.path.c_str(), &answers) == 0) {
        // The input's length varies the cut and the first time: 100 bytes give x = 2 and time
        // 100'000.
        ob_thumbnails_set_cut_size(thumbnails, 0, int32_t(size % 7), 0, -1, -1);
        ob_thumbnails_set_dst_size(thumbnails, 16, 12);
        ob_thumbnails_start(thumbnails);
        const int64_t times[] = {int64_t(size % 3) * 100'000, 60'000'000};
        ob_thumbnails_add_TimeList(thumbnails, times, 2);
        answers.Wait();
    }
    ob_thumbnails_release(thumbnails);

    const int64_t dub = ob_videodub_init();
    ob_videodub_set_video_source(dub, input.path.c_str());
    // A range of 0.2 s makes longer input loop, which exercises the seek back.
    ob_videodub_set_dub_source(dub, input.path.c_str(), 0, 200'000, true);
    ob_videodub_start(dub, output.path.c_str());
    ob_videodub_release(dub);
    ::unlink(output.path.c_str());
    return 0;
}
