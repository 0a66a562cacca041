// The demuxer and the file-list source against ffprobe on files made by ffmpeg.
#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/media/container/DemuxFileSource.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace {

using zerivo::nerbo::Packet;
using Bytes = std::vector<uint8_t>;
using LogCapture = testkit::UmbLogCapture;

// One packet as ffprobe lists it. The two trim fields stay 0 when the packet carries no
// skip-samples side data, so they can be compared with the demuxer's values for each audio packet
// without a special case.
struct ProbePacket {
    int64_t pts_us;
    int64_t dts_us;
    bool key;
    int64_t size;
    int64_t skip_samples = 0;  // the encoder delay and padding to trim, when stated
    int64_t discard_padding = 0;
};

// ffprobe's view of the first video or audio stream of a file: its packet count and its packets
// in file order, times in microseconds.
struct ProbeStream {
    // Comes from ffprobe's nb_read_packets, not from packets.size(). A count of 0 is how
    // PacketsMatchFfprobe knows that the file has no such stream.
    size_t count = 0;
    std::vector<ProbePacket> packets;
};
struct ProbeFile {
    ProbeStream video;
    ProbeStream audio;
};

// One ffprobe run per file, remembered by path (the corpus files are written once).
const ProbeFile& Probe(const std::string& file) {
    // Map nodes do not move when others are added, so a returned reference stays valid while more
    // files are probed. Entries are not refreshed: a file rewritten under the same path would
    // still be judged by its old packets.
    static std::map<std::string, ProbeFile> cache;
    auto it = cache.find(file);
    if (it != cache.end()) return it->second;
    const auto doc = testkit::FfprobeJson(
        "-count_packets -show_entries stream=index,codec_type,time_base,nb_read_packets:"
        "packet=stream_index,pts,dts,flags,size:packet_side_data",
        file);
    // An ASSERT cannot be used in a function that returns a value. After a failure the checks
    // below skip the parsing, and an empty ProbeFile is remembered for this path.
    EXPECT_TRUE(doc.IsObject()) << "ffprobe failed";
    ProbeFile out;
    // -1 means no stream of that kind yet. It makes the first one win, so the packets of a second
    // video or audio stream are left out further down.
    int video_index = -1;
    int audio_index = -1;
    std::string video_tb, audio_tb;
    if (doc.IsObject() && doc.HasMember("streams")) {
        for (const auto& s : doc["streams"].GetArray()) {
            const std::string type = s["codec_type"].GetString();
            // ffprobe writes this number, like a packet's size below, as a JSON string, while
            // stream and packet indexes are plain numbers.
            const size_t n = std::stoul(s["nb_read_packets"].GetString());
            if (type == "video" && video_index < 0) {
                video_index = s["index"].GetInt();
                video_tb = s["time_base"].GetString();
                out.video.count = n;
            } else if (type == "audio" && audio_index < 0) {
                audio_index = s["index"].GetInt();
                audio_tb = s["time_base"].GetString();
                out.audio.count = n;
            }
        }
    }
    if (doc.IsObject() && doc.HasMember("packets")) {
        for (const auto& p : doc["packets"].GetArray()) {
            const int index = p["stream_index"].GetInt();
            if (index != video_index && index != audio_index) continue;
            // pts and dts are ticks of the packet's own stream, so the time base has to match it:
            // 512 ticks are 40000 us at 1/12800 but about 11610 us at 1/44100.
            const std::string& tb = index == video_index ? video_tb : audio_tb;
            ProbePacket pp;
            pp.pts_us = container_test::TicksToMicros(p["pts"].GetInt64(), tb);
            pp.dts_us = container_test::TicksToMicros(p["dts"].GetInt64(), tb);
            // The flags are a string such as "K__", in which a K marks a key packet.
            pp.key = std::string(p["flags"].GetString()).find('K') != std::string::npos;
            pp.size = std::stoll(p["size"].GetString());
            if (p.HasMember("side_data_list")) {
                for (const auto& sd : p["side_data_list"].GetArray()) {
                    // A packet may carry side data of other kinds. Those entries have no
                    // skip_samples member, and reading it from them would be invalid.
                    if (!sd.HasMember("skip_samples")) continue;
                    pp.skip_samples = sd["skip_samples"].GetInt64();
                    pp.discard_padding = sd["discard_padding"].GetInt64();
                }
            }
            (index == video_index ? out.video : out.audio).packets.push_back(pp);
        }
    }
    return cache.emplace(file, std::move(out)).first->second;
}

// ffprobe's packets of one stream kind ("v" or "a").
const std::vector<ProbePacket>& ProbePackets(const std::string& file, const std::string& kind) {
    // Any kind other than "v" selects audio. The reference points into Probe's cache, so callers
    // may hold on to it.
    return kind == "v" ? Probe(file).video.packets : Probe(file).audio.packets;
}

