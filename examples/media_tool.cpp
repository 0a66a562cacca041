// zanfo_media_tool: the engine's media utility functions on any file, from the command line.
//
//   zanfo_media_tool info <file>
//   zanfo_media_tool thumbs <file> <output folder> <width>x<height> <seconds>...
//   zanfo_media_tool stitch <output> <part>...
//   zanfo_media_tool dub <video> <dub audio> <output> [start s] [duration s] [loop 0|1]
//   zanfo_media_tool transcode <input> <output> [option]...
//   zanfo_media_tool mix <output> <width>x<height> <clip>...
//
// info prints the file's facts (ob_parser_*); thumbs writes one PNG a time (ob_thumbnails_*,
// the whole picture turned as stored, scaled to the size); stitch joins the parts
// (stitch_video); dub puts the dub file's audio under the video (ob_videodub_*; defaults start 0,
// duration 10 s, loop 1); transcode re-encodes the input to an MP4 (Ob::ITranscodeV2) with the
// options window=<start s>:<end s>, clip=<start s>:<end s> (any number), crop=<x>:<y>:<w>:<h> (in
// displayed pixels; without it the whole picture fits the size), size=<W>x<H> (default the
// displayed size), fill=<RRGGBB>, fps=<n>, audio-only or video-only, printing progress and the
// result; mix lays the clips side by side in equal columns, each fitted inside its column over
// a dark background, the last frame of a shorter clip held, every clip's audio mixed at full
// weight (mix_composer_*). Exits 0 on success, 1 with the engine's code on standard error.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tools/media_utils/MediaParserApi.h"
#include "engine/tools/media_utils/StitchApi.h"
#include "engine/tools/media_utils/ThumbnailsApi.h"
#include "engine/tools/media_utils/VideoDubApi.h"
#include "engine/tools/mix_composer/MixComposerApi.h"
#include "engine/tools/mix_composer/MixWaiter.h"
#include "engine/tools/transcode/Transcode2.h"
#include "engine/tools/transcode/TranscodeFactory.h"
#include "engine/tools/transcode/TranscodeWaiter.h"
#include "platform/image/PngFile.h"

