#pragma once
// Test clips of the transcoder tests, made once per process with ffmpeg (lavfi testsrc2 and sine;
// H.264 with a key frame each second, AAC-LC or MP3) in a folder removed at exit, a transcode run
// that waits for its end and records every callback, and the outside readings the tests compare
// with (ffprobe packets and streams, ffmpeg's raw pictures).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tools/transcode/ITranscodeV2.h"

namespace transcode_test {

// 10 s 640x360 at 25 fps, stored with a display matrix that turns it 90° (ffmpeg shows it
// 360x640), 440 Hz AAC-LC at 44.1 kHz.
const std::string& TurnedClip();
// 4 s 320x240 at 25 fps, no turn, AAC-LC.
const std::string& PlainClip();
// The same at 320x180, a height the decoder pads to 192 rows.
const std::string& PaddedClip();
// 2 s 320x240 at 50 fps, AAC-LC.
const std::string& Fast50Clip();
// 4 s of 440 Hz MP3 audio only (44.1 kHz mono).
const std::string& Mp3Clip();
// A fresh path in the clip folder.
std::string NewPath(const std::string& name);

// Records the callbacks of one run; Wait blocks until on_exit (false after `seconds`, so that a
// hang fails the test instead of blocking it).
class RecordingCallback : public Ob::ITranscodeCallback {
  public:
    void on_error(int32_t code) override;
    void on_exit() override;
    void on_progress(int32_t percent) override;
    bool Wait(int seconds = 300);

    std::vector<int32_t> Errors();
    std::vector<int32_t> Progress();
    int32_t Exits();
    // The errors and ends in the order they came: 'E' for on_error, 'X' for on_exit.
    std::string Ends();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int32_t> errors_;
    std::string ends_;
    std::vector<int32_t> progress_;
    int32_t exits_ = 0;
};

// A property for `input` to `output` (both must outlive it) with the callback; video and audio
// wanted, whole window.
Ob::TranscodeProperty MakeProperty(const std::string& input, const std::string& output,
                                   Ob::ITranscodeCallback* cb);

struct ProbedStream {
    std::string type;   // "video" / "audio"
    std::string codec;  // codec_name
    std::string profile;
    int width = 0;
    int height = 0;
    int rotation = 0;  // the display matrix's rotation, 0 without one
    int sample_rate = 0;
    int channels = 0;
    double duration = 0;  // seconds
    int64_t frames = 0;   // nb_read_packets
};
std::vector<ProbedStream> ProbeStreams(const std::string& file);

struct ProbedPacket {
    double pts = 0;  // seconds
    double duration = 0;
    std::string hash;  // MD5 of the data
};
// ffprobe's packets of one stream ("v:0", "a:0") in file order, with their data's MD5.
std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& stream);

// ffmpeg's pictures of `args` (input and filters) as raw I420 frames of w x h.
std::vector<std::vector<uint8_t>> I420Frames(const std::string& args, int w, int h);

// framemd5 lines of the file's decoded video (pts, duration, hash).
std::vector<std::string> DecodedFramemd5(const std::string& file);

}  // namespace transcode_test