// The corpus is made once and shared by the whole suite. Tests put their own files into the same
// directory, so they need names that differ from the corpus names: overwriting a corpus file would
// change it for later tests and leave Probe's cache out of date.
class DemuxerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        container_test::MakeCorpus(
            *dir_, {"h264_aac.mp4", "hevc_aac.mp4", "rot90.mov", "anim.gif", "audio.m4a",
                    "audio.mp3", "audio.wav", "part0.mp4", "part1.mp4"});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Path(const std::string& name) { return dir_->File(name); }

    // Owned by the suite and set only between SetUpTestSuite and TearDownTestSuite, so Path() must
    // not be called outside that span, for example from a static initializer.
    static testkit::TempDir* dir_;
};

testkit::TempDir* DemuxerTest::dir_ = nullptr;

// Reads each file to its end and compares every packet with ffprobe's list, position by position
// within its stream kind. How audio and video are interleaved is not compared.
TEST_F(DemuxerTest, PacketsMatchFfprobe) {
    for (const char* name : {"h264_aac.mp4", "hevc_aac.mp4", "rot90.mov", "anim.gif", "audio.m4a",
                             "audio.mp3", "audio.wav"}) {
        SCOPED_TRACE(name);
        FFmpegDemuxer d;
        ASSERT_EQ(d.Init(Path(name)), 0);
        d.SetStreamMask(kMaskVideo | kMaskAudio);
        // With info packets switched on, the first packets would be codec configuration. They
        // would fail the type check in the loop and have no counterpart in ffprobe's list.
        d.SetInfoPacketsFirst(false);
        std::vector<std::shared_ptr<Packet>> video, audio;
        while (auto p = d.ReadPacket()) {
            ASSERT_TRUE(zerivo::nerbo::IsVideoPacketType(p->flags) ||
                        zerivo::nerbo::IsAudioPacketType(p->flags));
            (zerivo::nerbo::IsVideoPacketType(p->flags) ? video : audio).push_back(p);
        }
        const bool has_video = d.GetVideoStreamIndex() >= 0;
        const bool has_audio = d.GetAudioStreamIndex() >= 0;
        EXPECT_EQ(has_video, Probe(Path(name)).video.count > 0);
        EXPECT_EQ(has_audio, Probe(Path(name)).audio.count > 0);
        for (const char* kind : {"v", "a"}) {
            const bool is_video = std::string(kind) == "v";
            const auto& ours = is_video ? video : audio;
            // A kind the file lacks must have produced no packets at all. There is then nothing to
            // compare, as with video in audio.mp3.
            if (!(is_video ? has_video : has_audio)) {
                EXPECT_TRUE(ours.empty());
                continue;
            }
            const auto& theirs = ProbePackets(Path(name), kind);
            // This has to stop the test on a mismatch, because the loop below indexes both lists
            // with the same i.
            ASSERT_EQ(ours.size(), theirs.size()) << kind;
            for (size_t i = 0; i < ours.size(); ++i) {
                EXPECT_EQ(ours[i]->pts, theirs[i].pts_us) << kind << " packet " << i;
                EXPECT_EQ(ours[i]->dts, theirs[i].dts_us) << kind << " packet " << i;
                // Key packets have their own flag value for each kind, so either one counts as key
                // and is held against ffprobe's K.
                EXPECT_EQ(ours[i]->flags == zerivo::nerbo::kPacketVideoKey ||
                              ours[i]->flags == zerivo::nerbo::kPacketAudioKey,
                          theirs[i].key)
                    << kind << " packet " << i;
                EXPECT_EQ(static_cast<int64_t>(ours[i]->payloadSize()), theirs[i].size);
                if (!is_video) {
                    // The downcast is valid because this list was filled only with packets that
                    // IsAudioPacketType accepted or, at the least, that IsVideoPacketType did not.
                    const auto* a = static_cast<const zerivo::nerbo::AudioPacket*>(ours[i].get());
                    EXPECT_EQ(a->skipSamples, theirs[i].skip_samples) << "packet " << i;
                    EXPECT_EQ(a->discardPadding, theirs[i].discard_padding) << "packet " << i;
                }
            }
            if (!is_video && std::string(name) == "audio.mp3") {
                // The gapless header's delay and padding reach the first and the last packet.
                EXPECT_GT(theirs.front().skip_samples, 0);
                // The comparison above would also pass if both sides were all zero. These two
                // checks make sure the file really has a delay and a padding to report.
                EXPECT_GT(theirs.back().discard_padding, 0);
            }
        }
        // The index is that of the latest packet read, counted from 0 for each kind: 50 packets
        // end at 49, and a kind that was never read stays at -1.
        EXPECT_EQ(d.GetVideoPacketIndex(), static_cast<int32_t>(video.size()) - 1);
        EXPECT_EQ(d.GetAudioPacketIndex(), static_cast<int32_t>(audio.size()) - 1);
    }
}

