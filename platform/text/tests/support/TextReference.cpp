/*
 * Produces reference pictures by having hb-view draw a string to a PNG and ffmpeg unpack it to raw
 * grey bytes, then measures how far another drawing departs from them. It also has a Python script
 * make the single-face test fonts whose paths callers pass back in. Each step runs an outside
 * program and needs the output of the one before, so a failed command ends the work early with a
 * default result.
 */
#include "platform/text/tests/support/TextReference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testing/TestKit.h"

namespace platform::text::testsupport {

// Rows are packed without padding: in an image 10 wide, (3, 2) is index 23. Outside the image
// reads as 0, like empty background.
uint8_t GreyImage::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<size_t>(y) * width + x];
}

long GreyImage::Ink() const {
    long sum = 0;
    for (uint8_t v : pixels) sum += v;
    return sum;
}

GreyImage HbView(const std::string& fontFile, const std::string& text, double size, int margin) {
    // Braces reject narrowing a non-constant int, so the margin becomes a double first.
    const double m = margin;
    return HbView(fontFile, text, size, Margins{m, m, m, m});
}

GreyImage HbView(const std::string& fontFile, const std::string& text, double size,
                 const Margins& margins) {
    testkit::TempDir dir("hb_view");
    const std::string png = dir.File("text.png");
    char numbers[160];
    // The single quotes keep the four margins one shell argument.
    std::snprintf(numbers, sizeof numbers, "--font-size=%.6f --margin='%.6f %.6f %.6f %.6f'", size,
                  margins.top, margins.right, margins.bottom, margins.left);
    // White on black makes each grey value the glyph's coverage, comparable with an alpha plane.
    const auto drawn = testkit::RunCommand(
        std::string("hb-view ") + numbers + " --background=000000 --foreground=ffffff -O png -o " +
        testkit::ShellQuote(png) + " " + testkit::ShellQuote(fontFile) + " " +
        testkit::ShellQuote(text));
    if (!drawn.ok()) return {};
    // Raw grey output has no header, so the size must come from the PNG.
    const rapidjson::Document probe =
        testkit::FfprobeJson("-show_entries stream=width,height", png);
    if (!probe.IsObject() || !probe.HasMember("streams") || probe["streams"].Empty()) return {};
    GreyImage image;
    image.width = probe["streams"][0]["width"].GetInt();
    image.height = probe["streams"][0]["height"].GetInt();
    const std::string raw = dir.File("text.gray");
    if (!testkit::Ffmpeg("-i " + testkit::ShellQuote(png) + " -f rawvideo -pix_fmt gray " +
                         testkit::ShellQuote(raw)))
        return {};
    image.pixels = testkit::ReadFileBytes(raw);
    // at() trusts width and height for its index, so the byte count must match them exactly.
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height) return {};
    return image;
}

namespace {

void WritePgm(const std::string& path, const GreyImage& image) {
    std::string bytes =
        "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    bytes.append(image.pixels.begin(), image.pixels.end());
    testkit::WriteFileText(path, bytes);
}

}  // namespace

Difference Compare(const GreyImage& ours, const GreyImage& reference, const std::string& name,
                   int tolerance) {
    Difference d;
    if (ours.width != reference.width || ours.height != reference.height) {
        // Above any difference of two bytes (at most 255), so no tolerance up to 255 accepts a
        // size mismatch.
        d.max = 256;
        std::printf("%s: ours %d x %d, reference %d x %d\n", name.c_str(), ours.width, ours.height,
                    reference.width, reference.height);
        return d;
    }
    GreyImage diff = ours;
    double edgeSum = 0;
    long edges = 0;
    for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x) {
            const int a = ours.at(x, y), b = reference.at(x, y);
            const int v = std::abs(a - b);
            // Magnified to be visible: a difference of 10 shows as 40, and 64 or more as 255.
            diff.ref(x, y) = static_cast<uint8_t>(std::min(255, v * 4));
            if (v > d.max) d.max = v, d.x = x, d.y = y;
            // Only pixels partly covered in either image count, so flat areas don't dilute the
            // mean; 0 against 255 shows in max alone.
            if ((a > 0 && a < 255) || (b > 0 && b < 255)) edgeSum += v, ++edges;
        }
    d.edgeMean = edges ? edgeSum / edges : 0;
    if (d.max > tolerance) {
        // Calls with the same name share these paths.
        const std::string stem =
            (std::filesystem::temp_directory_path() / ("zanfo_text_" + name)).string();
        WritePgm(stem + "-ours.pgm", ours);
        WritePgm(stem + "-reference.pgm", reference);
        WritePgm(stem + "-diff.pgm", diff);
        std::printf("%s: max difference %d at (%d, %d); images %s-*.pgm\n", name.c_str(), d.max,
                    d.x, d.y, stem.c_str());
    }
    return d;
}

SingleFaceFonts MakeSingleFaceFonts(const std::string& folder) {
    SingleFaceFonts fonts;
    // fc-match, not the catalog: a caller may still have to point this process's fontconfig at
    // another configuration.
    const auto match = testkit::RunCommand("fc-match -f '%{file}' 'DejaVu Sans'");
    const std::string regular = match.output;
    if (!match.ok() || regular.empty()) return fonts;
    const auto made = testkit::RunCommand(
        "/usr/bin/python3 " +
        testkit::ShellQuote(testkit::SourceDir() + "/platform/text/tests/single_face_fonts.py") +
        " " + testkit::ShellQuote(regular) + " " + testkit::ShellQuote(SingleFaceFonts::kFamily) +
        " " + testkit::ShellQuote(folder));
    if (!made.ok()) return fonts;
    // Set only once the script has succeeded.
    fonts.folder = folder;
    fonts.face = folder + "/face/single.ttf";
    return fonts;
}

}  // namespace platform::text::testsupport
