/*
 * Feeds config.json texts to ParsePasterConfig and checks the record it returns, or the null and
 * the log line a refused input leaves. The fixture writes a text into a temporary folder and hands
 * the parser that folder, not the file. Within a test the texts replace each other in the same
 * config.json, so a result belongs to the latest write. Inputs that text alone cannot make, such
 * as a sparse file or a FIFO, are set up by the test itself.
 */
#include "engine/tools/PasterConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo {
namespace {

class PasterConfigTest : public ::testing::Test {
  protected:
    // `suffix` is added to the folder path given to the parser, not to the file written. A failed
    // write is recorded without stopping, since a fatal assertion cannot be used in a function
    // that returns a value.
    std::unique_ptr<PasterConfig> Parse(const std::string& json, const std::string& suffix = "") {
        EXPECT_TRUE(testkit::WriteFileText(dir_.File("config.json"), json));
        return ParsePasterConfig((dir_.path() + suffix).c_str());
    }
    testkit::TempDir dir_{"paster_config"};
};

// The picture numbers 2, 1, 2 are out of order and repeat, which tells the playing order apart
// from the list of distinct pictures.
const char* kHat = R"({"n":"hat","du":2.5,"frameArry":[{"time":0,"pic":2},{"time":0.5,"pic":1},
    {"time":1,"pic":2}],"timeArry":[]})";

TEST_F(PasterConfigTest, HatExampleParsesToRecord) {
    auto c = Parse(kHat);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->n, "hat");
    // Times come in seconds and are held in whole microseconds: 2.5 becomes 2500000.
    EXPECT_EQ(c->du, 2500000);
    EXPECT_EQ(c->framePictures, (std::vector<int32_t>{2, 1, 2}));
    EXPECT_EQ(c->frameTimes, (std::vector<int64_t>{0, 500000, 1000000}));
    // One path for each distinct picture, by rising number: frames 2, 1, 2 give hat1, then hat2.
    // Neither picture is in the folder, and that does not fail the parse.
    EXPECT_EQ(c->picturePaths,
              (std::vector<std::string>{dir_.path() + "/hat1.png", dir_.path() + "/hat2.png"}));
    // kHat sets none of the six colour keys; -1 marks an absent one.
    for (float v : {c->tR, c->tG, c->tB, c->strokeR, c->strokeG, c->strokeB}) EXPECT_EQ(v, -1.0f);
    EXPECT_TRUE(c->timeSections.empty());

    // A folder given with a trailing slash keeps it: the paths hold a double slash.
    auto slashed = Parse(kHat, "/");
    ASSERT_NE(slashed, nullptr);
    EXPECT_EQ(slashed->picturePaths[0], dir_.path() + "//hat1.png");
}

TEST_F(PasterConfigTest, ZeroDurationTakesLastSectionEnd) {
    auto c = Parse(R"({"n":"hat","du":0,"frameArry":[],"timeArry":[
        {"beginTime":0,"endTime":1,"shrink":0},
        {"beginTime":0,"endTime":3,"shrink":1,"minTime":1,"maxTime":4}]})");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->du, 3000000);
    ASSERT_EQ(c->timeSections.size(), 2u);
    const PasterTimeSection& s = c->timeSections[1];
    EXPECT_EQ(s.begin, 0);
    EXPECT_EQ(s.end, 3000000);
    EXPECT_TRUE(s.shrink);
    EXPECT_EQ(s.minimum, 1000000);
    EXPECT_EQ(s.maximum, 4000000);
    EXPECT_FALSE(c->timeSections[0].shrink);

    // The literals true and false never set the flag.
    auto literal = Parse(R"({"n":"a","frameArry":[],"timeArry":[{"endTime":2,"shrink":true},
        {"shrink":false}]})");
    ASSERT_NE(literal, nullptr);
    EXPECT_FALSE(literal->timeSections[0].shrink);
    EXPECT_FALSE(literal->timeSections[1].shrink);
    // The first section ends at 2 seconds and the second has no endTime, so this shows that the
    // last section in the array counts, not the latest end. The absent du is treated like 0.
    EXPECT_EQ(literal->du, 0);  // the last section ends at 0
}