// Pictures follow one another without overlap in microseconds: each ends where the next one in
// presentation order starts, also where the rates' frame times are not whole microseconds.
TEST_F(DemuxerTest, PictureTimesTile) {
    // A frame lasts 41666.67, 33366.67 and 16666.67 us at these rates. Rounding each duration
    // alone would drift: three frames of 41667 us end at 125001, while the fourth frame at 24 fps
    // starts at 125000.
    const char* const rates[] = {"24", "30000/1001", "60"};
    auto tile_file = [](const std::string& rate) {
        // The slash in 30000/1001 cannot be part of a file name, so that rate becomes
        // tile_2997.mp4. Only the first character is tested, so another rate starting with 3 would
        // get the same name.
        return Path("tile_" + (rate[0] == '3' ? std::string("2997") : rate) + ".mp4");
    };
    // One ffmpeg run writes the three files.
    std::string inputs, outputs;
    for (size_t i = 0; i < std::size(rates); ++i) {
        inputs += std::string(" -f lavfi -i testsrc2=s=64x48:r=") + rates[i] + ":d=2";
        // Input i goes to output i. ffmpeg applies output options only to the next output file, so
        // the encoder settings are repeated for each one.
        outputs += " -map " + std::to_string(i) + ":v -c:v libx264 -preset ultrafast -bf 2 -g 12 " +
                   testkit::ShellQuote(tile_file(rates[i]));
    }
    ASSERT_TRUE(testkit::Ffmpeg(inputs + outputs));
    for (const char* rate : rates) {
        SCOPED_TRACE(rate);
        const std::string file = tile_file(rate);
        FFmpegDemuxer d;
        ASSERT_EQ(d.Init(file), 0);
        d.SetStreamMask(kMaskVideo);
        d.SetInfoPacketsFirst(false);
        std::vector<std::shared_ptr<Packet>> pictures;
        while (auto p = d.ReadPacket()) {
            if (zerivo::nerbo::IsVideoPacketType(p->flags)) pictures.push_back(p);
        }
        // Two seconds give at least 48 pictures, at 24 fps. The bound keeps the loop below from
        // passing on a file that was hardly read.
        ASSERT_GT(pictures.size(), 40u);
        // B-frames make the packets arrive in decode order, in which a packet's neighbour is often
        // not the next picture shown.
        std::sort(pictures.begin(), pictures.end(),
                  [](const auto& a, const auto& b) { return a->pts < b->pts; });
        // The last picture has no successor to meet. Writing i + 1 on the left also avoids the
        // unsigned wrap that size() - 1 would have on an empty list.
        for (size_t i = 0; i + 1 < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i]->pts + pictures[i]->duration, pictures[i + 1]->pts)
                << "picture " << i;
        }
    }
}

// The expected values follow from how the file is made: 2 s at 25 fps give 50 frames and 2000000
// us. Parameters are read straight after Init, without reading a packet first.
TEST_F(DemuxerTest, StreamParametersOfTheCorpus) {
    FFmpegDemuxer d;
    ASSERT_EQ(d.Init(Path("h264_aac.mp4")), 0);
    const DemuxStreamParam p = d.GetStreamParam();
    EXPECT_EQ(p.video.codecId, kVideoCodecH264);
    EXPECT_STREQ(p.video.codecName, "h264");
    EXPECT_EQ(p.video.width, 176);
    EXPECT_EQ(p.video.height, 144);
    EXPECT_FLOAT_EQ(p.video.fps, 25.0f);
    EXPECT_EQ(p.video.duration, 2000000);
    EXPECT_EQ(p.video.frameCount, 50);
    EXPECT_EQ(p.audio.codecId, kAudioCodecAac);
    EXPECT_EQ(p.audio.channels, 2);
    EXPECT_EQ(p.audio.sampleRate, 44100);
    EXPECT_EQ(p.audio.sampleFormat, 7);  // planar float
    EXPECT_EQ(p.audio.profile, 1);       // AAC LC
    EXPECT_EQ(d.GetStreamCount(), 2);
    EXPECT_EQ(d.GetVideoDuration(), 2000000);

    StreamParamOfIndex by_index;
    EXPECT_EQ(d.GetStreamParamByIndex(d.GetAudioStreamIndex(), &by_index), 0);
    EXPECT_TRUE(by_index.isAudio);
    EXPECT_EQ(by_index.audio.channels, 2);
    // Indexes run from 0 to the count less one, so the count itself is the first index to be
    // refused.
    EXPECT_EQ(d.GetStreamParamByIndex(d.GetStreamCount(), &by_index), -1);

    FFmpegDemuxer rotated;
    ASSERT_EQ(rotated.Init(Path("rot90.mov")), 0);
    const auto side = testkit::FfprobeJson(
        "-select_streams v:0 -show_entries stream_side_data=rotation", Path("rot90.mov"));
    EXPECT_TRUE(side.IsObject()) << "ffprobe failed";
    // ffprobe may give a signed angle. With -90 the formula below yields 450 % 360 = 90, and with
    // 270 it yields 90 as well; the modulo also keeps an angle of 0 from turning into 360.
    const int probe_rotation = side["streams"][0]["side_data_list"][0]["rotation"].GetInt();
    // ffprobe prints the counter-clockwise angle; the engine keeps the clockwise one.
    EXPECT_EQ(rotated.GetStreamParam().video.rotation, (360 - probe_rotation) % 360);
    EXPECT_EQ(rotated.GetStreamParam().video.rotation, 90);
    EXPECT_FALSE(rotated.GetStreamParam().video.hFlip);
    EXPECT_FALSE(rotated.GetStreamParam().video.vFlip);
}

