#pragma once
// The two clips the export tests edit, made by ffmpeg in a test folder: 10 s of 640x360 testsrc2
// at 30 fps with a key frame each second, H.264, and a sine in AAC: 440 Hz in "a.mp4", 880 Hz in
// "b.mp4".

#include <string>

#include "testing/TestKit.h"

namespace editor_test {

inline bool MakeTwoClipSources(const testkit::TempDir& dir) {
    const char* freqs[] = {"440", "880"};
    const char* names[] = {"a.mp4", "b.mp4"};
    for (int i = 0; i < 2; ++i) {
        if (!testkit::Ffmpeg(std::string("-f lavfi -i testsrc2=s=640x360:r=30:d=10 -f lavfi -i "
                                         "sine=f=") +
                             freqs[i] +
                             ":d=10 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a "
                             "aac " +
                             testkit::ShellQuote(dir.File(names[i])))) {
            return false;
        }
    }
    return true;
}

}  // namespace editor_test
