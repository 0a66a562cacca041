// The two-clip fade export (A from 1 s for 5 s, then B from 2 s for 5 s with a 1 s fade; 640x360,
// 30 fps, software H.264 at 4 Mbit/s, AAC 48 kHz mono) run through the flat editor functions and,
// in the same run, through the editor service's tasks directly. The two ways alternate (which one
// goes first changes every round); the wall time of each export runs from the first call to the
// end event and includes setting up and releasing the editor; the process CPU time over the same
// span is printed beside it (steadier than the wall time on a loaded machine). Prints each round,
// the medians and their ratios (target: the flat functions within 2% of the direct tasks, wall
// ratio <= 1.02).
//
// Usage: zanfo_bench_editor_facade_export [rounds, default 5]. Exit status 1 when an export fails.
// Headless GL on Mesa (llvmpipe): drawing is CPU work, so the machine's load shows in the times.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NerboEditorApi.h"

namespace {

using namespace zerivo::nerbo;

constexpr auto kTimeout = std::chrono::seconds(120);

// Set once the export ended (true) or failed (false).
class EndLatch {
  public:
    void Set(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        ok_ = ok;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kTimeout, [&] { return done_; }) && ok_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool ok_ = false;
};

class LatchCallback : public EditorCallback {
  public:
    // No render hooks: frames with nothing to compose skip GL.
    explicit LatchCallback(EndLatch* latch) : latch_(latch) { renderFlags = 0; }
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t code) override { latch_->Set(code == 0); }
    void OnError(int32_t) override { latch_->Set(false); }

  private:
    EndLatch* latch_;
};

struct Edit {
    std::string a, b;
};

bool FacadeExport(const Edit& edit, const std::string& out) {
    EndLatch latch;
    LatchCallback callback(&latch);
    const int64_t h = nerbo_editor_create();
    TransitionEffectStruct cut;
    cut.type = 0;
    bool ok = nerbo_editor_init(h, 640, 360, nullptr, -1, &callback) == 0 &&
              nerbo_editor_add_video_element(h, edit.a.c_str(), 1'000'000, 5'000'000, cut) == 1 &&
              nerbo_editor_add_video_element(h, edit.b.c_str(), 2'000'000, 5'000'000, 0, 0,
                                             1'000'000) == 2 &&
              nerbo_editor_set_param(h, 30, 4'000'000, 30, 3, 1, 1, 48000) == 0 &&
              nerbo_editor_set_output_path(h, out.c_str()) == 0 &&
              nerbo_editor_set_mode(h, 2) == 0 && nerbo_editor_prepare(h) == 0 &&
              nerbo_editor_start(h) == 0 && latch.Wait();
    nerbo_editor_stop(h);  // the export stopped itself at its end
    nerbo_editor_release(h);
    return ok;
}

bool DirectExport(const Edit& edit, const std::string& out) {
    EndLatch latch;
    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    core->RegisterExternMsgHandler([&latch](const std::shared_ptr<zerivo::PluginMsg>& msg) {
        if (msg && msg->type_id() == EditorNotifyMsg::s_type_id) {
            const auto& e = static_cast<const EditorNotifyMsg&>(*msg);
            if (e.event == kEditorEventEnd) latch.Set(e.param1 == 0);
            if (e.event == kEditorEventError) latch.Set(false);
        }
        return 0;
    });
    auto service = std::make_shared<EditorService>(core.get(), 13);
    bool ok = service->CommonInit() == 0;
    EditorInitParams params;
    params.width = 640;
    params.height = 360;
    AddVideoArgs a{edit.a, 1'000'000, 5'000'000, {}, 0, 0};
    AddVideoArgs b{edit.b, 2'000'000, 5'000'000, {}, 0, 0};
    b.transition.type = 4;
    b.transition.overlapDuration = 1'000'000;
    const EncodeParams encode{30.0, 30, 4'000'000, 23, 0, 0, 48000, 1, 1, 3};
    ok = ok && service->RunTask("Init", params) == 0 && service->RunTask("AddVideo", a) == 1 &&
         service->RunTask("AddVideo", b) == 2 &&
         service->RunTask("SetVideoEncodeParam", encode) == 0 &&
         service->RunTask("SetOutputPath", out) == 0 &&
         service->RunTask("SetMode", int32_t(2)) == 0 && service->RunTask("Prepare") == 0 &&
         service->RunTask("Play") == 0 && latch.Wait();
    service->RunTask("Stop");
    service->RunTask("Release");
    service->CommonUninit();
    core->UnInit();
    return ok;
}

bool MakeClip(const std::string& path, const char* frequency) {
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=640x360:r=30:d=10 -f lavfi -i "
        "sine=f=" +
        std::string(frequency) +
        ":d=10 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac '" + path + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto folder = std::filesystem::temp_directory_path() / "zanfo_bench_facade_export";
    std::filesystem::create_directories(folder);
    const Edit edit{(folder / "a.mp4").string(), (folder / "b.mp4").string()};
    if (!MakeClip(edit.a, "440") || !MakeClip(edit.b, "880")) {
        std::fprintf(stderr, "the ffmpeg tool could not make the clips\n");
        return 1;
    }
    std::vector<double> facade, direct, facadeCpu, directCpu;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        benchsupport::Times times[2];
        for (int k = 0; k < 2 && ok; ++k) {
            const bool viaFacade = (r + k) % 2 == 0;
            const std::string out = (folder / (viaFacade ? "facade.mp4" : "direct.mp4")).string();
            const double wall = benchsupport::WallSeconds();
            const double cpu = benchsupport::CpuSeconds();
            ok = viaFacade ? FacadeExport(edit, out) : DirectExport(edit, out);
            times[viaFacade ? 0 : 1] = {benchsupport::WallSeconds() - wall,
                                        benchsupport::CpuSeconds() - cpu};
        }
        if (!ok) break;
        facade.push_back(times[0].wall);
        direct.push_back(times[1].wall);
        facadeCpu.push_back(times[0].cpu);
        directCpu.push_back(times[1].cpu);
        std::printf("round %d: nerbo_* %.3f s (CPU %.3f s), service tasks %.3f s (CPU %.3f s)\n",
                    r + 1, times[0].wall, times[0].cpu, times[1].wall, times[1].cpu);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (!ok) {
        std::fprintf(stderr, "an export failed\n");
        return 1;
    }
    const double f = benchsupport::Median(facade);
    const double d = benchsupport::Median(direct);
    const double fc = benchsupport::Median(facadeCpu);
    const double dc = benchsupport::Median(directCpu);
    std::printf(
        "median over %d rounds: nerbo_* %.3f s, service tasks %.3f s, wall ratio %.4f "
        "(target <= 1.02); CPU %.3f s against %.3f s, ratio %.4f\n",
        rounds, f, d, d > 0 ? f / d : 0.0, fc, dc, dc > 0 ? fc / dc : 0.0);
    return 0;
}