// Two demuxers read the same file, one in the container's length-prefixed form and one with the
// Annex B rewrite, and their video packets are compared in step.
TEST_F(DemuxerTest, InfoPacketsComeFirstAndAnnexBRewrite) {
    for (const char* name : {"h264_aac.mp4", "hevc_aac.mp4"}) {
        SCOPED_TRACE(name);
        const bool hevc = std::string(name) == "hevc_aac.mp4";
        const uint32_t codec = hevc ? kNalCodecHevc : kNalCodecH264;
        FFmpegDemuxer plain;
        ASSERT_EQ(plain.Init(Path(name)), 0);
        plain.SetStreamMask(kMaskVideo | kMaskAudio);
        // Info packets are left at their default here. The first read must give the video
        // configuration and the second the audio configuration, before any media packet.
        auto info = plain.ReadPacket();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->flags, zerivo::nerbo::kPacketVideoInfo);
        // In the container's own form the payload is the whole configuration box, byte for byte,
        // without the box header.
        EXPECT_EQ(Bytes(info->payload(), info->payload() + info->payloadSize()),
                  container_test::FindBoxPayload(Path(name), hevc ? "hvcC" : "avcC"));
        auto audio_info = plain.ReadPacket();
        ASSERT_TRUE(audio_info);
        EXPECT_EQ(audio_info->flags, zerivo::nerbo::kPacketAudioInfo);
        const auto esds = container_test::FindBoxPayload(Path(name), "esds");
        ASSERT_GT(audio_info->payloadSize(), 0u);
        // The AudioSpecificConfig is the tail of the esds box's decoder-specific information.
        EXPECT_TRUE(std::search(esds.begin(), esds.end(), audio_info->payload(),
                                audio_info->payload() + audio_info->payloadSize()) != esds.end());

        FFmpegDemuxer annexb;
        // The output format is chosen before Init, while the stream mask is set after it.
        annexb.SetBitstreamFormat(1);
        ASSERT_EQ(annexb.Init(Path(name)), 0);
        annexb.SetStreamMask(kMaskVideo);
        auto ainfo = annexb.ReadPacket();
        ASSERT_TRUE(ainfo);
        H2645NalParser sets;
        // With the rewrite on, the configuration arrives as start-code units too, so it is parsed
        // as Annex B and not as an avcC or hvcC record.
        ASSERT_EQ(nal_parse(&sets, ainfo->payload(), static_cast<int32_t>(ainfo->payloadSize()),
                            codec, kNalFormAnnexB, false),
                  0);
        std::vector<uint32_t> types;
        for (const auto& u : sets.units) types.push_back(u.nal_unit_type);
        // The encoder's configuration also carries an SEI after the parameter sets.
        types.resize(std::min<size_t>(types.size(), hevc ? 3 : 2));
        // 32, 33 and 34 are the HEVC VPS, SPS and PPS; 7 and 8 are the H.264 SPS and PPS. Their
        // order matters, since each set refers to the one before it.
        EXPECT_EQ(types,
                  hevc ? (std::vector<uint32_t>{32, 33, 34}) : (std::vector<uint32_t>{7, 8}));

        // Every packet is the same units behind start codes instead of lengths.
        for (int i = 0; i < 10; ++i) {
            auto a = annexb.ReadPacket();
            // This demuxer delivers audio as well, so audio packets are passed over until both
            // sides stand at the same video packet.
            auto b = plain.ReadPacket();
            while (b && !zerivo::nerbo::IsVideoPacketType(b->flags)) b = plain.ReadPacket();
            ASSERT_TRUE(a && b);
            EXPECT_EQ(static_cast<const zerivo::nerbo::VideoPacket&>(*a).bitstreamFormat, 1u);
            // The sizes are equal because a four-byte start code takes the place of a four-byte
            // length.
            ASSERT_EQ(a->payloadSize(), b->payloadSize());
            EXPECT_EQ(Bytes(a->payload(), a->payload() + 4), (Bytes{0, 0, 0, 1}));
            H2645NalParser pa, pb;
            nal_parse(&pa, a->payload(), static_cast<int32_t>(a->payloadSize()), codec,
                      kNalFormAnnexB, false);
            nal_parse(&pb, b->payload(), static_cast<int32_t>(b->payloadSize()), codec,
                      kNalFormLengthPrefixed, false);
            ASSERT_EQ(pa.units.size(), pb.units.size());
            for (size_t k = 0; k < pa.units.size(); ++k) {
                EXPECT_EQ(pa.units[k].payload_size, pb.units[k].payload_size);
            }
        }
    }
}

// The pts of the first video packet read after a seek.
int64_t FirstVideoPtsAfterSeek(FFmpegDemuxer& d, int64_t t, bool skip_hevc, int32_t* result) {
    *result = d.Seek(t, true, skip_hevc);
    // Audio packets and info packets are passed over. The result is -1 if the stream ends first,
    // and reading is tried even when the seek itself failed, so callers check *result too.
    while (auto p = d.ReadPacket()) {
        if (zerivo::nerbo::IsVideoPacketType(p->flags)) return p->pts;
    }
    return -1;
}