namespace {

// Returns 2, not the 1 that Fail gives, so a script can tell a malformed command line from an
// engine call that failed. Commands return this result directly, before they create a handle.
int Usage() {
    std::fprintf(stderr,
                 "usage: zanfo_media_tool info <file>\n"
                 "       zanfo_media_tool thumbs <file> <folder> <W>x<H> <seconds>...\n"
                 "       zanfo_media_tool stitch <output> <part>...\n"
                 "       zanfo_media_tool dub <video> <dub> <output> [start s] [duration s] "
                 "[loop 0|1]\n"
                 "       zanfo_media_tool transcode <input> <output> [window=S:E] [clip=S:E]... "
                 "[crop=X:Y:W:H] [size=WxH] [fill=RRGGBB] [fps=N] [audio-only|video-only]\n"
                 "       zanfo_media_tool mix <output> <W>x<H> <clip>...\n");
    return 2;
}

// Returns 1 so that a command can report and leave in one statement. The code is widened to 64
// bits because some engine calls answer int64_t and others int32_t. Callers dispose of or release
// their handle first, since nothing is cleaned up here.
int Fail(const char* what, int64_t code) {
    std::fprintf(stderr, "zanfo_media_tool: %s failed: %lld\n", what, static_cast<long long>(code));
    return 1;
}

int Info(const char* path) {
    const int64_t h = ob_parser_init();
    const int64_t rc = ob_parser_start(h, path);
    if (rc != 0) {
        ob_parser_dispose(h);
        return Fail("info", rc);
    }
    // The numeric keys select the value that ob_parser_getvalue returns as text, and the names are
    // the labels printed before it. Output follows the order of this table, not the order of the
    // keys, so moving an entry moves its line.
    const struct {
        int32_t key;
        const char* name;
    } keys[] = {{26, "format"},      {28, "duration_us"}, {1, "video_codec"},
                {6, "width"},        {7, "height"},       {13, "fps"},
                {14, "rotation"},    {3, "video_us"},     {5, "video_bit_rate"},
                {11, "longest_gop"}, {16, "audio_codec"}, {22, "sample_rate"},
                {21, "channels"},    {18, "audio_us"}};
    for (const auto& k : keys) std::printf("%s=%s\n", k.name, ob_parser_getvalue(h, k.key));
    std::printf("b_frames=%d\n", ob_parser_check_b_frame(h) ? 1 : 0);
    std::printf("reverse_play=%d\n", ob_parser_check_invert_available(h) ? 1 : 0);
    std::printf("reverse_cache_bytes=%lld\n",
                static_cast<long long>(ob_parser_get_max_estimated_cache_size(h)));
    ob_parser_release(h);
    ob_parser_dispose(h);
    return 0;
}

// Writes each picture as <folder>/thumb_<microseconds>.png and waits for the completion.
class PngWriter : public zerivo::nerbo::FileThumbnailsCallback {
  public:
    // The callbacks report into done_ and ok_ under mutex_, while the thread that owns the writer
    // blocks in Wait. A failed picture clears ok_ but does not end the wait; OnCompleted and
    // OnError do. The object has to outlive the thumbnail handle it is registered with.
    explicit PngWriter(std::string folder) : folder_(std::move(folder)) {}
    void OnPicError(int32_t code, int64_t time, int32_t) override {
        std::fprintf(stderr, "picture at %lld us: code %d\n", static_cast<long long>(time), code);
        Note(false);
    }
    // The file name comes from the reported time, so 1.5 s becomes thumb_1500000.png, and two
    // pictures reported with the same time would share one path. Rows are taken as tightly packed,
    // w * 4 bytes each. A failed write is noted and the later pictures still get their turn.
    void OnGetPicture(const uint8_t* rgba, int64_t time, int32_t w, int32_t h, int32_t) override {
        const std::string path = folder_ + "/thumb_" + std::to_string(time) + ".png";
        const bool ok = platform::WritePngRgba(path, size_t(w), size_t(h), rgba, size_t(w) * 4);
        std::printf("%s %s\n", ok ? "wrote" : "cannot write", path.c_str());
        Note(ok);
    }
    void OnError(int32_t code) override {
        std::fprintf(stderr, "thumbnails: code %d\n", code);
        Finish(false);
    }
    void OnCompleted() override { Finish(true); }
    bool Wait() {
        // The predicate is tested before sleeping, so a completion that arrived earlier is not
        // missed. There is no timeout: the call returns after OnCompleted or OnError has run.
        std::unique_lock<std::mutex> lock(mutex_);
        done_cv_.wait(lock, [this] { return done_; });
        return ok_;
    }

