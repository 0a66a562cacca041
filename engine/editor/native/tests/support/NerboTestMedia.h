#pragma once
// The media the flat editor function tests edit: a 2 s 320x180 H.264 + AAC clip ("clip.mp4") and
// a 2 s AAC tone ("music.m4a"), made by ffmpeg in the given folder.

#include "testing/TestKit.h"

namespace native_editor_test {

inline bool MakeClipAndMusic(const testkit::TempDir& dir) {
    return testkit::Ffmpeg(
               "-f lavfi -i testsrc2=s=320x180:r=30:d=2 -f lavfi -i sine=f=440:d=2 "
               "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac "
               "-shortest " +
               testkit::ShellQuote(dir.File("clip.mp4"))) &&
           testkit::Ffmpeg("-f lavfi -i sine=f=220:d=2 -c:a aac " +
                           testkit::ShellQuote(dir.File("music.m4a")));
}

}  // namespace native_editor_test
