// The project store and its file: which files load and which are never written over (sha256),
// times in UTC against `date -u`, the round trip of every field and of the content, a failed
// write keeping the previous file, the cover against ffprobe and its source (PSNR), and the
// resource size refreshed on the main queue.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPVideoTrack.h"
#include "api/project/KTPVideoTrackClip.h"
#include "api/project/ZanfoEditorBaseProject.h"
#include "api/project/ZanfoEditorProject.h"
#include "api/project/tests/support/RecordJSON.h"
#include "api/project/tests/support/TimelineFixture.h"
#include "engine/base/Digests.h"
#include "engine/core/task/MainQueue.h"
#include "platform/DataRoot.h"
#include "platform/NotificationCenter.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using testkit::ShellQuote;

constexpr const char* kStoreLogTag = "ZanfoEditorProject";

// Turns the raw digest bytes into lowercase hex, so a failed comparison prints text that can be
// read. The tests take this value before and after a refused save, and equal values show that the
// file's bytes did not move.
std::string StoreSha256(const std::string& path) {
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(path);
    const std::string digest =
        avbase::util::Sha256(bytes.data(), static_cast<uint32_t>(bytes.size()));
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // The byte has to be unsigned: as a signed char, 0x80 and above would index kHex with a
    // negative number. For example 0x3f gives '3' (0x3f >> 4 is 3) and then 'f' (0x3f & 15 is 15).
    for (unsigned char c : digest) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

// `date -u` in the project's time format, as seconds since 1970.
time_t StoreDateUtc() {
    const testkit::CommandResult date = testkit::RunCommand("date -u +%Y-%m-%dT%H:%M:%SZ");
    struct tm parts {};
    // Asks only that strptime matched, not that the text ended there, because the output of date
    // closes with a newline. A failed command or another form gives -1.
    if (!date.ok() || !strptime(date.output.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts)) return -1;
    // timegm reads the parts as UTC whatever TZ says; mktime would shift the result by the zone
    // that StoreTimeZone has set.
    return timegm(&parts);
}

// A project time string as seconds since 1970 read as UTC; -1 when it has another form.
time_t StoreParseTime(const std::optional<std::string>& text) {
    struct tm parts {};
    // The form "2001-02-03T04:05:06Z" has 20 characters: 10 for the date, the T, 8 for the time
    // and the Z. The length check turns away forms such as "2001-2-3T4:5:6Z", which strptime alone
    // would take.
    if (!text || text->size() != 20) return -1;
    const char* end = strptime(text->c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return end && *end == '\0' ? timegm(&parts) : -1;
}

// Sets TZ for the test's life.
class StoreTimeZone {
  public:
    explicit StoreTimeZone(const char* zone) {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may not outlast a change to the same variable.
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ now, so that local time functions called
        // afterwards use it.
        tzset();
    }
    ~StoreTimeZone() {
        // An unset TZ and an empty one mean different things to the C library, so the optional
        // keeps them apart and a variable that was not set is removed again.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

// File access checks of this thread as the user "nobody" while alive (root passes them all).
class StoreFileAccessAsNobody {
  public:
    // Root passes permission checks, so a read-only folder would not stop it from writing.
    // Changing the file system user id from 0 to another id drops that override for the calling
    // thread, while the effective user id stays root. For any other user the folder modes already
    // apply and nothing is changed.
    StoreFileAccessAsNobody() : root_(geteuid() == 0) {
        if (root_) setfsuid(65534);
    }
    ~StoreFileAccessAsNobody() {
        // Going back to id 0 restores root's file access, which the test needs for changing the
        // modes again.
        if (root_) setfsuid(0);
    }

  private:
    bool root_;
};

// An RGBA picture of gradients, ripples and hard-edged patches.
ZanfoTextImage StorePicture(size_t width, size_t height) {
    ZanfoTextImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const double u = double(x) / double(width), v = double(y) / double(height);
            // The ripple stays within 20 either way, so red runs inside 10 to 230 and blue inside
            // 40 to 220. The clamps below guard the conversion to uint8_t if these constants are
            // changed.
            const double ripple = 20.0 * std::sin(u * 17.0 + v * 5.0) * std::cos(v * 11.0);
            // Tiles are 32 pixels square, and one diagonal in four is a patch: tile (0,0) sums to
            // 0, and (4,0) and (1,3) sum to 4. Their hard green edges are harder for a JPEG to
            // keep than the gradients.
            const bool patch = (x / 32 + y / 32) % 4 == 0;
            // Rows are packed without padding, four bytes a pixel. In a picture 320 wide, pixel
            // (1,1) starts at (320 + 1) * 4 = 1284.
            uint8_t* p = image.rgba.data() + (y * width + x) * 4;
            p[0] = uint8_t(std::lround(std::clamp(30.0 + 180.0 * u + ripple, 0.0, 255.0)));
            p[1] = uint8_t(std::lround(std::clamp(patch ? 210.0 : 50.0 + 150.0 * v, 0.0, 255.0)));
            p[2] = uint8_t(std::lround(std::clamp(200.0 - 140.0 * u * v - ripple, 0.0, 255.0)));
            p[3] = 255;
        }
    }
    return image;
}

// Every quantisation table of a baseline JPEG, 64 values each, in file order.
std::vector<std::vector<int>> StoreQuantTables(const std::vector<uint8_t>& jpeg) {
    // Walks the marker segments from the start of the file and collects 64 values for each table.
    // The values stay in the file's zigzag order, which does not matter to a caller that compares
    // them all with the same number.
    std::vector<std::vector<int>> tables;
    size_t i = 2;  // after SOI
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t marker = jpeg[i + 1];
        // The length is big-endian and counts its own two bytes but not the two marker bytes, so
        // the next segment starts at i + 2 + length.
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xDA || i + 2 + length > jpeg.size()) break;  // scan data follows
        if (marker == 0xDB) {
            // One segment may hold several tables, each a byte of precision and id followed by 64
            // values. A length of 67 is 2 + 65 and gives one table; 132 is 2 + 130 and gives two.
            for (size_t p = i + 4; p + 65 <= i + 2 + length; p += 65) {
                // The high four bits hold the precision, 0 for 8-bit values. The empty result
                // makes the caller's check on the number of tables fail.
                if (jpeg[p] >> 4 != 0) return {};  // 16-bit tables are not baseline
                tables.emplace_back(jpeg.begin() + p + 1, jpeg.begin() + p + 65);
            }
        }
        i += 2 + length;
    }
    return tables;
}

