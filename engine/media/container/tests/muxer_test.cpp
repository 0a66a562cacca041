// The FFmpeg muxer: remuxes checked by ffprobe and ffmpeg, stream set-up, waiting and
// interleaving rules, the I/O callables and failures.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/FFmpegMuxer.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace {

using zerivo::nerbo::Packet;
using Bytes = std::vector<uint8_t>;
using LogCapture = testkit::UmbLogCapture;

// The directory and its input files are shared by the whole suite, so each test writes under
// output names of its own. A new test must not reuse an input name, nor create streamed.mp4 or
// streamed.mov, whose absence the stream output test checks.
class MuxerTest : public ::testing::Test {
  protected:
    // Runs once before the first test, so the corpus is built a single time. Tests may rely on
    // just the four names listed here being present.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        container_test::MakeCorpus(*dir_,
                                   {"h264_aac.mp4", "hevc_aac.mp4", "rot90.mov", "audio.mp3"});
    }
    // The directory is held by pointer so that it goes away here, while the test program is still
    // running, and not during static destruction. Resetting the pointer lets a repeated run of the
    // suite start again from null.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Valid only between the suite's set-up and tear-down, because it dereferences dir_.
    static std::string Path(const std::string& name) { return dir_->File(name); }

    static testkit::TempDir* dir_;
};

testkit::TempDir* MuxerTest::dir_ = nullptr;

// Carries the demuxer's stream parameters over to a muxer configuration. The sizes and codec ids
// of both streams are copied whatever the flags say; bHasVideo and bHasAudio alone tell whether a
// stream is asked for. A video-only configuration can therefore still hold a channel count.
MuxerConfig ConfigFrom(const DemuxStreamParam& p, const std::string& output, bool video,
                       bool audio) {
    MuxerConfig c;
    c.output = output;
    c.bHasVideo = video ? 1 : 0;
    c.vCodecId = p.video.codecId;
    c.width = p.video.width;
    c.height = p.video.height;
    c.rotate = p.video.rotation;
    c.bHasAudio = audio ? 1 : 0;
    c.aCodecId = p.audio.codecId;
    c.channels = p.audio.channels;
    c.sampleRate = p.audio.sampleRate;
    c.audioformat = p.audio.sampleFormat;
    return c;
}

// The codes start at 0, so worst_write stays 0 when no write returned a negative value. The two
// counters hold the packets read and offered to the muxer, including those whose write failed,
// which is why tests compare them with ffprobe's counts.
struct RemuxResult {
    int32_t init = 0;
    int32_t worst_write = 0;
    int32_t uninit = 0;
    size_t video = 0;
    size_t audio = 0;
};

// Reads every packet of `input` (information packets first) and writes it through a muxer.
RemuxResult Remux(const std::string& input, const std::string& output, uint32_t mask,
                  bool faststart = true, FFmpegMuxer* muxer = nullptr) {
    RemuxResult r;
    FFmpegDemuxer d;
    EXPECT_EQ(d.Init(input), 0);
    // The mask is set before the first read, so that the packets of a stream left out do not reach
    // the muxer.
    d.SetStreamMask(mask);
    // Audio is declared only when it was asked for and the input has an audio stream. Declaring a
    // stream whose configuration never arrives would leave the video waiting in the muxer until
    // UnInit.
    MuxerConfig c = ConfigFrom(d.GetStreamParam(), output, mask & kMaskVideo,
                               (mask & kMaskAudio) && d.GetAudioStreamIndex() >= 0);
    c.faststart = faststart ? 1 : 0;
    FFmpegMuxer local;
    // A caller passes its own muxer when something has to be installed before Init, such as the
    // I/O callables. Without one, the local muxer serves this single run.
    FFmpegMuxer* m = muxer ? muxer : &local;
    // A failed Init does not stop the run. The code is handed back and the packets are still
    // offered, so callers check init first.
    r.init = m->Init(c);
    while (auto p = d.ReadPacket()) {
        const int32_t ret = m->WritePacket(p);
        // Failures are negative, so the minimum is kept: returns of 0, -3, 0 leave -3. A positive
        // return would not show up here.
        if (ret < r.worst_write) r.worst_write = ret;
        // The predicates add 1 or 0. Information packets must match neither of them, or the totals
        // would exceed the packet counts that ffprobe reports for the output.
        r.video += zerivo::nerbo::IsVideoPacketType(p->flags);
        r.audio += zerivo::nerbo::IsAudioPacketType(p->flags);
    }
    // The muxer is closed even after failed writes, and the closing code is kept apart from the
    // write codes, since the index is written only at this point.
    r.uninit = m->UnInit(0);
    return r;
}

