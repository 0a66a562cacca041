#pragma once
// ProbeExport: one ffprobe pass over an exported file that decodes every frame of every stream
// and gives what the export checks read: each first video and audio stream's entries (frames
// counted by decoding, durations), the container's duration and the presentation times of the
// video frames.

#include <rapidjson/document.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/TestKit.h"

namespace editor_test {

struct ProbedStream {
    std::string codecName;
    std::string profile;
    std::string readFrames;  // nb_read_frames
    std::string sampleRate;
    std::string channels;
    std::string width;
    std::string height;
    double duration = 0;  // the stream's own duration, seconds
    int index = -1;       // -1: the file has no such stream
};

struct ProbedExport {
    ProbedStream video;
    ProbedStream audio;
    double duration = 0;                // format=duration
    std::vector<double> videoPtsTimes;  // the first video stream's frames, in display order
};

namespace detail {

inline std::string ProbeText(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject() || !object.HasMember(key)) return "";
    const rapidjson::Value& v = object[key];
    if (v.IsString()) return v.GetString();
    if (v.IsInt64()) return std::to_string(v.GetInt64());
    return "";
}

}  // namespace detail

inline ProbedExport ProbeExport(const std::string& file) {
    ProbedExport probed;
    const rapidjson::Document doc = testkit::FfprobeJson(
        "-count_frames -show_entries "
        "stream=index,codec_type,codec_name,profile,width,height,nb_read_frames,sample_rate,"
        "channels,duration:"
        "format=duration:frame=stream_index,pts_time",
        file);
    if (!doc.IsObject()) return probed;
    if (doc.HasMember("streams") && doc["streams"].IsArray()) {
        for (const rapidjson::Value& s : doc["streams"].GetArray()) {
            const std::string type = detail::ProbeText(s, "codec_type");
            ProbedStream* target = type == "video"   ? &probed.video
                                   : type == "audio" ? &probed.audio
                                                     : nullptr;
            if (!target || target->index >= 0) continue;
            target->index = std::atoi(detail::ProbeText(s, "index").c_str());
            target->codecName = detail::ProbeText(s, "codec_name");
            target->profile = detail::ProbeText(s, "profile");
            target->readFrames = detail::ProbeText(s, "nb_read_frames");
            target->sampleRate = detail::ProbeText(s, "sample_rate");
            target->channels = detail::ProbeText(s, "channels");
            target->width = detail::ProbeText(s, "width");
            target->height = detail::ProbeText(s, "height");
            target->duration = std::atof(detail::ProbeText(s, "duration").c_str());
        }
    }
    if (doc.HasMember("format")) {
        probed.duration = std::atof(detail::ProbeText(doc["format"], "duration").c_str());
    }
    if (doc.HasMember("frames") && doc["frames"].IsArray() && probed.video.index >= 0) {
        for (const rapidjson::Value& f : doc["frames"].GetArray()) {
            if (std::atoi(detail::ProbeText(f, "stream_index").c_str()) != probed.video.index)
                continue;
            probed.videoPtsTimes.push_back(std::atof(detail::ProbeText(f, "pts_time").c_str()));
        }
    }
    return probed;
}

}  // namespace editor_test
