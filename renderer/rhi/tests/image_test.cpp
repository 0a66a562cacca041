// Images: decoding PNG and JPEG files (checked against what ffmpeg decodes), premultiplication,
// raw data, platform images, and textures made from images.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/FileReader.h"
#include "platform/image/PngFile.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/ImageCodec.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::ImagesMatch;
using testing::LogCapture;
using testkit::TempDir;

std::vector<uint8_t> Premultiplied(std::vector<uint8_t> rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c)
            rgba[i + c] = uint8_t((rgba[i + c] * (rgba[i + 3] + 1)) >> 8);
    }
    return rgba;
}

std::vector<uint8_t> Pixels(Image& image) {
    const uint8_t* data = image.GetData();
    return data ? std::vector<uint8_t>(data, data + image.GetByteSize()) : std::vector<uint8_t>();
}

// The files of DecodedFilesMatchFfmpeg: ffmpeg makes each from its 64 x 48 test picture in
// the pixel format named, and decodes it again to RGBA as the reference.
struct ImageSource {
    const char* file;
    const char* pixelFormat;
    // Per channel: JPEG decoders differ in their inverse transforms, and ffmpeg's scaling of
    // 16-bit samples to 8 bits rounds differently by one level.
    int tolerance;
    const char* options = "";
};
constexpr ImageSource kSources[] = {
    {"alpha.png", "rgba", 0},    {"interlaced.png", "rgba", 0, "-flags +ildct" /* Adam7 */},
    {"deep.png", "rgba64be", 1}, {"grey.png", "gray", 0},
    {"palette.png", "pal8", 0},  {"grey_alpha.png", "ya8", 0},
    {"full.jpg", "yuvj444p", 4}, {"half.jpg", "yuvj420p", 4},
    {"wide.jpg", "yuvj422p", 4}, {"grey.jpg", "gray", 4},
};

class ImageFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        // Alpha runs through every value, so premultiplication shows.
        const std::string picture =
            "-f lavfi -i \"testsrc2=size=64x48:rate=1,format=rgba,"
            "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*5,256)'\"";
        // Two runs: every file from one picture, then every file decoded.
        std::string encode = picture;
        std::string inputs;
        std::string decode;
        for (size_t i = 0; i < std::size(kSources); ++i) {
            const ImageSource& source = kSources[i];
            encode += " -map 0:v -frames:v 1 -pix_fmt " + std::string(source.pixelFormat) +
                      " -q:v 2 " + source.options + " " + Path(source.file);
            inputs += "-i " + Path(source.file) + " ";
            decode += " -map " + std::to_string(i) + ":v -f rawvideo -pix_fmt rgba " +
                      Path(std::string(source.file) + ".rgba");
        }
        ASSERT_TRUE(testkit::Ffmpeg(encode));
        ASSERT_TRUE(testkit::Ffmpeg(inputs + decode));
        const uint8_t rgba3x2[24] = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,
                                     10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 120};
        ASSERT_TRUE(platform::WritePngRgba(Path("tiny.png"), 3, 2, rgba3x2, 12));
        ASSERT_TRUE(testkit::WriteFileText(Path("notes.txt"), "not a picture"));
    }
    static void TearDownTestSuite() { folder_.reset(); }
    static std::string Path(const std::string& name) { return folder_->File(name); }

    static inline std::unique_ptr<TempDir> folder_;
};

TEST_F(ImageFiles, DecodedFilesMatchFfmpegAndArePremultiplied) {
    for (const ImageSource& source : kSources) {
        SCOPED_TRACE(source.file);
        Ref<Image> image = Image::Create(nullptr);
        ASSERT_TRUE(image->DecodeFile(Path(source.file)));
        EXPECT_EQ(image->GetWidth(), 64u);
        EXPECT_EQ(image->GetHeight(), 48u);
        EXPECT_EQ(image->GetByteSize(), 64u * 48u * 4u);
        EXPECT_EQ(image->GetPixelFormat(), kTextureFormatRGBA8888);
        EXPECT_TRUE(image->IsPremultiplied());
        const std::vector<uint8_t> reference =
            Premultiplied(testkit::ReadFileBytes(Path(std::string(source.file) + ".rgba")));
        EXPECT_TRUE(ImagesMatch(std::string("image_decode_") + source.file, Pixels(*image),
                                reference, 64, 48, source.tolerance));

        // Through a platform image (Load) the pixels come out the same, premultiplied on first
        // use.
        Ref<Image> loaded = Image::Create(nullptr);
        loaded->SetFileReader(std::make_shared<avbase::util::FileReader>(Path(source.file)));
        ASSERT_TRUE(loaded->Load(0));
        EXPECT_TRUE(loaded->HasPixels());
        EXPECT_EQ(loaded->GetPixelFormat(), kTextureFormatRGBA8888);
        EXPECT_EQ(Pixels(*loaded), Pixels(*image));
    }
}

