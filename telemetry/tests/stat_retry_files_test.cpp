// Record files and raw retry files: the text format against Python's urllib as reference, and
// loading of hostile raw files (short names, lying or huge sizes, bad LZ4) without losing them.

#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "telemetry/stat/RetryFile.h"
#include "telemetry/stat/StatRecordFile.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

StatRecord Record(std::map<std::string, std::string> params) {
    StatRecord r;
    r.params = std::move(params);
    return r;
}

// Gives a bare LZ4 block, which carries neither its own length nor that of the text, so the tests
// must put both into the file name. The buffer starts at the worst-case size, so the compressor
// cannot run out of room, and is then cut to the n bytes really written.
std::string Lz4Block(const std::string& raw) {
    std::string out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
    const int n = LZ4_compress_default(raw.data(), out.data(), static_cast<int>(raw.size()),
                                       static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(StatRecordFile, ValuesSurviveAndDecodeWithPythonUnquote) {
    // Holds the characters the format itself uses (grave accent, equals, percent, line feed), a
    // space as well as a plus, and a three-byte UTF-8 character, so a missed escape shows up in
    // the text or in the values read back.
    const std::string tricky = "a`b=c%d e\nf+g\xE4\xB8\xAD&~!*'()";
    std::vector<StatRecord> records = {
        Record({{"k1", tricky}, {"event_id", "20001"}}),
        Record({}),
        Record({{"z", ""}, {"a", "1"}}),
    };
    std::ostringstream out;
    WriteStatRecords(out, records, false);
    const std::string text = out.str();
    // Keys in order, grave accents between fields, no final line feed, the empty record a blank
    // line; values never hold a separator.
    ASSERT_EQ(text.back(), '=');
    const std::string first_line = text.substr(0, text.find('\n'));
    EXPECT_EQ(first_line.rfind("event_id=20001`k1=", 0), 0u) << first_line;
    // Three records need two separators. The line feed inside tricky would be a third if it were
    // written unescaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find("\n\na=1`z="), std::string::npos);

    std::ostringstream final_lf;
    WriteStatRecords(final_lf, records, true);
    EXPECT_EQ(final_lf.str(), text + "\n");

    // Python's unquote of the written value gives the original bytes.
    testkit::TempDir dir("stat_record_file");
    ASSERT_TRUE(testkit::WriteFileText(dir.File("line"), first_line));
    // The backslash keeps the shell from running the grave accent as a command inside the double
    // quotes. unquote_to_bytes leaves a plus alone, so a space written as a plus would come back
    // wrong here.
    const auto py = testkit::RunCommand(
        "python3 -c \"import sys,urllib.parse;l=open(sys.argv[1],'rb').read().decode();"
        "f=dict(p.split('=',1) for p in l.split('\\`'));"
        "sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(f['k1']))\" " +
        testkit::ShellQuote(dir.File("line")));
    ASSERT_TRUE(py.ok());
    EXPECT_EQ(py.output, tricky);

    // The text carries params alone, so size and time come back as zero.
    std::istringstream in(text);
    std::vector<StatRecord> back = ReadStatRecords(in);
    ASSERT_EQ(back.size(), 2u);  // the empty line gives no record
    EXPECT_EQ(back[0].params, records[0].params);
    EXPECT_EQ(back[1].params, records[2].params);
    EXPECT_EQ(back[0].size, 0u);
    EXPECT_EQ(back[0].time, 0u);
}

TEST(StatRecordFile, ReaderKeepsFirstTwoPartsAndSkipsPiecesWithoutEquals) {
    struct Case {
        const char* text;
        std::vector<std::map<std::string, std::string>> want;
    };
    // In b=2=3 the value ends at the second equals sign, giving 2, and the piece c has none and is
    // dropped. A repeated key takes the later value. %41 becomes A while the cut-off %4 stays as
    // it is, and a plus is read as a space, which is why a real one must be written escaped. An
    // empty key or value is kept, but a line without a single field gives no record.
    const std::vector<Case> cases = {
        {"a=1`b=2=3`c", {{{"a", "1"}, {"b", "2"}}}},
        {"a=1`a=2", {{{"a", "2"}}}},
        {"x=%41%4", {{{"x", "A%4"}}}},
        {"p=a+b", {{{"p", "a b"}}}},
        {"nothing\n\n``\nk=v", {{{"k", "v"}}}},
        {"=v`k=", {{{"", "v"}, {"k", ""}}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        std::vector<StatRecord> got = ReadStatRecords(in);
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].params, c.want[i]) << c.text;
    }
}

TEST(RetryFile, RawFilesLoadOnlyWhenNameSizeAndLz4Agree) {
    testkit::TempDir dir("stat_raw_file");
    std::string raw;
    // Gives 2490 bytes: 200 times ten fixed characters plus 490 digits. The repetition lets LZ4
    // shorten it, so the two sizes in the name differ.
    for (int i = 0; i < 200; ++i) raw += "log line " + std::to_string(i) + ";";
    const std::string block = Lz4Block(raw);
    const std::string rs = std::to_string(raw.size());
    const std::string cs = std::to_string(block.size());
    ASSERT_TRUE(testkit::WriteFileText(dir.File("good"), block));
    ASSERT_TRUE(testkit::WriteFileText(dir.File("short"), block.substr(0, block.size() - 1)));
    // Changing one byte keeps the length equal to the size in the name, so the decoder alone can
    // refuse this file.
    std::string bad = block;
    bad[0] = static_cast<char>(0xFF);  // a literal run that overruns the block
    ASSERT_TRUE(testkit::WriteFileText(dir.File("bad"), bad));
    ASSERT_TRUE(avbase::util::MakeDirs(dir.File("folder")));

    // Path and name are separate arguments, so one good file can be paired below with names that
    // lie about it. The pieces of the name are time, counter, text size and block size.
    auto loaded = LoadFailRawBuffer(dir.File("good"), "1700000000000_3_" + rs + "_" + cs + "_.raw");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->logBytes, raw.size());
    EXPECT_EQ(loaded->compressedBytes, block.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded->data.get()), block.size()), block);
    EXPECT_EQ(loaded->path, dir.File("good"));

    struct Case {
        std::string file;
        std::string name;
    };
    // The block decodes to 2490 bytes, so claims of 2491 and 2489 must both fail. 4294967296 is
    // two to the 32nd and would turn into 0 if cut to 32 bits; 18446744073709551616 is one more
    // than 64 bits can hold; -5 would wrap to a huge number if parsed as unsigned. The folder and
    // the missing file come with a correct name but no bytes to read.
    const std::vector<Case> refused = {
        {"short", "1700000000000_3_" + rs + "_" + cs + "_.raw"},  // one byte missing
        {"good", "1700000000000_3_" + rs + ".raw"},               // three pieces
        {"good", "x_y"},                                          // short name
        {"good", "1700000000000_3_" + rs + "_" + std::to_string(block.size() + 1) + "_.raw"},
        {"good", "1700000000000_3_" + std::to_string(raw.size() + 1) + "_" + cs + "_.raw"},
        {"good", "1700000000000_3_" + std::to_string(raw.size() - 1) + "_" + cs + "_.raw"},
        {"good", "1700000000000_3_4294967296_4294967296_.raw"},  // 4 GiB claims
        {"good", "1700000000000_3_18446744073709551616_" + cs + "_.raw"},
        {"good", "1700000000000_3_-5_" + cs + "_.raw"},
        {"good", "1700000000000_3_0_" + cs + "_.raw"},
        {"good", "1700000000000_3_" + rs + "_0_.raw"},
        {"bad", "1700000000000_3_" + rs + "_" + cs + "_.raw"},  // not LZ4
        {"folder", "1700000000000_3_" + rs + "_" + cs + "_.raw"},
        {"missing", "1700000000000_3_" + rs + "_" + cs + "_.raw"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(LoadFailRawBuffer(dir.File(c.file), c.name), nullptr) << c.file << " " << c.name;
    }
    // Refusing never touches the file.
    EXPECT_EQ(testkit::ReadFileText(dir.File("good")), block);
    EXPECT_EQ(testkit::ReadFileText(dir.File("bad")), bad);
}

