// The public editor's audio and effect export bench: a 10 s 1920x1080 clip (testsrc2, 440 Hz)
// exported through ZanfoEditor with music (a 1 kHz sine over the whole clip), an identity look-up
// table (through the filter manager) and speed 2.0, each a child process,
// alternated with ffmpeg doing the same edit (amix, haldclut, setpts=0.5*PTS, atempo=2) with the
// hardware path's libx264 settings (veryfast, zero-latency tuning, Main profile, no scene-cut key
// frames, no B-frames, 4 threads, the same bitrate and key-frame interval; AAC 64 kbit/s). The
// bench prints the medians of wall time, CPU time and peak RSS (wait4) and their ratios (targets:
// wall <= 1.0x, peak RSS <= 1.0x) with the machine's load before and after the rounds, then, from
// one more run of ours, the CPU milliseconds per frame of each stage (bench/BenchThreadCpu.h).
// The table is the identity, yet applied in full as any table is: the export composes on the CPU
// (the table in the colour round trip) and starts no GL driver.
//
// Run: zanfo_bench_editor_audio_effects [rounds, 3 by default] [folder for the inputs and
// outputs; a fresh temporary one by default]. The child mode (--editor) is for the bench's use.

#include <cstdio>
#include <memory>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "bench/BenchChild.h"
#include "bench/BenchEditorChildren.h"
#include "bench/BenchPublicEditor.h"

namespace {

using benchsupport::kFfmpegQuiet;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr double kSeconds = 10.0;

// Music, the look-up table and double speed through the editor; false when one was refused.
bool AddAudioAndEffects(zanfo::ZanfoEditor& editor, const std::string& music,
                        const std::string& lut) {
    auto track = std::make_shared<zanfo::ZanfoEffectMusic>();
    track->setPath(music);
    track->setStartTime(0);
    track->setDuration(kSeconds);
    track->setStreamStartTime(0);
    track->setStreamDuration(kSeconds);
    track->setAudioMixWeight(50);
    if (editor.applyMusic(track) != 0) return false;
    if (!editor.getFilterManager()->applyLutFilterWithPath(lut, 1.0f)) return false;
    auto speed = std::make_shared<zanfo::ZanfoEffectTimeFilter>();
    speed->setType(zanfo::ZanfoEffectTimeFilter::kTypeRate);
    speed->setParam(2.0f);
    speed->setStartTime(0);
    speed->setEndTime(0);  // the whole stream
    return editor.applyTimeFilter(speed) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode: --editor task music lut out [stages]; double speed keeps half of the 300
    // frames.
    if (const auto a = benchsupport::ChildMode(argc, argv, "--editor", 4)) {
        const std::string music = (*a)[1], lut = (*a)[2];
        return benchsupport::EditorExportChild(
            (*a)[0], (*a)[3],
            [&](zanfo::ZanfoEditor& editor) { return AddAudioAndEffects(editor, music, lut); },
            a->size() > 4 && (*a)[4] == "stages" ? 150 : 0);
    }
    const auto run = benchsupport::StartEditorBench(argc, argv, "audio_effects");
    if (!run) return 1;
    const std::string& dir = run->dir;
    const std::string clip = dir + "/clip.mp4", music = dir + "/music.m4a";
    // The identity table in the editor's layout (blue picks one of 8 x 8 tiles of 64 x 64, red
    // runs along a tile's x, green along its y) and in ffmpeg's Hald layout.
    const std::string lut = dir + "/lut.png", hald = dir + "/hald.png";
    const std::string task = dir + "/task";
    const std::string ff = kFfmpegQuiet;
    if (!benchsupport::MakeFullHdToneClip(clip, 440) ||
        !Shell(ff + "-f lavfi -i sine=f=1000:d=10 -c:a aac " + Quote(music)) ||
        !Shell(ff + "-f lavfi -i haldclutsrc=8 -frames:v 1 " + Quote(hald)) ||
        !Shell(ff +
               "-f lavfi -i \"color=black:size=512x512,"
               "format=rgb24,geq=r='mod(X,64)*255/63':g='mod(Y,64)*255/63':b='(floor(Y/64)*8+"
               "floor(X/64))*255/63'\" -frames:v 1 " +
               Quote(lut)) ||
        !benchsupport::MakeOneClipProject(task, clip, kSeconds)) {
        std::fprintf(stderr, "the inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    const std::string ffmpeg =
        ff + "-i " + Quote(clip) + " -i " + Quote(music) + " -i " + Quote(hald) +
        " -filter_complex '[0:v][2:v]haldclut,setpts=0.5*PTS,format=yuv420p[v];"
        "[0:a][1:a]amix=inputs=2:duration=first,atempo=2[s]' -map '[v]' -map '[s]' " +
        benchsupport::FfmpegEditorOutput(dir + "/ffmpeg.mp4");
    const std::string title =
        "10 s 1920x1080 export with music, an identity look-up table and speed 2.0, hardware "
        "path (libx264 stand-in) at " +
        std::to_string(benchsupport::kEditorBitrate / 1000) + " kbit/s";
    if (!benchsupport::CompareWithFfmpeg(
            {run->self, "--editor", task, music, lut, dir + "/editor.mp4"}, ffmpeg, run->rounds,
            title)) {
        return 1;
    }
    RunChild({run->self, "--editor", task, music, lut, dir + "/stages.mp4", "stages"});
    benchsupport::FinishEditorBench(*run);
    return 0;
}
