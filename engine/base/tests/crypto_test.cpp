/*
 * Checks the digests, the AES-CBC decryption and the gzip inflation against two independent
 * sources: published test vectors, and the openssl and gzip command-line tools run on random or
 * generated input. The tool-based tests write their input into a temporary folder, run the command
 * and compare its output with the library's, so both tools must be installed on the machine.
 * Binary results are mostly compared as hex, which keeps failure messages readable. The last tests
 * cover truncated input and input in the wrong format.
 */
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/AesCipher.h"
#include "engine/base/Digests.h"
#include "engine/base/GzipInflate.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/tests/support/TestSupport.h"
#include "testing/TestKit.h"

namespace avbase::util {
namespace {

using testkit::RunCommand;
using testkit::ShellQuote;
using testkit::TempDir;
using zanfo_test::RandomBytes;

std::string Hex(const std::string& bytes) {
    return BytesToHex(bytes.data(), bytes.size());
}

// Turns each pair of digits into one byte, so "2b7e" gives 0x2b and 0x7e. A single digit left at
// the end is ignored, and stoi throws when a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string HmacHex(const std::string& key, const std::string& message) {
    // An HMAC-SHA1 result is 20 bytes whatever the sizes of key and message.
    uint8_t out[20];
    HmacSha1(out, key.data(), key.size(), message.data(), message.size());
    return BytesToHex(out, sizeof(out));
}

// The digest the openssl tool prints for a file ("<hex> *<file>" with -r).
std::string OpensslDigest(const std::string& args, const std::string& file) {
    const auto r = RunCommand("openssl dgst " + args + " -r " + ShellQuote(file));
    EXPECT_EQ(r.status, 0);
    // Keeps what stands before the first space, dropping the file name, which differs with each
    // temporary folder.
    return r.output.substr(0, r.output.find(' '));
}

TEST(Digests, PublishedVectors) {
    const std::pair<std::string, const char*> md5[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The three MD5 entry points (hex text, raw string, caller's buffer) must agree on every
    // vector, so a fault in just one of the output forms shows up.
    for (const auto& [input, digest] : md5) {
        EXPECT_EQ(Md5Hex(input.data(), input.size()), digest) << input;
        EXPECT_EQ(Hex(Md5(input.data(), input.size())), digest);
        uint8_t buffer[16];
        Md5ToBuffer(input.data(), input.size(), buffer);
        EXPECT_EQ(BytesToHex(buffer, 16), digest);
    }
    // A null pointer is accepted together with length 0 and gives the digest of empty input.
    EXPECT_EQ(Md5Hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");

    const std::pair<std::string, const char*> sha256[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The 56-byte input no longer fits one 64-byte block with its padding and needs a second; the
    // million-byte input runs through thousands of blocks.
    for (const auto& [input, digest] : sha256) {
        EXPECT_EQ(Hex(Sha256(input.data(), static_cast<uint32_t>(input.size()))), digest);
    }
}

TEST(Digests, HmacSha1PublishedVectors) {
    // RFC 2202, test cases 1 to 7.
    EXPECT_EQ(HmacHex(std::string(20, '\x0b'), "Hi There"),
              "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(HmacHex("Jefe", "what do ya want for nothing?"),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(HmacHex(std::string(20, '\xaa'), std::string(50, '\xdd')),
              "125d7342b9ac11cd91a39af48aa17b4f63f175d3");
    // The key is the 25 bytes 0x01 to 0x19, longer than the digest but shorter than a block, so it
    // is used as it stands.
    EXPECT_EQ(HmacHex(Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
                      std::string(50, '\xcd')),
              "4c9007f4026250c6bc8414f9bf50c86c2d7235da");
    EXPECT_EQ(HmacHex(std::string(20, '\x0c'), "Test With Truncation"),
              "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04");
    // At 80 bytes the key exceeds SHA-1's 64-byte block, and HMAC must replace it by its own
    // digest first. The next vector combines this with a message longer than one block.
    EXPECT_EQ(
        HmacHex(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
        "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    EXPECT_EQ(HmacHex(std::string(80, '\xaa'),
                      "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
              "e8e99d0f45237d786d6bbaa7965c7808bbff1a91");
}

TEST(Digests, MatchTheOpensslToolOnRandomInputs) {
    TempDir dir;
    // Sizes around block boundaries and beyond the 4032-byte message size where a fixed working
    // area would have ended.
    for (size_t size : {0, 1, 55, 56, 64, 1000, 4032, 4033, 70000}) {
        const std::string data = RandomBytes(size);
        // The added 1 keeps the key from being empty. Size 64 gives a 65-byte key, one byte over
        // the block size, so this loop reaches the hashed-key path as well.
        const std::string key = RandomBytes(1 + size % 100);
        const std::string file = dir.File("data");
        testkit::WriteFileText(file, data);
        // The file carries the same bytes as data, and the streamed size names the failing case.
        EXPECT_EQ(Md5Hex(data.data(), data.size()), OpensslDigest("-md5", file)) << size;
        EXPECT_EQ(Hex(Sha256(data.data(), static_cast<uint32_t>(data.size()))),
                  OpensslDigest("-sha256", file))
            << size;
        EXPECT_EQ(HmacHex(key, data),
                  OpensslDigest("-sha1 -mac HMAC -macopt hexkey:" + Hex(key), file))
            << size;
    }
}

// The NIST example for AES-128 in CBC mode: four blocks, decrypted whole, in two parts, with a
// ragged end and without a key.
TEST(AesCipher, Sp800_38aCbcDecrypt) {
    const std::string key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = Unhex("000102030405060708090a0b0c0d0e0f");
    const std::string cipher = Unhex(
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    const std::string plain = Unhex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    auto k = reinterpret_cast<const uint8_t*>(key.data());
    auto v = reinterpret_cast<const uint8_t*>(iv.data());

    // Decryption overwrites its buffer, so each case works on its own copy and cipher stays intact
    // for the next.
    std::string whole = cipher;
    AesContext ctx;
    AesInitWithIv(ctx, k, v);
    AesCbcDecrypt(ctx, reinterpret_cast<uint8_t*>(whole.data()), 64);
    EXPECT_EQ(Hex(whole), Hex(plain));

    // Two calls continue the chain: the halves give what the whole gives.
    std::string halves = cipher;
    AesContext chained;
    AesInitWithIv(chained, k, v);
    AesCbcDecrypt(chained, reinterpret_cast<uint8_t*>(halves.data()), 32);
    // Block 3 is combined with ciphertext block 2, which the first call has already overwritten
    // with plain text. The context therefore has to carry that block over; starting again from the
    // initial vector would spoil the first 16 bytes of this half.
    AesCbcDecrypt(chained, reinterpret_cast<uint8_t*>(halves.data()) + 32, 32);
    EXPECT_EQ(Hex(halves), Hex(plain));

    // A trailing partial block is left alone rather than read past.
    std::string ragged = cipher.substr(0, 20);
    AesContext third;
    AesInitWithIv(third, k, v);
    AesCbcDecrypt(third, reinterpret_cast<uint8_t*>(ragged.data()), 20);
    EXPECT_EQ(Hex(ragged.substr(0, 16)), Hex(plain.substr(0, 16)));
    EXPECT_EQ(ragged.substr(16), cipher.substr(16, 4));

    // An uninitialised context changes nothing.
    std::string untouched = cipher;
    // No AesInitWithIv call is made for this context on purpose.
    AesContext empty;
    AesCbcDecrypt(empty, reinterpret_cast<uint8_t*>(untouched.data()), 64);
    EXPECT_EQ(untouched, cipher);
}

TEST(AesCipher, DecryptsWhatTheOpensslToolEnciphers) {
    TempDir dir;
    for (size_t blocks : {1, 2, 7, 256}) {
        const std::string plain = RandomBytes(blocks * 16);
        const std::string key = RandomBytes(16);
        const std::string iv = RandomBytes(16);
        testkit::WriteFileText(dir.File("plain"), plain);
        // With -nopad the tool adds no padding block, which is why the plain text has to be a
        // multiple of 16 bytes and the output has the same length.
        const auto r = RunCommand("openssl enc -aes-128-cbc -nopad -K " + Hex(key) + " -iv " +
                                  Hex(iv) + " -in " + ShellQuote(dir.File("plain")) + " -out " +
                                  ShellQuote(dir.File("cipher")));
        ASSERT_EQ(r.status, 0);
        std::string data = testkit::ReadFileText(dir.File("cipher"));
        // Stops the test on a wrong length, since the decryption below relies on whole blocks.
        ASSERT_EQ(data.size(), plain.size());
        AesContext ctx;
        AesInitWithIv(ctx, reinterpret_cast<const uint8_t*>(key.data()),
                      reinterpret_cast<const uint8_t*>(iv.data()));
        AesCbcDecrypt(ctx, reinterpret_cast<uint8_t*>(data.data()),
                      static_cast<uint32_t>(data.size()));
        EXPECT_EQ(data, plain) << blocks;
    }
}

TEST(GzipInflate, InflatesWhatTheGzipToolMakes) {
    TempDir dir;
    std::string text;
    // The 5000 lines come to 118890 bytes, more than seven chunks of 16384, so the output has to
    // be gathered over several rounds.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of a resource\n";
    // Compressible text well beyond one 16 KiB chunk, and incompressible bytes.
    for (const std::string& original : {text, RandomBytes(50000), std::string()}) {
        // The same two files are rewritten for each input, so the command's status is checked
        // before the packed file is read; after a failure it could hold the previous round's data.
        testkit::WriteFileText(dir.File("in"), original);
        ASSERT_EQ(RunCommand("gzip -c -9 " + ShellQuote(dir.File("in")) + " > " +
                             ShellQuote(dir.File("in.gz")))
                      .status,
                  0);
        const std::string gz = testkit::ReadFileText(dir.File("in.gz"));
        EXPECT_EQ(GzipInflate(gz.data(), static_cast<uint32_t>(gz.size())), original);
    }

    // A truncated stream gives a prefix of what was packed.
    testkit::WriteFileText(dir.File("in"), text);
    RunCommand("gzip -c " + ShellQuote(dir.File("in")) + " > " + ShellQuote(dir.File("in.gz")));
    const std::string gz = testkit::ReadFileText(dir.File("in.gz"));
    // Half of the packed bytes cut the stream in the middle. The checks ask for some output, less
    // than the whole text and equal to its beginning, but no exact length, as that depends on how
    // the tool arranged its blocks.
    const std::string partial = GzipInflate(gz.data(), static_cast<uint32_t>(gz.size() / 2));
    EXPECT_FALSE(partial.empty());
    EXPECT_LT(partial.size(), text.size());
    EXPECT_EQ(text.compare(0, partial.size(), partial), 0);
}

TEST(GzipInflate, InputWithoutTheGzipWrapperGivesNothing) {
    const std::string text = "plain text, not compressed at all";
    std::vector<Bytef> zlib(compressBound(static_cast<uLong>(text.size())));
    // Holds the capacity on the way in and the real compressed size on the way out; only that many
    // bytes are passed on below.
    uLongf zlib_size = zlib.size();
    ASSERT_EQ(compress(zlib.data(), &zlib_size, reinterpret_cast<const Bytef*>(text.data()),
                       static_cast<uLong>(text.size())),
              Z_OK);
    testing::internal::CaptureStdout();
    // This is a valid deflate stream in zlib's wrapper, so it is the missing gzip header alone
    // that makes it unacceptable.
    EXPECT_EQ(GzipInflate(zlib.data(), static_cast<uint32_t>(zlib_size)), "");
    EXPECT_EQ(GzipInflate(text.data(), static_cast<uint32_t>(text.size())), "");
    EXPECT_EQ(GzipInflate(nullptr, 0), "");
    // Rejected input must also leave standard output untouched, which is why the three calls run
    // under capture.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace avbase::util