  private:
    void Note(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once false, ok_ stays false: a later good picture or a normal completion cannot hide an
        // earlier failure.
        ok_ = ok_ && ok;
    }
    void Finish(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        ok_ = ok_ && ok;
        done_ = true;
        // Notifying while the lock is held keeps Wait from returning, and its caller from
        // destroying this object, before notify_all has been called.
        done_cv_.notify_all();
    }
    std::string folder_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool ok_ = true;
};

int Thumbs(int argc, char** argv) {
    int w = 0;
    int h = 0;
    // At least six arguments means program, command, file, folder, size and one time. The size has
    // to yield both numbers, so "320x" is answered with the usage text.
    if (argc < 6 || std::sscanf(argv[4], "%dx%d", &w, &h) != 2) return Usage();
    std::vector<int64_t> times;
    // Seconds become rounded microseconds: "2.5" gives 2500000. atof reads text that is not a
    // number as 0, which asks for the picture at the start.
    for (int i = 5; i < argc; ++i) times.push_back(std::llround(std::atof(argv[i]) * 1e6));
    PngWriter writer(argv[3]);
    const int64_t handle = ob_thumbnails_creat();
    const int64_t rc = ob_thumbnails_prepare(handle, argv[2], &writer);
    if (rc != 0) {
        ob_thumbnails_release(handle);
        return Fail("thumbs", rc);
    }
    ob_thumbnails_set_cut_size(handle, 0, 0, 0, -1, -1);
    ob_thumbnails_set_dst_size(handle, w, h);
    ob_thumbnails_start(handle);
    ob_thumbnails_add_TimeList(handle, times.data(), int32_t(times.size()));
    // Blocks until the writer has been told of the end. Both the writer and times stay in scope
    // past this point, and the handle is released before either is destroyed.
    const bool ok = writer.Wait();
    ob_thumbnails_release(handle);
    return ok ? 0 : 1;
}

int Stitch(int argc, char** argv) {
    if (argc < 4) return Usage();
    // The parts are passed straight from argv: for "stitch out.mp4 a.mp4 b.mp4", argc is 5, so two
    // parts starting at argv[3] are joined into argv[2]. The check above guarantees at least one
    // part.
    const int32_t rc = stitch_video(argv + 3, argc - 3, argv[2], 0);
    if (rc != 0) return Fail("stitch", rc);
    std::printf("wrote %s\n", argv[2]);
    return 0;
}

int Dub(int argc, char** argv) {
    if (argc < 5) return Usage();
    const double start = argc > 5 ? std::atof(argv[5]) : 0;
    const double duration = argc > 6 ? std::atof(argv[6]) : 10;
    // Optional arguments are positional, so giving the loop flag requires start and duration as
    // well. atoi turns a word such as "yes" into 0, which switches looping off; a nonzero number
    // switches it on.
    const bool loop = argc > 7 ? std::atoi(argv[7]) != 0 : true;
    const int64_t h = ob_videodub_init();
    ob_videodub_set_video_source(h, argv[2]);
    ob_videodub_set_dub_source(h, argv[3], std::llround(start * 1e6), std::llround(duration * 1e6),
                               loop);
    const int32_t rc = ob_videodub_start(h, argv[4]);
    // The handle is released before rc is looked at, so success and failure share one cleanup.
    ob_videodub_release(h);
    if (rc != 0) return Fail("dub", rc);
    std::printf("wrote %s\n", argv[4]);
    return 0;
}

// Gives each clip a track and a stream, then sets the output and the background and starts the
// mix. Every step runs only while rc is 0, so the first failing code is the one reported, and
// control still reaches the single mix_composer_release below.
int Mix(int argc, char** argv) {
    int w = 0;
    int h = 0;
    if (argc < 5 || std::sscanf(argv[3], "%dx%d", &w, &h) != 2) return Usage();
    const int64_t handle = mix_composer_init(-1);
    if (handle == 0) return Fail("mix init", -1);
    const int clips = argc - 4;
    mix_composer_audio_output_param audio;
    int32_t rc = 0;
    for (int i = 0; i < clips && rc == 0; ++i) {
        // Positions are fractions of the output, with each track placed by its centre. Four clips
        // give a width of 0.25 and centres at 0.125, 0.375, 0.625 and 0.875.
        const float width = 1.0f / float(clips);
        const int32_t track =
            mix_composer_create_track(handle, width * (float(i) + 0.5f), 0.5f, width, 1.0f, false);
        rc = track > 0 ? mix_composer_add_stream(handle, argv[4 + i], track, 1, 0, 0) : track;
        audio.audioTracks.push_back({track, 1.0f});
    }
    if (rc == 0) {
        rc = mix_composer_config_output_params(handle, argv[2], audio, 0, 0, 1, w, h, 0, 0, 25, 25);
    }
    if (rc == 0) rc = mix_composer_config_background(handle, nullptr, 0, 0, 0, 0, 0x202020);
    // The progress in whole seconds.
    int64_t printed = -1;
    zerivo::nerbo::MixWaiter waiter([&printed](int64_t playedTimeUs) {
        // Prints a line only when the whole second changes: 1200000 and 1900000 both give 1, so
        // the second call is silent. Starting printed at -1 lets second 0 appear. The lambda
        // refers to printed, which is declared before the waiter and so outlives it.
        if (playedTimeUs / 1000000 == printed) return;
        printed = playedTimeUs / 1000000;
        std::printf("mixed %lld s\n", static_cast<long long>(printed));
    });
    if (rc == 0) rc = mix_composer_start(handle, waiter.NewCallback());
    if (rc == 0) rc = waiter.Wait();
    // The composer is released while the waiter, whose callback it was given, is still in scope.
    mix_composer_release(handle);
    if (rc != 0) return Fail("mix", rc);
    std::printf("wrote %s\n", argv[2]);
    return 0;
}

}  // namespace

// Progress on one line.
void PrintTranscodeProgress(int32_t percent) {
    // The carriage return rewrites the same line, and the fixed field width keeps a shorter number
    // from leaving old digits behind. With no newline in the text, the flush is what makes it
    // appear at once.
    std::printf("\rtranscode %3d %%", percent);
    std::fflush(stdout);
}

// Rounds instead of truncating, so a decimal that has no exact binary form still lands on the
// nearest microsecond. Text without a number gives 0.
int64_t Micros(const char* seconds) {
    return std::llround(std::atof(seconds) * 1e6);
}

