// Bytes played as a sequence of flat editor calls on a short edit: each call's byte picks the
// function, the bytes after it its arguments from bounded tables (ids around the live ones, times
// up to 3 s and near INT64_MAX, floats with NaN and infinities, tiny and huge rates and frame
// rates, small display sides and refused ones, texts with null, empty and missing files, hostile
// package folders (links to `/`, to a folder beside the package and inside it, FIFO members, a
// config.json that is a link or a FIFO) and non-regular paths (a FIFO, a folder, /dev/null), which
// also serve as export outputs). Every answer must be 0, an id or a negative code; after a release
// every call answers -4.
// The arguments of one call are read in the compiler's order of evaluation, so an input means the
// same calls to every run of one build.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/task/TaskBaseDispatcher.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/FrameAnimationParamParser.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/model/Caption.h"
#include "engine/model/Pip.h"

namespace {

using namespace zerivo::nerbo;

constexpr int32_t kNotReady = -4;
// Calls per input: each waits for the editor's queue, so long inputs cost more than they find.
constexpr size_t kMaxCalls = 24;

class QuietCallback : public EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t) override {}
    void OnError(int32_t) override {}
};

// Writes a file; aborts the run when it cannot (the fixtures are the target's premise).
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) std::abort();
}

void MakeFifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
}

void Link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    if (ec) std::abort();
}