TEST_F(ImageFiles, SmallPngAndFilesThatAreNotImages) {
    Ref<Image> image = Image::Create(nullptr);
    ASSERT_TRUE(image->DecodeFile(Path("tiny.png")));
    EXPECT_EQ(image->GetWidth(), 3u);
    EXPECT_EQ(image->GetHeight(), 2u);
    EXPECT_EQ(image->GetByteSize(), 24u);
    EXPECT_EQ(image->GetPixelFormat(), kTextureFormatRGBA8888);
    EXPECT_TRUE(image->IsPremultiplied());
    EXPECT_TRUE(image->HasPixels());
    const std::vector<uint8_t> before = Pixels(*image);
    EXPECT_EQ(before[4 * 1 + 1], (255 * 129) >> 8);  // green 255 at alpha 128
    EXPECT_EQ(before[4 * 2 + 2], 0);                 // blue at alpha 0

    // Neither a PNG nor a JPEG, a missing file, a directory: false, image as it was.
    for (const std::string& path :
         {Path("notes.txt"), Path("missing.png"), folder_->path(), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(image->DecodeFile(path));
        EXPECT_EQ(image->GetWidth(), 3u);
        EXPECT_EQ(Pixels(*image), before);
        Ref<Image> loaded = Image::Create(nullptr);
        loaded->SetFileReader(std::make_shared<avbase::util::FileReader>(path));
        EXPECT_FALSE(loaded->Load(0));
        EXPECT_EQ(loaded->GetData(), nullptr);
    }
    // A truncated PNG does not decode either.
    std::vector<uint8_t> bytes = testkit::ReadFileBytes(Path("alpha.png"));
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(testkit::WriteFileBytes(Path("cut.png"), bytes));
    EXPECT_FALSE(image->DecodeFile(Path("cut.png")));

    EXPECT_TRUE(FileExists(Path("notes.txt")));
    EXPECT_TRUE(FileExists(folder_->path()));
    EXPECT_FALSE(FileExists(Path("missing.png")));

    LogCapture log;
    Ref<Image> flagged = Image::Create(nullptr);
    flagged->SetFileReader(std::make_shared<avbase::util::FileReader>(Path("tiny.png")));
    EXPECT_TRUE(flagged->Load(1));  // logged, then loaded anyway
    EXPECT_EQ(log.CountContaining("not support input param"), 1u);
}

// Offsets of a JPEG's frame header (SOF0) and of the first byte after its scan header; 0 when
// absent.
std::pair<size_t, size_t> JpegHeaders(const std::vector<uint8_t>& bytes) {
    size_t frame = 0;
    for (size_t pos = 2; pos + 4 <= bytes.size() && bytes[pos] == 0xFF;) {
        const size_t length = (size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        if (bytes[pos + 1] == 0xC0) frame = pos;
        if (bytes[pos + 1] == 0xDA) return {frame, pos + 2 + length};
        pos += 2 + length;
    }
    return {0, 0};
}

// Pictures whose data ends early, and headers declaring sizes their bytes cannot hold (image
// bombs that libjpeg would fill with grey): refused, as ffmpeg refuses the bombs. A large
// picture that is legitimately small (one flat colour) still decodes like ffmpeg's.
TEST_F(ImageFiles, TruncatedPicturesAndImageBombsAreRefused) {
    LogCapture log;
    const std::vector<uint8_t> jpeg = testkit::ReadFileBytes(Path("half.jpg"));
    const auto [frame, scan] = JpegHeaders(jpeg);
    ASSERT_GT(frame, 0u);
    ASSERT_GT(scan, frame);
    ASSERT_NE(detail::DecodeJpeg(jpeg.data(), jpeg.size()), nullptr);

    struct Bomb {
        const char* name;
        uint16_t width, height;
    };
    for (const Bomb& bomb : {Bomb{"bomb.jpg", 15376, 12296}, Bomb{"square.jpg", 16384, 16384}}) {
        SCOPED_TRACE(bomb.name);
        std::vector<uint8_t> bytes(jpeg.begin(), jpeg.begin() + long(scan) + 8);
        bytes[frame + 5] = uint8_t(bomb.height >> 8);
        bytes[frame + 6] = uint8_t(bomb.height);
        bytes[frame + 7] = uint8_t(bomb.width >> 8);
        bytes[frame + 8] = uint8_t(bomb.width);
        ASSERT_TRUE(testkit::WriteFileBytes(Path(bomb.name), bytes));
        EXPECT_FALSE(testkit::RunCommand("ffmpeg -nostdin -v quiet -i " +
                                         testkit::ShellQuote(Path(bomb.name)) + " -f null -")
                         .ok());
        EXPECT_EQ(detail::DecodeJpeg(bytes.data(), bytes.size()), nullptr);
        Ref<Image> image = Image::Create(nullptr);
        EXPECT_FALSE(image->DecodeFile(Path(bomb.name)));
    }

    // The picture's own size, its scan cut short: at the end of the file, or by its end marker.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(scan + (jpeg.size() - scan) / 2));
    EXPECT_EQ(detail::DecodeJpeg(cut.data(), cut.size()), nullptr);
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    EXPECT_EQ(detail::DecodeJpeg(cut.data(), cut.size()), nullptr);

    // A PNG header declaring the largest side in both directions, and nothing behind it.
    std::vector<uint8_t> png = testkit::ReadFileBytes(Path("grey.png"));
    ASSERT_GT(png.size(), 33u);
    for (size_t at : {16u, 20u}) {
        png[at] = 0;
        png[at + 1] = 0;
        png[at + 2] = 0x40;
        png[at + 3] = 0;
    }
    uint32_t crc = 0xFFFFFFFFu;  // the header chunk's CRC over its type and data
    for (size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (size_t i = 0; i < 4; ++i) png[29 + i] = uint8_t(crc >> (24 - 8 * i));
    png.resize(64);
    EXPECT_EQ(detail::DecodePng(png.data(), png.size()), nullptr);
    EXPECT_EQ(log.CountContaining("image refused: JPEG of "), 4u);  // two bombs, two ways each
    EXPECT_EQ(log.CountContaining("image refused: JPEG data ends before the picture"), 2u);
    EXPECT_EQ(log.CountContaining("image refused: PNG of 16384x16384 in 64 bytes"), 1u);

    // 2048 x 2048 of one colour: a few kilobytes, and a real picture.
    const std::string flat = Path("flat.jpg");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i color=c=0x3080C0:s=2048x2048 -frames:v 1 "
                        "-pix_fmt yuvj420p -q:v 31 " +
                        flat));
    ASSERT_TRUE(testkit::Ffmpeg("-i " + flat + " -f rawvideo -pix_fmt rgba " + flat + ".rgba"));
    const std::vector<uint8_t> flatBytes = testkit::ReadFileBytes(flat);
    ASSERT_LT(flatBytes.size(), size_t(2048) * 2048 / 64);
    const PlatformImageRef decoded = detail::DecodeJpeg(flatBytes.data(), flatBytes.size());
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->width, 2048u);
    EXPECT_EQ(decoded->height, 2048u);
    // 16 MB, compared through pointers.
    const std::vector<uint8_t> reference = testkit::ReadFileBytes(flat + ".rgba");
    ASSERT_EQ(decoded->pixels.size(), reference.size());
    const uint8_t* a = decoded->pixels.data();
    const uint8_t* b = reference.data();
    int worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    EXPECT_LE(worst, 4);
}