// The first video packet ffprobe shows after its own backward seek to each time
// (-read_intervals), in one run.
std::vector<int64_t> ProbeSeeks(const std::string& file, const std::vector<int64_t>& times) {
    std::string intervals;
    for (const int64_t t : times) {
        char interval[64];
        // Each time becomes "start%+#1", which means seek to start and read one packet. 1300000
        // and 500000 give "1.300000%+#1,0.500000%+#1".
        std::snprintf(interval, sizeof(interval), "%s%.6f%%+#1", intervals.empty() ? "" : ",",
                      static_cast<double>(t) / 1e6);
        intervals += interval;
    }
    const auto doc = testkit::FfprobeJson(
        "-read_intervals " + intervals + " -select_streams v:0 -show_entries packet=pts_time",
        file);
    EXPECT_TRUE(doc.IsObject()) << "ffprobe failed";
    std::vector<int64_t> out;
    for (const auto& p : doc["packets"].GetArray()) {
        out.push_back(container_test::SecondsToMicros(p["pts_time"].GetString()));
    }
    EXPECT_EQ(out.size(), times.size());
    // Callers index the result by the position of their time. Padding with -1 keeps that valid
    // when ffprobe returned too few packets, which the check above has already reported.
    out.resize(times.size(), -1);
    return out;
}

// front() is valid here because ProbeSeeks returns exactly one entry for each time.
int64_t ProbeSeek(const std::string& file, int64_t t) {
    return ProbeSeeks(file, {t}).front();
}

// The decode time of the last key packet whose decode time is at or before t (index entries of
// MP4 files are in decode time).
int64_t KeyDtsAtOrBefore(const std::vector<ProbePacket>& pkts, int64_t t) {
    // The first packet is the answer when no key packet lies at or before t, for example for a
    // negative t. The list must not be empty.
    int64_t best = pkts.front().dts_us;
    for (const auto& p : pkts) {
        // Packets come in file order, with rising decode times, so the last match is the latest
        // one.
        if (p.key && p.dts_us <= t) best = p.dts_us;
    }
    return best;
}

TEST_F(DemuxerTest, SeeksLandOnKeyFrames) {
    LogCapture log;
    const std::string file = Path("h264_aac.mp4");
    const auto probe = ProbePackets(file, "v");
    FFmpegDemuxer d;
    ASSERT_EQ(d.Init(file), 0);
    d.SetStreamMask(kMaskVideo | kMaskAudio);
    d.SetInfoPacketsFirst(false);
    int32_t r = 0;
    // The targets jump back and forth by at least 0.5 s, more than the 0.48 s group. A forward
    // seek inside the group being read would return 0 and not the 1 expected here.
    const std::vector<int64_t> times = {1300000, 500000, 0, 1900000, 1000000};
    // The last target stands for a seek beyond the end: the duration is the target.
    const std::vector<int64_t> probed =
        ProbeSeeks(file, {1300000, 500000, 0, 1900000, 1000000, 2000000});
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(FirstVideoPtsAfterSeek(d, times[i], false, &r), probed[i]) << times[i];
        EXPECT_EQ(r, 1) << times[i];
    }
    EXPECT_EQ(FirstVideoPtsAfterSeek(d, 60000000, false, &r), probed.back());
    EXPECT_EQ(r, 1);
    EXPECT_EQ(d.Seek(-1, true, false), -1);
    EXPECT_TRUE(log.Contains("seek_ts -1failed to seek", "Demuxer"));

    // Forward inside the group of pictures being read: nothing moves.
    ASSERT_EQ(d.Seek(0, true, false), 1);
    std::shared_ptr<Packet> p;
    do {
        p = d.ReadPacket();
    } while (p && !zerivo::nerbo::IsVideoPacketType(p->flags));
    ASSERT_TRUE(p);
    const int64_t first = p->pts;
    // 0.2 s is still before the next key frame at 0.48 s, so the seek returns 0 and leaves the
    // position alone.
    EXPECT_EQ(d.Seek(200000, true, false), 0);
    EXPECT_TRUE(log.Contains("ignore this seek", "Demuxer"));
    do {
        p = d.ReadPacket();
    } while (p && !zerivo::nerbo::IsVideoPacketType(p->flags));
    ASSERT_TRUE(p);
    EXPECT_NE(p->pts, first);  // reading went on from where it was

    // Audio streams seek too; a missing stream is refused.
    EXPECT_EQ(d.Seek(1000000, false, false), 1);
    FFmpegDemuxer audio_only;
    ASSERT_EQ(audio_only.Init(Path("audio.m4a")), 0);
    // The second argument picks the stream to seek on: true asks for video, which this file does
    // not have.
    EXPECT_EQ(audio_only.Seek(0, true, false), -1);
    EXPECT_TRUE(log.Contains("stream index wrong", "Demuxer"));
}

