/*
 * Tests the JPEG writer from the outside: synthetic RGBA pictures are encoded, then judged by
 * ffprobe, ffmpeg and a Python script instead of by the project's own code. Picture makes the
 * input, Rgb and DecodeWithFfmpeg bring source and result to the same packed RGB form for
 * comparison, and Entries lists a folder to show that no temporary file stays behind.
 * PlatformLogCapture hooks the process-wide log forwarder and keeps its lines in static storage,
 * so one capture may be alive at a time.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SystemLog.h"
#include "platform/image/JpegFile.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

using testkit::ShellQuote;

// An RGBA picture with smooth gradients, soft ripples and a few hard edges, rows `stride` apart
// with the spare bytes filled so that reading them would show.
std::vector<uint8_t> Picture(size_t width, size_t height, size_t stride) {
    // Fills the row padding as well; the loops below overwrite only the first width x 4 bytes of a
    // row.
    std::vector<uint8_t> pixels(stride * height, 0xA5);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const double u = double(x) / double(width), v = double(y) / double(height);
            // The ripple reaches at most 24 either way, which keeps red between 16 (40 - 24) and
            // 234 (40 + 170 + 24), so the clamp does not flatten it.
            const double ripple = 24.0 * std::sin(u * 19.0 + v * 7.0) * std::cos(v * 13.0);
            // Cells of 40 x 40 pixels, chosen along diagonals: (0,0), (5,0), (4,1). A picture no
            // larger than 40 x 40 lies wholly in cell (0,0), so its green is 200 throughout.
            const bool block = (x / 40 + y / 40) % 5 == 0;  // flat patches with hard borders
            uint8_t* p = pixels.data() + y * stride + x * 4;
            p[0] = uint8_t(std::lround(std::clamp(40.0 + 170.0 * u + ripple, 0.0, 255.0)));
            p[1] = uint8_t(std::lround(std::clamp(block ? 200.0 : 60.0 + 140.0 * v, 0.0, 255.0)));
            p[2] = uint8_t(std::lround(std::clamp(180.0 - 120.0 * u * v - ripple, 0.0, 255.0)));
            // Varies along the row, from 0 at the left, so that a writer which blended by alpha
            // instead of dropping it would change the colours.
            p[3] = uint8_t(x * 255 / width);  // alpha: dropped by the writer
        }
    }
    return pixels;
}

// The RGB bytes of a picture, rows packed.
std::vector<uint8_t> Rgb(const std::vector<uint8_t>& rgba, size_t width, size_t height,
                         size_t stride) {
    std::vector<uint8_t> rgb;
    rgb.reserve(width * height * 3);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = rgba.data() + y * stride + x * 4;
            // Takes three of the four bytes and steps over the row padding through `stride`,
            // giving the same layout as ffmpeg's rgb24.
            rgb.insert(rgb.end(), p, p + 3);
        }
    }
    return rgb;
}

// The JPEG decoded by ffmpeg as packed RGB; empty when it fails.
std::vector<uint8_t> DecodeWithFfmpeg(const std::string& jpeg, const std::string& raw) {
    if (!testkit::Ffmpeg("-i " + ShellQuote(jpeg) + " -f rawvideo -pix_fmt rgb24 " +
                         ShellQuote(raw))) {
        return {};
    }
    return testkit::ReadFileBytes(raw);
}

// The folder's entries, names only.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before tests compare them
    // with literal lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Collects the platform log lines while alive.
class PlatformLogCapture {
  public:
    PlatformLogCapture() {
        // Held while old lines are cleared and the forwarder is set, so a line logged by another
        // thread meanwhile waits in Forward and is not lost to the clear.
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
        SetSystemLogForwarder(&Forward);
    }
    // Only unhooks the forwarder; the collected lines stay until the next capture clears them.
    ~PlatformLogCapture() { SetSystemLogForwarder(nullptr); }
    size_t Count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(Mutex());
        size_t n = 0;
        // Adds one for a line that holds the text, however often the text occurs in it.
        for (const auto& line : Lines()) n += line.find(text) != std::string::npos;
        return n;
    }

  private:
    // The forwarder is a plain function with no object to write to, so the mutex and the lines are
    // function-local statics, built on first use.
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Forward(SystemLogLevel, const char*, const char*, int, std::string_view text) {
        std::lock_guard<std::mutex> lock(Mutex());
        // Copies the text into a string, since the view need not outlive the call.
        Lines().emplace_back(text);
    }
};

TEST(JpegFile, PlatformQualityMapsToLibraryQuality) {
    // The expected values are quality x 100, rounded and held to 1 to 100: 0.555 gives 56, 0.804
    // gives 80, and 0.004 would round to 0 but is raised to 1. Infinity ends at the upper bound,
    // while NaN, which has no place in the range, gives -1.
    const struct {
        double quality;
        int expected;
    } cases[] = {
        {1.0, 100},
        {0.8, 80},
        {0.555, 56},
        {0.804, 80},
        {0.005, 1},
        {0.004, 1},
        {0.0, 1},
        {-3.0, 1},
        {1.5, 100},
        {std::numeric_limits<double>::infinity(), 100},
        {std::numeric_limits<double>::quiet_NaN(), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JpegLibraryQuality(c.quality), c.expected) << "quality " << c.quality;
    }
}

// The sizes run from a single pixel to pictures that do not fill whole 8 x 8 blocks (17x9, 7x300),
// where a header holding the padded size would be wrong. Two of the strides leave spare bytes: 12
// after the 68 of a 17-pixel row, 36 after the 28 of a 7-pixel row.
TEST(JpegFile, FfprobeReadsTheWrittenSize) {
    testkit::TempDir temp("zanfo_jpeg");
    const struct {
        size_t width, height, stride;
    } cases[] = {{1, 1, 4}, {17, 9, 17 * 4 + 12}, {640, 360, 640 * 4}, {7, 300, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto pixels = Picture(c.width, c.height, c.stride);
        // Named by width alone, which is enough because the four widths differ.
        const std::string path = temp.File(std::to_string(c.width) + ".jpg");
        ASSERT_EQ(WriteJpegRgba(path, c.width, c.height, pixels.data(), c.stride, 0.9),
                  JpegWriteStatus::kOk);
        const auto probe = testkit::FfprobeJson("-show_streams", path);
        ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams") && probe["streams"].Size() == 1);
        const auto& stream = probe["streams"][0];
        EXPECT_STREQ(stream["codec_name"].GetString(), "mjpeg");
        EXPECT_EQ(stream["width"].GetInt(), int(c.width));
        EXPECT_EQ(stream["height"].GetInt(), int(c.height));
    }
    // Shows that four writes left exactly four files. The order is that of strings: "1.jpg" comes
    // before "17.jpg" because '.' sorts before '7'.
    EXPECT_EQ(Entries(temp.path()),
              (std::vector<std::string>{"1.jpg", "17.jpg", "640.jpg", "7.jpg"}));
}

TEST(JpegFile, QuantisationTablesAreTheStandardTablesScaled) {
    testkit::TempDir temp("zanfo_jpeg");
    const auto pixels = Picture(64, 48, 64 * 4);
    const std::string script = testkit::SourceDir() + "/platform/image/tests/jpeg_quant_tables.py";
    // The library quality is spelled out here instead of taken from JpegLibraryQuality, so a wrong
    // mapping inside the writer shows up as wrong tables.
    for (const auto& [quality, library_quality] :
         std::vector<std::pair<double, int>>{{1.0, 100}, {0.8, 80}, {0.25, 25}}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        // The same path in each round, so the later rounds also replace an existing file.
        const std::string path = temp.File("q.jpg");
        ASSERT_EQ(WriteJpegRgba(path, 64, 48, pixels.data(), 64 * 4, quality),
                  JpegWriteStatus::kOk);
        const auto check =
            testkit::RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(path) + " " +
                                std::to_string(library_quality));
        EXPECT_TRUE(check.ok()) << check.output;
        // The exact output is compared too, so a script that ends quietly without reaching its
        // verdict does not pass.
        EXPECT_EQ(check.output, "ok\n");
    }
}

// Encodes one picture at quality 1.0 and 0.5, and expects the first to stay near the source and
// the second to be both less faithful and smaller.
TEST(JpegFile, DecodesCloseToTheSourceAndLowerQualityCostsFidelity) {
    testkit::TempDir temp("zanfo_jpeg");
    // Eight spare bytes a row, so a writer that ignored the stride would skew the picture and fail
    // the fidelity check.
    const size_t width = 320, height = 240, stride = width * 4 + 8;
    const auto pixels = Picture(width, height, stride);
    const auto source = Rgb(pixels, width, height, stride);
    double psnr[2] = {};
    uintmax_t size[2] = {};
    const double qualities[2] = {1.0, 0.5};
    for (int i = 0; i < 2; ++i) {
        const std::string path = temp.File("p" + std::to_string(i) + ".jpg");
        ASSERT_EQ(WriteJpegRgba(path, width, height, pixels.data(), stride, qualities[i]),
                  JpegWriteStatus::kOk);
        const auto decoded = DecodeWithFfmpeg(path, temp.File("p.rgb"));
        // Must hold before Psnr, which is given one length for both buffers. A failed decode
        // returns an empty vector and stops here.
        ASSERT_EQ(decoded.size(), source.size());
        psnr[i] = testkit::Psnr(source.data(), decoded.data(), source.size());
        size[i] = std::filesystem::file_size(path);
    }
    EXPECT_GE(psnr[0], 40.0);
    // A gap of 3 dB means about twice the squared error, so a quality argument that had no effect
    // could not pass.
    EXPECT_LT(psnr[1], psnr[0] - 3.0);
    EXPECT_LT(size[1], size[0]);
    // The in-memory encoding is the file's.
    std::vector<uint8_t> bytes;
    // Uses the quality of round 0, whose file is p0.jpg; equal bytes also require that encoding
    // the same input twice gives the same result.
    ASSERT_EQ(EncodeJpegRgba(width, height, pixels.data(), stride, 1.0, &bytes),
              JpegWriteStatus::kOk);
    EXPECT_EQ(bytes, testkit::ReadFileBytes(temp.File("p0.jpg")));
}

TEST(JpegFile, ReplacingAFileKeepsItsPermissionsAndLeavesNoTemporaryFile) {
    testkit::TempDir temp("zanfo_jpeg");
    const std::string path = temp.File("photo.jpg");
    ASSERT_TRUE(testkit::WriteFileText(path, "old content"));
    // 0640 differs from the 0600 and 0644 that new files commonly get, so finding it afterwards
    // means the mode was carried over from the old file.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const auto pixels = Picture(32, 32, 128);
    ASSERT_EQ(WriteJpegRgba(path, 32, 32, pixels.data(), 128, 0.7), JpegWriteStatus::kOk);
    const auto bytes = testkit::ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 4u);
    // 0xFF 0xD8 is the marker that starts a JPEG, so the old text is gone.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(temp.path()), std::vector<std::string>{"photo.jpg"});

    // A link at the path is replaced by the file; what it named stays as it was.
    const std::string link = temp.File("link.jpg");
    ASSERT_TRUE(testkit::WriteFileText(temp.File("named"), "named"));
    // The target is relative and resolves against the link's own folder, so it names the file
    // written just above.
    std::filesystem::create_symlink("named", link);
    ASSERT_EQ(WriteJpegRgba(link, 32, 32, pixels.data(), 128, 0.7), JpegWriteStatus::kOk);
    // is_symlink looks at the entry itself, whereas reading the path would follow a link and could
    // not tell the two apart.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testkit::ReadFileBytes(link), bytes);
    EXPECT_EQ(testkit::ReadFileText(temp.File("named")), "named");
    EXPECT_EQ(Entries(temp.path()), (std::vector<std::string>{"link.jpg", "named", "photo.jpg"}));
}

TEST(JpegFile, FailuresReturnTheirStatusLogAndLeaveNothingBehind) {
    testkit::TempDir temp("zanfo_jpeg");
    const auto pixels = Picture(16, 16, 64);
    ASSERT_TRUE(testkit::WriteFileText(temp.File("plain"), "x"));
    std::filesystem::create_directory(temp.File("folder"));
    // Taken after the obstacles are in place; each failing write must leave exactly this list.
    const std::vector<std::string> before = Entries(temp.path());

    // The cases cover the path, the image and the quality in turn. `pixels` holds 16 x 64 = 1024
    // bytes, while the 65501x1 case describes 262004, so the refusal has to come before any pixel
    // is read. The short stride of 60 is 4 below the 64 bytes of a 16-pixel row.
    const struct {
        const char* name;
        std::string path;
        size_t width, height, stride;
        const uint8_t* rgba;
        double quality;
        JpegWriteStatus expected;
        const char* logged;
    } cases[] = {
        // The temporary file is made and written; only the rename fails.
        {"folder in the way", temp.File("folder"), 16, 16, 64, pixels.data(), 1.0,
         JpegWriteStatus::kWriteFailed, "rename into place failed"},
        {"missing folder", temp.File("none/a.jpg"), 16, 16, 64, pixels.data(), 1.0,
         JpegWriteStatus::kWriteFailed, "create a temporary file failed"},
        {"file as folder", temp.File("plain/a.jpg"), 16, 16, 64, pixels.data(), 1.0,
         JpegWriteStatus::kWriteFailed, "create a temporary file failed"},
        {"empty path", "", 16, 16, 64, pixels.data(), 1.0, JpegWriteStatus::kWriteFailed,
         "empty path"},
        {"no pixels", temp.File("a.jpg"), 16, 16, 64, nullptr, 1.0, JpegWriteStatus::kBadImage,
         "refused a 16x16 image"},
        {"zero width", temp.File("a.jpg"), 0, 16, 64, pixels.data(), 1.0,
         JpegWriteStatus::kBadImage, "refused a 0x16 image"},
        {"short stride", temp.File("a.jpg"), 16, 16, 60, pixels.data(), 1.0,
         JpegWriteStatus::kBadImage, "stride 60"},
        {"too wide", temp.File("a.jpg"), 65501, 1, 65501 * 4, pixels.data(), 1.0,
         JpegWriteStatus::kBadImage, "refused a 65501x1 image"},
        {"NaN quality", temp.File("a.jpg"), 16, 16, 64, pixels.data(),
         std::numeric_limits<double>::quiet_NaN(), JpegWriteStatus::kBadQuality, "refused quality"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so the count below starts from zero.
        PlatformLogCapture log;
        EXPECT_EQ(WriteJpegRgba(c.path, c.width, c.height, c.rgba, c.stride, c.quality),
                  c.expected);
        // Exactly one matching line: a silent failure gives 0, and one reported at two levels
        // gives 2.
        EXPECT_EQ(log.Count(c.logged), 1u);
        EXPECT_EQ(Entries(temp.path()), before);
    }
    // The things in the way must survive too: the list of names alone would not show a folder
    // replaced by a file or changed content.
    EXPECT_TRUE(std::filesystem::is_directory(temp.File("folder")));
    EXPECT_EQ(testkit::ReadFileText(temp.File("plain")), "x");
    std::vector<uint8_t> untouched{1, 2, 3};
    // A stride of 8 is below the 64 bytes of a row. The output vector must keep its old content on
    // refusal, not be cleared first.
    EXPECT_EQ(EncodeJpegRgba(16, 16, pixels.data(), 8, 1.0, &untouched),
              JpegWriteStatus::kBadImage);
    EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace platform
