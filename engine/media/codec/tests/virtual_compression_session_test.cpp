// The compression session stand-in over libx264 and libx265: real-time sessions with and without
// frame reordering encode every picture of 10 s of testsrc2 (decode order, rising decode times,
// each presentation time once), and the stream decodes with ffmpeg to the same pictures in the
// same order; a codec that cannot be opened is answered at once by EncodeFrame, never by an
// empty success.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/codec/VirtualCompressionSession.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBuffer.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using Session = VirtualCompressionSession;
using testkit::ShellQuote;

// What the output callback saw, from the session thread.
struct Output {
    // Held by the callback for its whole body, and taken by the tests before they read the fields
    // below, because the two run on different threads.
    std::mutex mutex;
    std::vector<std::shared_ptr<const Session::EncodedSample>> samples;
    int errors = 0;
    int dropped = 0;
    // Counts every call, even one with status 0, no dropped flag and a null sample, which none of
    // the other fields would record.
    int calls = 0;

    // The returned function captures `this`, so the Output must outlive the session that calls it.
    // Both tests declare the Output before the session, so the session is destroyed first.
    Session::OutputCallback Callback() {
        return [this](int32_t status, uint32_t flags,
                      const std::shared_ptr<const Session::EncodedSample>& sample,
                      const std::shared_ptr<void>&) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            if (status != 0) {
                ++errors;
            } else if (flags & Session::kInfoFrameDropped) {
                ++dropped;
            } else if (sample) {
                samples.push_back(sample);
            }
        };
    }
};

// The samples as one Annex B stream: the parameter sets, then every NAL unit with a start code.
std::vector<uint8_t> AnnexB(const std::vector<std::shared_ptr<const Session::EncodedSample>>& all) {
    std::vector<uint8_t> out;
    if (all.empty()) return out;
    // The parameter sets come from the first sample alone, so the stream is right only while every
    // later sample shares that format.
    out = all.front()->format->AnnexBParameterSets();
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    for (const auto& sample : all) {
        const std::vector<uint8_t>& d = sample->data;
        for (size_t at = 0; at + 4 <= d.size();) {
            // Big-endian length: bytes 00 00 01 02 give 258. The casts to size_t come before the
            // shifts because a byte promotes to int, where shifting a large top byte by 24 would
            // not fit.
            const size_t n = (size_t(d[at]) << 24) | (size_t(d[at + 1]) << 16) |
                             (size_t(d[at + 2]) << 8) | d[at + 3];
            // A length that runs past the sample's end abandons the rest of that sample; the outer
            // loop goes on with the next one.
            if (at + 4 + n > d.size()) break;
            out.insert(out.end(), kStart, kStart + 4);
            out.insert(out.end(), d.begin() + long(at + 4), d.begin() + long(at + 4 + n));
            // Steps over prefix and payload: a 10-byte unit at 0 puts the next prefix at 14.
            at += 4 + n;
        }
    }
    return out;
}

