/*
 * Runs one blocking transcode from the caller's thread. Paths, size and fill colour go into a
 * property block that Init receives, while progress and the end of the job come back through the
 * waiter object. One status code runs through Init, Start and Wait, so the first failure skips the
 * later steps and Wait is not entered for a job that did not start.
 */
#include "examples/transcode_portrait.h"

#include <cstdio>
#include <memory>

#include "engine/tools/transcode/Transcode2.h"
#include "engine/tools/transcode/TranscodeFactory.h"
#include "engine/tools/transcode/TranscodeWaiter.h"

namespace example {

namespace {

constexpr int32_t kPortraitWidth = 540;
constexpr int32_t kPortraitHeight = 960;
constexpr int32_t kPortraitFill = 0x102040;
constexpr int32_t kPortraitFps = 30;  // the export's rate: every picture is kept

void PrintPortraitProgress(int32_t percent) {
    // The carriage return redraws the same line; without a newline the text could stay in the
    // buffer, hence the flush.
    std::printf("\rtranscode %3d %%", percent);
    std::fflush(stdout);
}

}  // namespace

bool RunPortraitTranscode(const std::string& input, std::string* output) {
    *output = input.substr(0, input.rfind('.')) + "_portrait.mp4";
    // Declared before the transcoder, so it and the property block are destroyed after the object
    // that was given pointers to them.
    Ob::TranscodeWaiter cb(PrintPortraitProgress);
    Ob::TranscodeProperty p;
    p.inputPath = input.c_str();
    p.outputPath = output->c_str();
    p.cb = &cb;
    p.needv = true;
    p.needa = true;
    p.output_width = kPortraitWidth;
    p.output_height = kPortraitHeight;
    p.fillColor = kPortraitFill;
    std::printf("transcode: %dx%d portrait, the whole picture over #%06X\n", kPortraitWidth,
                kPortraitHeight, kPortraitFill);
    Ob::TranscodePtr t(Ob::TranscodeFactory::CreateV2());
    t->SetParam(Ob::OB_VIDEO_FPS, kPortraitFps);
    int32_t rc = t->Init(&p);
    if (rc == 0) rc = t->Start();
    if (rc == 0) rc = cb.Wait();
    std::printf("\n");
    if (rc != 0) {
        std::fprintf(stderr, "example: transcode failed: %d\n", rc);
        std::printf("transcode failed: %d\n", rc);
        return false;
    }
    std::printf("Portrait MP4: %s\n", output->c_str());
    return true;
}

}  // namespace example
