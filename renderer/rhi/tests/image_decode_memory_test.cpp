// Memory and work of the image decoders on hostile files: the decoders' own buffers (a
// progressive JPEG's coefficients, a PNG's inflated texts) stay bounded, not only the picture.
// Each decode runs in a child process whose peak resident size is compared with its start.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/ImageCodec.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::LogCapture;

// Growth of the peak resident size while `work` runs in a child, in MiB (at most 255).
int PeakGrowthMb(const std::function<void()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);  // the peak starts at the size inherited
        work();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        _exit(int(std::min<long>((after.ru_maxrss - before.ru_maxrss) >> 10, 255)));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void Put16(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(uint8_t(value >> 8));
    out->push_back(uint8_t(value));
}

void Put32(std::vector<uint8_t>* out, uint32_t value) {
    Put16(out, value >> 16);
    Put16(out, value & 0xFFFF);
}

void JpegSegment(std::vector<uint8_t>* out, uint8_t marker, const std::vector<uint8_t>& body) {
    out->push_back(0xFF);
    out->push_back(marker);
    Put16(out, uint32_t(body.size() + 2));
    out->insert(out->end(), body.begin(), body.end());
}

// A progressive YCbCr JPEG of flat grey: `scans` AC scans, one component each, whose end-of-band
// runs (EOB14, up to 32767 blocks in 15 bits) cover every block; no DC scan (libjpeg only warns).
// Comments pad the file to at least `minBytes`.
std::vector<uint8_t> ProgressiveGreyJpeg(uint16_t width, uint16_t height, int scans,
                                         size_t minBytes) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    std::vector<uint8_t> quant(65, 1);
    quant[0] = 0;
    JpegSegment(&out, 0xDB, quant);
    std::vector<uint8_t> frame = {8};
    Put16(&frame, height);
    Put16(&frame, width);
    frame.push_back(3);
    for (uint8_t id = 1; id <= 3; ++id) frame.insert(frame.end(), {id, 0x11, 0});
    JpegSegment(&out, 0xC2, frame);
    // DC table: category 0 as "0"; AC table: EOB14 as "0", EOB as "10".
    std::vector<uint8_t> dc(17, 0), ac(17, 0);
    dc[1] = 1;
    dc.push_back(0x00);
    ac[0] = 0x10;
    ac[1] = 1;
    ac[2] = 1;
    ac.insert(ac.end(), {0xE0, 0x00});
    JpegSegment(&out, 0xC4, dc);
    JpegSegment(&out, 0xC4, ac);
    while (out.size() + 200 + size_t(scans) * 40 < minBytes) {
        const size_t n = std::min<size_t>(minBytes - out.size(), 65000);
        JpegSegment(&out, 0xFE, std::vector<uint8_t>(n, 0));
    }
    const uint32_t blocks = uint32_t((width + 7) / 8) * uint32_t((height + 7) / 8);
    for (int scan = 0; scan < scans; ++scan) {
        JpegSegment(&out, 0xDA, {1, uint8_t(1 + scan % 3), 0x00, 1, 63, 0});
        std::string bits;
        if (blocks >= 16384) {
            const uint32_t runs = (blocks + 32766) / 32767;
            for (uint32_t i = 0; i < runs; ++i) {
                const uint32_t run = blocks / runs + (i < blocks % runs ? 1 : 0);
                bits += '0';
                for (int b = 13; b >= 0; --b) bits += ((run - 16384) >> b) & 1 ? '1' : '0';
            }
        } else {
            for (uint32_t i = 0; i < blocks; ++i) bits += "10";
        }
        bits.append((8 - bits.size() % 8) % 8, '1');
        for (size_t i = 0; i < bits.size(); i += 8) {
            const uint8_t byte = uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2));
            out.push_back(byte);
            if (byte == 0xFF) out.push_back(0);
        }
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

void PngChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    Put32(out, uint32_t(data.size()));
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    Put32(out, uint32_t(crc32(0, out->data() + start, uInt(out->size() - start))));
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9), Z_OK);
    packed.resize(size);
    return packed;
}

// A 1 x 1 grey PNG carrying `texts` compressed text chunks of `textBytes` inflated bytes each.
std::vector<uint8_t> PngWithTexts(int texts, size_t textBytes) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32(&header, 1);
    Put32(&header, 1);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    PngChunk(&out, "IHDR", header);
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const std::vector<uint8_t> packed = Deflated(std::vector<uint8_t>(textBytes, 'a'));
    text.insert(text.end(), packed.begin(), packed.end());
    for (int i = 0; i < texts; ++i) PngChunk(&out, "zTXt", text);
    PngChunk(&out, "IDAT", Deflated({0, 0x80}));
    PngChunk(&out, "IEND", {});
    return out;
}

// A progressive JPEG's coefficients for 16384 x 3000 (295 MB) in 25 kB, which its size permits;
// texts of 7.9 MB each that libpng would keep until the end; scans past the limit. The first two
// used to decode while holding hundreds of megabytes; the JPEG work grows with every scan.
TEST(ImageDecodeMemory, HostileFilesAreRefusedOrDecodedWithinBounds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool png;
        bool decodes;
        const char* refusal;  // a fragment of the warning line, when refused
    };
    const Case cases[] = {
        {"coefficients over the limit", ProgressiveGreyJpeg(16384, 3000, 3, 25000), false, false,
         "image refused: JPEG of 16384x3000 needs more than 256 MB of coefficients"},
        {"40 texts of 7.9 MB", PngWithTexts(40, 7900000), true, true, nullptr},
        {"101 scans", ProgressiveGreyJpeg(64, 64, 101, 0), false, false,
         "image refused: JPEG of more than 100 scans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto decode = [&c] {
            return c.png ? detail::DecodePng(c.bytes.data(), c.bytes.size())
                         : detail::DecodeJpeg(c.bytes.data(), c.bytes.size());
        };
        EXPECT_EQ(decode() != nullptr, c.decodes);
        if (c.refusal) EXPECT_EQ(log.CountContaining(c.refusal), 1u);
        const int growth = PeakGrowthMb([&decode] { (void)decode(); });
        EXPECT_GE(growth, 0);
        EXPECT_LT(growth, 64);
    }
}

// Progressive pictures within the limits still decode: flat grey, every coefficient zero (the
// file padded to the size the picture needs).
TEST(ImageDecodeMemory, ProgressiveJpegWithinLimitsDecodes) {
    for (const int scans : {3, 100}) {
        SCOPED_TRACE(scans);
        const std::vector<uint8_t> jpeg = ProgressiveGreyJpeg(2048, 1536, scans, 2000);
        const PlatformImageRef image = detail::DecodeJpeg(jpeg.data(), jpeg.size());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 2048u);
        EXPECT_EQ(image->height, 1536u);
        for (const size_t at : {size_t(0), image->pixels.size() / 2, image->pixels.size() - 4}) {
            EXPECT_EQ(image->pixels[at], 128);
            EXPECT_EQ(image->pixels[at + 1], 128);
            EXPECT_EQ(image->pixels[at + 2], 128);
            EXPECT_EQ(image->pixels[at + 3], 255);
        }
    }
}

}  // namespace
}  // namespace tolm