TEST_F(PasterConfigTest, EveryKeyReachesItsField) {
    auto c = Parse(R"({"pid":7,"fid":-3,"du":1.25,"type":2,"x":0.5,"y":1.5,"w":2,"h":3,"a":45,
        "fx":0.1,"fy":0.2,"fw":1.4,"fh":0.9,"n":"p","c":6.5,"pExtend":1,"extendSection":4,
        "tLeft":1,"tTop":2,"tWidth":3,"tHeight":4,"tBegin":0.1,"tEnd":1.7,"pText":"hi",
        "tFont":"Sans","tAngle":12,"tR":10,"tG":20,"tB":30,"strokeR":40,"strokeG":50,
        "strokeB":60,"strokeWidth":2.5,"frameArry":[{"pic":3}],"timeArry":[],"extra":[1]})");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pid, 7);
    EXPECT_EQ(c->fid, -3);
    EXPECT_EQ(c->du, 1250000);
    EXPECT_EQ(c->type, 2);
    EXPECT_EQ(c->x, 0.5f);
    EXPECT_EQ(c->y, 1.5f);
    EXPECT_EQ(c->w, 2.0f);
    EXPECT_EQ(c->h, 3.0f);
    EXPECT_EQ(c->a, 45.0f);
    // 0.1 has no exact binary form, so the expected value must be a float literal: the field would
    // not equal the double 0.1.
    EXPECT_EQ(c->fx, 0.1f);
    EXPECT_EQ(c->fy, 0.2f);
    EXPECT_EQ(c->fw, 1.4f);
    EXPECT_EQ(c->fh, 0.9f);
    EXPECT_EQ(c->c, 6.5f);
    EXPECT_EQ(c->pExtend, 1);
    EXPECT_EQ(c->extendSection, 4);
    EXPECT_EQ(c->tLeft, 1.0f);
    EXPECT_EQ(c->tTop, 2.0f);
    EXPECT_EQ(c->tWidth, 3.0f);
    EXPECT_EQ(c->tHeight, 4.0f);
    // Seconds are rounded to a float before scaling, then truncated.
    EXPECT_EQ(c->tBegin, static_cast<int64_t>(0.1f * 1000000.0f));
    EXPECT_EQ(c->tEnd, static_cast<int64_t>(1.7f * 1000000.0f));
    EXPECT_EQ(c->pText, "hi");
    EXPECT_EQ(c->tFont, "Sans");
    EXPECT_EQ(c->tAngle, 12.0f);
    EXPECT_EQ(c->tR, 10.0f);
    EXPECT_EQ(c->tG, 20.0f);
    EXPECT_EQ(c->tB, 30.0f);
    EXPECT_EQ(c->strokeR, 40.0f);
    EXPECT_EQ(c->strokeG, 50.0f);
    EXPECT_EQ(c->strokeB, 60.0f);
    EXPECT_EQ(c->strokeWidth, 2.5f);
    EXPECT_EQ(c->framePictures, std::vector<int32_t>{3});
    // The only frame has no time key, which reads as 0.
    EXPECT_EQ(c->frameTimes, std::vector<int64_t>{0});
}