// Media and hostile package folders for the calls, made once per process (the media with the
// ffmpeg tool) in one temporary folder:
//   clip.mp4 music.m4a a.png        fifo.mp4 (FIFO)  folder.mp4/ (a folder)  root_link -> /
//   outside/                        a folder beside the packages: secret.png secret.mp4, and a
//                                   shader config.json naming secret.png
//   shader/  config.json naming root_link/etc/passwd, out_link.png -> ../outside/secret.png,
//            out_dir/secret.png (out_dir -> ../outside), in_link.png -> a.png, fifo.png (FIFO)
//   mv/      config.json whose music links outside and whose effects' videos are a FIFO, a
//            clip in a linked outside folder and an inside link
//   config_link/ config.json -> ../outside/config.json    config_fifo/ config.json is a FIFO
// Outputs: out_fifo.mp4 (FIFO), a folder, /dev/null, root_link and a regular out.mp4.
struct Media {
    std::string folder;
    std::string clip;
    std::string music;
    std::string missing;
    std::vector<std::string> hostile;  // package folders and non-regular inputs
    std::vector<std::string> outputs;
    Media() {
        namespace fs = std::filesystem;
        const auto base = fs::temp_directory_path() /
                          ("nerbo_fuzz_" + std::to_string(static_cast<long>(getpid())));
        fs::create_directories(base);
        folder = base.string();
        clip = (base / "clip.mp4").string();
        music = (base / "music.m4a").string();
        missing = (base / "missing.mp4").string();
        const std::string quiet = "ffmpeg -nostdin -v error -y ";
        const std::string png = (base / "a.png").string();
        if (std::system((quiet +
                         "-f lavfi -i testsrc2=s=160x90:r=15:d=1 -f lavfi -i sine=d=1 -c:v "
                         "libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
                         clip + "'")
                            .c_str()) != 0 ||
            std::system((quiet + "-f lavfi -i sine=d=1 -c:a aac '" + music + "'").c_str()) != 0 ||
            std::system(
                (quiet + "-f lavfi -i color=c=red:s=16x16 -frames:v 1 '" + png + "'").c_str()) !=
                0) {
            std::abort();
        }
        MakeFifo(base / "fifo.mp4");
        fs::create_directories(base / "folder.mp4");
        Link("/", base / "root_link");

        const fs::path outside = base / "outside";
        fs::create_directories(outside);
        fs::copy_file(png, outside / "secret.png");
        fs::copy_file(clip, outside / "secret.mp4");
        WriteFile(outside / "config.json",
                  R"({"fragment":"f.glsl","images":["secret.png"],"type":2})");

        const fs::path shader = base / "shader";
        fs::create_directories(shader);
        fs::copy_file(png, shader / "a.png");
        WriteFile(shader / "v.glsl", "attribute vec4 p;\nvoid main() { gl_Position = p; }\n");
        WriteFile(shader / "f.glsl", "void main() { gl_FragColor = vec4(1.0); }\n");
        Link("/", shader / "root_link");
        Link("../outside/secret.png", shader / "out_link.png");
        Link("../outside", shader / "out_dir");
        Link("a.png", shader / "in_link.png");
        MakeFifo(shader / "fifo.png");
        WriteFile(shader / "config.json",
                  R"({"vertex":"v.glsl","fragment":"f.glsl","images":["root_link/etc/passwd",)"
                  R"("out_link.png","out_dir/secret.png","in_link.png","fifo.png"],"type":2})");

        const fs::path mv = base / "mv";
        fs::create_directories(mv);
        fs::copy_file(clip, mv / "clip.mp4");
        Link("../music.m4a", mv / "music_link.m4a");
        Link("../outside", mv / "out_dir");
        Link("clip.mp4", mv / "in_link.mp4");
        MakeFifo(mv / "fifo.mp4");
        WriteFile(mv / "config.json",
                  R"({"music":"music_link.m4a","fps":25,"effects":[{"eid":1,"video":"fifo.mp4"},)"
                  R"({"eid":2,"video":"out_dir/secret.mp4"},{"eid":3,"video":"in_link.mp4"}]})");

        fs::create_directories(base / "config_link");
        Link("../outside/config.json", base / "config_link" / "config.json");
        fs::create_directories(base / "config_fifo");
        MakeFifo(base / "config_fifo" / "config.json");

        for (const char* name : {"shader", "mv", "config_link", "config_fifo", "fifo.mp4",
                                 "folder.mp4", "root_link"}) {
            hostile.push_back((base / name).string());
        }
        hostile.push_back("/dev/null");
        MakeFifo(base / "out_fifo.mp4");
        outputs = {(base / "out_fifo.mp4").string(), (base / "folder.mp4").string(), "/dev/null",
                   (base / "root_link").string(), (base / "out.mp4").string()};
    }
    ~Media() {
        // Links are removed, never followed.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const Media& TheMedia() {
    static const Media media;
    return media;
}

// Keeps the process-wide task dispatcher running across inputs, as an application that holds an
// editor does; otherwise every input would start and join its thread.
struct DispatcherRun {
    DispatcherRun() { avbase::TaskBaseDispatcher::GetInstance().Start(); }
    ~DispatcherRun() { avbase::TaskBaseDispatcher::GetInstance().Stop(); }
    DispatcherRun(const DispatcherRun&) = delete;
    DispatcherRun& operator=(const DispatcherRun&) = delete;
};

// Reads the input a byte at a time; past its end every read is 0.
class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return pos_ >= size_; }
    uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
    int32_t Id() { return int32_t(Next() % 11) - 2; }  // -2 .. 8
    // -1, near INT64_MAX, or 0 .. 3 s.
    int64_t Time() {
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
        switch (const uint8_t b = Next()) {
            case 255:
                return -1;
            case 254:
                return kMax;
            case 253:
                return kMax - 1;
            case 252:
                return kMax / 2 + 1;  // two of them overflow a sum
            case 251:
                return kMax - 999'999;
            default:
                return int64_t(b % 31) * 100'000;
        }
    }
    float Float() {
        static const float table[] = {0.0f,
                                      0.5f,
                                      1.0f,
                                      2.0f,
                                      -1.0f,
                                      1e30f,
                                      std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity()};
        return table[Next() % 8];
    }
    // Speed factors: the usual ones, tiny, huge, denormal and non-finite.
    float Rate() {
        static const float table[] = {0.5f,
                                      1.0f,
                                      2.0f,
                                      0.0f,
                                      -1.0f,
                                      1e-30f,
                                      1e-45f,
                                      1e-7f,
                                      0.1f,
                                      10.0f,
                                      1e30f,
                                      std::numeric_limits<float>::max(),
                                      std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity()};
        return table[Next() % std::size(table)];
    }
    // Frame rates: the usual ones, tiny, huge and beyond an int32's range.
    double Fps() {
        static const double table[] = {15.0,
                                       30.0,
                                       60.0,
                                       0.0,
                                       -30.0,
                                       1e-300,
                                       1e-9,
                                       0.5,
                                       1.0,
                                       240.0,
                                       1000.5,
                                       2147483648.0,
                                       1e300,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity()};
        return table[Next() % std::size(table)];
    }
    // Display sides: refused ones (negative, 0, past the 16384 limit) and small ones, odd and
    // even. Past a few hundred pixels a side only makes every later draw and export slower.
    int32_t Side() {
        static const int32_t table[] = {
            -8, 0, 1, 2, 15, 16, 17, 90, 160, 161, 256, 16385, std::numeric_limits<int32_t>::max()};
        return table[Next() % std::size(table)];
    }
    bool Bool() { return Next() & 1; }
    const char* Output(const Media& m) { return m.outputs[Next() % m.outputs.size()].c_str(); }
    const char* Text(const Media& m) {
        const size_t pick = Next() % (7 + m.hostile.size());
        if (pick >= 7) return m.hostile[pick - 7].c_str();
        switch (pick) {
            case 0:
                return nullptr;
            case 1:
                return "";
            case 2:
                return m.clip.c_str();
            case 3:
                return m.music.c_str();
            case 4:
                return m.missing.c_str();
            case 5:
                return "{\"x\":1}";
            default:
                return "\xff\xfe not utf-8";
        }
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A finished call: 0, an id or a negative code, and -4 once the handle was released.
void Check(int64_t rc, bool released) {
    if (released && rc != kNotReady) std::abort();
}

}  // namespace

