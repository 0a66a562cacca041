// Debug dumps and text logs through the named-file table: the modes of the "smart" writers, the
// remembered existence answers, the table's 50 names, failed opens and the text formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/TextDumps.h"
#include "platform/DataRoot.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::dump_files_test {
namespace {

// Joins each pair of bytes with the low byte first, so {0xEC, 0xFF} becomes 0xFFEC, which is -20
// as int16_t. The halved size drops an odd last byte.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// The dump functions take no table handle: open names and existence answers outlive a test, so the
// fixture empties the table before and after each one.
class DumpFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops names and existence answers left in the table; the tests that count up to 50 need
        // all its slots free.
        fcloseall_dg();
        log_.clear();
    }
    void TearDown() override {
        // Runs before the members are destroyed, so no dump in dir_ is still open when the folder
        // object goes.
        fcloseall_dg();
        // Replaces a root set by the test, so that the next one does not inherit a path into this
        // test's folder.
        platform::SetDataRoot("");
    }

    std::string File(const std::string& name) const { return dir_.File(name); }
    // The names in the folder, sorted.
    std::vector<std::string> Listing(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order. Sorting makes whole-list comparisons possible
        // and puts a plain name before the longer names that start with it.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Listing() const { return Listing(dir_.path()); }

    testkit::TempDir dir_{"zanfo_dump_files"};
    // Collects the log lines that the tests count: refused arguments log one line each, while a
    // name dropped from a full table logs none.
    testkit::AemLogCapture log_;
};

// Every mode of fwrite_smart on a fresh name: its result and the files it leaves.
TEST_F(DumpFilesTest, SmartWriterModes) {
    const int16_t block[3] = {10, -20, 30};
    // Hours, minutes and seconds, as in "dump13-05-59.pcm". The seconds part starts with 0 to 6,
    // so a second numbered 60 matches too.
    const std::string timed = "[0-2][0-9]-[0-5][0-9]-[0-6][0-9]\\.pcm";
    const struct {
        // 1 writes to the name itself and 2 to a name with the time added; -1 and -2 do the same
        // only if a file exists at the path. 0 is refused with -321, while 5 and -7 return 0 and
        // write nothing.
        int mode;
        bool switch_file;  // a file at the path exists before the first call
        // 0 comes back both when the block was written and when it was skipped, so only the
        // folder's contents tell the two apart.
        int result;
        std::string file_pattern;  // the file written after the name, "" for none
    } cases[] = {
        {0, false, -321, ""}, {0, true, -321, ""},  {5, false, 0, ""},  {-7, true, 0, ""},
        {1, false, 0, ""},    {2, false, 0, timed}, {-1, false, 0, ""}, {-1, true, 0, ""},
        {-2, false, 0, ""},   {-2, true, 0, timed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.switch_file ? " with file" : ""));
        // A new folder for each case keeps the listing down to what this case wrote.
        testkit::TempDir folder("zanfo_dump_mode");
        const std::string path = folder.File("dump");
        // Must come before the first call, because the first existence answer for a path is the
        // one that is kept.
        if (c.switch_file) ASSERT_TRUE(testkit::WriteFileText(path, "switch"));
        EXPECT_EQ(fwrite_smart(block, 2, 3, path.c_str(), 0, c.mode), c.result);
        // The second call must find the slot of the first. In the timed modes it goes on in the
        // file already named, so a clock that moves on between the calls does not start a second
        // file.
        EXPECT_EQ(fwrite_smart(block, 2, 3, path.c_str(), 0, c.mode), c.result);
        // Closes the files, so that buffered samples are on disk before they are read back.
        fclose_smart();
        const std::vector<std::string> names = Listing(folder.path());
        // The negative modes need the switch file and stop at -2: mode -7 has one and still writes
        // nothing.
        const bool writes =
            c.mode == 1 || c.mode == 2 || (c.switch_file && c.mode < 0 && c.mode >= -2);
        const bool plain_name = c.mode == 1 || c.mode == -1;
        if (!writes) {
            EXPECT_EQ(names, c.switch_file ? std::vector<std::string>{"dump"}
                                           : std::vector<std::string>{});
            // A mode that writes nothing must not open the switch file for writing either, as that
            // would empty it.
            if (c.switch_file) EXPECT_EQ(testkit::ReadFileText(path), "switch");
            continue;
        }
        // Two calls append to one file: six samples.
        const std::vector<int16_t> twice = {10, -20, 30, 10, -20, 30};
        // In mode -1 the dump goes into the switch file itself. The exact match with six samples
        // shows that its text "switch" was replaced, not appended to.
        if (plain_name) {
            EXPECT_EQ(names, std::vector<std::string>{"dump"});
            EXPECT_EQ(Samples(testkit::ReadFileBytes(path)), twice);
            continue;
        }
        // "dump" is a prefix of the timed name and sorts before it, so the last entry is the timed
        // file with or without a switch file.
        const std::string time_file = names.back();
        EXPECT_TRUE(std::regex_match(time_file, std::regex("dump" + c.file_pattern))) << time_file;
        EXPECT_EQ(names.size(), c.switch_file ? 2u : 1u);
        EXPECT_EQ(Samples(testkit::ReadFileBytes(folder.File(time_file))), twice);
        fcloseall_dg();
    }
}

