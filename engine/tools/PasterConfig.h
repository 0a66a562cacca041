#pragma once
// The configuration of an animated paster (sticker or caption bubble, optionally placed on a face)
// and its reader. A paster package is a folder of numbered PNG frames and a "config.json"; times
// are seconds in the file and microseconds in the record. The record is a plain value owned by the
// caller; the reader runs on the caller's thread, keeps no state and may run on several threads at
// once.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zerivo {

struct PasterTimeSection {
    int64_t begin = 0;    // µs, "beginTime"
    int64_t end = 0;      // µs, "endTime"
    bool shrink = false;  // "shrink": set by a non-zero integer only
    int64_t minimum = 0;  // µs, "minTime"
    int64_t maximum = 0;  // µs, "maxTime"
};

struct PasterConfig {
    int32_t pid = 0;
    int32_t fid = 0;
    int64_t du = 0;  // µs, duration of one animation cycle
    int32_t type = 0;
    float x = 0, y = 0, w = 0, h = 0;
    float a = 0;  // rotation in degrees (face placement)
    float fx = 0, fy = 0, fw = 0, fh = 0;
    std::string n;  // name prefix of the frame pictures
    float c = 0;
    std::string pText;
    std::string tFont;
    float tAngle = 0;
    float tLeft = 0, tTop = 0, tWidth = 0, tHeight = 0;
    float tR = -1, tG = -1, tB = -1;
    int64_t tBegin = 0, tEnd = 0;  // µs
    float strokeR = -1, strokeG = -1, strokeB = -1;
    float strokeWidth = 0;
    int32_t pExtend = 0;
    int32_t extendSection = 0;
    std::vector<int32_t> framePictures;  // picture number of each frame, in file order
    std::vector<int64_t> frameTimes;     // µs, start of each frame
    // One per distinct picture number, ascending: the resolved path of n + number + ".png" in
    // the folder, or folder + "/" + that name when it is missing (the renderer reports it).
    std::vector<std::string> picturePaths;
    std::vector<PasterTimeSection> timeSections;
    std::clock_t loadTime = 0;  // process clock when the record was made
};

// Reads `folder` + "/config.json". Null (with a log line) when the folder is null, the file does
// not open, leads out of the folder through a link, is not a regular file of at most 16 MiB, does
// not parse to an object, lacks the string "n" or the arrays "frameArry" and "timeArry", holds a
// key of the wrong JSON type or a value out of its field's range, names pictures outside the
// folder ("n" with a ".." segment or absolute, or a picture reached through a link leading out),
// names a picture that is not a regular file (a FIFO, device or folder), or gives a negative
// picture number. Missing pictures are let through.
std::unique_ptr<PasterConfig> ParsePasterConfig(const char* folder);

}  // namespace zerivo
