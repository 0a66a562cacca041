#pragma once
// The configuration of a shader effect package and its streaming reader. The package's
// "config.json" names a vertex and a fragment shader, up to four images and a type; the reader
// reacts to keys and values in file order without building a document, so nesting does not matter.
// The record is a plain value owned by the caller; the reader runs on the caller's thread, keeps
// no state and may run on several threads at once.

#include <array>
#include <cstdint>
#include <string>

namespace zerivo {

struct ShaderEffectConfig {
    static constexpr int32_t kMaxImages = 4;

    int32_t imageCount = 0;  // set when the "images" array ends
    std::string vertex;      // as written
    std::string fragment;    // as written
    // The resolved path of each image found in the folder; folder + "/" + value for a missing
    // one (the renderer reports it) or an empty value.
    std::array<std::string, kMaxImages> images;
    int32_t type = 0;
    // Of type 2 only: the tables "color.png" and "color2.png", resolved or named like images.
    std::string lutPath;
    std::string noisePath;
};

// Reads `folder` (+ "/" unless it ends with one) + "config.json" into `config`. True when the file
// opened and parsed. False, with a log line, when it does not open, leads out of the folder
// through a link, is not a regular file of at most 16 MiB, is not valid JSON, names more than four
// images, names an image outside the folder (a ".." segment, an absolute name, or a link on the
// way leading out) or an image that is not a regular file (a FIFO, device or folder), or is of
// type 2 and its tables "color.png" or "color2.png" are such; a missing image is let through. A
// false result may leave part of `config` filled. "type" takes the first non-negative integer up to
// 2^31 - 1 after its key; other numbers leave it.
bool ParseShaderEffectConfig(const char* folder, ShaderEffectConfig& config);

}  // namespace zerivo
