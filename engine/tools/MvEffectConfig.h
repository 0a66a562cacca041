#pragma once
// The configuration of an MV template and its reader. An MV package is a folder whose
// "config.json" gives music, sound, a frame rate, timed filter effects, keyframed track
// animations, shader filters, effects that take one another as input, and a list of times. Frame
// counts in the file become microseconds (count × 1,000,000 / fps in single precision); the "time"
// list is stored unchanged. The record is owned by the caller; the reader runs on the caller's
// thread, keeps no state and may run on several threads at once.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/tools/PackageMember.h"

namespace zerivo {

struct MvFilterEffect {
    std::string name;
    int64_t start = 0;     // µs
    int64_t duration = 0;  // µs
};

struct MvAnimationFrame {
    std::string track;
    float alpha = 1.0f;
    float a = 0;
    int64_t reserved = 0;  // not in the file; always 0
    float fw = 0, fh = 0, x = 0, y = 0;
    float w = 0, h = 0, cx = 0, cy = 0;
    int64_t t = 0;  // µs
};

struct MvAnimation {
    std::vector<MvAnimationFrame> frames;
    int32_t duration = 15;
    std::string name;
    std::map<std::string, int64_t> values;  // left empty by the reader
};

struct MvShaderFilter {
    std::vector<std::string> images;  // as written, without a folder prefix
    std::string fragment;
    std::string vertex;
    std::string name;
};

struct MvEffectEntryInfo {
    std::string animation;
    std::string freeze;
};

struct MvEffectEntry {
    std::string src;  // comma-separated eids this effect takes as input
    // Videos of the input effects (in src order) whose video names contain "mp4".
    std::vector<std::string> videos;
    std::string filterName;
    std::string video;
    int32_t eid = 0;
    std::unique_ptr<MvEffectEntryInfo> info;  // null when the file has no "info"
};

struct MvEffectConfig {
    // Every distinct file named by "music", "sound", an effect's "video" (but "main") and the
    // filters' images that exists in the folder, opened once, by name as written.
    std::map<std::string, std::shared_ptr<const detail::PackageMember>> members;
    std::string music;
    std::string sound;
    std::vector<MvAnimation> animations;
    std::vector<std::unique_ptr<MvEffectEntry>> effects;  // inputs before the effects using them
    std::vector<std::unique_ptr<MvShaderFilter>> filters;
    std::vector<std::unique_ptr<MvFilterEffect>> filterEffects;
    std::vector<float> times;
    int32_t fps = 30;
};

// The most effects a template may hold.
inline constexpr size_t kMaxMvEffects = 1024;

// Reads `folder` + "/config.json". Null (with a log line) when the folder is null, the file does
// not open, leads out of the folder through a link, is not a regular file of at most 16 MiB, does
// not parse to an object, lacks a required string, holds a key of the wrong JSON type or a value
// out of its field's range (fps must be positive, animation durations non-negative), names a file
// outside the folder (music, sound, video or filter images with a ".." segment, absolute, or
// reached through a link leading out) or a file that is not a regular file (a FIFO, device or
// folder), holds more than kMaxMvEffects effects, or has effects whose inputs form a cycle or name
// an eid no effect has. Named files that exist are opened once each (`members`); missing ones are
// let through for the user to report.
std::unique_ptr<MvEffectConfig> ParseMvEffectConfig(const char* folder);

}  // namespace zerivo