TEST(RetryFile, WrittenWholeUnderTheirNameAndNeverReplaced) {
    testkit::TempDir dir("stat_retry_write");
    const std::string path = dir.File("1700000000000_0_.rec");
    ASSERT_TRUE(WriteRetryFile(path, "k=v"));
    // An existing name is refused and its first content stays, so a repeated name cannot cost the
    // records already filed.
    EXPECT_FALSE(WriteRetryFile(path, "other"));
    EXPECT_EQ(testkit::ReadFileText(path), "k=v");
    EXPECT_FALSE(WriteRetryFile(dir.File("no/such/folder/x.rec"), "k=v"));
    EXPECT_FALSE(WriteRetryFile("", "k=v"));
    // No temporary file is left behind.
    EXPECT_EQ(avbase::util::ListDirectory(dir.path(), avbase::util::kListEverything),
              std::vector<std::string>{"1700000000000_0_.rec"});

    // The added .bad changes how the name ends, so the suffix check no longer takes it for a
    // record file.
    ASSERT_TRUE(SetAsideRetryFile(path));
    EXPECT_EQ(avbase::util::ListDirectory(dir.path(), avbase::util::kListEverything),
              std::vector<std::string>{"1700000000000_0_.rec.bad"});

    // Record files larger than the limit are not read into memory.
    const std::string big = dir.File("1700000000000_1_.rec");
    ASSERT_TRUE(testkit::WriteFileText(big, "k=v"));
    // truncate lengthens the file here and leaves k=v at its start. A reader that just stopped at
    // the limit would still find a record, so the empty result shows that the size is checked.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxRetryFileBytes + 1)), 0);
    EXPECT_TRUE(LoadFailRecordVec(big).empty());
    EXPECT_TRUE(LoadFailRecordVec(dir.File("missing.rec")).empty());
}

TEST(RetryFile, NamesSortByTimeThenCounter) {
    std::vector<std::string> names = {"1700000000001_0_.rec", "1700000000000_10_.rec",
                                      "1700000000000_9_2048_731_.raw", "nounderscore.rec",
                                      "1699999999999_0_.rec"};
    // Counters compare as numbers: 9 comes before 10, where plain text order would put 10 first. A
    // name without an underscore counts as time 0 and leads the list, and the .raw or .rec ending
    // plays no part.
    SortRetryFileNames(&names);
    EXPECT_EQ(names, (std::vector<std::string>{"nounderscore.rec", "1699999999999_0_.rec",
                                               "1700000000000_9_2048_731_.raw",
                                               "1700000000000_10_.rec", "1700000000001_0_.rec"}));
    EXPECT_EQ(RetryFileTime("nounderscore.rec"), 0u);
    EXPECT_EQ(RetryFileTime("1700000000000_1_.rec"), 1700000000000u);
    EXPECT_TRUE(HasSuffix(".rec", kRecordFileSuffix));
    EXPECT_FALSE(HasSuffix("rec", kRecordFileSuffix));
    EXPECT_FALSE(HasSuffix("x.rec.bad", kRecordFileSuffix));
}

}  // namespace
}  // namespace umb_stat
