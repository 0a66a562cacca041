/*
 * Supplies transcoder tests with their inputs, a callback that records a run, and independent
 * readings of the result. Each clip function builds its file through ffmpeg on first call and
 * afterwards returns the stored path, so tests share the inputs and must not change them. A test
 * typically passes such a path and one from NewPath to MakeProperty, starts the transcode, blocks
 * in RecordingCallback::Wait and then reads the output through ffprobe or ffmpeg. The probing
 * functions return an empty list when the tool yields nothing usable, so a test should check the
 * count before it looks at elements.
 */
#include "engine/tools/transcode/tests/support/TranscodeClips.h"

#include <chrono>
#include <sstream>

#include "testing/TestKit.h"

namespace transcode_test {

namespace {

// Created on first use and kept until static destruction, so paths handed out stay usable for the
// whole run.
testkit::TempDir& ClipFolder() {
    static testkit::TempDir dir("zanfo_transcode");
    return dir;
}

std::string Q(const std::string& s) {
    return testkit::ShellQuote(s);
}

// Runs ffmpeg on every call; that a clip is made only once comes from the static path in each
// calling function.
std::string MakeClip(const std::string& name, const std::string& args) {
    const std::string path = ClipFolder().File(name);
    testkit::Ffmpeg(args + " " + Q(path));
    return path;
}

// Encodes a test pattern and a sine tone of equal length. With -g and -keyint_min both at the
// frame rate and scene-cut detection off, key frames fall exactly one second apart: at 25 fps on
// pictures 0, 25, 50 and so on. `audio` holds the audio codec options and goes in unquoted.
std::string ClipArgs(int w, int h, int fps, int seconds, const std::string& audio) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return "-f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(fps) +
           ":duration=" + std::to_string(seconds) +
           " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) +
           " -c:v libx264 -pix_fmt yuv420p -g " + std::to_string(fps) + " -keyint_min " +
           std::to_string(fps) + " -sc_threshold 0 " + audio + " -shortest";
}

}  // namespace

// Two steps: the first encodes an upright 640x360 clip, the second copies its streams and adds
// only the rotation. The coded pictures therefore stay 640x360, and the turn exists in the
// container alone.
const std::string& TurnedClip() {
    static const std::string path = [] {
        const std::string plain =
            MakeClip("turned_src.mp4", ClipArgs(640, 360, 25, 10, "-c:a aac -b:a 96k"));
        return MakeClip("turned.mp4", "-i " + Q(plain) + " -c copy -metadata:s:v:0 rotate=90");
    }();
    return path;
}

// 100 pictures with a key frame every 25; the even, unrotated case.
const std::string& PlainClip() {
    static const std::string path =
        MakeClip("plain.mp4", ClipArgs(320, 240, 25, 4, "-c:a aac -b:a 64k"));
    return path;
}

// H.264 codes whole 16-row macroblocks: 180 rows need 12 of them, hence 192, of which the last 12
// rows aren't part of the picture.
const std::string& PaddedClip() {
    static const std::string path =
        MakeClip("padded.mp4", ClipArgs(320, 180, 25, 4, "-c:a aac -b:a 64k"));
    return path;
}

// Also 100 pictures, but packed into 2 s, with key frames 50 pictures apart.
const std::string& Fast50Clip() {
    static const std::string path =
        MakeClip("fast50.mp4", ClipArgs(320, 240, 50, 2, "-c:a aac -b:a 64k"));
    return path;
}

// Doesn't go through ClipArgs, since that always adds a video stream.
const std::string& Mp3Clip() {
    static const std::string path = MakeClip(
        "tone.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -c:a libmp3lame");
    return path;
}

// The atomic counter gives each caller its own number without a lock, so outputs of the same name
// don't collide.
std::string NewPath(const std::string& name) {
    static std::atomic<int> counter{0};
    return ClipFolder().File(std::to_string(++counter) + "_" + name);
}

// Records the error but wakes nobody: a run counts as over only with on_exit, so Wait keeps
// blocking after an error.
void RecordingCallback::on_error(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(code);
    ends_ += 'E';
}

void RecordingCallback::on_exit() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++exits_;
    ends_ += 'X';
    // Notified under the lock: a waiter needs the mutex to return, so it can't destroy this object
    // while notify_all is still running.
    cv_.notify_all();
}

void RecordingCallback::on_progress(int32_t percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(percent);
}

// The predicate looks at the exit count, so an on_exit that came before the call isn't missed. The
// count is never reset, so use a new object for each run.
bool RecordingCallback::Wait(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return exits_ > 0; });
}

std::vector<int32_t> RecordingCallback::Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<int32_t> RecordingCallback::Progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

