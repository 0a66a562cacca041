/*
 * Keeps named files open between calls: the first call for a name claims a slot and opens the
 * file, and later calls find that slot and go on from the stream's position. WriteDump, WriteItems
 * and ReadItems check their arguments first, so a refused call takes no slot. An empty name marks
 * a slot as free, which is how Claim, Release and Reset manage the table without a separate flag.
 * Exists keeps its own two name tables and holds no file open. The DumpTable methods expect the
 * caller to hold the mutex, while WithPrefix takes it itself.
 */
#include "engine/audio/dsp/DumpTable.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/audio/dsp/AemLog.h"
#include "platform/MutexLock.h"

namespace zanfo_aem::dump_detail {

namespace dump_table {
namespace {

constexpr const char* kSource = "somebasic";
// The most copies of a 16-bit marker value one dump call writes.
constexpr int kMaxFill = 2112;

int FindIn(const char (&names)[kDumpSlots][kDumpNameBytes], const char* name) {
    for (int i = 0; i < kDumpSlots; ++i)
        if (names[i][0] != '\0' && std::strcmp(names[i], name) == 0) return i;
    return -1;
}

int FirstFree(const char (&names)[kDumpSlots][kDumpNameBytes]) {
    for (int i = 0; i < kDumpSlots; ++i)
        if (names[i][0] == '\0') return i;
    return -1;
}

void Store(char (&slot)[kDumpNameBytes], const char* name) {
    // strncpy writes no terminator when the name fills its count, so the next line sets the last
    // byte; a longer name is cut to 511 characters.
    std::strncpy(slot, name, kDumpNameBytes - 1);
    slot[kDumpNameBytes - 1] = '\0';
}

}  // namespace
}  // namespace dump_table

UniqueFile OpenFile(const char* path, const char* mode, size_t buffer_bytes) {
    UniqueFile file(std::fopen(path, mode));
    if (!file || buffer_bytes == 0) return file;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_bytes]);
    // setvbuf must come before the first read or write on the stream. On success the buffer moves
    // into the deleter, because fclose still flushes through it; on failure it is freed on return
    // and the stream keeps its default buffering.
    if (buffer && std::setvbuf(file.get(), buffer.get(), _IOFBF, buffer_bytes) == 0)
        file.get_deleter().buffer = std::move(buffer);
    return file;
}

bool ValidName(const char* function, const char* name) {
    // 511 characters pass and 512 are refused: a name cut by Store would not match itself in
    // FindIn and would take a new slot on the next call.
    if (!name || name[0] == '\0' || std::strlen(name) >= static_cast<size_t>(kDumpNameBytes)) {
        AEM_LOG(dump_table::kSource, "%s: the file name is empty or longer than %d characters\n",
                function, kDumpNameBytes - 1);
        return false;
    }
    return true;
}

bool ValidItems(const char* function, const void* buf, int size, int n) {
    if (!buf || size <= 0 || n < 0) {
        AEM_LOG(dump_table::kSource, "%s: bad buffer %p, size %d or count %d\n", function, buf,
                size, n);
        return false;
    }
    return true;
}

std::string LocalTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, format, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void JoinName(char (&out)[kDumpNameBytes], const char* a, const char* b) {
    std::snprintf(out, sizeof out, "%s%s", a ? a : "", b ? b : "");
}

int DumpTable::Find(const char* name) const {
    return dump_table::FindIn(dump_names, name);
}

int DumpTable::Claim(const char* name, bool* fresh) {
    *fresh = false;
    const int found = Find(name);
    if (found >= 0) return found;
    const int slot = dump_table::FirstFree(dump_names);
    if (slot < 0) return -1;
    dump_table::Store(dump_names[slot], name);
    dump_files[slot].reset();
    dump_datasize[slot] = 0;
    std::memset(dump_headers[slot], 0, sizeof dump_headers[slot]);
    *fresh = true;
    return slot;
}

void DumpTable::Release(int slot) {
    dump_files[slot].reset();
    dump_names[slot][0] = '\0';
    dump_datasize[slot] = 0;
    std::memset(dump_headers[slot], 0, sizeof dump_headers[slot]);
}

