/*
 * Runs one media file, given or generated, through a fixed chain: describe it, demux and decode
 * it, draw thumbnails, join it to itself, and dub it with its own audio. Run calls the steps in
 * order and stops at the first that returns false. Described carries the stream parameters from
 * the first step to the later ones, and Decoded carries the chosen frames from decoding to
 * drawing. A failing step leaves its reason in the shared StepFailure, which RunMediaDemo prints.
 * What the steps write goes into one fresh folder that stays on disk afterwards.
 */
#include "examples/media_demo.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/MediaInfoParser.h"
#include "engine/media/container/Packet.h"
#include "engine/media/decode/audio/AudioDecoderPlugin.h"
#include "engine/media/decode/video/VideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderPlugin.h"
#include "engine/tools/media_utils/MediaParserApi.h"
#include "engine/tools/media_utils/StitchApi.h"
#include "engine/tools/media_utils/VideoDubApi.h"
#include "examples/decode_sink.h"
#include "examples/example_steps.h"
#include "examples/run_tool.h"
#include "examples/thumbnail_strip.h"
#include "platform/DataRoot.h"

namespace example {

using zerivo::MicroCoreHandler;

namespace {

using namespace zerivo::nerbo;

// Longer inputs are decoded up to the first key frame at or after this time.
constexpr int64_t kDecodeLimitUs = 10'000'000;
// An upper bound: Decode asks for fewer when the input has fewer video frames than this.
constexpr uint32_t kThumbnails = 4;
constexpr uint32_t kThumbnailHeight = 120;
// Running out of this time fails the decode step.
constexpr auto kFlushTimeout = std::chrono::seconds(20);
// Running out of this time is not a failure by itself; the frame count comparison in DecodeStep
// decides afterwards.
constexpr auto kStragglerTimeout = std::chrono::seconds(2);

// Messages in the micro core are addressed by these ids, so the three must stay different from one
// another.
constexpr int32_t kVideoDecoderId = 10;
constexpr int32_t kAudioDecoderId = 11;
constexpr int32_t kSinkId = 20;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The clip has 2 s at 25 fps, so 50 video frames, with at most 25 frames between key frames. Up to
// two B-frames in a row make the packet order differ from the display order, which exercises the
// order check on the decoded frames.
bool MakeTestClip(const std::string& path) {
    std::istringstream words(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:v libx264 -pix_fmt yuv420p "
        "-g 25 -bf 2 -c:a aac -b:a 96k -shortest");
    // Splits at white space only, without shell quoting, so no option in the text above may
    // contain a blank.
    std::vector<std::string> args{std::istream_iterator<std::string>(words), {}};
    args.push_back(path);  // one argument, whatever characters it holds
    return RunTool(args);
}

// The media information functions' facts of one file, through their handle.
class Facts {
  public:
    // The handle lives as long as the object. A caller must see Start return 0 before it relies on
    // the values, as all the callers here do.
    Facts() : handle_(ob_parser_init()) {}
    ~Facts() {
        ob_parser_release(handle_);
        ob_parser_dispose(handle_);
    }
    // A copy would hold the same handle, and the second destructor would release it again.
    Facts(const Facts&) = delete;
    Facts& operator=(const Facts&) = delete;
    int64_t Start(const std::string& path) { return ob_parser_start(handle_, path.c_str()); }
    bool Has(int32_t key) const {
        // A key without a value is recognised by the exact text "unknow"; correcting the spelling
        // here would make absent values look present.
        return std::strcmp(ob_parser_getvalue(handle_, key), "unknow") != 0;
    }
    std::string Value(int32_t key) const {
        // The "?" is for printing. Where a caller converts it with atoll or atof, it becomes 0, so
        // an absent bit rate prints as 0 kb/s.
        return Has(key) ? ob_parser_getvalue(handle_, key) : "?";
    }
    // Times arrive as text in microseconds: "2000000" gives 2.0. An absent value gives 0, the same
    // as a real zero.
    double Seconds(int32_t key) const { return Has(key) ? std::atof(Value(key).c_str()) / 1e6 : 0; }
    bool BFrames() const { return ob_parser_check_b_frame(handle_); }

