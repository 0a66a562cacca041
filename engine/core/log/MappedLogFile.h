#pragma once
// A log file of fixed size written through a shared memory mapping. Open creates the file (mode
// 0660) with its whole size allocated and written with zero bytes (so that writes through the
// mapping never extend the file: a full disk shows as a failed Open, not as a fault on a later
// write; and its pages are in the page cache, dirty, before they are mapped), maps it and faults
// every page in writable, so the appends that follow take no page fault.
// Append copies text at the write position; the copy is in the file's pages at once, so it
// survives the process being killed (not a crash of the machine). A process killed inside Open
// leaves the file shorter than its size, without text. Open and Close are the costly steps (the
// allocation, the page faults, the unmapping); a writer in a hurry opens ahead and hands closing
// to another thread. Not thread-safe: one owner at a time (a file sink, under its file mutex).
// Move-only; closes on destruction.

#include <cstdint>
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
    // False when not open or when the text does not fit in the rest of the file.
    bool Append(std::string_view text);
    // Both texts one after the other, or nothing when they do not fit together.
    bool Append(std::string_view first, std::string_view second);
    // Nothing to do: the mapping is shared with the file. Reports success.
    bool Flush() { return true; }
    void Close();
    bool IsOpen() const { return fd_ >= 0 && base_ != nullptr; }

    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }

  private:
    // Gives the file its size, zero-filled, with its blocks allocated.
    bool Allocate(uint64_t size);

    int fd_ = -1;
    void* mapping_ = nullptr;
    uint64_t size_ = 0;
    char* base_ = nullptr;
    uint64_t position_ = 0;
};

}  // namespace umb_logger