// Gives each test its own data root with an existing task folder, and a main queue that the test
// runs by hand. The data root, the queue and the file size limit are shared by the whole process,
// so TearDown puts them back for the next test.
class ProjectStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The canonical form has symbolic links resolved, so the paths built from root_ and
        // compared as strings share one spelling.
        root_ = fs::canonical(dir_.path()).string();
        platform::SetDataRoot(root_);
        task_ = root_ + "/Documents/task";
        fs::create_directories(task_);
        projectFile_ = KTPFileSystem::ProjectFilePath(task_);
        avbase::MainQueue::ResetForTesting();
        // In this mode queued work waits until a test calls RunPending, which lets the tests look
        // at a project both before and after its size refresh.
        ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
    }
    void TearDown() override {
        avbase::MainQueue::ResetForTesting();
        // Zero brings back the default limit. TearDown also runs after a failed ASSERT, so the
        // 4096 bytes of the size limit test cannot reach later tests.
        ZanfoEditorBaseProject::SetMaxFileBytes(0);
        platform::SetDataRoot("");
    }

    std::string File(const std::string& name, size_t bytes) {
        const std::string path = root_ + "/Documents/" + name;
        EXPECT_TRUE(testkit::WriteFileText(path, std::string(bytes, 'x')));
        return path;
    }
    std::shared_ptr<KTPDictionary> Saved(const std::string& path) {
        return project_test::ParseObject(testkit::ReadFileText(path));
    }
    // Whole KiB, rounded down: a file of 3000 bytes counts as 2.
    static uint64_t StatKiB(const std::string& path) { return fs::file_size(path) / 1024; }

    // A main track with clips ending at the given times, each over the given file.
    static std::shared_ptr<KTPVideoTrack> MainTrack(const std::vector<double>& ends,
                                                    const std::string& file) {
        auto track = std::make_shared<KTPVideoTrack>();
        // Each clip starts where the one before ended, so the times must rise. Ends of 2.0, 5.0
        // and 12.5 give clips of 2.0, 3.0 and 7.5 seconds, and the track ends at 12.5.
        double start = 0.0;
        for (double end : ends) {
            auto clip = std::make_shared<KTPVideoTrackClip>();
            clip->updateSourceWithPath(file);
            clip->setClipDuration(end - start);
            clip->setTimelineIn(start);
            clip->setTimelineOut(end);
            track->internalClipList().push_back(clip);
            start = end;
        }
        return track;
    }

    testkit::TempDir dir_{"zanfo_store"};
    // Collects messages through the whole test, so a test calls Clear before a step whose own
    // message it wants to find.
    testkit::UmbLogCapture log_;
    std::string root_;
    std::string task_;
    std::string projectFile_;
};