size_t ProbeCount(const std::string& file, const std::string& kind) {
    return container_test::PacketCount(file, kind);
}

// The process's local time zone, set for one scope (POSIX TZ text).
class ScopedTimeZone {
  public:
    // The old value is copied into a string before setenv, because the pointer from getenv may
    // become invalid once the environment changes. The call to tzset makes the C library take up
    // the new zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts back the earlier value, or removes the variable if there was none, and calls tzset
    // again so that later time conversions do not keep using the test's zone.
    ~ScopedTimeZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string old_;
    // Kept apart from old_ because an empty TZ and a missing TZ mean different things: the first
    // selects UTC, the second the system's default zone.
    bool had_ = false;
};

TEST_F(MuxerTest, RemuxIsAcceptedWithIndexFirstRotationAndTags) {
    // A POSIX TZ offset is what must be added to local time to reach UTC, so its sign is the
    // reverse of the usual notation. One zone east of UTC, one west and UTC itself are covered,
    // which catches an offset applied in the wrong direction.
    struct Case {
        const char* input;
        const char* tag;
        int rotation;
        const char* zone;  // local time zone while writing
    } cases[] = {
        {"h264_aac.mp4", "avc1", 0, "AAA-5:30"},  // UTC+05:30
        {"hevc_aac.mp4", "hvc1", 0, "BBB+3"},     // UTC-03:00
        {"rot90.mov", "avc1", 90, "UTC0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string out = Path(std::string("remux_") + c.input + ".mp4");
        // Taken before the remux, so the stored time should be equal to it or a little later.
        const std::time_t before = std::time(nullptr);
        RemuxResult r;
        {
            // The zone lasts for the remux alone. The checks and the external tools below run in
            // the process's own zone again.
            ScopedTimeZone zone(c.zone);
            r = Remux(Path(c.input), out, kMaskVideo | kMaskAudio);
        }
        EXPECT_EQ(r.init, 0);
        EXPECT_EQ(r.worst_write, 0);
        EXPECT_EQ(r.uninit, 0);
        EXPECT_EQ(container_test::DecodeErrors(out), "");
        const auto boxes = container_test::TopLevelBoxes(out);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        // Both boxes must exist before their positions are compared. A missing mdat would give the
        // end position, which is greater than that of moov, and the order check would pass for the
        // wrong reason.
        ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
        // These are positions in the list of boxes, not byte offsets: with ftyp, moov, mdat the
        // comparison is 1 < 2.
        EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin());

        const auto doc = testkit::FfprobeJson(
            "-count_packets -show_entries "
            "stream=codec_type,nb_read_packets,codec_tag_string,width,height:"
            "stream_side_data=rotation:format_tags=artist,creation_time",
            out);
        ASSERT_TRUE(doc.IsObject()) << "ffprobe failed";
        // The first stream of each type with a nonzero count is taken. For an input without audio
        // probed_audio stays 0, which equals the count from Remux.
        size_t probed_video = 0;
        size_t probed_audio = 0;
        for (const auto& s : doc["streams"].GetArray()) {
            const std::string type = s["codec_type"].GetString();
            // ffprobe writes this count as a JSON string, so it has to be converted.
            const size_t n = std::stoul(s["nb_read_packets"].GetString());
            if (type == "video" && probed_video == 0) probed_video = n;
            if (type == "audio" && probed_audio == 0) probed_audio = n;
        }
        // The output is compared with the packets offered to the muxer, then with ffprobe's count
        // for the input. The second check also catches packets lost by the demuxer, which the
        // first cannot see.
        EXPECT_EQ(probed_video, r.video);
        EXPECT_EQ(probed_audio, r.audio);
        EXPECT_EQ(probed_video, ProbeCount(Path(c.input), "v"));
        // Relies on the video being the first stream of the output. The width is the coded one, so
        // the file rotated by 90 degrees is expected to have 176 as well.
        const auto& v = doc["streams"][0];
        EXPECT_STREQ(v["codec_tag_string"].GetString(), c.tag);
        EXPECT_EQ(v["width"].GetInt(), 176);
        const int side =
            v.HasMember("side_data_list") ? v["side_data_list"][0]["rotation"].GetInt() : 0;
        // ffprobe reports the rotation with the opposite sign. A value of -90 gives 450 % 360 =
        // 90, and a file without side data gives 360 % 360 = 0.
        EXPECT_EQ((360 - side) % 360, c.rotation);
        EXPECT_STREQ(doc["format"]["tags"]["artist"].GetString(), "zanfo-nerbo");
        // creation_time is stored in UTC; written from local time with the zone's offset it must
        // name the real instant whatever the zone.
        std::tm tm{};
        ASSERT_TRUE(
            strptime(doc["format"]["tags"]["creation_time"].GetString(), "%Y-%m-%dT%H:%M:%S", &tm));
        // timegm reads the fields as UTC whatever the process's zone is, where mktime would apply
        // the local offset and hide the error looked for.
        const std::time_t written = timegm(&tm);
        // Five seconds leave room for a slow run, yet are far below a zone mistake: ignoring
        // +05:30 would be off by 19800 seconds, ignoring -03:00 by 10800.
        EXPECT_LE(std::llabs(static_cast<long long>(written - before)), 5);

        // The video packets keep their times.
        FFmpegDemuxer a, b;
        ASSERT_EQ(a.Init(Path(c.input)), 0);
        ASSERT_EQ(b.Init(out), 0);
        for (FFmpegDemuxer* d : {&a, &b}) {
            // Both demuxers get the same settings. Without leading information packets the
            // comparison starts at the first video packet on each side.
            d->SetStreamMask(kMaskVideo);
            d->SetInfoPacketsFirst(false);
        }
        // The input drives the loop. Surplus packets at the end of the output would go unseen
        // here, but the equal packet counts checked above exclude them.
        while (auto pa = a.ReadPacket()) {
            auto pb = b.ReadPacket();
            ASSERT_TRUE(pb);
            EXPECT_EQ(pa->pts, pb->pts);
            EXPECT_EQ(pa->dts, pb->dts);
            EXPECT_EQ(pa->flags, pb->flags);
            EXPECT_EQ(Bytes(pa->payload(), pa->payload() + pa->payloadSize()),
                      Bytes(pb->payload(), pb->payload() + pb->payloadSize()));
        }
    }
}

