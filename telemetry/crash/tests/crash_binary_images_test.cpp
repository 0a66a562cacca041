// The image list of the test process against /proc/self/maps and `readelf -n`, offsets against
// `addr2line`, the maps parser on hostile lines and the ELF note reader on torn notes.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "telemetry/crash/CrashBinaryImages.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_crash;

// Returns what the shell command prints to standard output, or an empty string when it can't be
// started. The exit status is not looked at, so a missing tool shows up as a failed comparison in
// the calling test.
std::string ImagesTestRun(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

// Returns an empty string when readelf prints no build id. The quotes around the path keep one
// with spaces in a single argument.
std::string ImagesTestReadelfBuildId(const std::string& path) {
    const std::string text = ImagesTestRun("readelf -n '" + path + "' 2>/dev/null");
    const size_t at = text.find("Build ID: ");
    if (at == std::string::npos) return {};
    // "Build ID: " is 10 characters long. Found at 40 with the line ending at 90, it leaves 90 -
    // 40 - 10 = 50 characters for the id.
    std::string id = text.substr(at + 10, text.find('\n', at) - at - 10);
    // readelf prints lower-case digits while the image list holds upper-case ones.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

std::vector<std::string> ImagesTestMapsLines() {
    std::ifstream in("/proc/self/maps");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Checks the image list from two independent sources: the ranges against the kernel's maps and the
// build ids against readelf. The three flags make sure the loop really met the executable, libc
// and the vdso, since a list without them would pass the checks made on each image.
TEST(CrashBinaryImagesTest, OwnImagesMatchMapsAndReadelf) {
    const BinaryImageList images = GetBinaryImages();
    const std::vector<std::string> maps = ImagesTestMapsLines();
    ASSERT_GE(images.size(), 3u);  // the test, libc, the loader at least

    // readlink adds no NUL. The zeroed array and the size - 1 limit leave one after the path.
    char exe[512] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    bool sawExe = false, sawLibc = false, sawVdso = false;
    for (size_t i = 0; i < images.size(); ++i) {
        const BinaryImage& image = *images[i];
        SCOPED_TRACE(image.path);
        // Strictly rising ends prove both the sort order and that no image is listed twice.
        if (i > 0) EXPECT_LT(images[i - 1]->end, image.end);
        EXPECT_LT(image.start, image.end);
        EXPECT_EQ(image.arch, "x86_64");
        EXPECT_TRUE(image.is64);
        // start is the offset-0 mapping of that path; end the last byte of one of its
        // executable mappings.
        bool startFound = false, endFound = false;
        // An image usually spans several maps lines, and its start and its end may come from
        // different ones, so the whole file is scanned and each flag collects over all lines.
        for (const std::string& line : maps) {
            MapsEntry entry;
            ASSERT_TRUE(ParseMapsLine(line, &entry)) << line;
            if (entry.path != image.path) continue;
            startFound |= entry.start == image.start && entry.offset == 0;
            // A maps end is exclusive and an image end inclusive: a mapping 1000-2000 belongs to
            // an image ending at 0x1fff.
            endFound |= entry.executable && entry.end - 1 == image.end;
        }
        EXPECT_TRUE(startFound);
        EXPECT_TRUE(endFound);
        if (image.path == "[vdso]") {
            // The kernel supplies the vdso from memory, so there is no file at that path for
            // readelf to open.
            sawVdso = true;
            continue;
        }
        EXPECT_EQ(image.uuid, ImagesTestReadelfBuildId(image.path));
        // Without this, a missing id on both sides would compare equal and pass.
        EXPECT_FALSE(image.uuid.empty());
        sawExe |= image.path == exe;
        sawLibc |= image.name == "libc.so.6";
    }
    EXPECT_TRUE(sawExe);
    EXPECT_TRUE(sawLibc);
    EXPECT_TRUE(sawVdso);
}

// A shared object is linked at base 0, so the address minus the image start is the address
// addr2line expects. The function name it prints proves that the start is right.
TEST(CrashBinaryImagesTest, OffsetInSharedObjectIsWhatAddr2lineTakes) {
    const BinaryImageList images = GetBinaryImages();
    const auto address = reinterpret_cast<uint64_t>(&::getpid);
    const auto image = FindBinaryImage(images, address);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->name, "libc.so.6");
    char offset[32];
    std::snprintf(offset, sizeof(offset), "0x%llx",
                  static_cast<unsigned long long>(address - image->start));
    const std::string text = ImagesTestRun("addr2line -f -e '" + image->path + "' " + offset);
    // A substring search, so an internal alias such as "__getpid" is accepted as well.
    EXPECT_NE(text.find("getpid"), std::string::npos) << text;
}

// Two formatters produce the same line, one into a caller's buffer and one as a string. They have
// to agree byte for byte, both for the live images and for the hand-made slot below.
TEST(CrashBinaryImagesTest, SignalSafeLineEqualsFormattedLine) {
    auto table = std::make_unique<ImageTable>();
    ASSERT_TRUE(CollectImageTable(table.get()));
    const BinaryImageList images = BinaryImagesFromTable(*table);
    ASSERT_EQ(images.size(), table->count);
    std::string joined;
    for (size_t i = 0; i < table->count; ++i) {
        char line[1024];
        FormatImageLine(table->images[i], line, sizeof(line));
        EXPECT_EQ(line, images[i]->ToString());
        joined += line;
        joined += '\n';
    }
    EXPECT_EQ(FormatBinaryImages(images), joined);

    // A 32-bit slot takes the 10-column layout.
    ImageSlot slot;
    // "0x8048000" has 9 characters, so in 10 columns it gets one leading space. Machine 3 prints
    // as i386, and the bytes ab 01 as AB01.
    slot.start = 0x8048000;
    slot.end = 0x8049fff;
    slot.machine = 3;
    slot.buildIdLength = 2;
    slot.buildId[0] = 0xab;
    slot.buildId[1] = 0x01;
    std::strcpy(slot.path, "/opt/app/bin/tool");
    char line[256];
    FormatImageLine(slot, line, sizeof(line));
    EXPECT_STREQ(line, " 0x8048000 -  0x8049fff  tool i386  <AB01> /opt/app/bin/tool");
    EXPECT_EQ(BinaryImage::FromSlot(slot)->ToString(), line);
    // Cut to the buffer, still terminated.
    EXPECT_EQ(FormatImageLine(slot, line, 8), 7u);
    // A buffer of 8 holds 7 characters and the NUL. The result is the length written, not the
    // length the whole line would need as with snprintf.
    EXPECT_STREQ(line, " 0x8048");
}

// Two images with a gap between them, 0x1000-0x1fff and 0x5000-0x5fff. The cases sit on both sides
// of each border: the end is still inside, and the address after it belongs to no image.
TEST(CrashBinaryImagesTest, FindsTheImageHoldingAnAddress) {
    BinaryImageList images;
    for (uint64_t start : {0x1000u, 0x5000u}) {
        auto image = std::make_shared<BinaryImage>();
        image->start = start;
        image->end = start + 0xfff;
        images.push_back(image);
    }
    const struct {
        uint64_t address;
        int index;  // -1: none
    } cases[] = {{0xfff, -1}, {0x1000, 0}, {0x1fff, 0},  {0x2000, -1},
                 {0x5000, 1}, {0x5fff, 1}, {0x6000, -1}, {0, -1}};
    for (const auto& c : cases) {
        const auto found = FindBinaryImage(images, c.address);
        SCOPED_TRACE(c.address);
        if (c.index < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, images[static_cast<size_t>(c.index)]);
        }
    }
    EXPECT_EQ(FindBinaryImage({}, 0x1000), nullptr);
}

TEST(CrashBinaryImagesTest, ParsesMapsLines) {
    // The accepted lines cover spaces inside a path, a "(deleted)" mark that moves from the path
    // into the flag, a trailing newline, a missing path and addresses in the top half of the
    // range. The refused ones have one defect each, such as a reversed range, three permission
    // letters, a non-hex digit, a start of 17 hex digits that overflows 64 bits, or a device
    // without a colon.
    const struct {
        const char* line;
        bool ok;
        uint64_t start, end, offset;
        bool executable, deleted;
        const char* path;
    } cases[] = {
        {"7f00a000-7f00b000 r-xp 00001000 08:01 1234    /usr/lib/libz.so.1", true, 0x7f00a000,
         0x7f00b000, 0x1000, true, false, "/usr/lib/libz.so.1"},
        {"7f00a000-7f00b000 r--p 00000000 08:01 1234  /opt/My App/lib two.so", true, 0x7f00a000,
         0x7f00b000, 0, false, false, "/opt/My App/lib two.so"},
        {"1000-2000 r-xp 00000000 00:1f 99 /tmp/x.so (deleted)\n", true, 0x1000, 0x2000, 0, true,
         true, "/tmp/x.so"},
        {"1000-2000 rw-p 00000000 00:00 0 ", true, 0x1000, 0x2000, 0, false, false, ""},
        {"1000-2000 rw-p 00000000 00:00 0", true, 0x1000, 0x2000, 0, false, false, ""},
        {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0  [vsyscall]", true,
         0xffffffffff600000, 0xffffffffff601000, 0, true, false, "[vsyscall]"},
        {"", false, 0, 0, 0, false, false, ""},
        {"2000-1000 r-xp 00000000 00:00 0", false, 0, 0, 0, false, false, ""},
        {"1000-2000 r-x 00000000 00:00 0", false, 0, 0, 0, false, false, ""},
        {"1000+2000 r-xp 00000000 00:00 0", false, 0, 0, 0, false, false, ""},
        {"1000-2000 r-xp 0000000g 00:00 0", false, 0, 0, 0, false, false, ""},
        {"10000000000000000-2 r-xp 0 00:00 0", false, 0, 0, 0, false, false, ""},
        {"1000-2000 r-xp 0 0000 0 /x", false, 0, 0, 0, false, false, ""},
        {"1000-2000 r-xp 0 00:00 x1 /x", false, 0, 0, 0, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MapsEntry entry;
        ASSERT_EQ(ParseMapsLine(c.line, &entry), c.ok);
        // Nothing is promised about the entry's fields after a refused line, so they are not
        // compared.
        if (!c.ok) continue;
        EXPECT_EQ(entry.start, c.start);
        EXPECT_EQ(entry.end, c.end);
        EXPECT_EQ(entry.offset, c.offset);
        EXPECT_EQ(entry.executable, c.executable);
        EXPECT_EQ(entry.deleted, c.deleted);
        EXPECT_EQ(entry.path, c.path);
    }
}

// A maps copy with 10,000 mappings of unmapped memory, a line longer than the read buffer, spaces
// and "(deleted)" around the real lines: the same images come out as from the real file.
TEST(CrashBinaryImagesTest, HostileMapsFileKeepsTheRealImages) {
    testkit::TempDir dir("crash_images");
    const std::string path = dir.path() + "/maps";
    {
        // The stream lives in its own scope so that it is flushed and closed before the file is
        // read back.
        std::ofstream out(path);
        // Each range is 16 bytes and follows the one before: 1000-1010, 1010-1020, up to
        // 280f0-28100.
        for (int i = 0; i < 10000; ++i) {
            char line[160];
            // Page 1 upward is never mapped here; each "image" has an executable mapping.
            std::snprintf(line, sizeof(line),
                          "%x-%x r-xp 00000000 08:01 %d /fake dir/lib%d.so (deleted)\n",
                          0x1000 + i * 0x10, 0x1000 + i * 0x10 + 0x10, i, i);
            out << line;
        }
        out << "1000-2000 r-xp 00000000 08:01 7 /" << std::string(20000, 'x') << "\n";
        out << "garbage line without fields\n";
        for (const std::string& line : ImagesTestMapsLines()) out << line << "\n";
        out << "1000-2000 r-xp 00000000 08:01 7";  // no final newline
    }
    auto fromCopy = std::make_unique<ImageTable>();
    auto fromSelf = std::make_unique<ImageTable>();
    ASSERT_TRUE(CollectImageTable(fromCopy.get(), path.c_str()));
    ASSERT_TRUE(CollectImageTable(fromSelf.get()));
    // Comparing the printed lists checks the order and each printed field at once.
    EXPECT_EQ(FormatBinaryImages(BinaryImagesFromTable(*fromCopy)),
              FormatBinaryImages(BinaryImagesFromTable(*fromSelf)));
    // The fakes must not use up slots either: none of the images may be counted as dropped.
    EXPECT_EQ(fromCopy->dropped, 0u);

    EXPECT_FALSE(CollectImageTable(fromCopy.get(), (dir.path() + "/missing").c_str()));
    // The table still held the images of the earlier call, so a count of 0 shows that a failed
    // open also clears old contents.
    EXPECT_EQ(fromCopy->count, 0u);
}

// Builds one ELF note: three 4-byte words for name size, descriptor size and type, then the name
// and the descriptor, each padded to a multiple of 4. The sizes leave the padding out: "GNU" with
// its NUL is 4 and needs none, while "Go" is 3 and gets one zero byte.
std::vector<uint8_t> ImagesTestNote(uint32_t type, const std::string& name,
                                    const std::vector<uint8_t>& desc) {
    std::vector<uint8_t> note(12);
    const auto nameSize = static_cast<uint32_t>(name.size() + 1);
    const auto descSize = static_cast<uint32_t>(desc.size());
    std::memcpy(note.data(), &nameSize, 4);
    std::memcpy(note.data() + 4, &descSize, 4);
    std::memcpy(note.data() + 8, &type, 4);
    note.insert(note.end(), name.begin(), name.end());
    note.push_back(0);
    while (note.size() % 4 != 0) note.push_back(0);
    note.insert(note.end(), desc.begin(), desc.end());
    while (note.size() % 4 != 0) note.push_back(0);
    return note;
}

TEST(CrashBinaryImagesTest, ReadsBuildIdFromNotesAndSurvivesTornOnes) {
    const std::vector<uint8_t> id = {0xde, 0xad, 0xbe, 0xef, 1,  2,  3,  4,  5,  6, 7,
                                     8,    9,    10,   11,   12, 13, 14, 15, 16, 17};
    const std::vector<uint8_t> abiTag = ImagesTestNote(1, "GNU", {0, 0, 0, 0, 3, 0, 0, 0});
    const std::vector<uint8_t> buildId = ImagesTestNote(3, "GNU", id);
    // Has the build id's type but another owner, as abiTag has the owner but another type. The
    // reader has to check both to get past them to the real id.
    const std::vector<uint8_t> otherOwner = ImagesTestNote(3, "Go", {1, 2, 3, 4});
    std::vector<uint8_t> both = abiTag;
    both.insert(both.end(), otherOwner.begin(), otherOwner.end());
    both.insert(both.end(), buildId.begin(), buildId.end());

    uint8_t out[64];
    EXPECT_EQ(ReadElfBuildId(both.data(), both.size(), out, sizeof(out)), id.size());
    EXPECT_EQ(std::vector<uint8_t>(out, out + id.size()), id);
    // A smaller buffer takes the head of the id; the full length is still told.
    uint8_t small[4] = {};
    EXPECT_EQ(ReadElfBuildId(buildId.data(), buildId.size(), small, sizeof(small)), id.size());
    EXPECT_EQ(small[0], 0xde);

    // Every cut of the notes: the id only when it is whole, never a read past the end (ASan).
    for (size_t cut = 0; cut < both.size(); ++cut) {
        // Each cut gets its own copy of exactly that length, so a read past the end leaves the
        // allocation instead of landing in the rest of the notes.
        std::vector<uint8_t> torn(both.begin(), both.begin() + static_cast<long>(cut));
        const size_t length = ReadElfBuildId(torn.data(), torn.size(), out, sizeof(out));
        // The id has 21 bytes and so 3 bytes of padding. The notes total 84 bytes, and from a cut
        // of 81 on only padding is missing, so the whole id may be returned.
        EXPECT_TRUE(length == 0 || (length == id.size() && cut >= both.size() - 3)) << cut;
    }
    // Sizes that overflow 32-bit arithmetic.
    std::vector<uint8_t> huge = buildId;
    // In 32 bits, rounding this up to a multiple of 4 wraps to 0, which would make a huge size
    // look tiny.
    const uint32_t big = 0xfffffffe;
    std::memcpy(huge.data(), &big, 4);
    EXPECT_EQ(ReadElfBuildId(huge.data(), huge.size(), out, sizeof(out)), 0u);
    // The name size is put back first, so that the second check fails on the descriptor size
    // alone.
    std::memcpy(huge.data(), buildId.data(), 4);
    std::memcpy(huge.data() + 4, &big, 4);
    EXPECT_EQ(ReadElfBuildId(huge.data(), huge.size(), out, sizeof(out)), 0u);
    EXPECT_EQ(ReadElfBuildId(nullptr, 100, out, sizeof(out)), 0u);
    EXPECT_EQ(ReadElfBuildId(abiTag.data(), abiTag.size(), out, sizeof(out)), 0u);
}

// A bad address has to come back as false instead of raising a fault.
TEST(CrashBinaryImagesTest, SafeReadRefusesUnmappedMemory) {
    const uint64_t value = 0x1122334455667788;
    uint64_t copy = 0;
    EXPECT_TRUE(SafeReadMemory(reinterpret_cast<uint64_t>(&value), &copy, sizeof(copy)));
    EXPECT_EQ(copy, value);
    EXPECT_FALSE(SafeReadMemory(0, &copy, sizeof(copy)));
    EXPECT_FALSE(SafeReadMemory(0x1000, &copy, sizeof(copy)));
    // 62 and 183 are the ELF machine numbers of x86-64 and AArch64; a number with no known name
    // must still give printable text.
    EXPECT_STREQ(ElfArchName(62), "x86_64");
    EXPECT_STREQ(ElfArchName(183), "arm64");
    EXPECT_STREQ(ElfArchName(0xffff), "unknown");
}

}  // namespace