// Each case writes a file, loads it into a project that already has a title, and then tries to
// save over it. Loadable files may be written; for the others the digest, the title and the
// modified time must stay as they were.
TEST_F(ProjectStoreTest, OnlyVersionOneLoadsAndOtherFilesAreNeverWrittenOver) {
    const struct {
        const char* name;
        const char* text;
        bool loads;
    } cases[] = {
        {"integer 1", R"({"Version": 1, "Title": "file"})", true},
        {"string 1", R"({"Version": "1", "Title": "file"})", true},
        {"integer 2", R"({"Version": 2, "Title": "file"})", false},
        {"string 2", R"({"Version": "2", "Title": "file"})", false},
        {"no version", R"({"Title": "file"})", false},
        {"null version", R"({"Version": null, "Title": "file"})", false},
        {"array at the top", R"([{"Version": 1}])", false},
        {"number at the top", "1", false},
        {"no JSON", R"({"Version": 1, "Title": )", false},
        {"NaN", R"({"Version": 1, "Duration": NaN})", false},
        {"empty file", "", false},
        {"100000-deep arrays", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null text stands for the deep case, whose 200000 brackets are built here. It is
        // well-formed JSON, so the refusal has to come from its depth; a parser that recursed
        // without a limit could run out of stack.
        const std::string text =
            c.text ? c.text : std::string(100000, '[') + std::string(100000, ']');
        ASSERT_TRUE(testkit::WriteFileText(projectFile_, text));
        const std::string before = StoreSha256(projectFile_);
        // Cleared for each case, so that a message left by the case before cannot satisfy the
        // checks below.
        log_.Clear();

        auto project = std::make_shared<ZanfoEditorProject>();
        project->setTitle("mine");
        EXPECT_EQ(project->load(projectFile_), c.loads);
        if (c.loads) {
            EXPECT_EQ(project->title(), "file");
            EXPECT_TRUE(project->save(projectFile_));
            continue;
        }
        EXPECT_TRUE(log_.Contains("not loaded", kStoreLogTag));
        // Nothing but the version changes on a failed load.
        EXPECT_EQ(project->title(), "mine");
        EXPECT_FALSE(project->save(projectFile_));
        // Both ways of saving must refuse, not just the one that sets a new modified time.
        EXPECT_FALSE(project->saveWithoutChange(projectFile_));
        // Nor does a project that never read it write over it.
        EXPECT_FALSE(std::make_shared<ZanfoEditorBaseProject>()->save(projectFile_));
        EXPECT_TRUE(log_.Contains("not written over", kStoreLogTag));
        EXPECT_EQ(StoreSha256(projectFile_), before);
        // The refused save must not leave its new time in the project either.
        EXPECT_FALSE(project->modifiedTime());
    }

    // A project whose own file no longer loads keeps off it too.
    fs::remove(projectFile_);
    auto owner = std::make_shared<ZanfoEditorProject>();
    ASSERT_TRUE(owner->save(projectFile_));
    ASSERT_TRUE(testkit::WriteFileText(projectFile_, R"({"Version": 2})"));
    const std::string replaced = StoreSha256(projectFile_);
    // This project wrote the file itself and could save to it a moment ago. After the failed load
    // it has to refuse, or it would replace content of a version it does not read.
    EXPECT_FALSE(owner->load(projectFile_));
    EXPECT_FALSE(owner->save(projectFile_));
    EXPECT_EQ(StoreSha256(projectFile_), replaced);
}

TEST_F(ProjectStoreTest, FilesAboveTheSizeLimitAreRefused) {
    auto project = std::make_shared<ZanfoEditorProject>();
    // The info text alone is 8192 bytes, twice the limit set below, so the file is over it
    // whatever the other keys add. This first save still runs under the default limit.
    project->setInfo(std::string(8192, 'i'));
    ASSERT_TRUE(project->saveWithoutChange(projectFile_));
    const std::string before = StoreSha256(projectFile_);

    ZanfoEditorBaseProject::SetMaxFileBytes(4096);
    auto reader = std::make_shared<ZanfoEditorProject>();
    EXPECT_FALSE(reader->load(projectFile_));
    EXPECT_TRUE(log_.Contains("larger than the limit of 4096 bytes", kStoreLogTag));
    EXPECT_FALSE(reader->save(projectFile_));
    EXPECT_EQ(StoreSha256(projectFile_), before);
    // Nor is a text written that would not load again.
    log_.Clear();
    // The project that wrote the file is refused as well, because the limit is applied to the text
    // about to be written.
    EXPECT_FALSE(project->save(projectFile_));
    EXPECT_TRUE(log_.Contains("above the limit of 4096", kStoreLogTag));
    EXPECT_EQ(StoreSha256(projectFile_), before);
    EXPECT_FALSE(project->modifiedTime());

    ZanfoEditorBaseProject::SetMaxFileBytes(0);
    EXPECT_EQ(ZanfoEditorBaseProject::MaxFileBytes(), ZanfoEditorBaseProject::kDefaultMaxFileBytes);
    // The same reader that was refused now loads the file, so a refusal does not outlast its
    // cause.
    EXPECT_TRUE(reader->load(projectFile_));
    EXPECT_EQ(reader->info(), project->info());
}

TEST_F(ProjectStoreTest, TimesAreUtcWhateverTheLocalZone) {
    // Tokyo is nine hours ahead of UTC all year. A local time written by mistake would be 32400
    // seconds off, far outside the one second of slack used below.
    StoreTimeZone tokyo("Asia/Tokyo");
    const time_t first = StoreDateUtc();
    auto project = std::make_shared<ZanfoEditorProject>();
    const time_t created = StoreParseTime(project->createTime());
    // A time string of another form parses to -1 and falls below this bound.
    EXPECT_GE(created, first - 1);
    EXPECT_LE(created, StoreDateUtc() + 1);

    // Unchanged: "ModifiedTime" stays empty; innerModifiedTime stays 0.
    ASSERT_TRUE(project->saveWithoutChange(projectFile_));
    auto saved = Saved(projectFile_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pemrik_stringValueForKey("ModifiedTime"), "");
    EXPECT_EQ(saved->pemrik_stringValueForKey("CreateTime"), project->createTime());
    EXPECT_EQ(project->innerModifiedTime(), 0.0);

    const time_t beforeSave = StoreDateUtc();
    ASSERT_TRUE(project->save(projectFile_));
    const time_t afterSave = StoreDateUtc();
    saved = Saved(projectFile_);
    const time_t modified = StoreParseTime(saved->pemrik_stringValueForKey("ModifiedTime"));
    EXPECT_GE(modified, beforeSave - 1);
    EXPECT_LE(modified, afterSave + 1);
    // The inner time may carry a fraction of a second that the string drops, hence the floor
    // before comparing.
    EXPECT_EQ(static_cast<time_t>(std::floor(project->innerModifiedTime())), modified);
    // Sortable: created no later than modified.
    EXPECT_LE(*project->createTime(), *project->modifiedTime());

    // A save without change keeps the time; a reload reads it back.
    ASSERT_TRUE(project->saveWithoutChange(projectFile_));
    auto reader = std::make_shared<ZanfoEditorProject>();
    ASSERT_TRUE(reader->load(projectFile_));
    EXPECT_EQ(reader->modifiedTime(), project->modifiedTime());
    EXPECT_EQ(reader->createTime(), project->createTime());
    // The inner time belongs to the object's own saves: the reader has the time string from the
    // file, yet its inner time is still 0.
    EXPECT_EQ(reader->innerModifiedTime(), 0.0);
}

TEST_F(ProjectStoreTest, EveryFieldAndTheContentRoundTrip) {
    const std::string media = File("clip.mp4", 3000);
    auto project = std::make_shared<ZanfoEditorProject>();
    project->setProjectId("P-1");
    project->setTitle("Titel ü \"quoted\"");
    // 2 to the power of 40 does not fit in 32 bits, so a size cut to an int anywhere on the way
    // would show.
    project->setResourceSize(uint64_t{1} << 40);
    project->setStatus("draft");
    project->setInfo("{\"app\":1}");
    project->setIsCustomCover(true);
    project->config()->setOutputWidth(720);
    project->config()->setOutputHeight(1280);
    project->config()->setFPS(30);
    project->cover()->setPath(File("cover.jpg", 10));
    project->templateSource()->setSourceId("tpl-9");
    // Compares the objects themselves: the timeline and the project share one config, so the
    // output size set above reaches both. The same is checked again after loading.
    ASSERT_EQ(project->timeline()->config(), project->config());
    project->timeline()->internalVideoTracks().push_back(MainTrack({2.0, 5.0, 12.5}, media));
    EXPECT_DOUBLE_EQ(project->duration(), 12.5);
    ASSERT_TRUE(project->save(projectFile_));

    // Strict python reads the file: fourteen keys, no NaN or Infinity.
    const testkit::CommandResult python = testkit::RunCommand(
        "python3 -c 'import json,sys\n"
        "def bad(c): sys.exit(\"constant \" + c)\n"
        "d = json.load(open(sys.argv[1]), parse_constant=bad)\n"
        "print(\" \".join(sorted(d)), d[\"Duration\"], d[\"Timeline\"][\"Duration\"])' " +
        ShellQuote(projectFile_));
    // The script prints the sorted keys and then both durations. 12.5 has an exact binary form, so
    // it prints as 12.5 even after single precision.
    EXPECT_EQ(python.output,
              "Config Cover CreateTime CustomCover Duration Info ModifiedTime ProjectId "
              "ResourceSize Status Template Timeline Title Version 12.5 12.5\n");

    // "Duration" is the content's, whatever the file says.
    auto saved = Saved(projectFile_);
    ASSERT_TRUE(saved);
    // Plants a wrong duration in the file. The reader must report 12.5 from its clips, which shows
    // that it does not take the stored number.
    saved->pemrik_setFloat(99.0, "Duration");
    ASSERT_TRUE(KTPJSONWriteFile(KTPValue(saved), projectFile_));

    auto reader = std::make_shared<ZanfoEditorProject>();
    ASSERT_TRUE(reader->load(projectFile_));
    EXPECT_EQ(reader->projectId(), "P-1");
    EXPECT_EQ(reader->title(), project->title());
    EXPECT_EQ(reader->resourceSize(), uint64_t{1} << 40);
    EXPECT_EQ(reader->status(), "draft");
    EXPECT_EQ(reader->info(), project->info());
    EXPECT_EQ(reader->createTime(), project->createTime());
    EXPECT_EQ(reader->modifiedTime(), project->modifiedTime());
    EXPECT_TRUE(reader->isCustomCover());
    EXPECT_EQ(reader->config()->outputWidth(), 720);
    EXPECT_EQ(reader->config()->FPS(), 30);
    EXPECT_EQ(reader->cover()->path(), project->cover()->path());
    // Only the path was set on the cover, and only the id on the template, so these types come
    // from the project and not from the test.
    EXPECT_EQ(reader->cover()->type(), KTPSource::kTypeImage);
    EXPECT_EQ(reader->templateSource()->sourceId(), "tpl-9");
    EXPECT_EQ(reader->templateSource()->type(), KTPSource::kTypeResource);
    EXPECT_DOUBLE_EQ(reader->duration(), 12.5);
    EXPECT_EQ(reader->timeline()->config(), reader->config());
    ASSERT_TRUE(reader->timeline()->mainVideoTrack());
    EXPECT_EQ(reader->timeline()->mainVideoTrack()->internalClipList().size(), 3u);

    // Saving what was read gives the first file, but for "Duration"; a second save is identical.
    const std::string copy = task_ + "/copy.json";
    ASSERT_TRUE(reader->saveWithoutChange(copy));
    auto first = project_test::ParseObject(testkit::ReadFileText(copy));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pemrik_floatValueForKey("Duration"), 12.5);
    // Puts the planted 99 back into the copy, so that the two dictionaries can be compared whole,
    // with no other difference let through.
    first->pemrik_setFloat(99.0, "Duration");
    EXPECT_EQ(project_test::Text(first), project_test::Text(saved));
    const std::string text = testkit::ReadFileText(copy);
    auto again = std::make_shared<ZanfoEditorProject>();
    ASSERT_TRUE(again->load(copy));
    ASSERT_TRUE(again->saveWithoutChange(copy));
    EXPECT_EQ(testkit::ReadFileText(copy), text);
}