// Every case encodes the same source pictures in a session of its own and is then checked twice:
// first by the times on the samples, then by what ffmpeg makes of the bytes.
TEST(VirtualCompressionSessionTest, RealTimeSessionsEncodeEveryPictureWithOrWithoutReordering) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    constexpr int kFps = 30;
    constexpr int kPictures = 300;
    constexpr size_t kLuma = size_t(kWidth) * kHeight;
    // 4:2:0 adds two quarter-size chroma planes to the luma: 76800 + 2 * 19200 = 115200 bytes.
    constexpr size_t kPictureBytes = kLuma * 3 / 2;
    testkit::TempDir dir("compression_session");
    const std::string source = dir.File("source.yuv");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                                std::to_string(kHeight) + ":rate=" + std::to_string(kFps) +
                                " -frames:v " + std::to_string(kPictures) +
                                " -pix_fmt yuv420p -f rawvideo " + ShellQuote(source)));
    const std::vector<uint8_t> pictures = testkit::ReadFileBytes(source);
    // Must hold before the loop below, which reads at offsets up to 300 * 115200 bytes without
    // further checks.
    ASSERT_EQ(pictures.size(), kPictureBytes * kPictures);

    struct Case {
        const char* name;
        Session::Codec codec;
        // Serves as both the setting given to the session and the result expected from the sample
        // times and from ffprobe.
        bool reordering;
        int64_t frameDelay;  // 0: the session's default number of B-frames
    };
    const Case cases[] = {
        {"hevc", Session::Codec::kHevc, false, 0},
        {"hevc, B-frames", Session::Codec::kHevc, true, 0},
        {"hevc, B-frames, delay 3", Session::Codec::kHevc, true, 3},
        {"h264, B-frames", Session::Codec::kH264, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output output;
        std::unique_ptr<Session> session;
        ASSERT_EQ(Session::Create({kWidth, kHeight, c.codec, false}, output.Callback(), &session),
                  0);
        // The profile has to match the codec. For H.264, Main permits B-frames, which Baseline
        // does not.
        const std::string profile =
            c.codec == Session::Codec::kHevc ? kProfileLevelHevcMain : kProfileLevelH264Main;
        ASSERT_EQ(session->SetProperty(kCompressionPropertyRealTime, true), 0);
        ASSERT_EQ(session->SetProperty(kCompressionPropertyProfileLevel, profile), 0);
        ASSERT_EQ(session->SetProperty(kCompressionPropertyAllowFrameReordering, c.reordering), 0);
        if (c.frameDelay > 0) {
            ASSERT_EQ(session->SetProperty(kCompressionPropertyMaxFrameDelayCount, c.frameDelay),
                      0);
        }
        ASSERT_EQ(session->SetProperty(kCompressionPropertyAverageBitRate, int64_t{1000000}), 0);
        ASSERT_EQ(session->SetProperty(kCompressionPropertyExpectedFrameRate, double{kFps}), 0);
        ASSERT_EQ(session->SetProperty(kCompressionPropertyMaxKeyFrameIntervalDuration, int64_t{2}),
                  0);
        std::vector<int64_t> inputMs;
        for (int i = 0; i < kPictures; ++i) {
            auto buffer = platform::PixelBuffer::Create(kWidth, kHeight,
                                                        platform::PixelFormat::kI420VideoRange);
            ASSERT_TRUE(buffer);
            ASSERT_EQ(buffer->Lock(platform::kLockReadWrite), platform::kMediaOk);
            const uint8_t* src = pictures.data() + kPictureBytes * size_t(i);
            const size_t rows[3] = {kHeight, kHeight / 2, kHeight / 2};
            const size_t widths[3] = {kWidth, kWidth / 2, kWidth / 2};
            for (size_t p = 0; p < 3; ++p) {
                for (size_t r = 0; r < rows[p]; ++r) {
                    // Copied row by row because a buffer row may be longer than the picture is
                    // wide, while the source file is tightly packed.
                    std::memcpy(buffer->BaseAddressOfPlane(p) + r * buffer->BytesPerRowOfPlane(p),
                                src, widths[p]);
                    src += widths[p];
                }
            }
            buffer->Unlock(platform::kLockReadWrite);
            // Integer division gives 0, 33, 66, 100 and so on. The values strictly increase, so
            // each time identifies one picture and the list is already sorted for the comparison
            // below.
            inputMs.push_back(int64_t{i} * 1000 / kFps);
            ASSERT_EQ(session->EncodeFrame(buffer, platform::MediaTime::Make(inputMs.back(), 1000),
                                           false, nullptr, nullptr),
                      0)
                << "picture " << i;
        }
        // Drains the pictures the encoder still holds, for instance for reordering; the sample
        // count is only final after this.
        ASSERT_EQ(session->CompleteFrames(), 0);

        std::lock_guard<std::mutex> lock(output.mutex);
        EXPECT_EQ(output.errors, 0);
        EXPECT_EQ(output.dropped, 0);
        ASSERT_EQ(output.samples.size(), size_t(kPictures));
        std::vector<int64_t> shown;
        bool reordered = false;
        for (size_t i = 0; i < output.samples.size(); ++i) {
            const auto& s = *output.samples[i];
            // Brought to milliseconds, the unit of inputMs, so that the values compare exactly.
            const int64_t pts = s.pts.ConvertScale(1000).value;
            const int64_t dts = s.dts.ConvertScale(1000).value;
            shown.push_back(pts);
            EXPECT_LE(dts, pts) << i;
            if (i > 0) {
                EXPECT_GT(dts, output.samples[i - 1]->dts.ConvertScale(1000).value) << i;
                // One backward step in presentation time is enough: samples shown at 0, 100, 33
                // set this at the third.
                reordered |= pts < output.samples[i - 1]->pts.ConvertScale(1000).value;
            }
        }
        EXPECT_EQ(reordered, c.reordering);
        std::sort(shown.begin(), shown.end());
        // Comparing sorted times catches a lost, repeated or altered time whatever the decode
        // order was.
        EXPECT_EQ(shown, inputMs);

        // ffmpeg decodes every picture, in presentation order, without a complaint.
        const std::string stream = dir.File(c.codec == Session::Codec::kHevc ? "s.hevc" : "s.h264");
        const std::string decoded = dir.File("decoded.yuv");
        ASSERT_TRUE(testkit::WriteFileBytes(stream, AnnexB(output.samples)));
        // -count_frames makes ffprobe decode the stream, so nb_read_frames is the number of
        // pictures that came out and not a header value.
        auto probe = testkit::FfprobeJson(
            "-count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,nb_read_frames,has_b_frames",
            stream);
        ASSERT_TRUE(probe.IsObject());
        const auto& facts = probe["streams"][0];
        EXPECT_EQ(std::string(facts["codec_name"].GetString()),
                  c.codec == Session::Codec::kHevc ? "hevc" : "h264");
        EXPECT_EQ(std::string(facts["nb_read_frames"].GetString()), std::to_string(kPictures));
        EXPECT_EQ(facts["has_b_frames"].GetInt() > 0, c.reordering);
        // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the frame rate,
        // which would shift the comparison by index below. At log level error, empty output means
        // nothing was reported.
        EXPECT_EQ(testkit::RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(stream) +
                                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " +
                                          ShellQuote(decoded),
                                      true)
                      .output,
                  "");
        const std::vector<uint8_t> frames = testkit::ReadFileBytes(decoded);
        ASSERT_EQ(frames.size(), pictures.size());
        for (int i = 0; i < kPictures; ++i) {
            const size_t at = kPictureBytes * size_t(i);
            // Only luma is compared, with a threshold because the encoding is lossy. Pairing by
            // index means a picture out of order is measured against the wrong source picture.
            EXPECT_GT(testkit::Psnr(frames.data() + at, pictures.data() + at, kLuma), 30.0)
                << "picture " << i;
        }
    }
}