// The first existence answer for a path stands until fcloseall_dg, also for writers in mode -1.
TEST_F(DumpFilesTest, ExistenceAnswersAreRemembered) {
    const std::string path = File("later");
    const int16_t sample = 7;
    // Asks before the file exists; this 0 is the answer that the calls below keep getting.
    EXPECT_EQ(findfile(path.c_str()), 0);
    EXPECT_EQ(fwrite_smart(&sample, 2, 1, path.c_str(), 0, -1), 0);
    ASSERT_TRUE(testkit::WriteFileText(path, "now here"));
    EXPECT_EQ(findfile_dg(path.c_str()), 0);
    // Had the writer looked at the disk again, it would have found the file and replaced "now
    // here" with a sample.
    EXPECT_EQ(fwrite_smart(&sample, 2, 1, path.c_str(), 0, -1), 0);
    fclose_smart();
    EXPECT_EQ(testkit::ReadFileText(path), "now here");

    const std::string present = File("present");
    ASSERT_TRUE(testkit::WriteFileText(present, "x"));
    EXPECT_EQ(findfile(present.c_str()), 1);
    std::filesystem::remove(present);
    // A remembered 1 is kept in the same way after the file is gone.
    EXPECT_EQ(findfile(present.c_str()), 1);

    // Forgets both answers, so each flips to what is on disk: the first path now exists and the
    // second does not.
    fcloseall_dg();
    EXPECT_EQ(findfile(path.c_str()), 1);
    EXPECT_EQ(findfile(present.c_str()), 0);
}

// With 50 present paths remembered, a further existing path answers 0.
TEST_F(DumpFilesTest, FullPresentTableAnswersZero) {
    // Runs 51 times. Paths 0 to 49 fill the table, and number 50 gets 0 although its file was just
    // written.
    for (int i = 0; i <= 50; ++i) {
        const std::string path = File("p" + std::to_string(i));
        ASSERT_TRUE(testkit::WriteFileText(path, "x"));
        EXPECT_EQ(findfile_dg(path.c_str()), i < 50 ? 1 : 0) << i;
    }
}

// With a null block the fifth argument is written as a 16-bit sample, as many times as the count
// says.
TEST_F(DumpFilesTest, FillDumpsWriteTheMarkerValue) {
    const std::string path = File("fill");
    // The smart writer returns 0 on success, while fwrite_t_dg returns the number of items
    // written.
    EXPECT_EQ(fwrite_smart(nullptr, 2, 1, path.c_str(), 5, 1), 0);
    EXPECT_EQ(fwrite_t_dg(nullptr, 2, 3, path.c_str(), -2, 0), 3);
    // 2112 copies is the largest fill accepted; 2113 is refused below.
    EXPECT_EQ(fwrite_t_dg(nullptr, 2, 2112, path.c_str(), 9, 0), 2112);
    // Refused: another size, more than 2112 copies.
    EXPECT_EQ(fwrite_t_dg(nullptr, 4, 1, path.c_str(), 9, 0), 0);
    EXPECT_EQ(fwrite_t_dg(nullptr, 2, 2113, path.c_str(), 9, 0), 0);
    EXPECT_EQ(log_.lines().size(), 2u);
    fclose_smart();
    const std::vector<int16_t> samples = Samples(testkit::ReadFileBytes(path));
    // One 5 and three -2 make the first four samples, then come the 2112 nines. The refused calls
    // added nothing.
    ASSERT_EQ(samples.size(), 4u + 2112u);
    EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 4),
              (std::vector<int16_t>{5, -2, -2, -2}));
    EXPECT_EQ(samples.back(), 9);
}