// A WAV file of PCM audio keeps no index of the packets read (it seeks by byte position, and the
// index would grow for as long as the file plays), and still seeks to the sample.
struct OpenDemuxer : FFmpegDemuxer {
    using FFmpegDemuxer::format_context;
};

TEST_F(DemuxerTest, PcmWavKeepsNoPacketIndexAndSeeks) {
    const std::string file = Path("long.wav");
    ASSERT_TRUE(
        testkit::Ffmpeg(" -f lavfi -i sine=frequency=440:sample_rate=44100 -t 60 -ac 2 "
                        "-c:a pcm_s16le " +
                        testkit::ShellQuote(file)));
    OpenDemuxer d;
    ASSERT_EQ(d.Init(file), 0);
    d.SetStreamMask(kMaskAudio);
    d.SetInfoPacketsFirst(false);
    int64_t last = -1;
    size_t packets = 0;
    // The whole file is read first, because an index that grows with reading would show its size
    // only afterwards.
    while (auto p = d.ReadPacket()) {
        last = std::max(last, p->pts);
        ++packets;
    }
    EXPECT_GT(last, 59000000);
    ASSERT_GT(packets, 100u);
    // Borrowed from the demuxer, so it may be used only while d is open.
    const AVFormatContext* ctx = d.format_context();
    ASSERT_TRUE(ctx);
    // More than 100 packets were read, so an index entry for each of them would go far beyond this
    // limit.
    EXPECT_LE(avformat_index_get_entries_count(ctx->streams[d.GetAudioStreamIndex()]), 2);

    ASSERT_EQ(d.Seek(30000000, false, false), 1);
    auto p = d.ReadPacket();
    while (p && p->pts < 0) p = d.ReadPacket();
    ASSERT_TRUE(p);
    // A packet need not begin exactly at the target, so a start from 29.9 to 30.1 s is accepted.
    EXPECT_NEAR(double(p->pts), 30000000.0, 100000.0);
}

TEST_F(DemuxerTest, HevcSeekStartsAtAnIdrGroupAndDropsLeadingPictures) {
    LogCapture log;
    const std::string file = Path("hevc_aac.mp4");
    const auto probe = ProbePackets(file, "v");
    FFmpegDemuxer d;
    ASSERT_EQ(d.Init(file), 0);
    d.SetStreamMask(kMaskVideo);
    d.SetInfoPacketsFirst(false);
    int32_t r = 0;
    // 1.1 s lies in the third group, which starts with a CRA picture at 0.96 s; decoding must
    // start one group earlier.
    const int64_t plain_key = ProbeSeek(file, 1100000);
    EXPECT_EQ(plain_key, 960000);
    const int64_t skipped = FirstVideoPtsAfterSeek(d, 1100000, true, &r);
    EXPECT_EQ(r, 1);
    int64_t previous_key = -1;
    // Looks for the latest key frame shown before the 0.96 s one, which is where the seek with
    // skipping must land.
    for (const auto& p : probe) {
        if (p.key && p.pts_us < plain_key) previous_key = std::max(previous_key, p.pts_us);
    }
    EXPECT_EQ(skipped, previous_key);
    // After the seek no packet shows before the first one.
    while (auto p = d.ReadPacket()) EXPECT_GE(p->pts, skipped);
    EXPECT_TRUE(log.Contains("throw packet pts less than seek pts", "Demuxer"));

    // A new demuxer without skipping lands on the key frame at 0.96 s itself, which shows that the
    // flag makes the difference and not the file.
    FFmpegDemuxer plain;
    ASSERT_EQ(plain.Init(file), 0);
    plain.SetStreamMask(kMaskVideo);
    plain.SetInfoPacketsFirst(false);
    EXPECT_EQ(FirstVideoPtsAfterSeek(plain, 1100000, false, &r), plain_key);
}

TEST_F(DemuxerTest, KeyFrameQueries) {
    const std::string file = Path("h264_aac.mp4");
    const auto probe = ProbePackets(file, "v");
    FFmpegDemuxer d;
    ASSERT_EQ(d.Init(file), 0);
    // Every query here works straight after Init, with no stream mask set and no packet read.
    EXPECT_EQ(d.GetMaxGopSize(), 12);
    // Key frames every 12 frames (0.48 s). The answer is the key entry at or before the last
    // entry that lies the gap before the time, in the index's decode times.
    EXPECT_EQ(d.GetPrevKeyFramePts(1440000, 300000), KeyDtsAtOrBefore(probe, 1440000 - 300000));
    EXPECT_EQ(d.GetPrevKeyFramePts(1440000, 0), KeyDtsAtOrBefore(probe, 1440000));
    EXPECT_EQ(d.GetPrevKeyFramePts(1000000, 0), KeyDtsAtOrBefore(probe, 1000000));
    // The time less the gap is negative here, and the answer falls back to the first entry.
    EXPECT_EQ(d.GetPrevKeyFramePts(0, 300000), probe.front().dts_us);
    EXPECT_NE(d.GetPrevKeyFramePts(1440000, 300000), d.GetPrevKeyFramePts(1440000, 0));

    FFmpegDemuxer none;
    // Without Init the time queries answer -1 and the group size is 0.
    EXPECT_EQ(none.GetPrevKeyFramePts(0, 0), -1);
    EXPECT_EQ(none.GetVideoDuration(), -1);
    EXPECT_EQ(none.GetMaxGopSize(), 0);
}

