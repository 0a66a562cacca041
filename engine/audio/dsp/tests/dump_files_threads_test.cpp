// Two threads dumping through the one named-file table at once: each call is whole (a block in a
// shared file is never interleaved with another), every file holds all that was written, and the
// table's lock keeps the run clean under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/TextDumps.h"
#include "engine/audio/dsp/WavFile.h"
#include "testing/TestKit.h"

namespace zanfo_aem::dump_files_threads_test {
namespace {

constexpr int kBlocks = 300;
constexpr int kBlock = 160;

// `skip` steps over a header; the rest is read low byte first, like a raw dump.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, size_t skip = 0) {
    std::vector<int16_t> out((bytes.size() - skip) / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(bytes[skip + 2 * i] | (bytes[skip + 2 * i + 1] << 8));
    return out;
}

TEST(DumpFilesThreadsTest, TwoThreadsDumpWholeBlocks) {
    fcloseall_dg();
    testkit::TempDir dir("zanfo_dump_threads");
    const std::string shared = dir.File("shared.pcm");
    const std::string text = dir.File("shared.txt");
    // Captures by reference, which holds because both threads are joined before dir and the paths
    // go out of scope. The block buffer belongs to one thread.
    auto dump = [&](int thread) {
        const std::string own = dir.File("own" + std::to_string(thread) + ".pcm");
        const std::string wav = dir.File("own" + std::to_string(thread) + ".wav");
        std::vector<int16_t> block(kBlock);
        for (int b = 0; b < kBlocks; ++b) {
            // One value fills the block and names its writer: 10000 to 10299 for thread 1 and
            // 20000 to 20299 for thread 2. All fit int16_t.
            for (int i = 0; i < kBlock; ++i) block[i] = static_cast<int16_t>(thread * 10000 + b);
            fwrite_smart(block.data(), 2, kBlock, own.c_str(), 0, 1);
            fwrite_t_dg(block.data(), 2, kBlock, shared.c_str(), 0, 0);
            fwritewavpcm(block.data(), kBlock, wav.c_str());
            fprintf_dg_a(text.c_str(), "%d %d\n", thread, b);
            // Brings the existence answers into the contention as well, not only the open files.
            findfile_dg(own.c_str());
            // Flushes at blocks 0, 50 and so on up to 250, while the other thread may be in the
            // middle of its own dumps.
            if (b % 50 == 0) flush_smart();
        }
        fclosewav(1, 16000, wav.c_str());
    };
    std::thread first(dump, 1);
    std::thread second(dump, 2);
    first.join();
    second.join();
    // Closes what is still open only after both threads have ended, so the files are complete when
    // read.
    fclose_smart();

    for (int thread = 1; thread <= 2; ++thread) {
        SCOPED_TRACE(thread);
        const std::string base = dir.File("own" + std::to_string(thread));
        const std::vector<int16_t> own = Samples(testkit::ReadFileBytes(base + ".pcm"));
        // 44 bytes is the length of a plain PCM WAV header; the samples follow it.
        const std::vector<int16_t> wav = Samples(testkit::ReadFileBytes(base + ".wav"), 44);
        ASSERT_EQ(own.size(), static_cast<size_t>(kBlocks * kBlock));
        EXPECT_EQ(wav, own);
        for (size_t i = 0; i < own.size(); ++i)
            ASSERT_EQ(own[i], thread * 10000 + static_cast<int>(i) / kBlock) << i;
    }
    const std::vector<int16_t> all = Samples(testkit::ReadFileBytes(shared));
    ASSERT_EQ(all.size(), static_cast<size_t>(2 * kBlocks * kBlock));
    // The threads' blocks may alternate in any order, so each run of 160 is compared only with its
    // own first sample.
    for (size_t b = 0; b < all.size() / kBlock; ++b)
        for (int i = 1; i < kBlock; ++i) ASSERT_EQ(all[b * kBlock + i], all[b * kBlock]) << b;
    const std::string lines = testkit::ReadFileText(text);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2 * kBlocks);
    fcloseall_dg();
}

}  // namespace
}  // namespace zanfo_aem::dump_files_threads_test
