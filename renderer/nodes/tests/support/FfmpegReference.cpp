#include "renderer/nodes/tests/support/FfmpegReference.h"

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
    return "[" + std::to_string(index) + ":v]setsar=1,format=gbrp[" + label + "];";
}

}  // namespace

::testing::AssertionResult MakeReferencePictures(const std::string& folder, uint32_t width,
                                                 uint32_t height, ReferencePictures* pictures) {
    ReferencePictures made;
    made.colourA = folder + "/colour_a.png";
    made.colourB = folder + "/colour_b.png";
    made.mask = folder + "/mask.png";
    made.width = width;
    made.height = height;
    const std::string size = Size(width, height);
    // Both axes take part in the mask, so every level from 0 to 255 appears.
    const std::string level = "255*(0.75*X/(W-1)+0.25*Y/(H-1))";
    const std::vector<std::string> runs = {
        "-f lavfi -i testsrc2=size=" + size + ":rate=1 -vf setsar=1,format=rgb24 -frames:v 1 " +
            ShellQuote(made.colourA),
        "-f lavfi -i smptebars=size=" + size + ":rate=1 -vf setsar=1,format=rgb24 -frames:v 1 " +
            ShellQuote(made.colourB),
        "-f lavfi -i " +
            ShellQuote("color=c=black:size=" + size + ":rate=1,format=rgb24,geq=r='" + level +
                       "':g='" + level + "':b='" + level + "',setsar=1") +
            " -frames:v 1 " + ShellQuote(made.mask)};
    if (!testkit::FfmpegAll(runs)) {
        return ::testing::AssertionFailure() << "ffmpeg could not make the pictures in " << folder;
    }
    *pictures = made;
    return ::testing::AssertionSuccess();
}

std::vector<std::string> SlotPictures(int tag, const ReferencePictures& pictures) {
    switch (tag) {
        case 29:
        case 32:
            return {pictures.colourA, pictures.colourB};
        case 30:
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
            return PlanarInput(0, "a") + PlanarInput(1, "b") + PlanarInput(2, "m") +
                   "color=c=black:size=" + Size(width, height) +
                   ",setsar=1,format=gbrp[k];"
                   "[a][k][m]maskedmerge[t];[t][b]blend=all_mode=addition[out]";
        case 32:
            return PlanarInput(0, "a") + PlanarInput(1, "b") + "[a][b]blend=all_mode=screen[out]";
        case 33:
            return PlanarInput(0, "a") + PlanarInput(1, "b") + PlanarInput(2, "m") +
                   "[a][b][m]maskedmerge[out]";
        default:
            return {};
    }
}

::testing::AssertionResult FfmpegGraphToRgba(const std::string& folder, const std::string& name,
                                             const std::vector<std::string>& inputs,
                                             const std::string& graph, uint32_t width,
                                             uint32_t height, std::vector<uint8_t>* rgba) {
    const std::string out = folder + "/" + name + ".rgba";
    std::string args;
    for (const std::string& input : inputs) args += "-i " + ShellQuote(input) + " ";
    args += "-filter_complex " + ShellQuote(graph) +
            " -map [out] -frames:v 1 -f rawvideo -pix_fmt rgba " + ShellQuote(out);
    if (!testkit::Ffmpeg(args)) {
        return ::testing::AssertionFailure() << "ffmpeg failed on graph " << graph;
    }
    std::vector<uint8_t> bytes = testkit::ReadFileBytes(out);
    if (bytes.size() != size_t(width) * height * 4) {
        return ::testing::AssertionFailure() << "ffmpeg wrote " << bytes.size() << " bytes for "
                                             << name << ", want " << size_t(width) * height * 4;
    }
    *rgba = std::move(bytes);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FfmpegReference(const std::string& folder, int tag,
                                           const ReferencePictures& pictures,
                                           std::vector<uint8_t>* rgba) {
    const std::string graph = ReferenceGraph(tag, pictures.width, pictures.height);
    if (graph.empty()) return ::testing::AssertionFailure() << "no reference for tag " << tag;
    return FfmpegGraphToRgba(folder, "reference_" + std::to_string(tag),
                             SlotPictures(tag, pictures), graph, pictures.width, pictures.height,
                             rgba);
}

double PsnrRgb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.size() % 4 != 0) return 0.0;
    const size_t pixels = a.size() / 4;
    std::vector<uint8_t> rgbA(pixels * 3), rgbB(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            rgbA[i * 3 + c] = a[i * 4 + c];
            rgbB[i * 3 + c] = b[i * 4 + c];
        }
    }
    return testkit::Psnr(rgbA.data(), rgbB.data(), rgbA.size());
}

::testing::AssertionResult RgbPsnrAtLeast(const std::string& name,
                                          const std::vector<uint8_t>& actual,
                                          const std::vector<uint8_t>& expected, uint32_t width,
                                          uint32_t height, double minimumDb) {
    const size_t bytes = size_t(width) * height * 4;
    if (actual.size() != bytes || expected.size() != bytes) {
        return ::testing::AssertionFailure() << name << ": " << actual.size() << " and "
                                             << expected.size() << " bytes, want " << bytes;
    }
    const double db = PsnrRgb(actual, expected);
    if (db >= minimumDb) return ::testing::AssertionSuccess() << name << ": " << db << " dB";
    const std::string base = (std::filesystem::temp_directory_path() / name).string();
    platform::WritePngRgba(base + "_actual.png", width, height, actual.data(), width * 4);
    platform::WritePngRgba(base + "_expected.png", width, height, expected.data(), width * 4);
    return ::testing::AssertionFailure() << name << ": " << db << " dB, below " << minimumDb
                                         << "; wrote " << base << "_actual.png and _expected.png";
}

}  // namespace tolm::testing