int32_t RecordingCallback::Exits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exits_;
}

// An error followed by the end reads "EX"; a second exit or a late error would show as "EXX" or
// "EXE".
std::string RecordingCallback::Ends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
}

Ob::TranscodeProperty MakeProperty(const std::string& input, const std::string& output,
                                   Ob::ITranscodeCallback* cb) {
    Ob::TranscodeProperty p;
    // Pointers into the caller's strings, so changing either string afterwards can invalidate them
    // just as destroying it does.
    p.inputPath = input.c_str();
    p.outputPath = output.c_str();
    p.cb = cb;
    p.needa = true;
    p.needv = true;
    return p;
}

std::vector<ProbedStream> ProbeStreams(const std::string& file) {
    std::vector<ProbedStream> out;
    const auto doc = testkit::FfprobeJson("-count_packets -show_streams", file);
    if (!doc.IsObject() || !doc.HasMember("streams")) return out;
    for (const auto& s : doc["streams"].GetArray()) {
        ProbedStream p;
        // ffprobe writes some numbers as JSON strings (sample rate, duration, packet count) and
        // others as numbers (width, height, channels). This reads the string kind and gives an
        // empty string for a missing key, so the conversions below are skipped and the field keeps
        // its zero.
        auto text = [&](const char* key) {
            return s.HasMember(key) && s[key].IsString() ? std::string(s[key].GetString())
                                                         : std::string();
        };
        p.type = text("codec_type");
        p.codec = text("codec_name");
        p.profile = text("profile");
        if (s.HasMember("width")) p.width = s["width"].GetInt();
        if (s.HasMember("height")) p.height = s["height"].GetInt();
        if (s.HasMember("channels")) p.channels = s["channels"].GetInt();
        if (!text("sample_rate").empty()) p.sample_rate = std::stoi(text("sample_rate"));
        if (!text("duration").empty()) p.duration = std::stod(text("duration"));
        // Present only because of -count_packets in the command; it counts packets, not decoded
        // pictures.
        if (!text("nb_read_packets").empty()) p.frames = std::stoll(text("nb_read_packets"));
        if (s.HasMember("side_data_list")) {
            for (const auto& side : s["side_data_list"].GetArray()) {
                // Side data of other kinds has no rotation key and is passed over.
                if (side.HasMember("rotation")) p.rotation = side["rotation"].GetInt();
            }
        }
        out.push_back(p);
    }
    return out;
}

std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& stream) {
    std::vector<ProbedPacket> out;
    const auto doc = testkit::FfprobeJson(
        "-select_streams " + stream + " -show_packets -show_data_hash MD5", file);
    if (!doc.IsObject() || !doc.HasMember("packets")) return out;
    for (const auto& p : doc["packets"].GetArray()) {
        ProbedPacket packet;
        // A packet without a timestamp keeps pts 0, which looks the same as a real start at zero.
        if (p.HasMember("pts_time")) packet.pts = std::stod(p["pts_time"].GetString());
        if (p.HasMember("duration_time"))
            packet.duration = std::stod(p["duration_time"].GetString());
        // Kept exactly as ffprobe prints it, so it's meant for comparing with another probe's
        // hash.
        if (p.HasMember("data_hash")) packet.hash = p["data_hash"].GetString();
        out.push_back(packet);
    }
    return out;
}

std::vector<std::vector<uint8_t>> I420Frames(const std::string& args, int w, int h) {
    const std::string out = NewPath("frames.yuv");
    std::vector<std::vector<uint8_t>> frames;
    // Passthrough stops ffmpeg from repeating or dropping pictures to even out the rate, so
    // element i is the i-th picture that `args` yields.
    if (!testkit::Ffmpeg(args + " -an -pix_fmt yuv420p -fps_mode passthrough -f rawvideo " +
                         Q(out)))
        return frames;
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(out);
    // Holds for even sizes: 320x180 gives 86400 bytes. w and h must be the size after rotation and
    // filters, 360x640 for the turned clip; a wrong size cuts pictures at the wrong places.
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    // An incomplete picture at the end is dropped.
    for (size_t at = 0; at + frame <= bytes.size(); at += frame)
        frames.emplace_back(bytes.begin() + at, bytes.begin() + at + frame);
    return frames;
}

std::vector<std::string> DecodedFramemd5(const std::string& file) {
    const testkit::CommandResult r =
        testkit::RunCommand(testkit::FfmpegCommand("-i " + Q(file) + " -map 0:v:0 -f framemd5 -"));
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        // Lines starting with '#' are the framemd5 header; without them there's one line per
        // picture, and two files' lists can be compared directly.
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

}  // namespace transcode_test
