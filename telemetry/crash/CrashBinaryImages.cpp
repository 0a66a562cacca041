/*
 * Turns the process's memory map into a table of loaded ELF images and finds the image that holds
 * an address. Map lines are parsed one by one, consecutive mappings of one file are joined into a
 * pending image, and each finished image gets its machine and build id from the ELF headers in
 * memory. The table is then sorted by end address, which both lookups rely on. Filling, searching
 * and formatting the table use only the caller's storage and the stack, without heap allocation;
 * the BinaryImage functions copy the result into strings and shared objects.
 */
#include "telemetry/crash/CrashBinaryImages.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

constexpr std::string_view kImagesDeletedSuffix = " (deleted)";
// Bounds the header array on the stack, 64 * 56 = 3584 bytes for 64-bit images. Headers beyond it
// are ignored.
constexpr size_t kImagesMaxProgramHeaders = 64;
// Only this much of a note segment is read, so a build id further in is not found.
constexpr size_t kImagesNoteBytes = 1024;

bool ImagesParseHex(std::string_view text, uint64_t* value) {
    // Sixteen hex digits are exactly 64 bits, so the shifts below cannot lose a digit. On failure
    // `*value` is left alone.
    if (text.empty() || text.size() > 16) return false;
    uint64_t v = 0;
    for (char c : text) {
        uint64_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            return false;
        }
        v = (v << 4) | digit;
    }
    *value = v;
    return true;
}

bool ImagesParseDecimal(std::string_view text, uint64_t* value) {
    // The largest 19-digit number is below 2^64, so the sum needs no overflow check; 20-digit
    // numbers are refused even where they would fit.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

// The next field up to a single blank; false when the line ends first.
bool ImagesNextField(std::string_view* rest, std::string_view* field) {
    const size_t blank = rest->find(' ');
    if (blank == std::string_view::npos) return false;
    *field = rest->substr(0, blank);
    *rest = rest->substr(blank + 1);
    return true;
}

// The image being assembled from consecutive mappings of one file.
struct ImagesPending {
    bool active = false;
    uint64_t start = 0;
    uint64_t execEnd = 0;  // one past the last executable byte, 0 when none
    uint64_t inode = 0;
    char path[kMaxImagePathBytes] = {};
    size_t pathLength = 0;  // of the full path (may exceed the copy)
};

bool ImagesSamePath(const ImagesPending& pending, std::string_view path) {
    // A path too long for the copy never counts as the same, because the cut copy cannot prove it
    // equal.
    if (path.size() != pending.pathLength || path.size() >= kMaxImagePathBytes) return false;
    return std::memcmp(pending.path, path.data(), path.size()) == 0;
}

// Returns true even if the program headers cannot be read or hold no build id: the image stays in
// the table with its address range and machine.
template <typename Ehdr, typename Phdr>
bool ImagesReadElf(uint64_t base, const Ehdr& header, ImageSlot* slot) {
    slot->machine = header.e_machine;
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0) return true;
    const size_t count =
        header.e_phnum < kImagesMaxProgramHeaders ? header.e_phnum : kImagesMaxProgramHeaders;
    Phdr phdrs[kImagesMaxProgramHeaders];
    if (!SafeReadMemory(base + header.e_phoff, phdrs, count * sizeof(Phdr))) return true;
    // The load bias: where the first PT_LOAD's page went.
    uint64_t bias = base;
    for (size_t i = 0; i < count; ++i) {
        if (phdrs[i].p_type == PT_LOAD) {
            // An alignment of 0 or 1 means none, so 4096 stands in. With p_vaddr 0x1234 the page
            // starts at 0x1000, and a base of 0x7f0000001000 gives a bias of 0x7f0000000000.
            const uint64_t align = phdrs[i].p_align > 1 ? phdrs[i].p_align : 4096;
            bias = base - (phdrs[i].p_vaddr & ~(align - 1));
            break;
        }
    }
    // Such a file is linked for fixed addresses, so its p_vaddr values are already the addresses
    // in memory.
    if (header.e_type == ET_EXEC) bias = 0;
    for (size_t i = 0; i < count; ++i) {
        if (phdrs[i].p_type != PT_NOTE || phdrs[i].p_memsz == 0) continue;
        uint8_t notes[kImagesNoteBytes];
        const size_t size = phdrs[i].p_memsz < sizeof(notes) ? phdrs[i].p_memsz : sizeof(notes);
        // An unreadable segment is passed over, as a later PT_NOTE may still hold the build id.
        if (!SafeReadMemory(bias + phdrs[i].p_vaddr, notes, size)) continue;
        const size_t length = ReadElfBuildId(notes, size, slot->buildId, kMaxBuildIdBytes);
        if (length > 0) {
            // ReadElfBuildId returns the full length of the id, which can exceed what it copied,
            // so the stored length is capped to the array.
            slot->buildIdLength =
                static_cast<uint8_t>(length < kMaxBuildIdBytes ? length : kMaxBuildIdBytes);
            break;
        }
    }
    return true;
}

