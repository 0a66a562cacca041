/*
 * Makes small media clips with ffmpeg and reads media files back through ffmpeg and ffprobe, so
 * that tests have a reference from outside the code they check. Clips and scratch outputs share
 * one temporary folder, a static that lives until the process ends. Each clip is a function-local
 * static: the first call encodes it, and later calls return a reference to the same path, so tests
 * must not modify those files. The readers parse command output or raw files into plain vectors
 * and return an empty one when there is nothing to read, so callers should check the size before
 * comparing.
 */
#include "engine/tools/media_utils/tests/support/MediaClips.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "testing/TestKit.h"

namespace media_utils_test {

namespace {

// A static inside a function is built on first use, so a clip can be requested during static
// initialisation elsewhere and still find the folder.
testkit::TempDir& Folder() {
    static testkit::TempDir dir("zanfo_media_utils");
    return dir;
}

std::string Q(const std::string& s) {
    return testkit::ShellQuote(s);
}

std::string Make(const std::string& name, const std::string& args) {
    const std::string path = Folder().File(name);
    // The path goes last because ffmpeg applies the options written before an output to that
    // output.
    testkit::Ffmpeg(args + " " + Q(path));
    return path;
}

// Both inputs last the same number of seconds, and at 30 fps a 2 s clip has 60 frames. The x264
// text sits among the output options: "-bf 0" turns B-frames off, while an empty string keeps the
// encoder's defaults.
std::string Video(int w, int h, int seconds, const std::string& x264) {
    return "-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
           ":rate=30:duration=" + std::to_string(seconds) +
           " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
           " -c:v libx264 -pix_fmt yuv420p -g 30 " + x264 + " -c:a aac -shortest";
}

}  // namespace

const std::string& RotatedClip() {
    static const std::string path = [] {
        const std::string plain = Make("rot_src.mp4", Video(640, 360, 10, ""));
        // The second pass copies the streams, so the coded frames stay 640x360 and only the
        // display information changes.
        return Make("rot.mp4", "-i " + Q(plain) + " -c copy -metadata:s:v:0 rotate=270");
    }();
    return path;
}

const std::string& PlainClip() {
    static const std::string path = Make("plain.mp4", Video(320, 240, 10, "-bf 0"));
    return path;
}

const std::string& DubAudio() {
    static const std::string path =
        Make("dub.m4a", "-f lavfi -i sine=frequency=1000:duration=8 -c:a aac");
    return path;
}

const std::vector<std::string>& Parts() {
    static const std::vector<std::string> parts = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 3; ++i) {
            out.push_back(Make("part" + std::to_string(i) + ".mp4", Video(320, 240, 2, "")));
        }
        return out;
    }();
    return parts;
}

std::string NewPath(const std::string& name) {
    static int counter = 0;
    // The counter keeps repeated names apart: asking for "a" twice gives "1_a" and "2_a". It is a
    // plain int, so calls must come from one thread at a time.
    return Folder().File(std::to_string(++counter) + "_" + name);
}

std::vector<uint8_t> FfmpegRgba(const std::string& args) {
    const std::string out = NewPath("picture.rgba");
    if (!testkit::Ffmpeg(args + " -frames:v 1 -pix_fmt rgba -f rawvideo " + Q(out))) return {};
    return testkit::ReadFileBytes(out);
}

std::vector<float> FfmpegPcm(const std::string& file) {
    const std::string out = NewPath("audio.f32");
    if (!testkit::Ffmpeg("-i " + Q(file) + " -map 0:a:0 -ac 1 -f f32le " + Q(out))) return {};
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(out);
    // The integer division drops an incomplete trailing sample, and the copy below takes only
    // whole floats. Reading f32le bytes straight into float relies on a little-endian host.
    std::vector<float> pcm(bytes.size() / sizeof(float));
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(float));
    return pcm;
}

std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& stream,
                                       double* time_base) {
    std::vector<ProbedPacket> out;
    const auto doc = testkit::FfprobeJson(
        "-select_streams " + stream + " -show_packets -show_entries stream=time_base", file);
    // On this early return time_base is left untouched, so the caller's initial value stays.
    if (!doc.IsObject() || !doc.HasMember("packets")) return out;
    for (const auto& p : doc["packets"].GetArray()) {
        ProbedPacket packet;
        packet.pts = p.HasMember("pts") ? p["pts"].GetInt64() : 0;
        packet.duration = p.HasMember("duration") ? p["duration"].GetInt64() : 0;
        // ffprobe starts the flags of a key packet with K, as in "K__".
        packet.key = p.HasMember("flags") && p["flags"].GetString()[0] == 'K';
        out.push_back(packet);
    }
    if (time_base && doc.HasMember("streams") && doc["streams"].Size() > 0) {
        const std::string tb = doc["streams"][0]["time_base"].GetString();
        // The result is the inverse of the time base: "1/15360" gives 15360 units per second.
        const auto slash = tb.find('/');
        *time_base = std::stod(tb.substr(slash + 1)) / std::stod(tb.substr(0, slash));
    }
    return out;
}

std::vector<std::string> VideoFramemd5(const std::string& args) {
    // With -c copy the hashes cover the coded packets, not decoded pictures, so equal lines mean
    // the same bitstream. The final dash sends the listing to standard output.
    const testkit::CommandResult r =
        testkit::RunCommand(testkit::FfmpegCommand(args + " -map 0:v:0 -c copy -f framemd5 -"));
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    double tick = 0;  // seconds per time-base unit
    bool first = true;
    double origin = 0;
    for (std::string line; std::getline(in, line);) {
        // The header line "#tb 0: 1/15360" precedes the packet lines and has a prefix of 7
        // characters. It must be read first, because tick is 0 until then and all times would
        // collapse to 0.
        if (line.rfind("#tb 0: ", 0) == 0) {
            const std::string tb = line.substr(7);
            tick = std::stod(tb.substr(0, tb.find('/'))) / std::stod(tb.substr(tb.find('/') + 1));
        }
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        if (f.size() != 6) continue;
        const double dts = std::stod(f[1]) * tick;
        // Times count from the first dts, not the first pts, so the delay that B-frames put
        // between the two stays visible. With a tick of 1/15360, a first packet of dts -1024 and
        // pts 0 is listed as 0 and 667.
        if (first) origin = dts;
        first = false;
        // Rounding to a tenth of a millisecond lets different time bases agree: 512 units of
        // 1/15360 s and 3000 units of 1/90000 s both become 333.
        auto tenths_of_ms = [](double seconds) {
            return std::to_string(std::llround(seconds * 1e4));
        };
        lines.push_back(tenths_of_ms(dts - origin) + "," +
                        tenths_of_ms(std::stod(f[2]) * tick - origin) + "," +
                        tenths_of_ms(std::stod(f[3]) * tick) + "," + f[4] + "," + f[5]);
    }
    return lines;
}

}  // namespace media_utils_test
