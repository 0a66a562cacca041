// The ELF note reader, on its own and inside an in-memory image: the input is scanned as note
// bytes, then laid out as a mapped image (its first bytes an ELF header whose program headers and
// notes point anywhere) and read through CollectImageTable. Any build id found lies inside the
// input; no read leaves mapped memory.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "telemetry/crash/CrashBinaryImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t id[umb_crash::kMaxBuildIdBytes];
    const size_t length = umb_crash::ReadElfBuildId(data, size, id, sizeof(id));
    if (length > size) std::abort();
    if (length > 0) {
        const size_t copied = length < sizeof(id) ? length : sizeof(id);
        bool found = false;
        for (size_t at = 0; at + copied <= size && !found; ++at) {
            found = std::memcmp(data + at, id, copied) == 0;
        }
        if (!found) std::abort();
    }

    // The input as an image: a page-aligned copy named by one executable maps line.
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    constexpr size_t kImageBytes = 1 << 16;
    static void* image =
        ::mmap(nullptr, kImageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (image == MAP_FAILED) return 0;
    const size_t used = size < kImageBytes ? size : kImageBytes;
    std::memset(image, 0, kImageBytes);
    std::memcpy(image, data, used);
    const auto start = reinterpret_cast<uintptr_t>(image);
    const size_t mapped = ((used + page - 1) / page) * page;
    char line[160];
    std::snprintf(line, sizeof(line), "%lx-%lx r-xp 00000000 00:00 1 /fuzz/image.so\n",
                  static_cast<unsigned long>(start),
                  static_cast<unsigned long>(start + (mapped > 0 ? mapped : page)));
    static const int fd = ::memfd_create("crash_elf_note_fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    const size_t lineLength = std::strlen(line);
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, line, lineLength, 0) != static_cast<ssize_t>(lineLength)) {
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    static auto table = std::make_unique<umb_crash::ImageTable>();
    if (!umb_crash::CollectImageTable(table.get(), path)) return 0;
    if (table->count > 1) std::abort();
    if (table->count == 1 && (table->images[0].start != start ||
                              table->images[0].buildIdLength > umb_crash::kMaxBuildIdBytes)) {
        std::abort();
    }
    return 0;
}
