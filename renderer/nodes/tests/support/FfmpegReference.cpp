/*
 * Produces expected pictures with ffmpeg and measures how near another picture comes to them.
 * MakeReferencePictures writes the source PNGs; a tag then selects both a filter graph and the
 * pictures for its inputs, and FfmpegGraphToRgba runs the graph into a raw file that is read back.
 * FfmpegGraphsToRgba does this for several graphs in one ffmpeg run by renumbering their inputs
 * and outputs. RgbPsnrAtLeast compares two RGBA buffers. Failures travel as gtest assertion
 * results, and the picture out parameters are written only on success.
 */
#include "renderer/nodes/tests/support/FfmpegReference.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/image/PngFile.h"
#include "testing/TestKit.h"

namespace tolm::testing {
namespace {

using testkit::ShellQuote;

std::string Size(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Input `index` as square-pixel planar RGB under the pad `label`.
std::string PlanarInput(int index, const char* label) {
    // Planar RGB makes the later blend and merge filters work on the R, G and B values themselves,
    // not on luma and chroma.
    return "[" + std::to_string(index) + ":v]setsar=1,format=gbrp[" + label + "];";
}

// The file at `path` when it holds exactly `size` bytes.
::testing::AssertionResult ReadPicture(const std::string& path, const std::string& name,
                                       size_t size, std::vector<uint8_t>* rgba) {
    std::vector<uint8_t> bytes = testkit::ReadFileBytes(path);
    // Raw video has no header, so the byte count is the only check that the frame has the expected
    // dimensions.
    if (bytes.size() != size) {
        return ::testing::AssertionFailure()
               << "ffmpeg wrote " << bytes.size() << " bytes for " << name << ", want " << size;
    }
    *rgba = std::move(bytes);
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult MakeReferencePictures(const std::string& folder, uint32_t width,
                                                 uint32_t height, ReferencePictures* pictures) {
    // Filled locally and copied out after ffmpeg succeeds, so a failure leaves the caller's struct
    // as it was.
    ReferencePictures made;
    made.colourA = folder + "/colour_a.png";
    made.colourB = folder + "/colour_b.png";
    made.mask = folder + "/mask.png";
    made.width = width;
    made.height = height;
    // Shared by all three sources. Both sides must exceed 1, because the mask expression divides
    // by W-1 and H-1. The mask level is 0 at the top left, 191.25 at the top right and 255 at the
    // bottom right.
    const std::string size = Size(width, height);
    // Both axes take part in the mask, so every level from 0 to 255 appears.
    const std::string level = "255*(0.75*X/(W-1)+0.25*Y/(H-1))";
    // One run, an input for each picture.
    const std::string args =
        "-f lavfi -i testsrc2=size=" + size + ":rate=1 -f lavfi -i smptebars=size=" + size +
        ":rate=1 -f lavfi -i " +
        ShellQuote("color=c=black:size=" + size + ":rate=1,format=rgb24,geq=r='" + level + "':g='" +
                   level + "':b='" + level + "',setsar=1") +
        " -map 0:v -vf setsar=1,format=rgb24 -frames:v 1 " + ShellQuote(made.colourA) +
        " -map 1:v -vf setsar=1,format=rgb24 -frames:v 1 " + ShellQuote(made.colourB) +
        " -map 2:v -frames:v 1 " + ShellQuote(made.mask);
    if (!testkit::Ffmpeg(args)) {
        return ::testing::AssertionFailure() << "ffmpeg could not make the pictures in " << folder;
    }
    *pictures = made;
    return ::testing::AssertionSuccess();
}

// The order here is the input order of ReferenceGraph for the same tag: entry 0 feeds [0:v], entry
// 1 feeds [1:v]. Change the two functions together. An unknown tag gives an empty list.
std::vector<std::string> SlotPictures(int tag, const ReferencePictures& pictures) {
    switch (tag) {
        case 29:
        case 32:
            return {pictures.colourA, pictures.colourB};
        case 30:
            // The mask takes input 1 here, but input 2 for the tags that also use the second
            // colour picture.
            return {pictures.colourA, pictures.mask};
        case 31:
        case 33:
            return {pictures.colourA, pictures.colourB, pictures.mask};
        default:
            return {};
    }
}

std::string ReferenceGraph(int tag, uint32_t width, uint32_t height) {
    switch (tag) {
        case 29:
            return PlanarInput(0, "a") + PlanarInput(1, "b") + "[a][b]blend=all_mode=addition[out]";
        case 30:
            return PlanarInput(0, "a") + PlanarInput(1, "m") + "[a][m]blend=all_mode=multiply[out]";
        case 31:
            // The merge takes a where the mask is 0 and black where it is 255, so t is a x (1 -
            // m), and b is added on top. Where the mask is 255 the result is b alone; sums above
            // 255 saturate.
            return PlanarInput(0, "a") + PlanarInput(1, "b") + PlanarInput(2, "m") +
                   "color=c=black:size=" + Size(width, height) +
                   ",setsar=1,format=gbrp[k];"
                   "[a][k][m]maskedmerge[t];[t][b]blend=all_mode=addition[out]";
        case 32:
            return PlanarInput(0, "a") + PlanarInput(1, "b") + "[a][b]blend=all_mode=screen[out]";
        case 33:
            // Weighs the two pictures by the mask: a where it is 0, b where it is 255.
            return PlanarInput(0, "a") + PlanarInput(1, "b") + PlanarInput(2, "m") +
                   "[a][b][m]maskedmerge[out]";
        default:
            // The empty string tells FfmpegReference that the tag has no graph.
            return {};
    }
}

::testing::AssertionResult FfmpegGraphToRgba(const std::string& folder, const std::string& name,
                                             const std::vector<std::string>& inputs,
                                             const std::string& graph, uint32_t width,
                                             uint32_t height, std::vector<uint8_t>* rgba) {
    // The name becomes the file name, so pictures whose files must coexist in a folder need
    // different names.
    const std::string out = folder + "/" + name + ".rgba";
    std::string args;
    // The order of the -i options fixes the numbers that the graph's [k:v] pads refer to.
    for (const std::string& input : inputs) args += "-i " + ShellQuote(input) + " ";
    args += "-filter_complex " + ShellQuote(graph) +
            " -map [out] -frames:v 1 -f rawvideo -pix_fmt rgba " + ShellQuote(out);
    if (!testkit::Ffmpeg(args)) {
        return ::testing::AssertionFailure() << "ffmpeg failed on graph " << graph;
    }
    // Width and height are not passed to ffmpeg; the graph itself must yield a frame of this size.
    return ReadPicture(out, name, size_t(width) * height * 4, rgba);
}

::testing::AssertionResult FfmpegGraphsToRgba(const std::string& folder,
                                              const std::vector<GraphPicture>& pictures,
                                              std::vector<std::vector<uint8_t>>* rgba) {
    // A file's position in this list is its ffmpeg input number. With picture 0 reading A and B
    // and picture 1 reading only B, the list is A, B, and the second graph's [0:v] becomes [1:v].
    std::vector<std::string> files;  // input options and -i <file>, each once
    std::string graphs;
    std::string outputs;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const GraphPicture& picture = pictures[i];
        // The graph's input pads [k:v] name the file's place in the shared input list.
        std::string graph;
        // Everything before this position has already been copied to the rewritten graph.
        size_t at = 0;
        while (at < picture.graph.size()) {
            const size_t colon = picture.graph.find(":v]", at);
            const size_t open =
                colon == std::string::npos ? colon : picture.graph.rfind('[', colon);
            // With no further pad, or a bracket that belongs to text already copied, the rest is
            // taken over unchanged.
            if (open == std::string::npos || open < at) {
                graph += picture.graph.substr(at);
                break;
            }
            // The text between the bracket and the colon must be a number, since std::stoul throws
            // on anything else.
            const size_t index = std::stoul(picture.graph.substr(open + 1, colon - open - 1));
            if (index >= picture.inputs.size()) {
                return ::testing::AssertionFailure()
                       << "graph " << picture.graph << " has no input " << index;
            }
            const std::string input =
                picture.inputOptions + " -i " + ShellQuote(picture.inputs[index]);
            // The options are part of the key, so a file is opened again when another picture
            // reads it with different options.
            size_t file = std::find(files.begin(), files.end(), input) - files.begin();
            if (file == files.size()) files.push_back(input);
            graph += picture.graph.substr(at, open - at) + "[" + std::to_string(file) + ":v]";
            // Steps over the three characters of ":v]".
            at = colon + 3;
        }
        // The last [out] is taken as the graph's result. It gets the picture's index because all
        // the outputs are mapped in one command; inner labels may repeat, as each graph has its
        // own -filter_complex.
        const size_t out = graph.rfind("[out]");
        if (out == std::string::npos) {
            return ::testing::AssertionFailure() << "graph " << picture.graph << " has no [out]";
        }
        const std::string pad = "[out" + std::to_string(i) + "]";
        graph.replace(out, 5, pad);
        graphs += " -filter_complex " + ShellQuote(graph);
        outputs += " -map " + pad + " -frames:v 1 -f rawvideo -pix_fmt rgba " +
                   ShellQuote(folder + "/" + picture.name + ".rgba");
    }
    std::string args;
    for (const std::string& input : files) args += input + " ";
    // Inputs come first, then the graphs that refer to them, then the outputs that map the graphs'
    // pads.
    if (!testkit::Ffmpeg(args + graphs + outputs)) {
        return ::testing::AssertionFailure() << "ffmpeg failed on the graphs" << graphs;
    }
    // Collected apart from the caller's vector, so one bad file leaves that untouched. Results
    // keep the order of pictures, and the names must differ because each one is an output file.
    std::vector<std::vector<uint8_t>> read(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const GraphPicture& picture = pictures[i];
        ::testing::AssertionResult result =
            ReadPicture(folder + "/" + picture.name + ".rgba", picture.name,
                        size_t(picture.width) * picture.height * 4, &read[i]);
        if (!result) return result;
    }
    *rgba = std::move(read);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FfmpegReference(const std::string& folder, int tag,
                                           const ReferencePictures& pictures,
                                           std::vector<uint8_t>* rgba) {
    const std::string graph = ReferenceGraph(tag, pictures.width, pictures.height);
    // Stops before ffmpeg is run, as an unknown tag has neither a graph nor input pictures.
    if (graph.empty()) return ::testing::AssertionFailure() << "no reference for tag " << tag;
    return FfmpegGraphToRgba(folder, "reference_" + std::to_string(tag),
                             SlotPictures(tag, pictures), graph, pictures.width, pictures.height,
                             rgba);
}

double PsnrRgb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Buffers that differ in size or do not hold whole RGBA pixels count as the worst match, 0 dB.
    if (a.size() != b.size() || a.size() % 4 != 0) return 0.0;
    const size_t count = a.size() / 4 * 3;
    // 999 stands for a perfect match; it is also the answer for two empty buffers.
    if (count == 0) return 999.0;
    // testkit::Psnr over the R, G and B bytes, in the same order, without copying them out.
    const uint8_t* pa = a.data();
    const uint8_t* pb = b.data();
    double sum = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        // Alpha is left out of the sum, and count above leaves it out too.
        for (size_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(pa[i + c]) - static_cast<double>(pb[i + c]);
            sum += d * d;
        }
    }
    // Identical colours would make the division below run on a zero error.
    if (sum == 0) return 999.0;
    const double mse = sum / static_cast<double>(count);
    // If every colour byte is off by 1, the mean squared error is 1 and the result about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

::testing::AssertionResult RgbPsnrAtLeast(const std::string& name,
                                          const std::vector<uint8_t>& actual,
                                          const std::vector<uint8_t>& expected, uint32_t width,
                                          uint32_t height, double minimumDb) {
    const size_t bytes = size_t(width) * height * 4;
    // Checked before PsnrRgb so that a wrong size is reported as such and not as 0 dB, and so that
    // the PNG writes below have full rows to read.
    if (actual.size() != bytes || expected.size() != bytes) {
        return ::testing::AssertionFailure() << name << ": " << actual.size() << " and "
                                             << expected.size() << " bytes, want " << bytes;
    }
    const double db = PsnrRgb(actual, expected);
    if (db >= minimumDb) return ::testing::AssertionSuccess() << name << ": " << db << " dB";
    // The pictures go to the system's temporary folder under the given name, so a later failure
    // with the same name uses the same paths.
    const std::string base = (std::filesystem::temp_directory_path() / name).string();
    platform::WritePngRgba(base + "_actual.png", width, height, actual.data(), width * 4);
    platform::WritePngRgba(base + "_expected.png", width, height, expected.data(), width * 4);
    return ::testing::AssertionFailure() << name << ": " << db << " dB, below " << minimumDb
                                         << "; wrote " << base << "_actual.png and _expected.png";
}

}  // namespace tolm::testing