TEST_F(MuxerTest, ContainerFollowsTheSuffixAndFaststartIsOptional) {
    // Only three characters of the brand are compared, as the fourth of a 3GP brand varies. The
    // .MOV case yields isom, which shows that the suffix match is case-sensitive and that a suffix
    // it does not know falls back to MP4.
    struct Case {
        const char* name;
        const char* brand;
    } cases[] = {{"out.mov", "qt  "}, {"out.3gp", "3gp"}, {"out.MOV", "isom"}, {"out.mp4", "isom"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Path(c.name);
        const RemuxResult r = Remux(Path("h264_aac.mp4"), out, kMaskVideo | kMaskAudio, false);
        EXPECT_EQ(r.uninit, 0);
        const auto doc = testkit::FfprobeJson("-show_entries format_tags=major_brand", out);
        EXPECT_TRUE(doc.IsObject()) << "ffprobe failed";
        EXPECT_EQ(std::string(doc["format"]["tags"]["major_brand"].GetString()).substr(0, 3),
                  std::string(c.brand).substr(0, 3));
        const auto boxes = container_test::TopLevelBoxes(out);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        EXPECT_GT(moov - boxes.begin(), mdat - boxes.begin());  // index at the end
    }
    MuxerConfig c;
    // The configuration is otherwise untouched, so the string pins the defaults: aCodecId starts
    // at 1000 and audioformat at -1, while the other numbers start at 0. The faststart setting is
    // not part of the string.
    c.output = "mov";
    EXPECT_EQ(c.ToOptionString(),
              "output=mov&bHasVideo=0&vCodecId=0&width=0&height=0&rotate=0&bHasAudio=0&"
              "aCodecId=1000&channels=0&sampleRate=0&audioformat=-1");
}

TEST_F(MuxerTest, AudioOnlyAndMp3InMp4) {
    // The mask leaves out video, so Remux declares an audio stream alone. The second input does
    // contain video, which must not hold up the header or appear among the packets.
    for (const char* input : {"audio.mp3", "h264_aac.mp4"}) {
        SCOPED_TRACE(input);
        const std::string out = Path(std::string("audio_only_") + input + ".mp4");
        const RemuxResult r = Remux(Path(input), out, kMaskAudio);
        EXPECT_EQ(r.init, 0);
        EXPECT_EQ(r.worst_write, 0);
        EXPECT_EQ(r.uninit, 0);
        EXPECT_EQ(container_test::DecodeErrors(out), "");
        EXPECT_EQ(ProbeCount(out, "a"), r.audio);
    }
}

// Packets of a file, information packets first.
std::vector<std::shared_ptr<Packet>> ReadAll(const std::string& file, uint32_t mask) {
    FFmpegDemuxer d;
    EXPECT_EQ(d.Init(file), 0);
    d.SetStreamMask(mask);
    std::vector<std::shared_ptr<Packet>> out;
    while (auto p = d.ReadPacket()) out.push_back(p);
    // The demuxer is destroyed on return, so the callers depend on the packets keeping their
    // payload alive themselves.
    return out;
}

TEST_F(MuxerTest, VideoWaitsForAudioConfigurationAndIsNeverDropped) {
    LogCapture log;
    FFmpegDemuxer d;
    ASSERT_EQ(d.Init(Path("h264_aac.mp4")), 0);
    const DemuxStreamParam params = d.GetStreamParam();
    const auto packets = ReadAll(Path("h264_aac.mp4"), kMaskVideo | kMaskAudio);
    std::vector<std::shared_ptr<Packet>> video, audio;
    std::shared_ptr<Packet> vinfo, ainfo;
    // Flags 9 and 10 mark the video and audio configuration packets. They are kept apart so that
    // the blocks below can choose when, or whether, the muxer receives them.
    for (const auto& p : packets) {
        if (p->flags == 9) vinfo = p;
        if (p->flags == 10) ainfo = p;
        if (zerivo::nerbo::IsVideoPacketType(p->flags)) video.push_back(p);
        if (zerivo::nerbo::IsAudioPacketType(p->flags)) audio.push_back(p);
    }
    ASSERT_TRUE(vinfo && ainfo);

    // All video first, then the audio configuration and the audio.
    {
        const std::string out = Path("late_audio_info.mp4");
        FFmpegMuxer m;
        // Both streams are declared, so the muxer has to hold the video until the audio
        // configuration arrives. The writes still return 0, as a held packet counts as accepted.
        ASSERT_EQ(m.Init(ConfigFrom(params, out, true, true)), 0);
        EXPECT_EQ(m.WritePacket(vinfo), 0);
        for (const auto& p : video) EXPECT_EQ(m.WritePacket(p), 0);
        EXPECT_EQ(m.WritePacket(ainfo), 0);
        for (const auto& p : audio) EXPECT_EQ(m.WritePacket(p), 0);
        EXPECT_EQ(m.UnInit(0), 0);
        EXPECT_EQ(ProbeCount(out, "v"), video.size());
        EXPECT_EQ(ProbeCount(out, "a"), audio.size());
        EXPECT_EQ(container_test::DecodeErrors(out), "");
    }
    // The audio configuration never comes: the video is still written.
    {
        const std::string out = Path("no_audio_info.mp4");
        FFmpegMuxer m;
        ASSERT_EQ(m.Init(ConfigFrom(params, out, true, true)), 0);
        EXPECT_EQ(m.WritePacket(vinfo), 0);
        for (const auto& p : video) EXPECT_EQ(m.WritePacket(p), 0);
        // Closing is what releases the waiting video, so the packet count can only be checked
        // afterwards.
        EXPECT_EQ(m.UnInit(0), 0);
        EXPECT_TRUE(log.Contains("waiting video packets", "tesqo_muxer_service"));
        EXPECT_EQ(ProbeCount(out, "v"), video.size());
    }
}

TEST_F(MuxerTest, LastPictureLastsUntilTheEnd) {
    FFmpegDemuxer d;
    ASSERT_EQ(d.Init(Path("h264_aac.mp4")), 0);
    const DemuxStreamParam params = d.GetStreamParam();
    const auto packets = ReadAll(Path("h264_aac.mp4"), kMaskVideo);
    const std::string out = Path("stretched.mp4");
    FFmpegMuxer m;
    // No audio is declared, so the video does not wait and the result depends on the end time
    // alone.
    ASSERT_EQ(m.Init(ConfigFrom(params, out, true, false)), 0);
    int64_t last_pts = 0;
    for (const auto& p : packets) {
        EXPECT_EQ(m.WritePacket(p), 0);
        if (zerivo::nerbo::IsVideoPacketType(p->flags)) last_pts = p->pts;
    }
    // The end time is in microseconds on the packets' own time line: 3000000 is 3 seconds.
    EXPECT_EQ(m.UnInit(3000000), 0);
    // The track now ends at the given end time...
    const auto doc = testkit::FfprobeJson("-select_streams v -show_entries stream=duration", out);
    EXPECT_TRUE(doc.IsObject()) << "ffprobe failed";
    EXPECT_EQ(container_test::SecondsToMicros(doc["streams"][0]["duration"].GetString()), 3000000);
    // ...because its last sample lasts until then (time-to-sample table, 1/1000000 time scale).
    const Bytes stts = container_test::FindBoxPayload(out, "stts");
    // The payload has 4 bytes of version and flags and a 4-byte entry count, then 8 bytes per
    // entry. One entry therefore needs 16 bytes.
    ASSERT_GE(stts.size(), 16u);
    auto be32 = [&](size_t at) {
        return (uint32_t{stts[at]} << 24) | (uint32_t{stts[at + 1]} << 16) |
               (uint32_t{stts[at + 2]} << 8) | stts[at + 3];
    };
    const uint32_t entries = be32(4);
    // Each entry is a sample count followed by a delta. With one entry the delta lies at 8 + 0 + 4
    // = 12, with three at 8 + 16 + 4 = 28.
    const uint32_t last_delta = be32(8 + 8 * (entries - 1) + 4);
    // Found only to show that it differs from last_pts. If the two were equal, the check on
    // last_delta could not tell whether the muxer measures from the presentation or the decode
    // time.
    int64_t last_dts = 0;
    for (const auto& p : packets) {
        if (zerivo::nerbo::IsVideoPacketType(p->flags)) last_dts = p->dts;
    }
    EXPECT_EQ(static_cast<int64_t>(last_delta), 3000000 - last_pts);
    EXPECT_LT(last_dts, last_pts);  // B-frames: the held packet is not the last one shown
}

TEST_F(MuxerTest, WriteCallbacksSeeEveryBlockAndSeek) {
    std::map<int64_t, Bytes> blocks;
    Bytes rebuilt;
    int64_t pos = 0;
    size_t seeks = 0;
    // Declared after the buffers that its callables capture by reference, so it is destroyed
    // before them.
    FFmpegMuxer m;
    m.SetIOCallbacks(
        [&](const uint8_t* data, int32_t size) {
            // The buffer grows but never shrinks, because a seek back rewrites bytes in the
            // middle. With 100 bytes held, writing 8 at position 40 replaces bytes 40 to 47 and
            // leaves the size at 100.
            if (rebuilt.size() < static_cast<size_t>(pos + size)) rebuilt.resize(pos + size);
            std::copy(data, data + size, rebuilt.begin() + pos);
            pos += size;
        },
        [&](int64_t offset, int32_t whence) {
            ++seeks;
            // Only an absolute seek moves the position; other values are counted and otherwise
            // ignored.
            if (whence == SEEK_SET) pos = offset;
        });
    const std::string out = Path("callbacks.mp4");
    const RemuxResult r = Remux(Path("h264_aac.mp4"), out, kMaskVideo | kMaskAudio, true, &m);
    EXPECT_EQ(r.uninit, 0);
    EXPECT_GT(seeks, 0u);
    // The muxer writes its file as usual while the callables follow along. Equality also covers
    // the rewriting that puts the index first, since faststart is on.
    EXPECT_EQ(rebuilt, testkit::ReadFileBytes(out));
    EXPECT_EQ(container_test::DecodeErrors(out), "");
}

// The offset of the first top-level box of `type`, or -1.
int64_t TopLevelBox(const Bytes& file, const char* type) {
    size_t at = 0;
    while (at + 8 <= file.size()) {
        uint64_t size = (uint64_t{file[at]} << 24) | (uint64_t{file[at + 1]} << 16) |
                        (uint64_t{file[at + 2]} << 8) | file[at + 3];
        // The type is compared before the size is judged, so a matching box is found even if its
        // size field is 0 or runs past the data.
        if (std::equal(type, type + 4, file.begin() + static_cast<std::ptrdiff_t>(at + 4))) {
            return static_cast<int64_t>(at);
        }
        // A 32-bit size of 1 means that the real size is in the 8 bytes after the type, most
        // significant byte first.
        if (size == 1 && at + 16 <= file.size()) {
            size = 0;
            for (size_t i = 8; i < 16; ++i) size = (size << 8) | file[at + i];
        }
        // A box is at least as long as its 8-byte header. Stopping here also covers size 0, with
        // which the loop would stay on the same box for ever.
        if (size < 8) return -1;
        at += size;
    }
    return -1;
}

TEST_F(MuxerTest, StreamOutputMakesNoFileAndNeverReadsBack) {
    struct Case {
        const char* name;
        std::string output;  // only the ending counts
        const char* brand;
        const char* copy;  // where the rebuilt bytes are checked
    } cases[] = {
        {"named", Path("streamed.mp4"), "isom", "rebuilt_named.mp4"},
        {"no path", "", "isom", "rebuilt_unnamed.mp4"},
        {"mov ending", Path("streamed.mov"), "qt  ", "rebuilt.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes rebuilt;
        int64_t pos = 0;
        size_t seeks = 0;
        bool relative = false;
        FFmpegMuxer m;
        m.SetStreamOutput(
            [&](const uint8_t* data, int32_t size) {
                if (rebuilt.size() < static_cast<size_t>(pos + size)) rebuilt.resize(pos + size);
                std::copy(data, data + size, rebuilt.begin() + pos);
                pos += size;
            },
            [&](int64_t offset, int32_t whence) {
                ++seeks;
                // Set once a seek is not absolute, is negative or goes beyond the bytes received
                // so far. A receiver that can only return to data it already has must be able to
                // follow the stream.
                relative |= whence != SEEK_SET || offset < 0 ||
                            offset > static_cast<int64_t>(rebuilt.size());
                pos = offset;
            });
        // Faststart is asked for: a stream output cannot honour it and writes the index last.
        const RemuxResult r =
            Remux(Path("h264_aac.mp4"), c.output, kMaskVideo | kMaskAudio, true, &m);
        EXPECT_EQ(r.init, 0);
        EXPECT_EQ(r.worst_write, 0);
        EXPECT_EQ(r.uninit, 0);
        if (!c.output.empty()) {
            struct stat info {};
            EXPECT_NE(::stat(c.output.c_str(), &info), 0) << "a file was made";
        }
        EXPECT_GT(seeks, 0u);  // the media data's size, set at the end
        EXPECT_FALSE(relative);
        ASSERT_GT(rebuilt.size(), 16u);
        // Bytes 0 to 3 hold the size of the first box, 4 to 7 its type and 8 to 11 the major
        // brand.
        EXPECT_EQ(std::string(rebuilt.begin() + 8, rebuilt.begin() + 12), c.brand);
        const int64_t mdat = TopLevelBox(rebuilt, "mdat");
        const int64_t moov = TopLevelBox(rebuilt, "moov");
        // With mdat known to be at 0 or later, the next check also fails for a missing index,
        // whose offset would be -1.
        ASSERT_GE(mdat, 0);
        EXPECT_GT(moov, mdat);
        // The checking tools need a file. The copy has a name different from the configured
        // output, so it cannot be taken for a file made by the muxer.
        const std::string copy = Path(c.copy);
        ASSERT_TRUE(testkit::WriteFileBytes(copy, rebuilt));
        EXPECT_EQ(container_test::DecodeErrors(copy), "");
        EXPECT_EQ(ProbeCount(copy, "v"), r.video);
        EXPECT_EQ(ProbeCount(copy, "a"), r.audio);
    }
}

TEST_F(MuxerTest, FailuresGiveCodesAndLogLines) {
    LogCapture log;
    {
        FFmpegMuxer m;
        MuxerConfig c;
        EXPECT_EQ(m.Init(c), kMuxErrorParam);
        EXPECT_TRUE(log.Contains("output file path is null"));
    }
    {
        FFmpegMuxer m;
        MuxerConfig c;
        // procfs does not let even root create directories, so this fails whatever user runs the
        // test.
        c.output = "/proc/self/no/such/dir/out.mp4";
        EXPECT_EQ(m.Init(c), -1);
        EXPECT_TRUE(log.Contains("directory creation failed."));
    }
    {
        // An existing FIFO (whose open for writing would wait for a reader) or folder is refused
        // without being opened, and stays what it was.
        const std::string fifo = Path("out_fifo.mp4");
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The second output is a folder made by the loop body; on the repeated pass mkdir just
        // fails and is ignored. The audio settings are filled in so that the kind of output is
        // what gets refused.
        for (const std::string& output : {fifo, Path("nested")}) {
            ::mkdir(Path("nested").c_str(), 0700);
            FFmpegMuxer m;
            MuxerConfig c;
            c.output = output;
            c.bHasAudio = 1;
            c.aCodecId = 1001;
            c.channels = 2;
            c.sampleRate = 44100;
            EXPECT_EQ(m.Init(c), kMuxErrorOpenFile) << output;
        }
        EXPECT_TRUE(log.Contains("is a FIFO, folder or socket"));
        struct stat info {};
        ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
    {
        FFmpegMuxer m;
        MuxerConfig c;
        c.output = Path("nested/deeper/bad_size.mp4");
        c.bHasVideo = 1;
        c.vCodecId = 1;
        c.bHasAudio = 1;
        c.aCodecId = 1001;
        c.channels = 0;
        // One call to Init reports both streams: the bad video size does not end the checks before
        // the audio settings are looked at.
        EXPECT_EQ(m.Init(c), kMuxErrorParam);
        EXPECT_TRUE(log.Contains("invalid video width 0 or height 0."));
        EXPECT_TRUE(log.Contains("invalid audio channel 0 or sample rate 0"));
        EXPECT_EQ(m.UnInit(0), 0);  // nothing was written: the file is closed empty
        auto late = zerivo::nerbo::NewVideoPacket(nullptr, 0, 1);
        late->flags = zerivo::nerbo::kPacketVideo;
        EXPECT_EQ(m.WritePacket(late), -1);
        EXPECT_TRUE(log.Contains("already uninited."));
    }
    {
        // Audio-only output, then a video packet: no stream for it.
        FFmpegMuxer m;
        MuxerConfig c;
        c.output = Path("no_vstream.mp4");
        c.bHasAudio = 1;
        c.aCodecId = 1001;
        c.channels = 2;
        c.sampleRate = 44100;
        c.audioformat = 7;
        ASSERT_EQ(m.Init(c), 0);
        auto info = zerivo::nerbo::NewAudioPacket(nullptr, 0, 1001);
        info->flags = zerivo::nerbo::kPacketAudioInfo;
        EXPECT_EQ(m.WritePacket(info), 0);
        const uint8_t bytes[4] = {0, 0, 0, 0};
        auto v1 = zerivo::nerbo::NewVideoPacket(bytes, 4, 1);
        v1->flags = zerivo::nerbo::kPacketVideoKey;
        auto v2 = zerivo::nerbo::NewVideoPacket(bytes, 4, 1);
        v2->flags = zerivo::nerbo::kPacketVideo;
        // A video packet is written only when the next one arrives, so the first call cannot yet
        // find out that there is no stream. The second call releases v1 and reports the error.
        EXPECT_EQ(m.WritePacket(v1), 0);  // held
        EXPECT_EQ(m.WritePacket(v2), kMuxErrorNoStream);
        EXPECT_TRUE(log.Contains("no vstream."));
        m.UnInit(0);
    }
    {
        // The file may not grow beyond 16 KiB: the header is written, then writes and the
        // trailer fail; the file is closed and everything freed all the same.
        FFmpegDemuxer d;
        ASSERT_EQ(d.Init(Path("h264_aac.mp4")), 0);
        d.SetStreamMask(kMaskVideo | kMaskAudio);
        FFmpegMuxer m;
        MuxerConfig c = ConfigFrom(d.GetStreamParam(), Path("too_big.mp4"), true, true);
        c.faststart = 0;
        // Init opens the file before the limit applies, so the failure arises while packets are
        // written or the file is closed.
        ASSERT_EQ(m.Init(c), 0);
        int32_t worst = 0;
        int32_t uninit = 0;
        {
            // The limit ends with this scope, before the remaining checks run.
            container_test::FileSizeLimit limit(16384);
            while (auto p = d.ReadPacket()) worst = std::min(worst, m.WritePacket(p));
            uninit = m.UnInit(0);
        }
        EXPECT_LE(worst, 0);  // the container buffers: the failure may show only at the end
        EXPECT_EQ(uninit, kMuxErrorTrailer);
        EXPECT_TRUE(log.Contains("av_write_trailer failed"));
        EXPECT_EQ(m.UnInit(0), 0);  // already closed
    }
    {
        // A device that is always full: not even the header can be written.
        FFmpegDemuxer d;
        ASSERT_EQ(d.Init(Path("h264_aac.mp4")), 0);
        d.SetStreamMask(kMaskVideo | kMaskAudio);
        FFmpegMuxer m;
        // Opening the device succeeds and only writing to it fails, so Init returns 0 and the
        // error appears with the first write of the header.
        ASSERT_EQ(m.Init(ConfigFrom(d.GetStreamParam(), "/dev/full", true, true)), 0);
        int32_t worst = 0;
        while (auto p = d.ReadPacket()) worst = std::min(worst, m.WritePacket(p));
        EXPECT_EQ(worst, kMuxErrorHeader);
        EXPECT_TRUE(log.Contains("writeFileHeader failed"));
        // Without a header there is no trailer to write, so closing gives 0 here and not
        // kMuxErrorTrailer as in the block before.
        EXPECT_EQ(m.UnInit(0), 0);
    }
}

}  // namespace