TEST_F(DemuxerTest, GifDurationIsCountedOncePerFile) {
    const std::string gif = Path("cached.gif");
    ASSERT_TRUE(testkit::Ffmpeg("-i '" + Path("anim.gif") + "' -c copy '" + gif + "'"));
    // Asks ffprobe directly, so that Probe's cache never holds this path, whose contents change
    // later in the test.
    const auto probe =
        testkit::FfprobeJson("-count_packets -show_entries stream=nb_read_packets", gif);
    EXPECT_TRUE(probe.IsObject()) << "ffprobe failed";
    const int64_t packets = std::stoll(probe["streams"][0]["nb_read_packets"].GetString());
    {
        // The first demuxer is destroyed at the end of this block, so only something kept for the
        // whole process can carry its count over to the second one.
        FFmpegDemuxer d;
        ASSERT_EQ(d.Init(gif), 0);
        EXPECT_EQ(d.GetStreamParam().video.codecId, kVideoCodecGif);
        EXPECT_EQ(d.GetStreamParam().video.frameCount, packets);
        // The frames are a tenth of a second apart, which makes 100000 us for each packet.
        EXPECT_EQ(d.GetStreamParam().video.duration, packets * 100000);
        // The full read went back to the start: the first packet is the first frame.
        d.SetStreamMask(kMaskVideo);
        d.SetInfoPacketsFirst(false);
        auto first = d.ReadPacket();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->pts, 0);
    }
    // A longer file under the same name: the process keeps the first count.
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -t 3 '" + gif + "'"));
    FFmpegDemuxer again;
    ASSERT_EQ(again.Init(gif), 0);
    EXPECT_EQ(again.GetStreamParam().video.frameCount, packets);
}

// What the file-list source keeps of one file: every picture shown from the file's start on (a
// key frame's decode time may lie before it), and audio from the start on.
bool KeptByFileList(const Packet& p) {
    // Video is judged by pts alone: a key frame with pts 0 and dts -80000 is kept, since later
    // pictures need it. Audio with either time below 0 is dropped.
    if (zerivo::nerbo::IsVideoPacketType(p.flags)) return p.pts >= 0;
    return p.pts >= 0 && p.dts >= 0;
}

TEST_F(DemuxerTest, FileListContinuesWhereTheLatestPacketEnded) {
    DemuxFileSource src;
    src.SetStreamMask(kMaskVideo | kMaskAudio);
    ASSERT_EQ(src.Init(std::vector<std::string>{Path("part0.mp4"), Path("part1.mp4")}), 0);
    std::vector<std::shared_ptr<Packet>> all;
    while (auto p = src.ReadPacket()) all.push_back(p);
    size_t info = 0;
    size_t video = 0;
    for (const auto& p : all) {
        info += (p->flags == 9 || p->flags == 10);
        video += zerivo::nerbo::IsVideoPacketType(p->flags);
    }
    EXPECT_EQ(info, 2u);  // only the first file's
    // No picture is lost, although the parts' B-frames give their key frames negative decode
    // times.
    EXPECT_EQ(video, container_test::PacketCount(Path("part0.mp4"), "v") +
                         container_test::PacketCount(Path("part1.mp4"), "v"));

    // The latest end of all kept packets, not the end of the last one read, since B-frames and
    // interleaved audio may put an earlier end last. The second file is shifted by this amount.
    int64_t end_first = 0;
    FFmpegDemuxer first;
    ASSERT_EQ(first.Init(Path("part0.mp4")), 0);
    first.SetStreamMask(kMaskVideo | kMaskAudio);
    first.SetInfoPacketsFirst(false);
    size_t first_count = 0;
    while (auto p = first.ReadPacket()) {
        if (!KeptByFileList(*p)) continue;
        end_first = std::max(end_first, p->pts + p->duration);
        ++first_count;
    }
    // The list holds the 2 info packets, then the kept packets of the first file, then those of
    // the second. The packet at 2 + first_count is thus the first one after the seam, and it must
    // exist before it is accessed.
    ASSERT_GT(all.size(), 2 + first_count);
    const auto& second_start = all[2 + first_count];
    FFmpegDemuxer second;
    ASSERT_EQ(second.Init(Path("part1.mp4")), 0);
    second.SetStreamMask(kMaskVideo | kMaskAudio);
    second.SetInfoPacketsFirst(false);
    std::shared_ptr<Packet> p;
    // Applies the same rule to the second file, to find the packet that should stand at the seam.
    do {
        p = second.ReadPacket();
    } while (p && !KeptByFileList(*p));
    ASSERT_TRUE(p);
    EXPECT_EQ(second_start->flags, zerivo::nerbo::kPacketVideoKey);
    // Both times move by the same amount. With an end of 1000000, a key frame with pts 0 and dts
    // -80000 comes out at 1000000 and 920000.
    EXPECT_EQ(second_start->pts, p->pts + end_first);
    EXPECT_EQ(second_start->dts, p->dts + end_first);
    // Makes sure the file really has the hard case, a first key frame that is decoded before time
    // 0.
    EXPECT_LT(p->dts, 0);
    // Decode times keep rising across the seam.
    int64_t last_video_dts = INT64_MIN;
    for (const auto& q : all) {
        if (!zerivo::nerbo::IsVideoPacketType(q->flags)) continue;
        EXPECT_GT(q->dts, last_video_dts);
        last_video_dts = q->dts;
    }
    EXPECT_EQ(src.GetStreamParam().video.width, 176);

    // Seek rewinds to the first file.
    EXPECT_EQ(src.Seek(123, true, true), 0);
    // The source had been read to its end. After the rewind it begins again with an info packet
    // and not with a picture.
    auto again = src.ReadPacket();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->flags, 9u);
}

