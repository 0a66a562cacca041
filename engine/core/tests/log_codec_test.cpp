/*
 * Checks the encodings a log line can be stored in and the key-and-value text of a session's
 * settings, both through their public functions alone. Version 2 serves as the reference for
 * version 3, which must be the same Base64 text with its letters and digits swapped for others.
 * The settings go through a real file first, then hand-written text pins down what the parser
 * accepts.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/SessionConfig.h"
#include "engine/core/tests/log_test_util.h"

namespace umb_logger {
namespace {

TEST(LogCodecTest, EncodingsByVersion) {
    struct Case {
        uint32_t version;
        const char* line;
        const char* stored;
    };
    const Case cases[] = {
        {0, "[t]body", "[t]body"},
        {1, "[t]body", "[t]body"},
        {2, "hello", "aGVsbG8="},  // RFC 4648 Base64
        {2, "", ""},
        {4, "anything", ""},
        {255, "anything", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeLogLine(c.line, c.version), c.stored) << c.version << " " << c.line;
        // For versions 4 and 255 the encoder gives nothing back, so there is no text from which
        // the line could be recovered.
        if (*c.stored) {
            EXPECT_EQ(DecodeLogLine(c.stored, c.version), c.line);
        }
    }
    EXPECT_EQ(DecodeLogLine("aGVsbG8=", 7), "");
}

TEST(LogCodecTest, Version3SubstitutesOnlyLettersAndDigitsAndRoundTrips) {
    // The fixed seed gives the same 200 lines on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::string line(rng() % 300, '\0');
        // The remainder is 0 to 254, so adding 1 gives every byte value except zero, line breaks
        // included.
        for (char& c : line) c = static_cast<char>(rng() % 255 + 1);
        const std::string base64 = EncodeLogLine(line, 2);
        const std::string stored = EncodeLogLine(line, 3);
        ASSERT_EQ(stored.size(), base64.size());
        for (size_t k = 0; k < stored.size(); ++k) {
            // The cast matters because isalnum is undefined for a negative char.
            const bool alnum = isalnum(static_cast<unsigned char>(base64[k])) != 0;
            EXPECT_EQ(isalnum(static_cast<unsigned char>(stored[k])) != 0, alnum);
            if (!alnum) {
                EXPECT_EQ(stored[k], base64[k]);
            }
        }
        ASSERT_EQ(DecodeLogLine(stored, 3), line);
    }
    // A fixed permutation: every letter and digit maps to a distinct one.
    std::string alphabet;
    for (char c = 'A'; c <= 'Z'; ++c) alphabet += c;
    for (char c = 'a'; c <= 'z'; ++c) alphabet += c;
    for (char c = '0'; c <= '9'; ++c) alphabet += c;
    std::string mapped;
    for (char c : alphabet) {
        // Base64 of three bytes whose first sextet is the index of c gives c first.
        const std::string decoded = DecodeLogLine(std::string(1, c) + "AAA", 2);
        // For 'B', index 1, "BAAA" decodes to the bytes 4, 0, 0, and encoding those with version 3
        // starts with the substitute for 'B'.
        mapped += EncodeLogLine(decoded, 3)[0];
    }
    // Equal sorted texts mean that no two characters share a substitute, without which decoding
    // would be ambiguous.
    std::string sorted_mapped = mapped;
    std::sort(sorted_mapped.begin(), sorted_mapped.end());
    std::string sorted_alphabet = alphabet;
    std::sort(sorted_alphabet.begin(), sorted_alphabet.end());
    EXPECT_EQ(sorted_mapped, sorted_alphabet);
    EXPECT_NE(mapped, alphabet);
}

TEST(LogCodecTest, SessionConfigRoundTripsAndToleratesForeignText) {
    testkit::TempDir dir;
    SessionConfig c;
    c.install_id = "inst";
    c.business_session_id = "BIZ";
    c.stat_session_id = "sid";
    c.trace_id = "trace";
    c.app_ids = "a,b";
    c.upload = true;
    c.use_network_time = true;
    c.network_time_synced = true;
    // Negative and wider than 32 bits, so a lost sign or a narrowed integer would show.
    c.network_time_offset_ms = -1234567890123;
    c.encoding_version = 3;
    c.process_name = "proc";
    const std::string path = dir.path() + "/cfg.txt";
    ASSERT_TRUE(WriteSessionConfig(path, c));
    EXPECT_EQ(
        testkit::ReadFileText(path),
        "0:inst\n1:BIZ\n2:sid\n3:trace\n4:a,b\n5:1\n6:1\n7:1\n8:-1234567890123\n9:3\n10:proc\n");
    SessionConfig back;
    ASSERT_TRUE(ReadSessionConfig(path, &back));
    EXPECT_EQ(FormatSessionConfig(back), FormatSessionConfig(c));

    // Carriage returns, unknown keys, lines without ":" and missing keys.
    const SessionConfig parsed =
        ParseSessionConfig("1:id:with:colons\r\n5:yes\r\n99:x\ngarbage\n9:2\n7:1\n");
    // Only the first colon separates key and value, and the carriage return is not part of the
    // value.
    EXPECT_EQ(parsed.business_session_id, "id:with:colons");
    EXPECT_FALSE(parsed.upload) << "only \"1\" is true";
    EXPECT_TRUE(parsed.network_time_synced);
    EXPECT_EQ(parsed.encoding_version, 2u);
    EXPECT_EQ(parsed.trace_id, "");
    EXPECT_EQ(ParseSessionConfig("").encoding_version, 1u);

    // A value with a line break cannot add a key of its own.
    SessionConfig tricky;
    // Written out unchanged, the second half would read back as key 5 with the value 1 and switch
    // upload on.
    tricky.trace_id = "x\n5:1";
    EXPECT_FALSE(ParseSessionConfig(FormatSessionConfig(tricky)).upload);

    EXPECT_FALSE(ReadSessionConfig(dir.path() + "/missing.txt", &back));
}

}  // namespace
}  // namespace umb_logger