TEST_F(ProjectStoreTest, FullFixtureProjectLoadsSavesAndSavesByteIdentical) {
    const std::optional<project_test::TimelineFixture> fixture =
        project_test::MakeTimelineFixture(root_);
    ASSERT_TRUE(fixture) << "the fixture's media could not be made";
    auto file = std::make_shared<KTPDictionary>();
    file->pemrik_setInt(1, "Version");
    // A wrong duration again: the editor project must replace it with the end of the fixture's
    // main track.
    file->pemrik_setFloat(99.0, "Duration");
    auto config = std::make_shared<KTPConfig>();
    config->setOutputWidth(static_cast<int32_t>(fixture->outputSize.width));
    config->setOutputHeight(static_cast<int32_t>(fixture->outputSize.height));
    file->pemrik_setObject(KTPValue(config->saveToDictionary()), "Config");
    file->pemrik_setObject(KTPValue(fixture->dictionary()), "Timeline");
    ASSERT_TRUE(KTPJSONWriteFile(KTPValue(file), projectFile_));

    // The base project writes the content back as read.
    auto base = std::make_shared<ZanfoEditorBaseProject>();
    ASSERT_TRUE(base->load(projectFile_));
    const std::string baseCopy = task_ + "/base.json";
    ASSERT_TRUE(base->saveWithoutChange(baseCopy));
    EXPECT_TRUE(*Saved(baseCopy)->find("Timeline") == KTPValue(fixture->dictionary()));

    auto project = std::make_shared<ZanfoEditorProject>();
    ASSERT_TRUE(project->load(projectFile_));
    EXPECT_DOUBLE_EQ(project->duration(), fixture->mainTrackEnd);
    ASSERT_TRUE(project->saveWithoutChange(projectFile_));
    EXPECT_FLOAT_EQ(Saved(projectFile_)->pemrik_floatValueForKey("Duration"),
                    fixture->mainTrackEnd);
    // The text after one load and save is the reference. The hand-made file may lack keys or order
    // them differently, so byte equality is asked of the second round.
    const std::string first = testkit::ReadFileText(projectFile_);
    auto again = std::make_shared<ZanfoEditorProject>();
    ASSERT_TRUE(again->load(projectFile_));
    ASSERT_TRUE(again->saveWithoutChange(projectFile_));
    EXPECT_EQ(testkit::ReadFileText(projectFile_), first);

    // The resource size counts every file (or folder entry) of the content once, as stat sees it.
    uint64_t expected = 0;
    for (const auto& resource : again->timeline()->allResources()) {
        const auto& path = resource->source()->path();
        struct stat st {};
        // Each size is cut to whole KiB before it is added. Two files of 1536 bytes give 1 + 1 =
        // 2, where dividing their sum would give 3.
        if (path && !path->empty() && stat(path->c_str(), &st) == 0) expected += st.st_size / 1024;
    }
    // Without this, a fixture whose files were all missing would pass with 0 on both sides.
    EXPECT_GT(expected, 0u);
    again->needRefreshSizeFromNotify();
    avbase::MainQueue::RunPending();
    EXPECT_EQ(again->resourceSize(), expected + again->cover()->size());
}