std::FILE* DumpTable::Open(const char* name, const char* mode) {
    bool fresh = false;
    const int slot = Claim(name, &fresh);
    if (slot < 0) return nullptr;
    // The mode takes effect on the call that claims the name; later calls get the same stream
    // whatever mode they pass.
    if (fresh) dump_files[slot] = OpenFile(name, mode);
    return dump_files[slot].get();
}

int DumpTable::Exists(const char* path) {
    if (dump_table::FindIn(absent_names, path) >= 0) return 0;
    if (dump_table::FindIn(present_names, path) >= 0) return 1;
    // The handle is a temporary, so the file is closed again before the next statement. The answer
    // is a snapshot: a file created after a 0 was remembered still gives 0 until Reset.
    const bool exists = OpenFile(path, "rb") != nullptr;
    const int slot = dump_table::FirstFree(exists ? present_names : absent_names);
    if (slot < 0) return 0;
    dump_table::Store(exists ? present_names[slot] : absent_names[slot], path);
    return exists ? 1 : 0;
}

void DumpTable::Reset() {
    for (int i = 0; i < kDumpSlots; ++i) {
        Release(i);
        // Release leaves the loop counter alone, so it is cleared here.
        dump_loops[i] = 0;
        absent_names[i][0] = '\0';
        present_names[i][0] = '\0';
    }
}

int DumpTable::WriteDump(const char* function, const void* buf, int size, int n, const char* name,
                         int16_t fill, int addtime) {
    if (!ValidName(function, name)) return 0;
    if (!buf) {
        // A null buf asks for n copies of `fill`; the limit keeps n within the `copies` array on
        // the stack.
        if (size != 2 || n < 0 || n > dump_table::kMaxFill) {
            AEM_LOG(dump_table::kSource,
                    "%s: a fill dump takes size 2 and at most %d items, not %d x %d\n", function,
                    dump_table::kMaxFill, size, n);
            return 0;
        }
    } else if (!ValidItems(function, buf, size, n)) {
        return 0;
    }
    bool fresh = false;
    const int slot = Claim(name, &fresh);
    if (slot < 0) return 0;
    if (fresh) {
        // The slot is keyed by the plain name, not the stamped path, so later calls reach the same
        // file although the clock has moved on. With addtime 1, "mic" first dumped at 9:05:07 goes
        // to "mic09-05-07.pcm".
        const std::string path =
            addtime == 1 ? std::string(name) + LocalTimeText("%02d-%02d-%02d") + ".pcm" : name;
        dump_files[slot] = OpenFile(path.c_str(), "wb");
    }
    std::FILE* file = dump_files[slot].get();
    if (!file) return 0;
    if (!buf) {
        int16_t copies[dump_table::kMaxFill];
        std::fill_n(copies, n, fill);
        return static_cast<int>(std::fwrite(copies, 2, static_cast<size_t>(n), file));
    }
    return static_cast<int>(
        std::fwrite(buf, static_cast<size_t>(size), static_cast<size_t>(n), file));
}

int DumpTable::WriteItems(const char* function, const void* buf, int size, int n,
                          const char* name) {
    if (!ValidName(function, name) || !ValidItems(function, buf, size, n)) return 0;
    std::FILE* file = Open(name, "wb");
    if (!file) return 0;
    return static_cast<int>(
        std::fwrite(buf, static_cast<size_t>(size), static_cast<size_t>(n), file));
}

int DumpTable::ReadItems(const char* function, void* buf, int size, int n, const char* name) {
    if (!ValidName(function, name) || !ValidItems(function, buf, size, n)) return 0;
    std::FILE* file = Open(name, "rb");
    if (!file) return 0;
    return static_cast<int>(
        std::fread(buf, static_cast<size_t>(size), static_cast<size_t>(n), file));
}

DumpTable& Table() {
    static DumpTable table;
    return table;
}

void WithPrefix(char (&out)[kDumpNameBytes], const char* name) {
    DumpTable& table = Table();
    platform::MutexLock lock(table.mutex);
    JoinName(out, table.dump_prefix, name);
}

}  // namespace zanfo_aem::dump_detail
