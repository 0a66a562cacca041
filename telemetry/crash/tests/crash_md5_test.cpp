// The allocation-free MD5 against md5sum over the block-boundary lengths, fed whole and in
// uneven pieces.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "telemetry/crash/CrashMd5.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_crash;

// Reads only the first 32 characters of md5sum's output, the hex digest ahead of the file name.
// The path goes to the shell in single quotes, so it must not contain one. A failed popen gives an
// empty string and a failed md5sum a short one, which the caller's size check catches.
std::string Md5sumOf(const std::string& path) {
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char digits[33] = {};
    const size_t n = fread(digits, 1, 32, pipe);
    pclose(pipe);
    return std::string(digits, n);
}

// Bytes that differ from block to block, so a block fed twice or skipped changes the digest.
std::string Md5TestBytes(size_t size) {
    std::string bytes(size, '\0');
    // Without the i / 64 term the bytes would repeat every 256, four blocks; with it byte 0 is 0
    // and byte 256 is 4.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 64) & 0xff);
    return bytes;
}

TEST(CrashMd5Test, MatchesMd5sumWholeAndInPieces) {
    testkit::TempDir dir("crash_md5");
    // MD5 padding adds one byte and an 8-byte length, so 55 bytes still fit one 64-byte block and
    // 56 need a second; 119 and 120 repeat that one block later.
    for (size_t size : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64},
                        size_t{65}, size_t{119}, size_t{120}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const std::string bytes = Md5TestBytes(size);
        const std::string path = dir.File("input");
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // md5sum reads them.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const std::string expected = Md5sumOf(path);
        ASSERT_EQ(expected.size(), 32u);

        char whole[kCrashMd5HexBytes];
        CrashMd5Hex(bytes, whole);
        EXPECT_EQ(std::string(whole), expected);

        CrashMd5 md5;
        size_t offset = 0;
        // Pieces run 1, 4, 13, 40, 24, 73 and so on, within 1 to 97, so some end inside a block
        // and some span more than one. For size 0 the loop is skipped and FinalHex runs without an
        // Update.
        for (size_t piece = 1; offset < bytes.size(); piece = piece * 3 % 97 + 1) {
            const size_t take = std::min(piece, bytes.size() - offset);
            md5.Update(bytes.data() + offset, take);
            offset += take;
        }
        char pieces[kCrashMd5HexBytes];
        md5.FinalHex(pieces);
        EXPECT_EQ(std::string(pieces), expected);

        md5.Reset();  // a reset object hashes afresh
        md5.Update(bytes.data(), bytes.size());
        md5.FinalHex(pieces);
        EXPECT_EQ(std::string(pieces), expected);
    }
}

}  // namespace