// Reads the ELF header at the image's first address; false when it is not an ELF.
bool ImagesFillSlot(const ImagesPending& pending, ImageSlot* slot) {
    unsigned char ident[EI_NIDENT];
    // The identification bytes are read alone first, because they decide whether the header has
    // the 32-bit or the 64-bit layout.
    if (!SafeReadMemory(pending.start, ident, sizeof(ident))) return false;
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
    *slot = ImageSlot{};
    slot->start = pending.start;
    // The slot's end is inclusive: an execEnd of 0x5000 becomes 0x4fff. ImagesFinish has made sure
    // that execEnd lies above start.
    slot->end = pending.execEnd - 1;
    // The size of the slot's array sets the number of bytes copied, so it must not be larger than
    // the pending one.
    std::memcpy(slot->path, pending.path, sizeof(slot->path));
    if (ident[EI_CLASS] == ELFCLASS64) {
        Elf64_Ehdr header;
        if (!SafeReadMemory(pending.start, &header, sizeof(header))) return false;
        slot->is64 = true;
        return ImagesReadElf<Elf64_Ehdr, Elf64_Phdr>(pending.start, header, slot);
    }
    if (ident[EI_CLASS] == ELFCLASS32) {
        Elf32_Ehdr header;
        if (!SafeReadMemory(pending.start, &header, sizeof(header))) return false;
        return ImagesReadElf<Elf32_Ehdr, Elf32_Phdr>(pending.start, header, slot);
    }
    return false;
}

// Closes the pending image and may be called when there is none. A file without an executable
// mapping still has execEnd 0 and is left out.
void ImagesFinish(ImagesPending* pending, ImageTable* table) {
    if (!pending->active) return;
    pending->active = false;
    if (pending->execEnd <= pending->start) return;
    if (table->count >= kMaxImages) {
        ++table->dropped;
        return;
    }
    // The count grows only for an ELF, so a slot that was refused is used again for the next
    // image.
    if (ImagesFillSlot(*pending, &table->images[table->count])) ++table->count;
}

// Example: one path mapped r--p at 1000-2000 with offset 0, then r-xp at 2000-5000 with offset
// 1000, gives start 0x1000 and execEnd 0x5000. A following rw-p mapping of that path leaves both
// unchanged. Lines without a path, or with names such as [heap], are ignored and do not end the
// pending image.
void ImagesTakeLine(std::string_view line, ImagesPending* pending, ImageTable* table) {
    MapsEntry entry;
    if (!ParseMapsLine(line, &entry) || entry.path.empty()) return;
    const bool file = entry.path[0] == '/';
    const bool vdso = entry.path == "[vdso]";
    if (!file && !vdso) return;
    // Offset 0 begins a new image even under the same path, so a file loaded twice yields two
    // entries.
    if (pending->active && ImagesSamePath(*pending, entry.path) && entry.offset != 0) {
        if (entry.executable) pending->execEnd = entry.end;
        return;
    }
    ImagesFinish(pending, table);
    // The ELF header lies at offset 0 and has to be readable, so no other mapping can begin an
    // image.
    if (entry.offset != 0 || !entry.readable) return;
    pending->active = true;
    pending->start = entry.start;
    pending->execEnd = entry.executable ? entry.end : 0;
    pending->inode = entry.inode;
    pending->pathLength = entry.path.size();
    const size_t copy =
        entry.path.size() < kMaxImagePathBytes ? entry.path.size() : kMaxImagePathBytes - 1;
    // The path has to be copied: the entry only points into the read buffer, which is overwritten
    // by later reads.
    std::memcpy(pending->path, entry.path.data(), copy);
    pending->path[copy] = '\0';
}

