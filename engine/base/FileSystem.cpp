/*
 * Turns callers' paths into descriptors and file content, with FileUtils doing the actual reads
 * and writes. Resolved reads and listings go through OpenResolved, which tries the search root,
 * then the root, and returns a descriptor; the later steps use that descriptor, so a rename in
 * between cannot swap the file. GetFullPath makes the same choice but returns a name. Enciphered
 * resources also need a key, built from the file's base name and the process-wide key parts, which
 * have their own mutex. Roots must be set before the first resolved call, since without them paths
 * pass through unchanged.
 */
#include "engine/base/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "engine/base/AesCipher.h"
#include "engine/base/FileUtils.h"
#include "engine/base/GzipInflate.h"
#include "engine/base/PathBeneath.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase::util {
namespace {

// Relative paths resolve here when only a search root is applied and the path is not under it.
constexpr char kWorkingFolder[] = ".";

// Walks of one path that found an entry replaced before it could be opened; then it fails.
constexpr int kMaxWalks = 16;

// The key parts an application set (the defaults until then); never destroyed.
struct KeyStore {
    platform::Mutex mutex;
    std::optional<FileSystem::ResourceKeyParts> parts GUARDED_BY(mutex);
};

// The function-local static is built on first use, by one thread even when several arrive
// together.
KeyStore& Keys() {
    static platform::NoDestructor<KeyStore> store;
    return *store;
}

// Whether a relative path's ".." components climb above its starting directory.
bool ClimbsOut(const std::string& path) {
    // Counts levels below the start: "a/../b" goes 1, 0, 1 and stays inside, while "a/../../b"
    // goes 1, 0, -1 and is reported at once. This looks at the text alone; symbolic links are left
    // to PathBeneath.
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
    // Existence is all that is tested here, so a directory still gets a reader; its Open then
    // refuses it.
    if (!PathExists(path)) return nullptr;
    return std::make_shared<FileReader>(path);
}

FileBuffer FileSystem::ReadBuffer(const std::string& path) {
    FileBuffer buffer;
    if (!ReadFileInto(path, buffer)) buffer.Clear();
    return buffer;
}

bool FileSystem::ReadFileInto(const std::string& path, FileBuffer& buffer) {
    const UniqueFd fd = OpenResolved(path, false);
    if (!fd) return false;
    return ReadOpenFileInto(fd.get(), buffer);
}

std::unique_ptr<std::ifstream> FileSystem::OpenInputStream(const std::string& path,
                                                           std::ios::openmode mode) {
    // The descriptor must outlive the stream's constructor, because the name the stream opens
    // refers to it. The stream then holds a descriptor of its own, so this one may close on
    // return.
    const UniqueFd fd = OpenResolved(path, false);
    if (!fd) return nullptr;
    // The stream opens the very file that was checked, whatever the path names by now.
    auto stream = std::make_unique<std::ifstream>(DescriptorPath(fd.get()), mode | std::ios::in);
    if (!stream->is_open()) return nullptr;
    return stream;
}

bool FileSystem::WriteFile(const std::string& path, const void* data, size_t count, bool append) {
    // The qualification matters: a plain WriteFile would name this member and call itself without
    // end.
    return util::WriteFile(path, data, count, append);
}

std::string FileSystem::ReadText(const std::string& path) {
    auto reader = OpenFile(path);
    if (!reader || !reader->Open(std::ios::in)) return {};
    return reader->ReadAll();
}

bool FileSystem::WriteText(const std::string& path, const std::string& text, bool append) {
    return util::WriteFile(path, text.c_str(), std::strlen(text.c_str()), append);
}

std::string FileSystem::ReadEncipheredResource(const std::string& path) {
    FileBuffer buffer = ReadBuffer(path);
    const uint64_t size = buffer.size();
    // The file is a 16-byte IV followed by whole 16-byte cipher blocks, so 32 bytes is the least
    // accepted. The upper limit keeps the 32-bit length casts below exact.
    if (size == 0 || size % 16 != 0 || size == 16 || size > UINT32_MAX) return {};
    uint8_t* bytes = buffer.data();
    AesContext ctx;
    const std::string key = ResourceKeyFor(path);
    AesInitWithIv(ctx, reinterpret_cast<const uint8_t*>(key.data()), bytes);
    // Deciphers in place behind the IV. For a 48-byte file, 32 bytes are deciphered and the last
    // 24 go to GzipInflate.
    AesCbcDecrypt(ctx, bytes + 16, static_cast<uint32_t>(size - 16));
    // The first 8 plaintext bytes are a field this reader skips; the gzip stream follows.
    return GzipInflate(bytes + 24, static_cast<uint32_t>(size - 24));
}

void FileSystem::SetRoot(const std::string& directory) {
    // The added slash lets GetFullPath join by plain concatenation. An empty directory gives "/",
    // which counts as an applied root.
    root_ = directory + "/";
}

void FileSystem::SetSearchRoot(const std::string& directory) {
    search_root_ = directory + "/";
}

bool FileSystem::RootsApplied() const {
    // Both setters store at least "/", so an empty string means that the root was never set.
    return !root_.empty() || !search_root_.empty();
}

std::string FileSystem::GetFullPath(const std::string& path) {
    if (!RootsApplied()) return path;
    if (IsAbsolutePath(path) || ClimbsOut(path)) return {};
    if (!search_root_.empty() && PathBeneath::Resolve(search_root_, path).found()) {
        return search_root_ + path;
    }
    // Any status but kOutside still gives a path, so a result does not prove that the file exists.
    const PathBeneath found = PathBeneath::Resolve(root_.empty() ? kWorkingFolder : root_, path);
    if (found.status() == PathBeneath::Status::kOutside) return {};
    return root_ + path;
}

UniqueFd FileSystem::OpenResolved(const std::string& path, bool directory) {
    if (!RootsApplied()) {
        if (!directory) return OpenRegularFile(path);
        return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (IsAbsolutePath(path) || ClimbsOut(path)) return {};
    auto open_once = [&]() -> UniqueFd {
        if (!search_root_.empty()) {
            // An entry found here settles the choice: if opening it fails, the root is not tried
            // instead. Each new walk starts again from the search root.
            const PathBeneath in_search = PathBeneath::Resolve(search_root_, path);
            if (in_search.found()) {
                return directory ? in_search.OpenDirectory() : in_search.OpenFile();
            }
        }
        const PathBeneath found =
            PathBeneath::Resolve(root_.empty() ? kWorkingFolder : root_, path);
        return directory ? found.OpenDirectory() : found.OpenFile();
    };
    // ESTALE: the entry was replaced (an atomic rename) between the walk and the open; the new
    // file is as good, so the path is walked again.
    for (int walk = 1;; ++walk) {
        UniqueFd fd = open_once();
        if (fd || errno != ESTALE || walk == kMaxWalks) return fd;
    }
}

bool FileSystem::Exists(const std::string& path) {
    return PathExists(path);
}

std::vector<std::string> FileSystem::ListFiles(const std::string& directory) {
    const UniqueFd fd = OpenResolved(directory, true);
    if (!fd) return {};
    return ListOpenDirectory(fd.get(), true, true);
}

FileSystem::ResourceKeyParts FileSystem::DefaultResourceKeyParts() {
    return {"zR7#kQ2!vP", "@m4Xe"};
}

void FileSystem::SetResourceKeyParts(ResourceKeyParts parts) {
    KeyStore& store = Keys();
    platform::MutexLock lock(store.mutex);
    store.parts = std::move(parts);
}

FileSystem::ResourceKeyParts FileSystem::GetResourceKeyParts() {
    KeyStore& store = Keys();
    platform::MutexLock lock(store.mutex);
    // Returns a copy made under the lock, so a later change of the parts cannot disturb a key
    // being built.
    return store.parts ? *store.parts : DefaultResourceKeyParts();
}

std::string FileSystem::ResourceKeyFor(const std::string& path) {
    // Cuts at the last slash and then at the last dot: "img/logo.v2.bin" gives "logo.v2". A
    // renamed resource therefore gets a different key.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    const ResourceKeyParts parts = GetResourceKeyParts();
    std::string key = parts.prefix + name + parts.suffix;
    // With parts "ab" and "yz", the name "logo" gives the 8 bytes "ablogoyz" and 8 zero bytes; a
    // long name pushes the suffix out. Callers rely on exactly 16 bytes.
    key.resize(16, '\0');
    return key;
}

}  // namespace avbase::util
