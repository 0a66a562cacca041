/*
 * Lets debugging code write and read files by name without handling file objects. Each function
 * that touches the table takes its lock, builds the full path if it adds a folder or prefix, and
 * leaves opening, writing and slot handling to the table. The lock spans the whole call, so an
 * existence test and the write that depends on it cannot be split by another thread. Files stay
 * open between calls until one of the closing functions releases them.
 */
#include "engine/audio/dsp/DumpFiles.h"

#include <cstdio>
#include <string>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/DumpTable.h"
#include "platform/DataRoot.h"
#include "platform/MutexLock.h"

namespace zanfo_aem {

namespace dump_files {
namespace {

constexpr const char* kSource = "somebasic";
constexpr int kModeOff = -321;
constexpr int kNoObjectFile = -54321;

// fwrite_smart's choice on a full path, under the table's lock.
int SmartWrite(dump_detail::DumpTable& table, const char* function, const void* buf, int size,
               int n, const char* path, int16_t fill, int mode) REQUIRES(table.mutex) {
    // The write count is dropped, so callers cannot tell a skipped dump from a written one. In
    // mode -1 the file that enables the dump is also its target, and opening it with "wb" discards
    // its former content; mode -2 writes to a name with the time added and leaves the enabling
    // file alone.
    switch (mode) {
        case 1:
        case 2:
            table.WriteDump(function, buf, size, n, path, fill, mode == 2 ? 1 : 0);
            return 0;
        case -1:
        case -2:
            if (table.Exists(path) == 1)
                table.WriteDump(function, buf, size, n, path, fill, mode == -2 ? 1 : 0);
            return 0;
        default:
            return 0;
    }
}

}  // namespace
}  // namespace dump_files

// The name goes to the table as it is, without the prefix that the smart functions add.
int fwrite_t_dg(const void* buf, int size, int n, const char* name, int16_t fill, int addtime) {
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    return table.WriteDump("fwrite_t_dg", buf, size, n, name, fill, addtime);
}

int fwrite_smart(const void* buf, int size, int n, const char* name, int16_t fill, int mode) {
    // Switched-off dumps leave here, before the name check and the lock, so they cost next to
    // nothing.
    if (mode == 0) return dump_files::kModeOff;
    if (!dump_detail::ValidName("fwrite_smart", name)) return 0;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    char path[dump_detail::kDumpNameBytes];
    dump_detail::JoinName(path, table.dump_prefix, name);
    return dump_files::SmartWrite(table, "fwrite_smart", buf, size, n, path, fill, mode);
}

int fwrite_smart1(const void* buf, int size, int n, const char* name, int16_t fill, int mode) {
    if (mode == 0) return dump_files::kModeOff;
    if (!dump_detail::ValidName("fwrite_smart1", name)) return 0;
    // The data root's folder itself, not the file helpers of the base library: those would
    // link its network and crypto libraries into every user of the dumps.
    const std::string folder = platform::DocumentsDir();
    // Folder work and path building stay ahead of the lock, since they use nothing from the table;
    // other threads can go on dumping meanwhile.
    if (!platform::EnsureDataFolders()) {
        AEM_LOG(dump_files::kSource, "fwrite_smart1: no Documents folder for %s\n", name);
        return 0;
    }
    char path[dump_detail::kDumpNameBytes];
    dump_detail::JoinName(path, (folder + "/").c_str(), name);
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    return dump_files::SmartWrite(table, "fwrite_smart1", buf, size, n, path, fill, mode);
}

int fwrite_smart_namep(const void* buf, int size, int n, const char* name, const void* ptr,
                       int16_t fill, int force) {
    if (!dump_detail::ValidName("fwrite_smart_namep", name)) return 0;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    char path[dump_detail::kDumpNameBytes];
    // The object's address makes the path distinct among live objects. An object later created at
    // the same address gets the same path.
    std::snprintf(path, sizeof path, "%s%s%p", table.dump_prefix, name, ptr);
    // The test looks at the path without the time, while the write below adds it. The dump
    // therefore does not create the file that enables it; that file must already exist, or force
    // must be nonzero.
    if (table.Exists(path) == 0 && force == 0) return dump_files::kNoObjectFile;
    return table.WriteDump("fwrite_smart_namep", buf, size, n, path, fill, 1);
}

// Unlike fwrite_smart, this has no mode and returns the number of items written.
int fwritefile(const void* buf, int size, int n, const char* name, int16_t fill, int addtime) {
    if (!dump_detail::ValidName("fwritefile", name)) return 0;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    char path[dump_detail::kDumpNameBytes];
    dump_detail::JoinName(path, table.dump_prefix, name);
    return table.WriteDump("fwritefile", buf, size, n, path, fill, addtime);
}

void flush_smart() {
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    // Slots without a file are skipped, as fflush(nullptr) would flush every output stream of the
    // process.
    for (auto& file : table.dump_files)
        if (file) std::fflush(file.get());
}

void fclose_smart() {
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    // A name whose file could not be opened has no file here and keeps its slot; fclose_dg or
    // fcloseall_dg clears it.
    for (int i = 0; i < dump_detail::kDumpSlots; ++i)
        if (table.dump_files[i]) table.Release(i);
}

// The answer for a path is remembered, so a file created after a first answer of 0 stays unseen
// until fcloseall_dg.
int findfile(const char* name) {
    if (!dump_detail::ValidName("findfile", name)) return 0;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    char path[dump_detail::kDumpNameBytes];
    dump_detail::JoinName(path, table.dump_prefix, name);
    return table.Exists(path);
}

int findfile_dg(const char* path) {
    if (!dump_detail::ValidName("findfile_dg", path)) return 0;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    return table.Exists(path);
}

int fwrite_dg(const void* buf, int size, int n, const char* name) {
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    return table.WriteItems("fwrite_dg", buf, size, n, name);
}

int fread_dg(void* buf, int size, int n, const char* name) {
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    return table.ReadItems("fread_dg", buf, size, n, name);
}

// Expects the name as the table holds it: for a dump made by fwrite_smart1 that is the full
// Documents path, without any added time. An unknown name is ignored.
void fclose_dg(const char* name) {
    if (!dump_detail::ValidName("fclose_dg", name)) return;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    const int slot = table.Find(name);
    if (slot >= 0) table.Release(slot);
}

// Unlike fclose_smart, this also forgets the existence answers, so files added or removed since
// are noticed by the next lookup.
void fcloseall_dg() {
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    table.Reset();
}

}  // namespace zanfo_aem