TEST_F(DemuxerTest, BadInputGivesErrorCodesNotCrashes) {
    LogCapture log;
    FFmpegDemuxer d;
    EXPECT_FALSE(d.ReadPacket());
    EXPECT_TRUE(log.Contains("widthout init", "Demuxer"));
    // A failed open leaves the object usable: the later calls to Init get their own results and
    // not the init-twice error, with no UnInit in between.
    EXPECT_EQ(d.Init(Path("missing.mp4")), kDemuxErrorOpen);
    EXPECT_TRUE(log.Contains("open file", "Demuxer"));
    EXPECT_EQ(d.Init(std::vector<std::string>{}), kDemuxErrorOpen);

    ASSERT_EQ(d.Init(Path("audio.m4a")), 0);
    // An open demuxer refuses a second Init, even for the same file, until UnInit is called.
    EXPECT_EQ(d.Init(Path("audio.m4a")), kDemuxErrorInitTwice);
    EXPECT_TRUE(log.Contains("init mul times", "Demuxer"));
    d.UnInit();
    // Set before Init this time, so that Init itself finds that the file has no video stream to
    // offer.
    d.SetStreamMask(kMaskVideo);
    EXPECT_EQ(d.Init(Path("audio.m4a")), kDemuxErrorCheckParam);
    EXPECT_TRUE(log.Contains("check param failed", "Demuxer"));
    d.UnInit();

    const Bytes good = testkit::ReadFileBytes(Path("h264_aac.mp4"));
    struct Case {
        const char* what;
        Bytes bytes;
        bool refused;  // the open must fail (else reading must merely end)
    };
    std::vector<Case> cases;
    // The index of this file is at its end: half of it has none.
    cases.push_back({"truncated",
                     Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), true});
    Bytes corrupt = good;
    // Changes every seventh byte of the second quarter. XOR with a value other than zero alters
    // each byte it touches, and the rest of the file, including the index at its end, stays whole.
    for (size_t i = corrupt.size() / 4; i < corrupt.size() / 2; i += 7) corrupt[i] ^= 0x5A;
    cases.push_back({"corrupted", corrupt, false});
    Bytes scrambled = good;
    // Every third byte from the very first one is replaced, so the box headers are hit as well.
    // The cast keeps the low 8 bits: i = 9 gives 279, stored as 23.
    for (size_t i = 0; i < scrambled.size(); i += 3) scrambled[i] = static_cast<uint8_t>(i * 31);
    cases.push_back({"scrambled", scrambled, false});
    cases.push_back({"empty", {}, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path(std::string(c.what) + ".mp4");
        ASSERT_TRUE(testkit::WriteFileBytes(path, c.bytes));
        // The same bytes are opened once from disk and once from memory. The cases list owns the
        // buffer and outlives the demuxer that reads from it.
        for (int from_memory = 0; from_memory < 2; ++from_memory) {
            FFmpegDemuxer bad;
            // Turns on the rewrite to start codes, so that damaged unit lengths go through that
            // path too.
            bad.SetBitstreamFormat(1);
            const int32_t ret = from_memory
                                    ? bad.InitFromMemory(c.bytes.data(), c.bytes.size(), path)
                                    : bad.Init(path);
            bad.SetStreamMask(kMaskVideo | kMaskAudio);
            if (c.refused) {
                EXPECT_NE(ret, 0);
            }
            if (ret != 0) {
                // A refused open must report one of these two reasons. There is nothing to read
                // after it, so the case ends here.
                EXPECT_TRUE(ret == kDemuxErrorOpen || ret == kDemuxErrorStreamInfo) << ret;
                continue;
            }
            // What counts is that both reading loops end and that seeks on either stream return,
            // whatever number of packets the damaged data still gives.
            int n = 0;
            while (auto p = bad.ReadPacket()) ++n;
            bad.Seek(500000, true, true);
            bad.Seek(500000, false, true);
            while (auto p = bad.ReadPacket()) ++n;
            EXPECT_GE(n, 0);
        }
    }
    EXPECT_TRUE(log.Contains("open file", "Demuxer"));
}

}  // namespace
