#pragma once
// A log file of fixed size written through a shared memory mapping. Open creates the file (mode
// 0660) with its whole size allocated and written with zero bytes (so that writes through the
// mapping never extend the file: a full disk shows as a failed Open, not as a fault on a later
// write; and its pages are in the page cache, dirty, before they are mapped), maps it and faults
// every page in writable, so the appends that follow take no page fault.
// Append copies text at the write position; the copy is in the file's pages at once, so it
// survives the process being killed (not a crash of the machine). A process killed inside Open
// leaves the file shorter than its size, without text. OpenUnnamed makes the same file without a
// name (O_TMPFILE), for LinkAs to name once it is used; one never named leaves nothing behind.
// Open and Close are the costly steps (the allocation, the page faults, the unmapping); a writer
// in a hurry opens ahead and hands closing to another thread. Not thread-safe: one owner at a
// time (a file sink, under its file mutex). Move-only; closes on destruction.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace umb_logger {

class MappedLogFile {
  public:
    MappedLogFile() = default;
    ~MappedLogFile() { Close(); }
    MappedLogFile(const MappedLogFile&) = delete;
    MappedLogFile& operator=(const MappedLogFile&) = delete;
    MappedLogFile(MappedLogFile&& other) noexcept;
    MappedLogFile& operator=(MappedLogFile&& other) noexcept;

    // Creates (or truncates) and maps the file; closes what was open first. False on any failed
    // write or mapping, leaving the object closed.
    bool Open(const std::string& path, uint64_t size);
    // The same for a file without a name in `folder` (gone when closed unless LinkAs named it):
    // one made ahead of its use shows in the folder only once it is used. *unsupported tells a
    // file system (or kernel) that has no such files from other failures.
    bool OpenUnnamed(const std::string& folder, uint64_t size, bool* unsupported);
    // Gives the open unnamed file the name `path`, which must not exist. False when it cannot
    // (the folder gone, a name taken, no way to link it); the file stays open, unnamed.
    bool LinkAs(const std::string& path) const;
    // False when not open or when the text does not fit in the rest of the file.
    bool Append(std::string_view text) { return Append(text, {}); }
    // Both texts one after the other, or nothing when they do not fit together.
    bool Append(std::string_view first, std::string_view second) {
        if (!IsOpen() || position_ + first.size() + second.size() > size_) return false;
        // An empty view may hold a null pointer, which memcpy must not get.
        if (!first.empty()) std::memcpy(base_ + position_, first.data(), first.size());
        position_ += first.size();
        if (second.size() == 1) {
            base_[position_] = second[0];  // a line's "\n": no call
        } else if (!second.empty()) {
            std::memcpy(base_ + position_, second.data(), second.size());
        }
        position_ += second.size();
        return true;
    }
    // Nothing to do: the mapping is shared with the file. Reports success.
    bool Flush() { return true; }
    void Close();
    bool IsOpen() const { return fd_ >= 0 && base_ != nullptr; }

    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }

  private:
    // Gives the file its size, zero-filled, with its blocks allocated.
    bool Allocate(uint64_t size);
    // Allocate, map and fault in the file just opened as fd_; closes it on failure.
    bool Prepare(uint64_t size);

    int fd_ = -1;
    void* mapping_ = nullptr;
    uint64_t size_ = 0;
    char* base_ = nullptr;
    uint64_t position_ = 0;
};

}  // namespace umb_logger