  private:
    int64_t handle_;
};

// What the decoding and stitching steps need to know of the input.
struct Described {
    DemuxStreamParam params;
    bool mp4 = false;  // an MP4 or MOV container, the stitcher's input
};

// Prints what the media information parser tells; false when there is no video to decode.
// Prints what the media information functions tell; false when there is no video to decode.
bool DescribeInput(const std::string& path, Described* out, StepFailure* failure) {
    Facts info;
    const int64_t opened = info.Start(path);
    if (opened != 0) {
        return failure->Set("media information",
                            "cannot open " + path + " (code " + std::to_string(opened) + ")");
    }
    // The file is opened a second time because the decoders are configured from DemuxStreamParam,
    // while Facts yields only texts. When Init fails, params keeps its initial state and the codec
    // check at the end of this function decides.
    FFmpegDemuxer demuxer;
    if (demuxer.Init(path) == 0) out->params = demuxer.GetStreamParam();
    demuxer.UnInit();
    // FFmpeg names this container family with a list that starts "mov,mp4", so rfind at position 0
    // serves as a prefix test covering both MP4 and MOV.
    out->mp4 = info.Value(kInfoFormatName).rfind("mov,mp4", 0) == 0;
    std::printf("media information:\n");
    std::printf("  container: %s, %.3f s, %lld kb/s\n", info.Value(kInfoFormatName).c_str(),
                info.Seconds(kInfoDuration), std::atoll(info.Value(kInfoBitRate).c_str()) / 1000);
    if (info.Has(kInfoVideoIndex)) {
        const bool bframes = info.BFrames();
        std::printf(
            "  video: %s %sx%s (coded %sx%s, %s), rotation %s, %.3f fps, %s frames, %.3f s, "
            "longest GOP %s, B-frames %s\n",
            info.Value(kInfoVideoCodec).c_str(), info.Value(kInfoWidth).c_str(),
            info.Value(kInfoHeight).c_str(), info.Value(kInfoCodedWidth).c_str(),
            info.Value(kInfoCodedHeight).c_str(), info.Value(kInfoPixelFormat).c_str(),
            info.Value(kInfoRotation).c_str(), std::atof(info.Value(kInfoFps).c_str()),
            info.Value(kInfoVideoFrameCount).c_str(), info.Seconds(kInfoVideoDuration),
            info.Value(kInfoGopSize).c_str(), bframes ? "yes" : "no");
    }
    if (info.Has(kInfoAudioIndex)) {
        std::printf("  audio: %s, %s Hz, %s channel(s), %s, %s frames of %s samples, %.3f s\n",
                    info.Value(kInfoAudioCodec).c_str(), info.Value(kInfoSampleRate).c_str(),
                    info.Value(kInfoChannels).c_str(), info.Value(kInfoSampleFormatName).c_str(),
                    info.Value(kInfoAudioFrameCount).c_str(), info.Value(kInfoFrameSize).c_str(),
                    info.Seconds(kInfoAudioDuration));
    }
    // Tested after the printing, so a file whose video codec the engine does not know still shows
    // its facts before the step fails.
    if (out->params.video.codecId == kVideoCodecUnknown) {
        return failure->Set("media information", "no video stream the engine decodes");
    }
    return true;
}

// The packets the decoders get: everything up to the decode limit, information packets first.
struct Demuxed {
    std::vector<std::shared_ptr<VideoPacket>> video;
    std::vector<std::shared_ptr<AudioPacket>> audio;
    int64_t videoFrames = 0;  // video packets that are not information packets
    int64_t audioFrames = 0;  // the same for audio
    // Both start at the opposite extreme, so the first video packet sets both. They hold real
    // times only when videoFrames is above 0, which Demux ensures before it returns true.
    int64_t firstPts = INT64_MAX;
    int64_t lastPts = INT64_MIN;
    bool cut = false;  // stopped at the decode limit
};

bool Demux(const std::string& path, Demuxed* out, StepFailure* failure) {
    FFmpegDemuxer demuxer;
    const int32_t opened = demuxer.Init(path);
    if (opened != 0) {
        return failure->Set("demux", "cannot open (code " + std::to_string(opened) + ")");
    }
    demuxer.SetStreamMask(kMaskVideo | kMaskAudio | kMaskInfo);
    while (auto packet = demuxer.ReadPacket()) {
        if (auto video = avbase::RTTI::DynamicPointerCast<VideoPacket>(packet)) {
            // Stopping at a key frame and not at the limit itself keeps the last group of pictures
            // whole: with key frames at 8 s and 12 s, packets are kept until the one at 12 s,
            // which is dropped. Audio packets never stop the loop, so the audio kept is whatever
            // the file stores before that key frame.
            if (video->flags == zerivo::nerbo::kPacketVideoKey && video->pts >= kDecodeLimitUs) {
                out->cut = true;
                break;
            }
            // Information packets go to the decoder but yield no picture. Leaving them out of the
            // count lets DecodeStep compare packets with decoded frames one to one.
            if (video->flags != zerivo::nerbo::kPacketVideoInfo) {
                ++out->videoFrames;
                // Packets come in decoding order, so with B-frames the times can run 0, 120, 40,
                // 80 ms; the first and last packets read need not hold the extremes.
                out->firstPts = std::min(out->firstPts, video->pts);
                out->lastPts = std::max(out->lastPts, video->pts);
            }
            // The move empties the pointer, so flags and pts have to be read before it.
            out->video.push_back(std::move(video));
        } else if (auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(packet)) {
            if (audio->flags != zerivo::nerbo::kPacketAudioInfo) ++out->audioFrames;
            out->audio.push_back(std::move(audio));
        }
    }
    demuxer.UnInit();
    // Decode derives its thumbnail times from firstPts and lastPts, which would still be the
    // extreme start values here.
    if (out->videoFrames == 0) return failure->Set("demux", "no video packets");
    return true;
}

// Holds shared pointers to the chosen frames, so they can be drawn after Decode has torn down the
// micro core that produced them.
struct Decoded {
    DecodeSink::Counts counts;
    std::vector<std::shared_ptr<zerivo::nerbo::VideoFrame>> thumbnails;
    uint32_t decoderType = 0;
    double seconds = 0;
};

// As the media pool configures the video decoder, but with every frame handed out as two-plane
// 4:2:0: the hardware path's own pictures pass untouched, FFmpeg's are converted.
zerivo::nerbo::VideoDecodeConfig VideoConfigFor(const VideoStreamParam& video) {
    zerivo::nerbo::VideoDecodeConfig config;
    config.mWidth = uint32_t(video.width);
    config.mHeight = uint32_t(video.height);
    config.mCodec = uint32_t(video.codecId);
    config.mRotate = uint32_t(video.rotation);
    config.mDisplayAspectRatio = video.aspectRatio;
    config.mColorSpace = uint32_t(video.colorSpace);
    config.mColorRange = uint32_t(video.colorRange);
    config.mHFlip = video.hFlip;
    config.mVFlip = video.vFlip;
    // This states a preference only; the decoder really used is asked for with GetDecoderType
    // after decoding and then printed.
    config.mCodecType = zerivo::nerbo::kVideoCodecTypeHardwareFirst;
    config.mOutputFormat = zerivo::nerbo::IMAGE_FORMAT_NV12;
    config.mLogId = uint32_t(kVideoDecoderId);
    return config;
}

// The stream as it is, decoded to 16-bit interleaved PCM.
zerivo::nerbo::AudioDecoderPluginInitReq AudioConfigFor(const AudioStreamParam& audio) {
    zerivo::nerbo::AudioDecoderPluginInitReq config;
    config.mSampleRate = uint32_t(audio.sampleRate);
    config.mChannels = uint32_t(audio.channels);
    config.mSoundFormat = audio.sampleFormat;
    // DecodeStep divides the peak by 32768 to get its dBFS value, which fits 16-bit samples only.
    // Change both together.
    config.mOutputSoundFormat = zerivo::nerbo::kSoundFormatS16;
    config.mCodec = audio.codecId;
    return config;
}

// Decodes the packets in a micro core: packets -> video / audio decoder plugin -> sink.
bool Decode(const DemuxStreamParam& params, const Demuxed& packets, Decoded* out,
            StepFailure* failure) {
    using namespace zerivo::nerbo;
    std::vector<int64_t> times;  // the first and the last frame, and evenly between
    // With one frame the list holds just firstPts, and the test on shots below avoids a division
    // by zero.
    const int64_t shots = std::min<int64_t>(kThumbnails, packets.videoFrames);
    const int64_t span = packets.lastPts - packets.firstPts;
    // Multiplying before dividing makes the last time exactly lastPts. For 50 frames from 0 to
    // 1960000 us the span is 1960000 and the four times are 0, 653333, 1306666 and 1960000.
    for (int64_t i = 0; i < shots; ++i) {
        times.push_back(packets.firstPts + (shots > 1 ? span * i / (shots - 1) : 0));
    }
    // When this is false, audio stays null, and each later audio step tests for that.
    const bool withAudio = params.audio.codecId != kAudioCodecUnknown && !packets.audio.empty();

    const auto started = Clock::now();
    auto core = std::make_shared<MicroCoreHandler>();
    // The plugins are built with a raw pointer to the core, so the core has to outlive them;
    // Teardown keeps its own reference until they are shut down.
    auto sink = std::make_shared<DecodeSink>(core.get(), kSinkId, times);
    auto video = std::make_shared<VideoDecoderPlugin>(core.get(), kVideoDecoderId);
    auto audio =
        withAudio ? std::make_shared<AudioDecoderPlugin>(core.get(), kAudioDecoderId) : nullptr;
    // Senders first on the way down; every path out tears the graph down.
    struct Teardown {
        std::vector<std::shared_ptr<TesqoPlugin>> plugins;
        std::shared_ptr<MicroCoreHandler> core;
        ~Teardown() {
            // Runs on each return below, early or not. The core is shut down only after the last
            // plugin, since the plugins were built on it.
            for (const auto& p : plugins) p->CommonUninit();
            core->UnInit();
        }
    } teardown{{video}, core};
    if (audio) teardown.plugins.push_back(audio);
    teardown.plugins.push_back(sink);
    // The list is complete before the first start, so when one plugin fails to start, teardown
    // still calls CommonUninit on all of them, including those not yet started.
    for (const auto& p : teardown.plugins) {
        if (p->CommonInit() != 0) return failure->Set("decode", "a plugin did not start");
        // The decoders report their events to the sink, which collects the error codes and the
        // flush answer that are read further down.
        if (p != sink) p->SetEventAddr(kSinkId);
    }

    // Each decoder is configured after its start and before it is linked, and no packet is sent
    // until the whole graph stands.
    const int32_t videoInit = video->Init(VideoConfigFor(params.video));
    if (videoInit != 0) {
        return failure->Set("decode", "the video decoder plugin refused the stream (code " +
                                          std::to_string(videoInit) + ")");
    }
    if (core->LinkSourceDest(video, sink, nullptr) != 0) {
        return failure->Set("decode", "cannot link the video decoder");
    }
    if (audio) {
        const int32_t audioInit = audio->Init(AudioConfigFor(params.audio));
        if (audioInit != 0) {
            return failure->Set("decode", "the audio decoder plugin refused the stream (code " +
                                              std::to_string(audioInit) + ")");
        }
        if (core->LinkSourceDest(audio, sink, nullptr) != 0) {
            return failure->Set("decode", "cannot link the audio decoder");
        }
    }

    // All video goes in before the first audio packet. Nothing is played back here and the sink
    // counts the two kinds separately, so the streams are not interleaved.
    for (const auto& p : packets.video) {
        if (core->SendData(video, p) != 0) {
            return failure->Set("decode", "a video packet was refused");
        }
    }
    for (const auto& p : packets.audio) {
        // Audio packets may exist although their codec is unknown; there is no plugin for them
        // then, and they are passed over without an error.
        if (audio && core->SendData(audio, p) != 0) {
            return failure->Set("decode", "an audio packet was refused");
        }
    }
    // End of stream: both decoders deliver what they still hold. The audio flush returns once its
    // frames are on the link; the video decoder answers its flush through the micro core.
    core->SendMsg(kVideoDecoderId, std::make_shared<VideoDecoderPluginFlushMsg>(kSinkId, true));
    if (audio) audio->Flush();
    if (!sink->WaitForVideoFlush(kFlushTimeout)) {
        return failure->Set("decode", "the video decoder did not answer its flush");
    }
    // The flush answer comes through the micro core while frames travel over the link, so the
    // answer can overtake the last frames. The result is ignored because DecodeStep compares the
    // counts anyway.
    sink->WaitForVideoFrames(packets.videoFrames, kStragglerTimeout);
    sink->Flush();  // runs whatever is still queued for the sink
    // The results are taken while the plugins are still up; Teardown shuts them down when this
    // function returns.
    out->decoderType = video->GetDecoderType();
    out->counts = sink->counts();
    out->thumbnails = sink->thumbnails();
    out->seconds = SecondsSince(started);
    return true;
}

// Joins the input with itself, then demuxes the result to count what it holds.
struct Stitched {
    std::string path;
    uint64_t bytes = 0;
    double seconds = 0;  // duration of the output
    int64_t videoPackets = 0;
    int64_t audioPackets = 0;
    std::string report;  // the output's facts
};

// Adds to the given counters without resetting them, so callers start them at 0. A file that does
// not open leaves them unchanged, which the callers then see as an output without packets. The
// mask omits kMaskInfo, unlike the one in Demux.
void CountPackets(const std::string& path, int64_t* video, int64_t* audio) {
    FFmpegDemuxer demuxer;
    if (demuxer.Init(path) != 0) return;
    demuxer.SetStreamMask(kMaskVideo | kMaskAudio);
    while (auto p = demuxer.ReadPacket()) {
        if (zerivo::nerbo::IsVideoPacketType(p->flags)) ++*video;
        if (zerivo::nerbo::IsAudioPacketType(p->flags)) ++*audio;
    }
    demuxer.UnInit();
}

bool Stitch(const std::string& input, const std::string& output, Stitched* out,
            StepFailure* failure) {
    // The same path twice makes the join. The array only borrows the text of input, which stays
    // alive during the call.
    const char* parts[] = {input.c_str(), input.c_str()};
    const int32_t rc = stitch_video(parts, 2, output.c_str(), 1);
    if (rc != 0) return failure->Set("stitch", "code " + std::to_string(rc));
    out->path = output;
    out->bytes = avbase::util::GetFileSize(output);
    Facts info;
    // A zero return from the stitcher is not taken as proof; the output must also open again
    // before its facts are reported.
    if (info.Start(output) != 0) return failure->Set("stitch", "the output does not open");
    out->seconds = info.Seconds(kInfoDuration);
    out->report = "video " + info.Value(kInfoWidth) + "x" + info.Value(kInfoHeight) + ", " +
                  info.Value(kInfoFps) + " fps, longest GOP " + info.Value(kInfoGopSize);
    CountPackets(output, &out->videoPackets, &out->audioPackets);
    return true;
}

const char* DecoderName(uint32_t type) {
    switch (type) {
        case zerivo::nerbo::kVideoDecoderTypeHardware:
            return "hardware path (virtual decompression session)";
        case zerivo::nerbo::kVideoDecoderTypeFFmpeg:
            return "FFmpeg software decoder";
        default:
            return "none";
    }
}

// The given file, or the test clip made into `folder`; empty on failure.
std::string PrepareInput(const std::string& given, const std::string& folder,
                         StepFailure* failure) {
    if (!given.empty()) {
        std::printf("input: %s\n", given.c_str());
        return given;
    }
    const std::string clip = avbase::util::JoinPath(folder, "test_clip.mp4");
    if (!MakeTestClip(clip)) {
        // The reason is recorded here, and the empty path tells Run to stop without adding its
        // own.
        failure->Set("test clip", "the ffmpeg tool could not make it (is it installed?)");
        return {};
    }
    std::printf(
        "input: %s\n  (a 2 s test clip made with the ffmpeg tool: lavfi testsrc2 320x240 at 25 fps "
        "+ sine 440 Hz, H.264/AAC; the tool is used for nothing else)\n",
        clip.c_str());
    return clip;
}

bool DecodeStep(const Described& input, const std::string& path, Decoded* decoded,
                StepFailure* failure) {
    // The packets live only for this step; what later steps need is in decoded.
    Demuxed packets;
    if (!Demux(path, &packets, failure)) return false;
    if (!Decode(input.params, packets, decoded, failure)) return false;
    const DecodeSink::Counts& c = decoded->counts;
    std::printf("decode: %s, in a micro core\n", DecoderName(decoded->decoderType));
    std::printf("  video: %lld packets -> %lld frames, pts %.3f..%.3f s, %lld out of order%s\n",
                static_cast<long long>(packets.videoFrames), static_cast<long long>(c.videoFrames),
                c.firstPts / 1e6, c.lastPts / 1e6, static_cast<long long>(c.outOfOrder),
                packets.cut ? " (stopped at the first key frame after 10 s)" : "");
    if (!packets.audio.empty()) {
        // The peak is relative to full scale: 16384 gives 20 * log10(0.5), about -6.02 dBFS.
        // Silence has no finite level and prints as minus infinity.
        std::printf(
            "  audio: %lld packets -> %lld frames, %lld samples per channel, peak %.2f dBFS\n",
            static_cast<long long>(packets.audioFrames), static_cast<long long>(c.audioFrames),
            static_cast<long long>(c.audioSamples),
            c.audioPeak > 0 ? 20 * std::log10(c.audioPeak / 32768.0) : -INFINITY);
    }
    std::printf("  decoder errors: %zu; %.3f s\n", c.errors.size(), decoded->seconds);
    // The checks come after the printing, so a failed decode still shows its counts.
    if (!c.errors.empty()) {
        return failure->Set("decode", "the decoders reported code " + std::to_string(c.errors[0]));
    }
    // Each counted video packet must give exactly one frame, so 50 packets with 49 or 51 frames
    // both fail. The audio counts are only printed, not compared.
    if (c.videoFrames != packets.videoFrames || c.outOfOrder != 0) {
        return failure->Set("decode", "frames missing or out of order");
    }
    return true;
}

bool RenderStep(const Decoded& decoded, const std::string& folder, uint32_t* cells,
                StepFailure* failure) {
    const std::string png = avbase::util::JoinPath(folder, "thumbnails.png");
    ThumbnailStrip strip;
    std::string error;
    const auto started = Clock::now();
    // On failure cells keeps the caller's value; it is set only once the strip has been written.
    if (!RenderThumbnailStrip(decoded.thumbnails, kThumbnailHeight, png, &strip, &error)) {
        return failure->Set("render", error);
    }
    std::printf("render: frames at");
    for (const auto& f : decoded.thumbnails) std::printf(" %.3f", f->pts / 1e6);
    std::printf(" s drawn by a sprite into a %ux%u frame buffer (%s); %.3f s\n", strip.width,
                strip.height, strip.gl.c_str(), SecondsSince(started));
    std::printf("  thumbnails: %s\n", png.c_str());
    *cells = strip.cells;
    return true;
}

bool StitchStep(const Described& input, const std::string& path, const std::string& folder,
                StepFailure* failure) {
    // A skipped step returns true, so an input without audio or in another container still lets
    // the run go on and succeed.
    if (!input.mp4 || input.params.audio.codecId == kAudioCodecUnknown) {
        std::printf("stitch: skipped (the stitcher joins MP4 or MOV files that have audio)\n");
        return true;
    }
    Stitched stitched;
    if (!Stitch(path, avbase::util::JoinPath(folder, "stitched.mp4"), &stitched, failure)) {
        return false;
    }
    // The input is counted afresh because the numbers from Demux may stop at the decode limit,
    // while the stitcher joins the whole file.
    int64_t inVideo = 0;
    int64_t inAudio = 0;
    CountPackets(path, &inVideo, &inAudio);
    std::printf("stitch: the input joined to itself without re-encoding -> %s\n",
                stitched.path.c_str());
    std::printf(
        "  %llu bytes, %.3f s; packets read back: video %lld (input %lld), audio %lld "
        "(input %lld)\n",
        static_cast<unsigned long long>(stitched.bytes), stitched.seconds,
        static_cast<long long>(stitched.videoPackets), static_cast<long long>(inVideo),
        static_cast<long long>(stitched.audioPackets), static_cast<long long>(inAudio));
    std::printf("  output facts: %s\n", stitched.report.c_str());
    // Asks only for more video packets than the input has, not for exactly twice as many: an input
    // of 50 should give about 100, and 50 or fewer fails. An output that could not be counted has
    // 0 and fails too.
    if (stitched.videoPackets <= inVideo) {
        return failure->Set("stitch", "the output holds no second copy of the video");
    }
    return true;
}

// Dubs the input's video with its own audio from the middle on, looped under the whole video.
bool DubStep(const Described& input, const std::string& path, const std::string& folder,
             StepFailure* failure) {
    // The dub range is computed from the audio duration, so a duration of zero or less leaves no
    // range to take and the step is skipped as well.
    if (input.params.audio.codecId == kAudioCodecUnknown || input.params.audio.duration <= 0) {
        std::printf("dub: skipped (the input has no audio to dub with)\n");
        return true;
    }
    const std::string output = avbase::util::JoinPath(folder, "dubbed.mp4");
    // An audio track of 2000000 us gives a start of 1000000 and a length of 1000000. The length is
    // taken as duration minus start, so an odd duration loses nothing to the rounding of the
    // division.
    const int64_t start = input.params.audio.duration / 2;
    const int64_t handle = ob_videodub_init();
    ob_videodub_set_video_source(handle, path.c_str());
    ob_videodub_set_dub_source(handle, path.c_str(), start, input.params.audio.duration - start,
                               true);
    const int32_t rc = ob_videodub_start(handle, output.c_str());
    // Released before rc is examined, so the failing return does not leave the handle behind.
    ob_videodub_release(handle);
    if (rc != 0) return failure->Set("dub", "code " + std::to_string(rc));
    int64_t video = 0;
    int64_t audio = 0;
    CountPackets(output, &video, &audio);
    Facts info;
    if (info.Start(output) != 0) return failure->Set("dub", "the output does not open");
    std::printf("dub: the input's audio from %.3f s looped under its video -> %s\n", start / 1e6,
                output.c_str());
    std::printf("  packets read back: video %lld, audio %lld; video %.3f s, audio %.3f s\n",
                static_cast<long long>(video), static_cast<long long>(audio),
                info.Seconds(kInfoVideoDuration), info.Seconds(kInfoAudioDuration));
    // Both streams are required, since the video comes from one source setting and the audio from
    // the other.
    if (video == 0 || audio == 0) return failure->Set("dub", "the output lacks a stream");
    return true;
}

bool Run(const std::string& given, StepFailure* failure) {
    const auto started = Clock::now();
    // Checked before the folder is made, so a mistyped path leaves no empty folder behind.
    if (!given.empty() && !avbase::util::PathExists(given)) {
        return failure->Set("input", given + " not found");
    }
    const std::string folder = MakeExampleFolder("run");
    if (folder.empty()) {
        return failure->Set("output folder", "cannot make a folder under " + platform::CachesDir() +
                                                 " (set ZANFO_DATA_ROOT to a writable folder)");
    }
    std::printf("output folder: %s\n", folder.c_str());
    const std::string path = PrepareInput(given, folder, failure);
    if (path.empty()) return false;

    Described input;
    Decoded decoded;
    uint32_t thumbnails = 0;
    // The || chain fixes the order: each step starts only when the one before returned true, so
    // input is filled before DecodeStep reads it and decoded before RenderStep does.
    if (!DescribeInput(path, &input, failure) || !DecodeStep(input, path, &decoded, failure) ||
        !RenderStep(decoded, folder, &thumbnails, failure) ||
        !StitchStep(input, path, folder, failure) || !DubStep(input, path, folder, failure)) {
        return false;
    }
    std::printf("media: %lld video frames decoded, %u drawn, in %.3f s\n",
                static_cast<long long>(decoded.counts.videoFrames), thumbnails,
                SecondsSince(started));
    return true;
}

}  // namespace

// The outcome goes to standard output in either case; a failure is repeated on standard error, so
// it is seen even when the output is redirected.
bool RunMediaDemo(const std::string& input) {
    std::printf("zanfo example: media\n");
    StepFailure failure;
    const bool ok = Run(input, &failure);
    // The joined text is a temporary that lives until the end of the whole printf statement, so
    // its c_str() stays valid for the call.
    std::printf("result: %s\n", ok ? "ok" : ("FAILED (" + failure.text + ")").c_str());
    if (!ok) std::fprintf(stderr, "zanfo_example: media: %s\n", failure.text.c_str());
    return ok;
}

}  // namespace example