// Fills one TranscodeProperty from the options, completes a missing output size, then creates,
// initialises, starts and waits for the transcoder. The transcoder t is declared after cb and p,
// so it is destroyed before the callback and the property that it was given pointers to.
int Transcode(int argc, char** argv) {
    if (argc < 4) return Usage();
    Ob::TranscodeWaiter cb(PrintTranscodeProgress);
    Ob::TranscodeProperty p;
    p.inputPath = argv[2];
    p.outputPath = argv[3];
    p.cb = &cb;
    p.needv = true;
    p.needa = true;
    int32_t fps = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        const std::string key = arg.substr(0, eq);
        // For an option without "=", find answers npos, so key is the whole argument and value is
        // an empty string. That lets audio-only and video-only go through the same chain as the
        // options with values.
        const char* value = eq == std::string::npos ? "" : argv[i] + eq + 1;
        char start[32] = {0};
        char end[32] = {0};
        // Both times must be present: "1.5:4" splits at the colon into 1500000 and 4000000
        // microseconds. The 31-character limits leave room for the terminating zero in the 32-byte
        // buffers. A malformed pair matches no later branch and ends in Usage.
        if ((key == "window" || key == "clip") &&
            std::sscanf(value, "%31[^:]:%31s", start, end) == 2) {
            if (key == "window") {
                p.startT = Micros(start);
                p.endT = Micros(end);
            } else {
                p.excludeClips.emplace_back(Micros(start), Micros(end));
            }
        } else if (key == "crop" && std::sscanf(value, "%d:%d:%d:%d", &p.crop_x, &p.crop_y,
                                                &p.crop_width, &p.crop_height) == 4) {
            // Set only after all four numbers were read. A partial match may already have written
            // some crop fields, but it then falls through to Usage, so that property is never
            // used.
            p.cropMode = 1;
        } else if (key == "size" &&
                   std::sscanf(value, "%dx%d", &p.output_width, &p.output_height) == 2) {
        } else if (key == "fill") {
            p.fillColor = static_cast<int32_t>(std::strtol(value, nullptr, 16));
        } else if (key == "fps") {
            fps = std::atoi(value);
        } else if (key == "audio-only") {
            p.needv = false;
        } else if (key == "video-only") {
            p.needa = false;
        } else {
            return Usage();
        }
    }
    // Runs when video is wanted and either side is missing or not positive; audio-only output
    // needs no picture size. If the parser cannot open the input, the size stays as it was.
    if (p.needv && (p.output_width <= 0 || p.output_height <= 0)) {
        // The displayed size: the stored size, turned.
        const int64_t h = ob_parser_init();
        if (ob_parser_start(h, argv[2]) == 0) {
            const int w = std::atoi(ob_parser_getvalue(h, 6));
            const int ht = std::atoi(ob_parser_getvalue(h, 7));
            const int rotation = std::atoi(ob_parser_getvalue(h, 14));
            // A quarter turn swaps the sides: 1920x1080 stored with rotation 90 is displayed as
            // 1080x1920, while 0 and 180 keep the stored order.
            const bool turned = rotation == 90 || rotation == 270;
            p.output_width = turned ? ht : w;
            p.output_height = turned ? w : ht;
        }
        ob_parser_dispose(h);
    }
    Ob::TranscodePtr t(Ob::TranscodeFactory::CreateV2());
    // Without an fps option, or with a value that atoi reads as 0 or less, the parameter is left
    // unset.
    if (fps > 0) t->SetParam(Ob::OB_VIDEO_FPS, fps);
    int32_t rc = t->Init(&p);
    if (rc != 0) return Fail("transcode init", rc);
    std::printf("window %.3f s\n", static_cast<double>(t->GetDuration()) / 1e6);
    rc = t->Start();
    if (rc != 0) return Fail("transcode start", rc);
    rc = cb.Wait();
    std::printf("\n");
    if (rc != 0) return Fail("transcode", rc);
    std::printf("wrote %s\n", argv[3]);
    return 0;
}

int main(int argc, char** argv) {
    // Guarantees that argv[2] exists for every command. Info depends on this and on its exact
    // count; the other commands check their own further arguments.
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "info" && argc == 3) return Info(argv[2]);
    if (command == "thumbs") return Thumbs(argc, argv);
    if (command == "stitch") return Stitch(argc, argv);
    if (command == "dub") return Dub(argc, argv);
    if (command == "transcode") return Transcode(argc, argv);
    if (command == "mix") return Mix(argc, argv);
    return Usage();
}
