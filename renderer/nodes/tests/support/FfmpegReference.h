#pragma once
// Reference pictures for the two-texture blend and mask nodes, made by the ffmpeg command line at
// test time: the source PNGs (testsrc2, smptebars and a grey gradient mask with r = g = b) and, for
// each node tag, ffmpeg's output of the same arithmetic on those PNGs as raw RGBA. Blends run in
// planar RGB (gbrp), so both sides combine the same 8-bit R, G and B values:
//   29  blend addition (A, B)               30  blend multiply (A, mask)
//   31  maskedmerge (A, black, mask), then blend addition with B
//   32  blend screen (A, B)                 33  maskedmerge (A, B, mask)
// The nodes take their inputs by slot in the order given by SlotPictures.
//
// Pictures are rows of RGBA bytes, row 0 first, which is the order a frame buffer reads back a
// texture drawn with an identity matrix. Thread contract: any thread; files go to the caller's
// folder. Failures come back as assertion results, never thrown.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolm::testing {

struct ReferencePictures {
    std::string colourA;  // testsrc2
    std::string colourB;  // smptebars
    std::string mask;     // grey gradient, 0 at the top-left corner to 255 at the bottom-right
    uint32_t width = 0;
    uint32_t height = 0;
};

// Writes the three PNGs (rgb24, square pixels) into `folder`.
::testing::AssertionResult MakeReferencePictures(const std::string& folder, uint32_t width,
                                                 uint32_t height, ReferencePictures* pictures);

// The pictures a node of `tag` (29 to 33) takes in slots 0, 1 (and 2); empty for another tag.
std::vector<std::string> SlotPictures(int tag, const ReferencePictures& pictures);

// The -filter_complex graph that computes the node of `tag` from inputs 0.. in SlotPictures
// order, ending in the pad "[out]"; empty for another tag.
std::string ReferenceGraph(int tag, uint32_t width, uint32_t height);

// Runs `graph` (ending in "[out]") over the input files and reads its first frame back as RGBA,
// through the file "<folder>/<name>.rgba".
::testing::AssertionResult FfmpegGraphToRgba(const std::string& folder, const std::string& name,
                                             const std::vector<std::string>& inputs,
                                             const std::string& graph, uint32_t width,
                                             uint32_t height, std::vector<uint8_t>* rgba);

// One picture of FfmpegGraphsToRgba: `graph` over `inputs` as FfmpegGraphToRgba takes them, its
// input pads written [k:v]; `inputOptions` (shell text) go before each of its inputs.
struct GraphPicture {
    std::string name;
    std::vector<std::string> inputs;
    std::string graph;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string inputOptions = {};
};

// FfmpegGraphToRgba of every picture from one ffmpeg run (each graph on its own, inputs opened
// once per file); `rgba` gets the pictures in order.
::testing::AssertionResult FfmpegGraphsToRgba(const std::string& folder,
                                              const std::vector<GraphPicture>& pictures,
                                              std::vector<std::vector<uint8_t>>* rgba);

// ffmpeg's picture for the node of `tag` on `pictures`.
::testing::AssertionResult FfmpegReference(const std::string& folder, int tag,
                                           const ReferencePictures& pictures,
                                           std::vector<uint8_t>* rgba);

// PSNR in dB over the R, G and B bytes of two RGBA pictures of the same size (alpha left out);
// 999 when they are equal, 0 when the sizes differ.
double PsnrRgb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Success when PsnrRgb(actual, expected) >= minimumDb; otherwise the failure gives the value and
// the paths of "<name>_actual.png" and "<name>_expected.png" written to the temp folder.
::testing::AssertionResult RgbPsnrAtLeast(const std::string& name,
                                          const std::vector<uint8_t>& actual,
                                          const std::vector<uint8_t>& expected, uint32_t width,
                                          uint32_t height, double minimumDb);

}  // namespace tolm::testing