TEST_F(PasterConfigTest, BadInputIsRefusedWithALogLine) {
    // Several numbers lie just where a narrower type gives out: pic 4294967296 is 2^32 and would
    // wrap to 0 in 32 bits, 1e300 fits a double but not a float (about 3.4e38), and an endTime of
    // 1e18 seconds is 1e24 microseconds, past the int64 limit of about 9.2e18.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"root array", R"([{"n":"a","frameArry":[],"timeArry":[]}])"},
        {"not json", R"({"n":"a","frameArry":[],)"},
        {"trailing garbage", R"({"n":"a","frameArry":[],"timeArry":[]} x)"},
        {"no n", R"({"frameArry":[],"timeArry":[]})"},
        {"n number", R"({"n":5,"frameArry":[],"timeArry":[]})"},
        {"n null", R"({"n":null,"frameArry":[],"timeArry":[]})"},
        {"n climbs out", R"({"n":"../../etc/x","frameArry":[],"timeArry":[]})"},
        {"n absolute", R"({"n":"/etc/x","frameArry":[],"timeArry":[]})"},
        {"n nul byte", R"({"n":"a\u0000b","frameArry":[],"timeArry":[]})"},
        {"no frameArry", R"({"n":"a","timeArry":[]})"},
        {"frameArry object", R"({"n":"a","frameArry":{},"timeArry":[]})"},
        {"no timeArry", R"({"n":"a","frameArry":[]})"},
        {"frame not object", R"({"n":"a","frameArry":[1],"timeArry":[]})"},
        {"pic decimal", R"({"n":"a","frameArry":[{"pic":1.5}],"timeArry":[]})"},
        {"pic negative", R"({"n":"a","frameArry":[{"pic":-1}],"timeArry":[]})"},
        {"pic too big", R"({"n":"a","frameArry":[{"pic":4294967296}],"timeArry":[]})"},
        {"time string", R"({"n":"a","frameArry":[{"time":"1"}],"timeArry":[]})"},
        {"pid decimal", R"({"n":"a","pid":1.5,"frameArry":[],"timeArry":[]})"},
        {"pid string", R"({"n":"a","pid":"1","frameArry":[],"timeArry":[]})"},
        {"x string", R"({"n":"a","x":"1","frameArry":[],"timeArry":[]})"},
        {"x beyond float", R"({"n":"a","x":1e300,"frameArry":[],"timeArry":[]})"},
        {"du beyond int64", R"({"n":"a","du":1e20,"frameArry":[],"timeArry":[]})"},
        {"tEnd beyond float", R"({"n":"a","tEnd":-1e300,"frameArry":[],"timeArry":[]})"},
        {"pText number", R"({"n":"a","pText":1,"frameArry":[],"timeArry":[]})"},
        {"shrink string", R"({"n":"a","frameArry":[],"timeArry":[{"shrink":"1"}]})"},
        {"section beyond int64", R"({"n":"a","frameArry":[],"timeArry":[{"endTime":1e18}]})"},
        {"empty file", ""},
        {"bad utf8", "{\"n\":\"\xff\xfe\",\"frameArry\":[],\"timeArry\":[]}"},
    };
    for (const auto& [name, json] : cases) {
        // A new capture for each case, so that a line logged for an earlier one cannot satisfy the
        // check.
        testkit::UmbLogCapture log;
        EXPECT_EQ(Parse(json), nullptr) << name;
        EXPECT_TRUE(log.Contains("config.json", "PasterConfig")) << name;
    }
}

TEST_F(PasterConfigTest, HostileFilesAreRefused) {
    testkit::UmbLogCapture log;
    EXPECT_EQ(ParsePasterConfig(nullptr), nullptr);
    EXPECT_EQ(ParsePasterConfig((dir_.path() + "/missing").c_str()), nullptr);
    EXPECT_TRUE(log.Contains("open failed"));

    // Nesting far deeper than any stack could recurse.
    std::string deep(200000, '[');
    // The brackets are never closed, so the text is invalid at any depth; what counts here is that
    // the parser returns null instead of overflowing the stack.
    EXPECT_EQ(Parse(R"({"n":"a","frameArry":[],"timeArry":[],"x":)" + deep), nullptr);
    // Closed deep nesting under an unknown key is read without recursion and ignored.
    EXPECT_NE(Parse(R"({"n":"a","frameArry":[],"timeArry":[],"deep":)" + deep +
                    std::string(200000, ']') + "}"),
              nullptr);

    // A 100 MB configuration (a sparse file) is refused before it is read.
    ASSERT_TRUE(testkit::WriteFileText(dir_.File("config.json"), kHat));
    // Grows the file to 104857600 bytes behind a valid start. Null alone could also come from a
    // syntax error, so the log text has to show that size was the reason.
    std::filesystem::resize_file(dir_.File("config.json"), 100u << 20);
    log.Clear();
    EXPECT_EQ(ParsePasterConfig(dir_.path().c_str()), nullptr);
    EXPECT_TRUE(log.Contains("too large"));
    // A FIFO in place of the file is refused without blocking on it.
    testkit::TempDir fifo_dir("paster_fifo");
    // Needs a folder of its own, because mkfifo fails where a config.json already exists. A plain
    // blocking open would hang here, as nothing ever opens the FIFO for writing.
    ASSERT_EQ(::mkfifo(fifo_dir.File("config.json").c_str(), 0600), 0);
    log.Clear();
    EXPECT_EQ(ParsePasterConfig(fifo_dir.path().c_str()), nullptr);
    EXPECT_TRUE(log.Contains("not a regular file"));
    // A byte order mark is skipped.
    EXPECT_NE(Parse("\xEF\xBB\xBF" + std::string(kHat)), nullptr);
}

}  // namespace
}  // namespace zerivo