// libx265 cannot encode 8192 x 16: the first picture is refused with kErrorMalfunction, as is
// every later one with the same properties, and the callback never runs; a drain has nothing to
// deliver.
TEST(VirtualCompressionSessionTest, CodecThatCannotOpenIsRefusedAtEveryPicture) {
    Output output;
    std::unique_ptr<Session> session;
    // Creation succeeds even for this size; the failure shows only when a picture is submitted.
    ASSERT_EQ(
        Session::Create({8192, 16, Session::Codec::kHevc, false}, output.Callback(), &session), 0);
    ASSERT_EQ(session->SetProperty(kCompressionPropertyRealTime, true), 0);
    auto buffer = platform::PixelBuffer::Create(8192, 16, platform::PixelFormat::kNV12VideoRange);
    for (int i = 0; i < 3; ++i) {
        // Starts non-zero so that the check for 0 proves EncodeFrame wrote the flags even though
        // it failed.
        uint32_t flags = 7;
        EXPECT_EQ(session->EncodeFrame(buffer, platform::MediaTime::Make(i * 40, 1000), false,
                                       nullptr, &flags),
                  Session::kErrorMalfunction)
            << i;
        EXPECT_EQ(flags, 0u);
    }
    // A changed property is tried again, and still fails.
    ASSERT_EQ(session->SetProperty(kCompressionPropertyAverageBitRate, int64_t{500000}), 0);
    EXPECT_EQ(
        session->EncodeFrame(buffer, platform::MediaTime::Make(200, 1000), false, nullptr, nullptr),
        Session::kErrorMalfunction);
    EXPECT_EQ(session->CompleteFrames(), 0);
    std::lock_guard<std::mutex> lock(output.mutex);
    // Since calls counts every invocation, zero also rules out error and dropped reports for the
    // refused pictures.
    EXPECT_EQ(output.calls, 0);
}

}  // namespace
}  // namespace zerivo::nerbo