TEST_F(ProjectStoreTest, BaseProjectWritesTheTimelineBackAsRead) {
    // Holds values that a typed timeline would drop or change: lists with wrong kinds in them,
    // unknown keys, and the largest unsigned and smallest signed 64-bit integers, which a trip
    // through a double or a 32-bit integer could alter.
    const std::string timeline = R"({
        "Duration": 99,
        "VideoTracks": [{"ClipList": [{"In": 0.1, "Out": 1e-7, "Source": {"Path": "$HOME/a"}}]}],
        "AudioTracks": [3, "text", null, {}],
        "PasterTracks": [{"Type": "blur", "Deep": [[[[{"x": [true, false]}]]]]}],
        "EffectTracks": {"not": "an array"},
        "Large": 18446744073709551615,
        "Negative": -9223372036854775808,
        "Text": "ü\u00e9\n\t\"\\ \ud83d\ude00",
        "Empty": [{}, []]
    })";
    const std::string file =
        R"({"Version": 1, "Title": "old", "Duration": 99, "Timeline": )" + timeline + "}";
    ASSERT_TRUE(testkit::WriteFileText(projectFile_, file));
    const auto original = project_test::ParseObject(file);
    ASSERT_TRUE(original);

    auto project = std::make_shared<ZanfoEditorBaseProject>();
    ASSERT_TRUE(project->load(projectFile_));
    // The base project takes the duration from the file, where the editor project works it out
    // from its clips.
    EXPECT_DOUBLE_EQ(project->duration(), 99.0);
    project->setTitle("retitled");
    ASSERT_TRUE(project->save(projectFile_));

    const auto saved = Saved(projectFile_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pemrik_stringValueForKey("Title"), "retitled");
    EXPECT_EQ(saved->pemrik_floatValueForKey("Duration"), 99.0);
    ASSERT_TRUE(saved->find("Timeline"));
    EXPECT_TRUE(*saved->find("Timeline") == *original->find("Timeline"))
        << project_test::Text(saved->pemrik_dictionaryValueForKey("Timeline"));

    // Without "Timeline" the key stays out.
    ASSERT_TRUE(testkit::WriteFileText(projectFile_, R"({"Version": 1})"));
    // Loaded into the same project, which still holds the earlier timeline. The load has to clear
    // it, or the old content would be saved into this file.
    ASSERT_TRUE(project->load(projectFile_));
    EXPECT_FALSE(project->timelineData());
    ASSERT_TRUE(project->save(projectFile_));
    EXPECT_FALSE(Saved(projectFile_)->find("Timeline"));
}