// 50 names open at once; the 51st is dropped without a file until a slot is freed.
TEST_F(DumpFilesTest, FiftyFirstNameIsDropped) {
    const int16_t sample = 1;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(fwrite_t_dg(&sample, 2, 1, File("n" + std::to_string(i)).c_str(), 0, 0), 1);
    const std::string late = File("n50");
    EXPECT_EQ(fwrite_t_dg(&sample, 2, 1, late.c_str(), 0, 0), 0);
    // 0 is also this writer's result for a written block, so the check that the file does not
    // exist is what proves the drop.
    EXPECT_EQ(fwrite_smart(&sample, 2, 1, late.c_str(), 0, 1), 0);
    EXPECT_EQ(fwrite_dg(&sample, 2, 1, late.c_str()), 0);
    EXPECT_EQ(fprintf_dg(late.c_str(), "x"), 0);
    EXPECT_FALSE(std::filesystem::exists(late));
    // Running out of slots is silent, unlike a refused argument.
    EXPECT_TRUE(log_.lines().empty());

    // Closing one name by itself frees its slot; the other 49 stay open.
    fclose_dg(File("n3").c_str());
    EXPECT_EQ(fwrite_t_dg(&sample, 2, 1, late.c_str(), 0, 0), 1);
    fclose_smart();
    // One sample only: what was written while the table was full is lost, not kept for later.
    EXPECT_EQ(testkit::ReadFileBytes(late).size(), 2u);
    // The 50 first files and the late one. Closing n3 freed its slot but left its file in the
    // folder.
    EXPECT_EQ(Listing().size(), 51u);
}

// A name whose file cannot be opened writes nothing, also after its folder appears, until it is
// closed.
TEST_F(DumpFilesTest, FailedOpenIsKeptUntilClosed) {
    const std::string folder = File("later_folder");
    const std::string path = folder + "/dump";
    const int16_t sample = 3;
    // The folder does not exist yet, so the open fails, but the name still takes a slot that
    // remembers the failure.
    EXPECT_EQ(fwrite_t_dg(&sample, 2, 1, path.c_str(), 0, 0), 0);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_EQ(fwrite_t_dg(&sample, 2, 1, path.c_str(), 0, 0), 0);
    fclose_smart();  // only slots with an open file
    EXPECT_EQ(fwrite_t_dg(&sample, 2, 1, path.c_str(), 0, 0), 0);
    // Closing by name also clears a slot without a file, so the next write tries to open it again.
    fclose_dg(path.c_str());
    EXPECT_EQ(fwrite_t_dg(&sample, 2, 1, path.c_str(), 0, 0), 1);
}

TEST_F(DumpFilesTest, DocumentsWriterUsesTheDataRoot) {
    platform::SetDataRoot(dir_.path());
    const int16_t block[2] = {4, 5};
    // Mode 0 is refused with the same code as in fwrite_smart.
    EXPECT_EQ(fwrite_smart1(block, 2, 2, "far.pcm", 0, 0), -321);
    EXPECT_EQ(fwrite_smart1(block, 2, 2, "far.pcm", 0, 1), 0);
    EXPECT_EQ(fwrite_smart1(block, 2, 2, "far.pcm", 0, 1), 0);
    // Mode -1 without a file at the path returns 0 and leaves no near.pcm, as the listing below
    // shows.
    EXPECT_EQ(fwrite_smart1(block, 2, 2, "near.pcm", 0, -1), 0);
    fclose_smart();
    EXPECT_EQ(Listing(dir_.path() + "/Documents"), std::vector<std::string>{"far.pcm"});
    EXPECT_EQ(Samples(testkit::ReadFileBytes(dir_.path() + "/Documents/far.pcm")),
              (std::vector<int16_t>{4, 5, 4, 5}));
}

// One file per object: the pointer printed with %p follows the name; without a switch file at
// that path nothing is written unless forced.
TEST_F(DumpFilesTest, ObjectDumpsFollowTheirSwitchFile) {
    int object = 0;
    char printed[64];
    // The text of %p depends on the platform, so the expected name is built with the same format
    // instead of a fixed pattern.
    std::snprintf(printed, sizeof printed, "%p", static_cast<void*>(&object));
    const std::string base = File("obj_");
    const int16_t sample = 11;
    EXPECT_EQ(fwrite_smart_namep(&sample, 2, 1, base.c_str(), &object, 0, 0), -54321);
    EXPECT_TRUE(Listing().empty());
    // The last argument forces the dump. The result is then the item count, not the 0 of
    // fwrite_smart.
    EXPECT_EQ(fwrite_smart_namep(&sample, 2, 1, base.c_str(), &object, 0, 1), 1);
    fclose_smart();
    const std::vector<std::string> names = Listing();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("obj_" + std::string(printed) +
                                                      "[0-2][0-9]-[0-5][0-9]-[0-6][0-9]\\.pcm")))
        << names[0];

    fcloseall_dg();
    // A second live variable has an address of its own, so its path has no remembered answer from
    // the calls above.
    int other = 0;
    std::snprintf(printed, sizeof printed, "%p", static_cast<void*>(&other));
    // An empty file is enough: its presence is the switch, not its content.
    ASSERT_TRUE(testkit::WriteFileText(base + printed, ""));
    EXPECT_EQ(fwrite_smart_namep(&sample, 2, 1, base.c_str(), &other, 0, 0), 1);
}