void ImagesSortByEnd(ImageTable* table) {
    // Insertion sort: the maps file is nearly sorted already and this must not allocate.
    for (size_t i = 1; i < table->count; ++i) {
        ImageSlot moving = table->images[i];
        size_t j = i;
        // The strict comparison leaves equal ends in their order and moves nothing in a table that
        // is already sorted.
        while (j > 0 && table->images[j - 1].end > moving.end) {
            table->images[j] = table->images[j - 1];
            --j;
        }
        table->images[j] = moving;
    }
}

// Appends what fits, keeps the text terminated and returns the new position. With capacity 4,
// "abcdef" at position 0 leaves "abc" and returns 3; further appends then change nothing.
size_t ImagesAppend(char* out, size_t capacity, size_t at, std::string_view text) {
    for (char c : text) {
        if (at + 1 >= capacity) break;
        out[at++] = c;
    }
    if (capacity > 0) out[at < capacity ? at : capacity - 1] = '\0';
    return at;
}

// "%#Nllx": "0x" and the hex digits, right-aligned in `width` columns ("0" for zero).
size_t ImagesAppendAltHex(char* out, size_t capacity, size_t at, uint64_t value, size_t width) {
    // Room for "0x" and 16 digits. The value 0x1f in width 10 becomes six blanks and "0x1f".
    char digits[20];
    size_t n = 0;
    if (value == 0) {
        digits[n++] = '0';
    } else {
        char reversed[16];
        size_t r = 0;
        // The digits come out lowest first, so they are collected here and copied backwards below.
        while (value != 0) {
            reversed[r++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        }
        digits[n++] = '0';
        digits[n++] = 'x';
        while (r > 0) digits[n++] = reversed[--r];
    }
    for (size_t pad = n; pad < width; ++pad) at = ImagesAppend(out, capacity, at, " ");
    return ImagesAppend(out, capacity, at, std::string_view(digits, n));
}

}  // namespace

// Asks the kernel to copy from this process itself, so an unmapped address gives an error instead
// of a fatal signal. A short copy counts as failure, though `out` may be partly written by then.
// Length 0 succeeds for any address.
bool SafeReadMemory(uint64_t address, void* out, size_t length) {
    if (length == 0) return true;
    if (address == 0) return false;
    iovec local{out, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    return got == static_cast<ssize_t>(length);
}

// Takes a line such as "7f00-7f10 r-xp 00001000 08:01 42   /lib/a.so". The path in the entry
// points into `line` and is valid only as long as that text. When the result is false, the entry
// may be partly filled.
bool ParseMapsLine(std::string_view line, MapsEntry* entry) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view range, perms, offset, device, inode;
    if (!ImagesNextField(&rest, &range) || !ImagesNextField(&rest, &perms) ||
        !ImagesNextField(&rest, &offset) || !ImagesNextField(&rest, &device)) {
        return false;
    }
    // The inode can be the last field of an anonymous mapping, with no blank after it, which
    // ImagesNextField would refuse.
    const size_t blank = rest.find(' ');
    inode = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos || perms.size() != 4) return false;
    *entry = MapsEntry{};
    if (!ImagesParseHex(range.substr(0, dash), &entry->start) ||
        !ImagesParseHex(range.substr(dash + 1), &entry->end) || entry->end < entry->start ||
        !ImagesParseHex(offset, &entry->offset) || !ImagesParseDecimal(inode, &entry->inode)) {
        return false;
    }
    if (device.find(':') == std::string_view::npos) return false;
    entry->readable = perms[0] == 'r';
    entry->executable = perms[2] == 'x';
    // Blanks pad the path column. All that follows them is the path, since a file name may itself
    // contain blanks.
    const size_t path = rest.find_first_not_of(' ');
    if (path == std::string_view::npos) return true;
    std::string_view text = rest.substr(path);
    if (text.size() > kImagesDeletedSuffix.size() &&
        text.substr(text.size() - kImagesDeletedSuffix.size()) == kImagesDeletedSuffix) {
        text.remove_suffix(kImagesDeletedSuffix.size());
        entry->deleted = true;
    }
    entry->path = text;
    return true;
}

