#include "engine/base/FileSystem.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "engine/base/AesCipher.h"
#include "engine/base/FileUtils.h"
#include "engine/base/GzipInflate.h"

namespace avbase::util {
namespace {

std::mutex g_key_mutex;
FileSystem::ResourceKeyParts* g_key_parts = nullptr;  // guarded by g_key_mutex; never freed

// Whether a relative path's ".." components climb above its starting directory.
bool ClimbsOut(const std::string& path) {
    int depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::shared_ptr<FileReader> FileSystem::OpenFile(const std::string& path) {
    if (!PathExists(path)) return nullptr;
    return std::make_shared<FileReader>(path);
}

FileBuffer FileSystem::ReadBuffer(const std::string& path) {
    FileBuffer buffer;
    if (!ReadFileInto(path, buffer)) buffer.Clear();
    return buffer;
}

bool FileSystem::ReadFileInto(const std::string& path, FileBuffer& buffer) {
    const std::string full = GetFullPath(path);
    if (IsDirectory(full)) return false;  // opens on this platform, but holds no bytes
    std::ifstream in(full, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in || !buffer.Allocate(static_cast<uint64_t>(size))) {
        buffer.Clear();
        return false;
    }
    if (size > 0 && !in.read(reinterpret_cast<char*>(buffer.data()), size)) {
        buffer.Clear();
        return false;
    }
    return true;
}

std::unique_ptr<std::ifstream> FileSystem::OpenInputStream(const std::string& path,
                                                           std::ios::openmode mode) {
    auto stream = std::make_unique<std::ifstream>(GetFullPath(path), mode | std::ios::in);
    if (!stream->is_open()) return nullptr;
    return stream;
}

bool FileSystem::WriteFile(const std::string& path, const void* data, size_t count, bool append) {
    std::ofstream out(
        path, std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out.is_open()) return false;
    if (count > 0) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
    out.close();  // flushes; a failed write or flush leaves the stream failed
    return !out.fail();
}

std::string FileSystem::ReadText(const std::string& path) {
    auto reader = OpenFile(path);
    if (!reader || !reader->Open(std::ios::in)) return {};
    return reader->ReadAll();
}

bool FileSystem::WriteText(const std::string& path, const std::string& text, bool append) {
    std::ofstream out(path, std::ios::out | (append ? std::ios::app : std::ios::trunc));
    if (!out.is_open()) return false;
    out.write(text.c_str(), static_cast<std::streamsize>(std::strlen(text.c_str())));
    out.close();
    return !out.fail();
}

std::string FileSystem::ReadEncipheredResource(const std::string& path) {
    FileBuffer buffer = ReadBuffer(path);
    const uint64_t size = buffer.size();
    if (size == 0 || size % 16 != 0 || size == 16 || size > UINT32_MAX) return {};
    uint8_t* bytes = buffer.data();
    AesContext ctx;
    const std::string key = ResourceKeyFor(path);
    AesInitWithIv(ctx, reinterpret_cast<const uint8_t*>(key.data()), bytes);
    AesCbcDecrypt(ctx, bytes + 16, static_cast<uint32_t>(size - 16));
    // The first 8 plaintext bytes are a field this reader skips; the gzip stream follows.
    return GzipInflate(bytes + 24, static_cast<uint32_t>(size - 24));
}

void FileSystem::SetRoot(const std::string& directory) {
    root_ = directory + "/";
}

void FileSystem::SetSearchRoot(const std::string& directory) {
    search_root_ = directory + "/";
}

std::string FileSystem::GetFullPath(const std::string& path) {
    if (IsAbsolutePath(path)) return path;
    if ((!search_root_.empty() || !root_.empty()) && ClimbsOut(path)) return {};
    if (!search_root_.empty()) {
        std::string candidate = search_root_ + path;
        if (Exists(candidate)) return candidate;
    }
    if (!root_.empty()) return root_ + path;
    return path;
}

bool FileSystem::Exists(const std::string& path) {
    return PathExists(path);
}

std::vector<std::string> FileSystem::ListFiles(const std::string& directory) {
    return ListEntries(GetFullPath(directory), true, true);
}

FileSystem::ResourceKeyParts FileSystem::DefaultResourceKeyParts() {
    return {"zR7#kQ2!vP", "@m4Xe"};
}

void FileSystem::SetResourceKeyParts(ResourceKeyParts parts) {
    std::lock_guard lock(g_key_mutex);
    if (!g_key_parts) g_key_parts = new ResourceKeyParts();
    *g_key_parts = std::move(parts);
}

FileSystem::ResourceKeyParts FileSystem::GetResourceKeyParts() {
    std::lock_guard lock(g_key_mutex);
    return g_key_parts ? *g_key_parts : DefaultResourceKeyParts();
}

std::string FileSystem::ResourceKeyFor(const std::string& path) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    const ResourceKeyParts parts = GetResourceKeyParts();
    std::string key = parts.prefix + name + parts.suffix;
    key.resize(16, '\0');
    return key;
}

}  // namespace avbase::util
