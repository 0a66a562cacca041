#pragma once
// The loaded images of the process for a crash report: /proc/self/maps read with read(2), each
// in-memory ELF's program headers and notes read with process_vm_readv (a torn or unmapped image
// ends its read instead of faulting).
//
// An image is one mapped file (or the vdso) that holds an ELF header at its offset-0 mapping and at
// least one executable mapping. start = first address of its offset-0 mapping, end = last
// executable byte; for position-independent images address - start is the offset `addr2line -e`
// takes. uuid = the whole GNU build id, upper-case hex; arch from e_machine.
//
// Fault-handler safe (no lock, no allocation, only async-signal-safe calls): SafeReadMemory,
// ParseMapsLine,
// ReadElfBuildId, ElfArchName, CollectImageTable, FindImageSlot, FormatImageLine. ImageTable is big
// (about 200 KiB): reserve one at set-up, never on a signal stack. The rest allocates.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace umb_crash {

// Copies `length` bytes of own memory at `address` with process_vm_readv: false, instead of a
// fault, when any of it is unmapped.
bool SafeReadMemory(uint64_t address, void* out, size_t length);

// One line of /proc/<pid>/maps: "start-end perms offset dev inode [path]". The path keeps inner
// spaces; a trailing " (deleted)" is cut off and noted.
struct MapsEntry {
    uint64_t start = 0;
    uint64_t end = 0;  // one past the last byte, as the kernel writes it
    uint64_t offset = 0;
    uint64_t inode = 0;
    bool readable = false;
    bool executable = false;
    bool deleted = false;
    std::string_view path;  // views the line; empty for an anonymous mapping
};
// False for a line that is not in that form (the entry may then hold any values).
bool ParseMapsLine(std::string_view line, MapsEntry* entry);

// Scans ELF note bytes (a PT_NOTE segment, 4-byte aligned records) for the GNU build id
// (type 3, name "GNU"). Copies at most `capacity` bytes of it to `id` and returns its full length,
// 0 when there is none. A torn record ends the scan.
size_t ReadElfBuildId(const uint8_t* notes, size_t size, uint8_t* id, size_t capacity);
// "x86_64", "arm64", "i386", "armv7", "riscv64"; "unknown" for any other e_machine.
const char* ElfArchName(uint16_t machine);

inline constexpr size_t kMaxImagePathBytes = 320;  // with the terminating zero; longer paths cut
inline constexpr size_t kMaxBuildIdBytes = 64;
inline constexpr size_t kMaxImages = 512;

struct ImageSlot {
    uint64_t start = 0;
    uint64_t end = 0;  // last executable byte (inclusive)
    uint16_t machine = 0;
    bool is64 = false;
    uint8_t buildIdLength = 0;
    uint8_t buildId[kMaxBuildIdBytes] = {};
    char path[kMaxImagePathBytes] = {};  // zero-terminated; "[vdso]" for the vdso
    const char* Name() const;            // after the last "/" of path (path when none)
};

struct ImageTable {
    size_t count = 0;    // images, sorted by end ascending
    size_t dropped = 0;  // images past kMaxImages
    ImageSlot images[kMaxImages];
    char readBuffer[8192];  // one read(2) of the maps file plus a carried partial line
};

// Fills `table` from /proc/<pid>/maps of the own process (`mapsPath` overrides it for tests; the
// ELF headers are still read from own memory). False when the file cannot be opened.
bool CollectImageTable(ImageTable* table, const char* mapsPath = nullptr);
// The slot whose [start, end] holds `address`, or null.
const ImageSlot* FindImageSlot(const ImageTable& table, uint64_t address);
// The "Binary Images" line of one slot (BinaryImage::ToString's layout) into `out`, zero-terminated
// and cut to `capacity`; returns the length written.
size_t FormatImageLine(const ImageSlot& slot, char* out, size_t capacity);

struct BinaryImage {
    uint64_t start = 0;
    uint64_t end = 0;
    std::string name;
    std::string path;
    bool is64 = false;
    std::string arch;
    std::string uuid;

    static std::shared_ptr<BinaryImage> FromSlot(const ImageSlot& slot);
    // "%#18llx - %#18llx  name arch  <uuid> path" (%#10llx for a 32-bit image).
    std::string ToString() const;
};
using BinaryImageList = std::vector<std::shared_ptr<BinaryImage>>;

// The own process's images sorted by end, ascending.
BinaryImageList GetBinaryImages();
BinaryImageList BinaryImagesFromTable(const ImageTable& table);
std::shared_ptr<BinaryImage> FindBinaryImage(const BinaryImageList& images, uint64_t address);
// Each image's line followed by "\n".
std::string FormatBinaryImages(const BinaryImageList& images);

}  // namespace umb_crash