// Walks notes made of a 12-byte header, a name and a descriptor, the last two padded to 4 bytes. A
// build id of 20 bytes thus takes 12 + 4 + 20 = 36. Returns the id's full length even when only
// `capacity` bytes were copied, and 0 when none is found or a note runs past the end.
size_t ReadElfBuildId(const uint8_t* notes, size_t size, uint8_t* id, size_t capacity) {
    size_t at = 0;
    while (notes != nullptr && at <= size && size - at >= 12) {
        uint32_t nameSize, descSize, type;
        std::memcpy(&nameSize, notes + at, 4);
        std::memcpy(&descSize, notes + at + 4, 4);
        std::memcpy(&type, notes + at + 8, 4);
        at += 12;
        // Widened to 64 bits first: in 32 bits a size of 0xFFFFFFFF plus 3 would wrap to 2 and
        // pass the bounds check.
        const uint64_t nameAligned = (static_cast<uint64_t>(nameSize) + 3) & ~uint64_t{3};
        const uint64_t descAligned = (static_cast<uint64_t>(descSize) + 3) & ~uint64_t{3};
        if (nameAligned > size - at) return 0;
        const uint8_t* name = notes + at;
        at += nameAligned;
        // Checked without padding, so a build id at the very end is accepted even if its padding
        // is cut off.
        if (descSize > size - at) return 0;
        const uint8_t* desc = notes + at;
        // The name size of 4 includes the terminating zero, which is compared as well.
        if (type == NT_GNU_BUILD_ID && nameSize == 4 && std::memcmp(name, "GNU", 4) == 0) {
            if (id != nullptr) std::memcpy(id, desc, descSize < capacity ? descSize : capacity);
            return descSize;
        }
        if (descAligned > size - at) return 0;
        at += descAligned;
    }
    return 0;
}

const char* ElfArchName(uint16_t machine) {
    switch (machine) {
        case EM_X86_64:
            return "x86_64";
        case EM_AARCH64:
            return "arm64";
        case EM_386:
            return "i386";
        case EM_ARM:
            return "armv7";
        case EM_RISCV:
            return "riscv64";
        default:
            return "unknown";
    }
}

// The result points into `path` and lives as long as the slot. A slash at the very end does not
// count: "/a/b/" gives "b/", and "[vdso]" is returned whole.
const char* ImageSlot::Name() const {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' && p[1] != '\0') name = p + 1;
    }
    return name;
}