TEST_F(ProjectStoreTest, AFailedWriteKeepsThePreviousFileWhole) {
    auto project = std::make_shared<ZanfoEditorProject>();
    project->setTitle("first");
    ASSERT_TRUE(project->save(projectFile_));
    const std::string before = StoreSha256(projectFile_);
    // An older time, so that a failed save that kept its new time would show.
    project->setModifiedTime("2001-02-03T04:05:06Z");
    const auto modifiedBefore = project->modifiedTime();
    const double innerBefore = project->innerModifiedTime();

    // A read-only task folder holding a read-only file.
    for (fs::path p = task_; p != fs::path(root_).parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms(0755));
    // The file's mode stops writing in place, and the folder's mode stops making or renaming a
    // file beside it, so the save fails whichever way it goes.
    fs::permissions(projectFile_, fs::perms(0444));
    fs::permissions(task_, fs::perms(0555));
    project->setTitle("second");
    log_.Clear();
    bool saved = false;
    {
        // The scope covers the save alone. When the test runs as root, the mode changes after it
        // need root's access again, as "nobody" does not own the folder.
        StoreFileAccessAsNobody nobody;
        saved = project->save(projectFile_);
    }
    fs::permissions(task_, fs::perms(0755));
    EXPECT_FALSE(saved);
    EXPECT_TRUE(log_.Contains("not saved", kStoreLogTag));
    EXPECT_EQ(StoreSha256(projectFile_), before);
    EXPECT_EQ(project->modifiedTime(), modifiedBefore);
    EXPECT_EQ(project->innerModifiedTime(), innerBefore);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(task_), fs::directory_iterator()), 1);

    // A folder that does not exist.
    EXPECT_FALSE(project->save(root_ + "/missing/project.zanfovideo.json"));

    // Writable again, the next save goes through.
    fs::permissions(projectFile_, fs::perms(0644));
    ASSERT_TRUE(project->save(projectFile_));
    // The title set before the failed saves is still in the project, so a failure costs no edits.
    EXPECT_EQ(Saved(projectFile_)->pemrik_stringValueForKey("Title"), "second");
}