TEST_F(DumpFilesTest, ItemsRoundTripThroughTheTable) {
    const std::string path = File("items.raw");
    // 70000 and -70000 do not fit 16 bits, so a path that narrowed the items would show.
    const int32_t values[4] = {1, -2, 70000, -70000};
    EXPECT_EQ(fwrite_dg(values, 4, 4, path.c_str()), 4);
    // Appends through the slot that fwrite_dg opened, so the file holds 1, -2, 70000, -70000, 1,
    // -2.
    EXPECT_EQ(fwritefile(values, 4, 2, path.c_str(), 0, 0), 2);
    // Ends the writing slot, so that the reads below open the file anew and start at its first
    // item.
    fclose_dg(path.c_str());
    int32_t back[6] = {};
    EXPECT_EQ(fread_dg(back, 4, 6, path.c_str()), 6);
    EXPECT_EQ(back[2], 70000);
    EXPECT_EQ(back[5], -2);
    // The slot keeps the read position between calls. All six items are consumed, so this read is
    // at the end.
    EXPECT_EQ(fread_dg(back, 4, 1, path.c_str()), 0);
    EXPECT_EQ(fread_dg(back, 4, 1, File("missing").c_str()), 0);
    // Refused arguments: one log line each, nothing moved.
    EXPECT_EQ(fwrite_dg(nullptr, 4, 1, path.c_str()), 0);
    EXPECT_EQ(fread_dg(back, 0, 1, path.c_str()), 0);
    EXPECT_EQ(fwrite_dg(values, 4, 1, std::string(512, 'a').c_str()), 0);
    EXPECT_EQ(fwrite_dg(values, 4, 1, nullptr), 0);
    // Only the four refusals logged; reading at the end and reading a file that does not exist did
    // not.
    EXPECT_EQ(log_.lines().size(), 4u);
}

TEST_F(DumpFilesTest, TextLogsByName) {
    const std::string fresh = File("fresh.txt");
    const std::string kept = File("kept.txt");
    // Both files start with the same text, so the final contents show which writer begins anew and
    // which one appends.
    ASSERT_TRUE(testkit::WriteFileText(fresh, "old\n"));
    ASSERT_TRUE(testkit::WriteFileText(kept, "old\n"));
    EXPECT_EQ(fprintf_dg(fresh.c_str(), "%d-%s\n", 12, "ab"), 6);
    EXPECT_EQ(fprintf_dg_a(kept.c_str(), "%s\n", "more"), 5);
    // The caller's file, function and line follow the format. "[a.cpp][Run][42]" is 16 characters
    // and "v=7\n" is 4, so the result is 20.
    EXPECT_EQ(fprintf_dg2(fresh.c_str(), "v=%d\n", "a.cpp", "Run", 42, 7), 20);
    EXPECT_EQ(fprintf_dg2_a(kept.c_str(), "%s|%s\n", "b.cpp", "Go", -1, "x", "y"), 19);
    // 2.25 is exact in binary and lies halfway, so it rounds to the even digit, 2.2; the zeros pad
    // it to five characters.
    EXPECT_EQ(fprintf_smart(1, File("smart.txt").c_str(), "%05.1f", 2.25), 5);
    EXPECT_EQ(fprintf_smart(0, File("smart0.txt").c_str(), "z"), 1);
    // A null format is refused with the one log line counted below.
    EXPECT_EQ(fprintf_dg(fresh.c_str(), nullptr), 0);
    EXPECT_EQ(log_.lines().size(), 1u);
    fclose_smart();
    // The first call replaced "old", but the second found the name open and went on after it.
    EXPECT_EQ(testkit::ReadFileText(fresh), "12-ab\n[a.cpp][Run][42]v=7\n");
    EXPECT_EQ(testkit::ReadFileText(kept), "old\nmore\n[b.cpp][Go][-1]x|y\n");
    EXPECT_EQ(testkit::ReadFileText(File("smart.txt")), "002.2");
    EXPECT_EQ(testkit::ReadFileText(File("smart0.txt")), "z");
}

TEST_F(DumpFilesTest, FlushMakesDumpsVisibleWhileOpen) {
    const std::string path = File("flushed");
    const int16_t sample = 42;
    ASSERT_EQ(fwrite_t_dg(&sample, 2, 1, path.c_str(), 0, 0), 1);
    // Pushes the buffered sample to disk without closing, so the read below sees it while the slot
    // is still in use.
    flush_smart();
    EXPECT_EQ(Samples(testkit::ReadFileBytes(path)), std::vector<int16_t>{42});
    fcloseall_dg();
    // After fcloseall_dg the name starts a new file.
    ASSERT_EQ(fwrite_t_dg(&sample, 2, 1, path.c_str(), 0, 0), 1);
    fclose_smart();
    // Two bytes, not four: opening the name again emptied the file.
    EXPECT_EQ(testkit::ReadFileBytes(path).size(), 2u);
}

}  // namespace
}  // namespace zanfo_aem::dump_files_test