// The media are made before the first input: on a busy machine the ffmpeg runs could outlast the
// per-input time limit. The replay driver does not call this; there the first input makes them.
// The runs schedule without libFuzzer's entropic weighting unless the command line names
// -entropic: it keeps every feature seen fewer than 256 times in a list that it searches for each
// feature of each run, and an editor's run has tens of thousands of features, so that search took
// about 70% of the fuzzer's time.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char noEntropic[] = "-entropic=0";
    args.assign(*argv, *argv + *argc);
    const bool named = std::any_of(args.begin(), args.end(), [](const char* arg) {
        return std::strncmp(arg, "-entropic=", 10) == 0;
    });
    if (!named) {
        args.push_back(noEntropic);
        args.push_back(nullptr);
        *argc = int(args.size()) - 1;
        *argv = args.data();
    }
    TheMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Media& m = TheMedia();
    static const DispatcherRun dispatcher;
    static QuietCallback callback;
    static uint8_t pixels[64 * 16] = {};
    const int64_t h = nerbo_editor_create();
    if (nerbo_editor_init(h, 160, 90, nullptr, -1, &callback) != 0) std::abort();
    if (nerbo_editor_add_video_element(h, m.clip.c_str(), 0, 1'000'000, 0, 0, 0) != 1) {
        std::abort();
    }
    Bytes in(data, size);
    std::vector<std::shared_ptr<Caption>> captions;
    bool released = false;
    for (size_t n = 0; n < kMaxCalls && !in.Done(); ++n) {
        int64_t rc = 0;
        switch (in.Next() % 48) {
            case 0: {
                TransitionEffectStruct t;
                t.type = in.Next() % 7;
                t.overlapDuration = in.Time();
                t.lineWidth = in.Float();
                t.path = in.Text(m);
                rc = nerbo_editor_add_video_element(h, in.Text(m), in.Time(), in.Time(), t);
                break;
            }
            case 1:
                rc = nerbo_editor_add_image_element(h, in.Text(m), in.Time(), 0, 0, in.Time());
                break;
            case 2:
                rc = nerbo_editor_update_stream_element(h, in.Id(), in.Time(), in.Time());
                break;
            case 3:
                rc = nerbo_editor_update_transition(h, in.Id(), in.Text(m));
                break;
            case 4: {
                auto pip = std::make_shared<Pip>();
                if (const char* path = in.Text(m)) pip->setFilePath(path);
                pip->setClipStartTime(in.Time());
                pip->setDuration(in.Time());
                pip->setCenterX(in.Float());
                pip->setWidth(in.Float());
                rc = in.Bool() ? nerbo_add_pip(h, pip) : nerbo_update_pip(h, pip);
                break;
            }
            case 5:
                rc = nerbo_remove_pip(h, in.Id());
                break;
            case 6:
                rc = nerbo_editor_set_display_size(h, in.Side(), in.Side());
                break;
            case 7:
                rc = nerbo_editor_set_display_mode(h, in.Id());
                break;
            case 8:
                rc = nerbo_editor_background_color(h, uint64_t(in.Next()) << 16);
                break;
            case 9:
                rc = nerbo_editor_set_max_cache_size(h, int32_t(in.Next()) << 20);
                break;
            case 10:
                rc = nerbo_editor_set_param(h, in.Id() * 10, in.Next() * 10000, in.Id() * 5,
                                            in.Id(), in.Id(), in.Id(), in.Bool() ? 48000 : 0);
                break;
            case 11:
                rc = nerbo_editor_set_fps(h, in.Fps());
                break;
            case 12:
                rc = nerbo_editor_seek(h, in.Time());
                break;
            case 13:
                rc = nerbo_editor_pause(h);
                break;
            case 14:
                rc = nerbo_editor_unPrepare(h);
                break;
            case 15:
                rc = nerbo_editor_draw(h, in.Time());
                break;
            case 16: {
                std::shared_ptr<uint8_t[]> buffer;
                uint32_t w = 0, ht = 0;
                rc = nerbo_editor_draw_to_buffer(h, -1, &buffer, &w, &ht);
                break;
            }
            case 17:
                Check(nerbo_editor_get_duration(h), released);
                Check(nerbo_editor_get_stream_duration(h), released);
                (void)nerbo_editor_get_play_time(h);
                (void)nerbo_editor_get_stream_play_time(h);
                (void)nerbo_editor_get_clip_startTime_at_index(h, in.Id());
                (void)nerbo_editor_get_mv_audio_streamID(h);
                (void)nerbo_editor_get_time_effect(h);
                rc = nerbo_editor_get_state(h);
                break;
            case 18:
                rc = nerbo_editor_rate(h, in.Rate(), in.Time(), in.Time(), in.Bool());
                break;
            case 19:
                rc = nerbo_editor_repeat(h, in.Id(), in.Time(), in.Time(), in.Bool());
                break;
            case 20:
                rc = in.Bool() ? nerbo_editor_invert(h)
                               : nerbo_editor_delete_time_effect(h, in.Id());
                break;
            case 21:
                switch (in.Next() % 4) {
                    case 0:
                        rc = nerbo_editor_reset_time_effect(h);
                        break;
                    case 1:
                        rc = nerbo_editor_reset_mix(h);
                        break;
                    case 2:
                        rc = nerbo_editor_reset_mv(h);
                        break;
                    default:
                        rc = nerbo_editor_reset_mv_audio(h);
                }
                break;
            case 22:
                rc = in.Bool() ? nerbo_editor_audioEffect(h, in.Id(), in.Id() + 2, in.Float())
                               : nerbo_editor_removeAudioEffect(h, in.Id(), in.Id() + 2);
                break;
            case 23:
                rc = nerbo_editor_set_audio_denoise(h, in.Id(), in.Float());
                break;
            case 24:
                rc = in.Bool() ? nerbo_editor_set_audio_fade(h, in.Id(), in.Id(), in.Time() / 1000,
                                                             in.Bool())
                               : nerbo_editor_remove_audio_fade(h, in.Id(), in.Bool());
                break;
            case 25: {
                const char* path = in.Text(m);
                const int32_t weight = in.Next() % 101;
                rc = in.Bool() ? nerbo_editor_set_mix(h, path, weight, in.Time(), in.Time(),
                                                      in.Time(), in.Time())
                               : nerbo_editor_add_dub(h, path, weight, in.Time(), in.Time(),
                                                      in.Time(), in.Time());
                break;
            }
            case 26:
                rc = in.Bool() ? nerbo_editor_remove_mix(h, in.Id())
                               : nerbo_editor_remove_dub(h, in.Id());
                break;
            case 27:
                rc = in.Bool() ? nerbo_editor_set_mix_alpha(h, in.Id(), in.Next() % 101)
                               : nerbo_editor_set_volume(h, int32_t(in.Next()) - 20);
                break;
            case 28:
                rc = in.Bool() ? nerbo_editor_begin_batch_operation(h)
                               : nerbo_editor_end_batch_operation(h);
                break;
            case 29:
                rc = nerbo_editor_set_vdieo_eq(h, in.Id(), in.Id(), in.Float());
                break;
            case 30:
                rc = nerbo_editor_set_vdieo_horizontal_flip(h, in.Id(), in.Bool());
                break;
            case 31:
                switch (in.Next() % 3) {
                    case 0:
                        rc = nerbo_apply_filter(h, in.Text(m), in.Time(), in.Time());
                        break;
                    case 1:
                        rc = nerbo_apply_lut_filter(h, in.Text(m), in.Float(), in.Time(), in.Time(),
                                                    in.Id());
                        break;
                    default:
                        rc = nerbo_apply_mv(h, in.Text(m), in.Time(), in.Time());
                }
                break;
            case 32:
                switch (in.Next() % 3) {
                    case 0:
                        rc = nerbo_apply_animation_filter(h, in.Text(m), in.Time(), in.Time(),
                                                          in.Text(m));
                        break;
                    case 1:
                        rc = nerbo_update_animation_filter(h, in.Id(), in.Time(), in.Time(),
                                                           in.Text(m));
                        break;
                    default:
                        rc = nerbo_delete_animation_filter(h, in.Id());
                }
                break;
            case 33:
                switch (in.Next() % 4) {
                    case 0:
                        rc = nerbo_apply_blur_background_display(h, in.Id(), in.Float(), in.Time(),
                                                                 in.Time());
                        break;
                    case 1:
                        rc = nerbo_delete_blur_background_display(h, in.Id(), in.Id());
                        break;
                    case 2:
                        rc = nerbo_apply_running_displaymode(h, in.Id(), in.Time(), in.Time(),
                                                             in.Id());
                        break;
                    default:
                        rc = nerbo_delete_running_displaymode(h, in.Id());
                }
                break;
            case 34:
                rc = nerbo_editor_add_img_view(h, in.Text(m), in.Float(), in.Float(), in.Float(),
                                               in.Float(), in.Float(), in.Time(), in.Time(),
                                               in.Id());
                break;
            case 35: {
                // Up to 16 x 16 pixels; rows of 4 * width or 64 bytes, all inside `pixels`.
                const int32_t w = in.Next() % 17;
                const int32_t ht = in.Next() % 17;
                const int32_t step = in.Bool() ? 4 * w : 64;
                rc = nerbo_editor_add_img_view(
                    h, w, ht, step, in.Bool() ? pixels : nullptr, in.Float(), in.Float(),
                    in.Float(), in.Float(), in.Float(), in.Time(), in.Time(), in.Bool(), in.Id());
                break;
            }
            case 36:
                rc = nerbo_editor_add_text(h, in.Text(m), in.Bool() ? "DejaVu Sans" : nullptr,
                                           in.Bool(), 0xffffff, 0, 0, in.Float(), in.Float(),
                                           in.Float(), in.Float(), in.Float(), in.Time(), in.Time(),
                                           0);
                break;
            case 37:
                if (in.Bool()) {
                    rc = nerbo_editor_add_gif_view(h, in.Text(m), in.Float(), in.Float(),
                                                   in.Float(), in.Float(), in.Float(), in.Bool(),
                                                   in.Time(), in.Time(), in.Bool());
                } else {
                    rc = nerbo_add_gif_text_view(
                        h, in.Text(m), in.Float(), in.Float(), in.Float(), in.Float(), in.Float(),
                        in.Bool(), in.Time(), in.Time(), in.Bool(), in.Text(m), nullptr, in.Bool(),
                        0, 0, 0, in.Float(), in.Float(), in.Float(), in.Float(), in.Float(),
                        in.Time(), in.Time(), 0);
                }
                break;
            case 38:
                switch (in.Next() % 3) {
                    case 0:
                        rc = nerbo_editor_delete_view(h, in.Id(), in.Id());
                        break;
                    case 1:
                        rc = nerbo_editor_set_view_pos(h, in.Id(), in.Float(), in.Float());
                        break;
                    default:
                        rc = nerbo_editor_set_tail(h, in.Text(m), in.Float(), in.Float(),
                                                   in.Float(), in.Float(), in.Time());
                }
                break;
            case 39:
                rc = nerbo_add_rollCaption_itemView(h, in.Id(), in.Float(), in.Float(), in.Float(),
                                                    in.Float(), in.Float(), 0, 0, in.Time(),
                                                    in.Time());
                break;
            case 40:
                rc = in.Bool() ? nerbo_apply_rollCaptionEffects(h)
                               : nerbo_clear_rollCaptionEffects(h);
                break;
            case 41:
                rc = nerbo_editor_remove_action(h, in.Id(), in.Id(), in.Id(), in.Bool());
                break;
            case 42: {
                auto caption = std::make_shared<Caption>();
                if (in.Bool()) caption->setText(in.Bool() ? "Hello, World" : "\xe2\x82");
                caption->setStartTime(in.Time());
                caption->setDuration(in.Time());
                caption->setSize(in.Float() * 100, in.Float() * 100);
                rc = nerbo_add_caption(h, in.Bool() ? caption : nullptr);
                captions.push_back(caption);
                break;
            }
            case 43: {
                // A caption handed in before, one never handed in, or a made-up address.
                const uint8_t pick = in.Next();
                const int64_t address =
                    captions.empty() || pick == 0
                        ? int64_t(pick) * 16
                        : reinterpret_cast<intptr_t>(captions[pick % captions.size()].get());
                rc =
                    in.Bool() ? nerbo_update_caption(h, address) : nerbo_remove_caption(h, address);
                break;
            }
            case 44: {
                std::vector<std::shared_ptr<Caption>> found;
                rc = nerbo_find_captions(h, in.Time(), in.Bool() ? &found : nullptr);
                break;
            }
            case 45: {
                FrameAniamtionParamStruct r;
                r.mAnimationType = in.Next() % 10;
                r.mTargetId = uint32_t(in.Id());
                r.mIsStream = in.Bool();
                r.mStartTime = in.Time();
                r.mDuration = in.Time();
                r.mFromAlpha = in.Float();
                r.mToScale = in.Float();
                r.mToPointX = in.Float();
                r.mRotateByDegree = in.Float();
                r.mDirection = in.Id();
                r.mWipeMode = in.Id();
                if (in.Bool()) r.mAnimationConfig = "0:0.5;500000:1,2;";
                if (r.mAnimationType == 8) {
                    r.mSubList = {std::make_shared<FrameAniamtionParamStruct>(r)};
                    r.mSubCount = in.Id();
                }
                rc = nerbo_editor_addFrameAniamtionParam(h, r);
                break;
            }
            case 46: {
                // An export to a FIFO, a folder, /dev/null, a link to / or a file, then the calls
                // that follow a refused or accepted mode.
                rc = nerbo_editor_set_output_path(h, in.Bool() ? in.Output(m) : in.Text(m));
                Check(rc, released);
                rc = nerbo_editor_set_mode(h, in.Bool() ? 2 : 1);
                Check(rc, released);
                rc = nerbo_editor_prepare(h);
                if (in.Bool()) {
                    Check(rc, released);
                    rc = nerbo_editor_start(h);
                    Check(rc, released);
                    rc = nerbo_editor_stop(h);
                }
                break;
            }
            default:
                // Release in the middle: every later call must answer -4.
                nerbo_editor_release(h);
                released = true;
                rc = kNotReady;
        }
        Check(rc, released);
    }
    nerbo_editor_release(h);
    return 0;
}