// A null `mapsPath` means the process's own map. Only a failed open returns false; a read error
// ends the table early, like the end of the file.
bool CollectImageTable(ImageTable* table, const char* mapsPath) {
    table->count = 0;
    table->dropped = 0;
    const int fd = ::open(mapsPath != nullptr ? mapsPath : "/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ImagesPending pending;
    char* buffer = table->readBuffer;
    const size_t capacity = sizeof(table->readBuffer);
    size_t filled = 0;
    bool skipping = false;  // inside a line longer than the buffer
    for (;;) {
        // The requested size is never 0, because a full buffer is always emptied or shortened
        // below; a read of 0 bytes would look like the end of the file.
        const ssize_t got = ::read(fd, buffer + filled, capacity - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
        size_t begin = 0;
        for (size_t i = 0; i < filled; ++i) {
            if (buffer[i] != '\n') continue;
            if (!skipping)
                ImagesTakeLine(std::string_view(buffer + begin, i - begin), &pending, table);
            skipping = false;
            begin = i + 1;
        }
        if (begin == 0 && filled == capacity) {
            skipping = true;  // an overlong line: dropped
            filled = 0;
            continue;
        }
        // Moves the unfinished line to the front, where the next read completes it. The two ranges
        // may overlap, hence memmove.
        std::memmove(buffer, buffer + begin, filled - begin);
        filled -= begin;
    }
    // The last line may lack its newline.
    if (filled > 0 && !skipping) ImagesTakeLine(std::string_view(buffer, filled), &pending, table);
    // No further line follows to close the last image, and it has to be in the table before the
    // sort.
    ImagesFinish(&pending, table);
    ::close(fd);
    ImagesSortByEnd(table);
    return true;
}

// Finds the first image whose end is not below the address, then checks its start. With images
// 1000-1fff and 5000-5fff, address 0x3000 lands on the second, whose start is higher, so the
// result is null. The pointer refers into the table and is invalid once the table is gone.
const ImageSlot* FindImageSlot(const ImageTable& table, uint64_t address) {
    size_t low = 0;
    size_t high = table.count;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (table.images[mid].end < address) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low < table.count && table.images[low].start <= address) return &table.images[low];
    return nullptr;
}

size_t FormatImageLine(const ImageSlot& slot, char* out, size_t capacity) {
    if (capacity == 0) return 0;
    out[0] = '\0';
    // "0x" plus 16 or 8 digits. BinaryImage::ToString uses the same widths and layout, so a change
    // to one belongs in both.
    const size_t width = slot.is64 ? 18 : 10;
    size_t at = ImagesAppendAltHex(out, capacity, 0, slot.start, width);
    at = ImagesAppend(out, capacity, at, " - ");
    at = ImagesAppendAltHex(out, capacity, at, slot.end, width);
    at = ImagesAppend(out, capacity, at, "  ");
    at = ImagesAppend(out, capacity, at, slot.Name());
    at = ImagesAppend(out, capacity, at, " ");
    at = ImagesAppend(out, capacity, at, ElfArchName(slot.machine));
    at = ImagesAppend(out, capacity, at, "  <");
    for (size_t i = 0; i < slot.buildIdLength; ++i) {
        const char hex[2] = {"0123456789ABCDEF"[slot.buildId[i] >> 4],
                             "0123456789ABCDEF"[slot.buildId[i] & 0xF]};
        // The pair has no terminating zero, so its length is given explicitly.
        at = ImagesAppend(out, capacity, at, std::string_view(hex, 2));
    }
    at = ImagesAppend(out, capacity, at, "> ");
    return ImagesAppend(out, capacity, at, slot.path);
}

std::shared_ptr<BinaryImage> BinaryImage::FromSlot(const ImageSlot& slot) {
    auto image = std::make_shared<BinaryImage>();
    image->start = slot.start;
    image->end = slot.end;
    image->path = slot.path;
    image->name = slot.Name();
    image->is64 = slot.is64;
    image->arch = ElfArchName(slot.machine);
    image->uuid = HexText(slot.buildId, slot.buildIdLength, true);
    return image;
}

std::string BinaryImage::ToString() const {
    const char* format =
        is64 ? "%#18llx - %#18llx  %s %s  <%s> %s" : "%#10llx - %#10llx  %s %s  <%s> %s";
    const auto s = static_cast<unsigned long long>(start);
    const auto e = static_cast<unsigned long long>(end);
    // The first pass only measures. The second writes with room for the terminating zero, which
    // the resize then drops.
    const int size = std::snprintf(nullptr, 0, format, s, e, name.c_str(), arch.c_str(),
                                   uuid.c_str(), path.c_str());
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, s, e, name.c_str(), arch.c_str(), uuid.c_str(),
                  path.c_str());
    text.resize(static_cast<size_t>(size));
    return text;
}

BinaryImageList BinaryImagesFromTable(const ImageTable& table) {
    BinaryImageList images;
    images.reserve(table.count);
    for (size_t i = 0; i < table.count; ++i)
        images.push_back(BinaryImage::FromSlot(table.images[i]));
    return images;
}

BinaryImageList GetBinaryImages() {
    auto table = std::make_unique<ImageTable>();
    if (!CollectImageTable(table.get())) {
        CRASH_LOG(kCrashLogError, "cannot read /proc/self/maps: %s", std::strerror(errno));
        return {};
    }
    return BinaryImagesFromTable(*table);
}

// The same search as FindImageSlot, so the list must be in ascending order of end, as
// BinaryImagesFromTable hands it over from a collected table.
std::shared_ptr<BinaryImage> FindBinaryImage(const BinaryImageList& images, uint64_t address) {
    size_t low = 0;
    size_t high = images.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (images[mid]->end < address) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low < images.size() && images[low]->start <= address) return images[low];
    return nullptr;
}

std::string FormatBinaryImages(const BinaryImageList& images) {
    std::string text;
    for (const auto& image : images) {
        text += image->ToString();
        text += '\n';
    }
    return text;
}

}  // namespace umb_crash
