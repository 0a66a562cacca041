// The maps parser: every line of the input through ParseMapsLine, then the whole input as a maps
// file (a memory file) through CollectImageTable, whose ELF reads at the lines' addresses must stay
// safe. A parsed line has start <= end and a path inside the line; the table stays
// within its slots, sorted by end, each range in order.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "telemetry/crash/CrashBinaryImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t begin = 0;
    while (begin <= input.size()) {
        size_t end = input.find('\n', begin);
        if (end == std::string_view::npos) end = input.size();
        umb_crash::MapsEntry entry;
        if (umb_crash::ParseMapsLine(input.substr(begin, end - begin), &entry)) {
            if (entry.start > entry.end) std::abort();
            if (!entry.path.empty() && entry.path.data() < input.data()) std::abort();
            if (entry.path.data() + entry.path.size() > input.data() + input.size()) std::abort();
        }
        begin = end + 1;
    }

    static const int fd = ::memfd_create("crash_maps_fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    static auto table = std::make_unique<umb_crash::ImageTable>();
    if (!umb_crash::CollectImageTable(table.get(), path)) return 0;
    if (table->count > umb_crash::kMaxImages) std::abort();
    for (size_t i = 0; i < table->count; ++i) {
        const umb_crash::ImageSlot& slot = table->images[i];
        if (slot.start > slot.end) std::abort();
        if (i > 0 && table->images[i - 1].end > slot.end) std::abort();
        if (slot.buildIdLength > umb_crash::kMaxBuildIdBytes) std::abort();
    }
    return 0;
}