TEST_F(ProjectStoreTest, CoverIsAFullQualityJpeg) {
    const ZanfoTextImage picture = StorePicture(320, 240);
    auto project = std::make_shared<ZanfoEditorProject>();
    // One call writes the JPEG, points the cover at it and saves the project file, and the checks
    // below take these in turn.
    project->updateCover(&picture, task_);
    const std::string coverFile = KTPFileSystem::CoverFilePath(task_);
    EXPECT_TRUE(project->isCustomCover());
    EXPECT_EQ(project->cover()->path(), coverFile);

    const auto probe = testkit::FfprobeJson("-show_streams", coverFile);
    ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams") && probe["streams"].Size() == 1);
    EXPECT_EQ(probe["streams"][0]["width"].GetInt(), 320);
    EXPECT_EQ(probe["streams"][0]["height"].GetInt(), 240);
    // Quality 1.0 is libjpeg's 100: every quantiser 1.
    const auto tables = StoreQuantTables(testkit::ReadFileBytes(coverFile));
    // One table for brightness and one for colour. An empty list from the helper fails here too.
    ASSERT_EQ(tables.size(), 2u);
    for (const auto& table : tables) EXPECT_EQ(table, std::vector<int>(64, 1));

    const std::string raw = task_ + "/cover.rgb";
    // rgb24 has three bytes a pixel and packed rows, so the decoded file should be 320 * 240 * 3 =
    // 230400 bytes, the size of the source once its alpha bytes are left out.
    ASSERT_TRUE(testkit::Ffmpeg("-i " + ShellQuote(coverFile) + " -f rawvideo -pix_fmt rgb24 " +
                                ShellQuote(raw)));
    const std::vector<uint8_t> decoded = testkit::ReadFileBytes(raw);
    std::vector<uint8_t> source;
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
        source.insert(source.end(), picture.rgba.begin() + i, picture.rgba.begin() + i + 3);
    ASSERT_EQ(decoded.size(), source.size());
    const double psnr = testkit::Psnr(decoded.data(), source.data(), source.size());
    RecordProperty("cover_psnr_db", std::to_string(psnr));
    // For 8-bit samples 40 dB is a root mean square error of about 2.55 levels, 255 divided by
    // 100.
    EXPECT_GE(psnr, 40.0);

    // The project file is written without change.
    auto saved = Saved(projectFile_);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->pemrik_boolValueForKey("CustomCover"));
    EXPECT_EQ(saved->pemrik_stringValueForKey("ModifiedTime"), "");
    const auto coverEntry = saved->pemrik_dictionaryValueForKey("Cover");
    ASSERT_TRUE(coverEntry);
    EXPECT_EQ(KTPFileSystem::DecodePath(*coverEntry->pemrik_stringValueForKey("Path")), coverFile);

    // No image, or one that does not encode: no custom cover, the cover stays, the file is saved.
    ZanfoTextImage broken;
    broken.width = 10;
    broken.height = 10;
    // A 10 by 10 RGBA picture needs 400 bytes, so 12 cannot be encoded.
    broken.rgba.resize(12);
    const std::vector<const ZanfoTextImage*> images = {nullptr, &broken};
    for (const ZanfoTextImage* image : images) {
        // Set to true and the project file removed before each call, so the false flag and the new
        // file can only come from this call.
        project->setIsCustomCover(true);
        fs::remove(projectFile_);
        project->updateCover(image, task_);
        EXPECT_FALSE(project->isCustomCover());
        EXPECT_EQ(project->cover()->path(), coverFile);
        saved = Saved(projectFile_);
        ASSERT_TRUE(saved);
        EXPECT_FALSE(saved->pemrik_boolValueForKey("CustomCover"));
        EXPECT_EQ(saved->pemrik_stringValueForKey("ModifiedTime"), "");
    }
    EXPECT_TRUE(log_.Contains("holds 12 bytes", kStoreLogTag));
}