TEST(Image, PremultiplyRawDataAndEmptyImages) {
    struct Case {
        uint8_t in[4];
        uint8_t out[4];
    };
    const Case cases[] = {
        {{200, 100, 50, 128}, {100, 50, 25, 128}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}},
        {{255, 255, 255, 0}, {0, 0, 0, 0}},
        {{255, 1, 0, 1}, {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Ref<Image> image = Image::Create(nullptr);
        ASSERT_TRUE(image->InitWithRawData(c.in, 4, 1, 1, false));
        EXPECT_FALSE(image->IsPremultiplied());
        image->PremultiplyAlpha();
        EXPECT_TRUE(image->IsPremultiplied());
        EXPECT_EQ(0, std::memcmp(image->GetData(), c.out, 4))
            << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
    }

    LogCapture log;
    const uint8_t rgb[6] = {200, 100, 50, 10, 20, 30};
    Ref<Image> image = Image::Create(nullptr);
    ASSERT_TRUE(image->InitWithRawData(rgb, 6, 2, 1, false, kTextureFormatRGB888));
    image->PremultiplyAlpha();
    EXPECT_EQ(0, std::memcmp(image->GetData(), rgb, 6));
    EXPECT_FALSE(image->IsPremultiplied());
    EXPECT_EQ(log.CountContaining("The pixel format should be RGBA8888!"), 1u);

    // A second, smaller picture shrinks the storage to its size.
    std::vector<uint8_t> big(64 * 4, 7);
    ASSERT_TRUE(image->InitWithRawData(big.data(), big.size(), 8, 8, true));
    EXPECT_EQ(image->StorageSize(), 256u);
    ASSERT_TRUE(image->InitWithRawData(big.data(), 16, 2, 2, true));
    EXPECT_EQ(image->StorageSize(), 16u);
    EXPECT_EQ(image->GetDepth(), 1u);

    // Too few bytes for the size, no bytes, or a format without a layout: refused, unchanged.
    EXPECT_FALSE(image->InitWithRawData(big.data(), 15, 2, 2, true));
    EXPECT_FALSE(image->InitWithRawData(nullptr, 16, 2, 2, true));
    EXPECT_FALSE(image->InitWithRawData(big.data(), 16, 2, 2, true, 4));
    EXPECT_EQ(image->StorageSize(), 16u);
    EXPECT_EQ(image->GetWidth(), 2u);

    EXPECT_EQ(Image::Create(nullptr)->GetData(), nullptr);
}

TEST(Image, PlatformImageFormatsFollowTheirAlpha) {
    struct Case {
        ImageAlphaInfo alpha;
        uint8_t format;
    };
    const Case cases[] = {
        {ImageAlphaInfo::kNone, kTextureFormatRGB888},
        {ImageAlphaInfo::kLast, kTextureFormatRGBA8888},
        {ImageAlphaInfo::kPremultipliedLast, kTextureFormatRGBA8888},
        {ImageAlphaInfo::kNoneSkipLast, kTextureFormatRGBA8888},
        {ImageAlphaInfo::kOnly, kTextureFormatL8},
        {ImageAlphaInfo::kFirst, kTextureFormatL8},  // alpha-first keeps the previous format
    };
    Ref<Image> image = Image::Create(nullptr);
    for (const Case& c : cases) {
        auto platformImage = std::make_shared<PlatformImage>();
        platformImage->width = 1;
        platformImage->height = 1;
        platformImage->bytesPerPixel = 4;
        platformImage->alpha = c.alpha;
        platformImage->pixels = {200, 100, 50, 128};
        ASSERT_TRUE(image->SetPlatformImage(platformImage));
        EXPECT_EQ(image->GetPixelFormat(), c.format) << int(c.alpha);
        EXPECT_TRUE(image->IsPremultiplied());
    }
    EXPECT_FALSE(image->SetPlatformImage(nullptr));
    EXPECT_EQ(image->GetData(), nullptr);  // the earlier platform data is gone
}

class ImageTextures : public DeviceTest {};

TEST_F(ImageTextures, TexturesHoldTheImageAndThePoolReusesThem) {
    TempDir folder;
    const std::string path = folder.path() + "/pattern.png";
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=size=40x30:rate=1 -frames:v 1 " + path));

    Ref<GLTexture2D> texture = LoadTextureFromFile(&device(), path);
    ASSERT_TRUE(texture);
    Ref<Image> image = Image::Create(nullptr);
    ASSERT_TRUE(image->DecodeFile(path));
    std::vector<uint8_t> back(40 * 30 * 4);
    ASSERT_EQ(texture->ReadPixels(back.data(), back.size(), true, kTextureFormatRGBA8888,
                                  TextureRect{0, 0, 0, 40, 30}),
              ReadPixelsResult::kReady);
    EXPECT_TRUE(ImagesMatch("image_texture", back, Pixels(*image), 40, 30));
    EXPECT_EQ(texture->GetDescriptor()->format, kTextureFormatRGBA8888);
    EXPECT_EQ(texture->GetSize().width, 40u);

    // A texture handed back is given out again for an image of the same size, depth and format,
    // now holding that image.
    GLTexture2D* first = texture.get();
    device().ReleaseTexture(texture);
    texture = nullptr;
    std::vector<uint8_t> grey(40 * 30 * 4, 90);
    for (size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
    ASSERT_TRUE(platform::WritePngRgba(folder.path() + "/grey.png", 40, 30, grey.data(), 160));
    Ref<Image> flat = Image::Create(nullptr);
    ASSERT_TRUE(flat->DecodeFile(folder.path() + "/grey.png"));
    Ref<GLTexture2D> reused = device().AcquireImageTexture(flat);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused.get(), first);
    ASSERT_EQ(reused->ReadPixels(back.data(), back.size(), true, kTextureFormatRGBA8888,
                                 TextureRect{0, 0, 0, 40, 30}),
              ReadPixelsResult::kReady);
    EXPECT_EQ(back, grey);

    EXPECT_FALSE(device().AcquireImageTexture(Image::Create(nullptr)));
    EXPECT_FALSE(device().AcquireImageTexture(nullptr));
    EXPECT_FALSE(LoadTextureFromFile(&device(), folder.path() + "/missing.png"));
    Ref<GLTexture2D> empty(new GLTexture2D(&device()));
    EXPECT_FALSE(empty->InitFromImage(Image::Create(nullptr)));
}

}  // namespace
}  // namespace tolm