TEST_F(ProjectStoreTest, SizeNotificationsRefreshOnceWhenTheMainQueueRuns) {
    const std::string coverFile = File("cover.bin", 10 * 1024);
    const std::string media = File("media.bin", 30 * 1024);
    auto project = std::make_shared<ZanfoEditorProject>();
    project->timeline()->internalVideoTracks().push_back(MainTrack({1.0}, media));
    project->templateSource()->setPath(File("template.bin", 50 * 1024));  // never counted
    // The setup has queued one refresh already. Running it here lets the counts below start from
    // an empty queue.
    EXPECT_EQ(avbase::MainQueue::RunPending(), 1u);
    // A marker that matches no real size here, so it shows whether a refresh has run.
    project->setResourceSize(7);

    const auto post = [] {
        platform::NotificationCenter::Default()->Post(KTPSource::kFileSizeDidChangeNotification);
    };
    post();
    post();
    EXPECT_TRUE(project->needRefreshSize());
    EXPECT_EQ(project->resourceSize(), 7u);  // nothing happens before the queue runs
    // RunPending returns how many tasks it ran. Two posts made one task, because the project was
    // already waiting for a refresh.
    EXPECT_EQ(avbase::MainQueue::RunPending(), 1u);
    EXPECT_FALSE(project->needRefreshSize());
    EXPECT_EQ(project->resourceSize(), StatKiB(media));
    EXPECT_EQ(project->resourceSizeInTimeline(), StatKiB(media));

    // The cover's new file announces itself; the next run counts it.
    project->cover()->setPath(coverFile);
    post();
    EXPECT_EQ(avbase::MainQueue::RunPending(), 1u);
    // 30 KiB of media and 10 KiB of cover make 40; the template's 50 KiB stay out.
    EXPECT_EQ(project->resourceSize(), StatKiB(media) + StatKiB(coverFile));

    // One refresh per project; one whose project has gone does nothing.
    auto other = std::make_shared<ZanfoEditorBaseProject>();
    post();
    // Drops the project while its refresh is still queued. The task still runs and is counted, one
    // of the two below, but it must find its project gone and leave it alone.
    project.reset();
    EXPECT_EQ(avbase::MainQueue::RunPending(), 2u);
    EXPECT_EQ(other->resourceSize(), 0u);

    // A project that no std::shared_ptr holds schedules nothing.
    ZanfoEditorBaseProject loose;
    // Without this the other project would queue a refresh of its own, and the count below would
    // be 1 instead of 0.
    other.reset();
    post();
    EXPECT_EQ(avbase::MainQueue::RunPending(), 0u);
}

TEST_F(ProjectStoreTest, ResourcesEndWithCoverAndTemplate) {
    auto project = std::make_shared<ZanfoEditorProject>();
    auto resources = project->allResources();
    // A new project has no clips, yet its cover and template are listed, even with no file set.
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0]->module(), KTPResourceModel::kResourceModuleCover);
    EXPECT_EQ(resources[0]->source(), project->cover());
    EXPECT_EQ(resources[1]->module(), KTPResourceModel::kResourceModuleTemplate);
    EXPECT_EQ(resources[1]->source(), project->templateSource());
    for (const auto& resource : resources) EXPECT_EQ(resource->ktpNode().get(), project.get());

    project->timeline()->internalVideoTracks().push_back(
        MainTrack({1.0, 2.0}, File("media.bin", 10)));
    resources = project->allResources();
    // Both clips use the same file and are still listed one by one: two clips, then the cover and
    // the template.
    ASSERT_EQ(resources.size(), 4u);
    EXPECT_EQ(resources[0]->module(), KTPResourceModel::kResourceModuleMainTrackClip);
    EXPECT_TRUE(project->removeNodeWithResource(*resources[0]));
    EXPECT_EQ(project->timeline()->mainVideoTrack()->internalClipList().size(), 1u);
    // The last resource is the template, which belongs to the project itself and is not a node
    // that can be taken out.
    EXPECT_FALSE(project->removeNodeWithResource(*resources.back()));
}

}  // namespace
}  // namespace zanfo
