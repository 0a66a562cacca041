/*
 * Reads and writes WAV files through the shared table of named dump files, with the table's mutex
 * held while an entry is in use. On the read side freadwavhead checks the header and leaves the
 * file at its first sample, with the remaining bytes in dump_datasize; freadwav_dg and SkipWavData
 * count that number down. fread_dg_loop opens its file itself and can start over at the end. On
 * the write side WavWriter reserves room for a header, AppendSamples counts the bytes, and
 * fclosewav must come last, since it puts the real header in place.
 */
#include "engine/audio/dsp/WavFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/DumpTable.h"
#include "platform/MutexLock.h"

namespace zanfo_aem {

namespace wav_file {
namespace {

using dump_detail::DumpTable;

constexpr const char* kSource = "somebasic";
constexpr int kFullTable = -1;
constexpr int kBadHeader = -20;
// The fmt extension and the one chunk before "data" together.
constexpr int64_t kMaxSkipped = 10000;
constexpr int kMaxWavChannels = 1024;
constexpr int kLineBlock = 1024;
// stdio buffer of a WAV file: a block at a time is read and written, the system sees large reads
// and writes.
constexpr size_t kFileBuffer = 64 * 1024;

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Length of a seekable file, the position put back at its start; -1 when it cannot seek.
int64_t Length(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return -1;
    return end;
}

// Reads the 8-byte chunk header at `pos` when it lies inside the file.
bool ChunkHeader(std::FILE* file, int64_t pos, int64_t length, uint8_t (&header)[8]) {
    // The bounds test comes first because fseek can move past the end of a file without failing.
    return pos + 8 <= length && std::fseek(file, static_cast<long>(pos), SEEK_SET) == 0 &&
           std::fread(header, 1, 8, file) == 8;
}

// The header check of freadwavhead on a freshly opened file. Returns the data bytes, or -1 with
// *why saying why the header is refused.
int64_t ParseHead(std::FILE* file, uint8_t (&head)[dump_detail::kWavHeaderBytes], int* channels,
                  int* rate, int* bits, const char** why) {
    const int64_t length = Length(file);
    if (length < 0) {
        *why = "cannot seek in the file";
        return -1;
    }
    if (std::fread(head, 1, sizeof head, file) != sizeof head) {
        *why = "the file ends inside the header";
        return -1;
    }
    // Channels and bits are read as signed, so a field of 0x8000 or more turns negative and is
    // refused below. In the same way an fmt size of 2 GiB or more turns negative and fails the
    // 16-byte minimum.
    const int ch = static_cast<int16_t>(Get16(head + 22));
    const uint32_t sample_rate = Get32(head + 24);
    const int bit_depth = static_cast<int16_t>(Get16(head + 34));
    const int align = static_cast<int16_t>(Get16(head + 32));
    const uint16_t tag = Get16(head + 20);
    const int64_t fmt_size = static_cast<int32_t>(Get32(head + 16));
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVEfmt ", 8) != 0) {
        *why = "not a RIFF WAVE file with its fmt chunk first";
        return -1;
    }
    if (tag != 1 && tag != 3 && tag != 65534) {
        *why = "format tag other than 1, 3 or 65534";
        return -1;
    }
    if (ch <= 0 || bit_depth <= 0 || sample_rate == 0 || sample_rate > INT_MAX) {
        *why = "no channels, bits or sample rate";
        return -1;
    }
    if (align != bit_depth * ch / 8) {
        *why = "block align other than bits x channels / 8";
        return -1;
    }
    if (fmt_size < 16) {
        *why = "fmt chunk shorter than 16 bytes";
        return -1;
    }
    // RIFF chunks are padded to an even length, hence the added low bit. The fmt body begins at
    // 20, so a size of 16 puts the next chunk at 36, and a size of 18 puts it at 38 with 2 bytes
    // skipped.
    int64_t skipped = fmt_size - 16 + (fmt_size & 1);
    int64_t pos = 20 + fmt_size + (fmt_size & 1);
    uint8_t chunk[8];
    if (skipped > kMaxSkipped || !ChunkHeader(file, pos, length, chunk)) {
        *why = "fmt chunk too long or past the end of the file";
        return -1;
    }
    pos += 8;
    if (std::memcmp(chunk, "data", 4) != 0) {
        const int64_t body = Get32(chunk + 4);
        // The limit is tested before the seek, so a huge declared size goes no further. With an
        // fmt size of 18 and a 4-byte chunk, skipped is 2 + 4 + 8 = 14 and the samples begin at 38
        // + 8 + 4 + 8 = 58.
        skipped += body + (body & 1) + 8;
        pos += body + (body & 1);
        if (skipped > kMaxSkipped || !ChunkHeader(file, pos, length, chunk)) {
            *why = "chunk before the data too long or past the end of the file";
            return -1;
        }
        if (std::memcmp(chunk, "data", 4) != 0) {
            *why = "more than one chunk between fmt and data";
            return -1;
        }
        pos += 8;
    }
    *channels = ch;
    *rate = static_cast<int>(sample_rate);
    *bits = bit_depth;
    // Reading the last chunk header left the file at pos, so the samples follow without another
    // seek. The declared size is cut to what the file holds and to INT_MAX, because ReadHead
    // returns it as an int.
    const int64_t in_file = length - pos;
    return std::min<int64_t>({static_cast<int64_t>(Get32(chunk + 4)), in_file, INT_MAX});
}

// freadwavhead under the table's lock.
int ReadHead(DumpTable& table, const char* function, int* channels, int* rate, int* bits,
             const char* name) REQUIRES(table.mutex) {
    bool fresh = false;
    // fresh is not looked at: a name already in the table gets a newly opened handle, which is how
    // fread_dg_loop rewinds a WAV file.
    const int slot = table.Claim(name, &fresh);
    if (slot < 0) return kFullTable;
    table.dump_files[slot] = dump_detail::OpenFile(name, "rb", kFileBuffer);
    std::FILE* file = table.dump_files[slot].get();
    if (!file) {
        AEM_LOG(kSource, "%s: cannot open %s\n", function, name);
        table.Release(slot);
        return kBadHeader;
    }
    uint8_t head[dump_detail::kWavHeaderBytes];
    int ch = 0, sample_rate = 0, bit_depth = 0;
    const char* why = "";
    const int64_t data = ParseHead(file, head, &ch, &sample_rate, &bit_depth, &why);
    if (data < 0) {
        AEM_LOG(kSource, "%s: %s: %s\n", function, name, why);
        table.Release(slot);
        return kBadHeader;
    }
    std::memcpy(table.dump_headers[slot], head, sizeof head);
    table.dump_datasize[slot] = static_cast<uint32_t>(data);
    *channels = ch;
    *rate = sample_rate;
    *bits = bit_depth;
    return static_cast<int>(data);
}

// Reads up to n items; a WAV file (iswav) gives at most its remaining data.
int ReadItems(DumpTable& table, int slot, void* buf, int size, int n, bool iswav)
    REQUIRES(table.mutex) {
    std::FILE* file = table.dump_files[slot].get();
    if (!file) return 0;
    size_t items = static_cast<size_t>(n);
    // Whole items count: with 10 bytes left and a size of 4, at most 2 items are read and 2 bytes
    // stay in dump_datasize.
    if (iswav) items = std::min<size_t>(items, table.dump_datasize[slot] / size);
    const size_t got = std::fread(buf, static_cast<size_t>(size), items, file);
    if (iswav) table.dump_datasize[slot] -= static_cast<uint32_t>(got * size);
    return static_cast<int>(got);
}

// Zeroes the items after the first `got`.
void ZeroRest(void* buf, int size, int n, int got) {
    if (got < n)
        std::memset(static_cast<uint8_t*>(buf) + static_cast<size_t>(got) * size, 0,
                    static_cast<size_t>(n - got) * size);
}

// Opens `name` from its start in its slot (through the header for a WAV file); the slot on
// success, -1 otherwise (the slot freed).
int Reopen(DumpTable& table, const char* name, bool iswav) REQUIRES(table.mutex) {
    if (iswav) {
        int ch = 0, rate = 0, bits = 0;
        if (ReadHead(table, "fread_dg_loop", &ch, &rate, &bits, name) < 0) return -1;
        return table.Find(name);
    }
    bool fresh = false;
    const int slot = table.Claim(name, &fresh);
    if (slot < 0) return -1;
    table.dump_files[slot] = dump_detail::OpenFile(name, "rb", kFileBuffer);
    if (!table.dump_files[slot]) {
        AEM_LOG(kSource, "fread_dg_loop: cannot open %s\n", name);
        table.Release(slot);
        return -1;
    }
    return slot;
}

// The file written as WAV under `name`, created with its placeholder header on first use as
// `path`.
std::FILE* WavWriter(DumpTable& table, const char* name, const std::string& path, int* slot_out)
    REQUIRES(table.mutex) {
    bool fresh = false;
    const int slot = table.Claim(name, &fresh);
    if (slot < 0) return nullptr;
    if (fresh) {
        table.dump_files[slot] = dump_detail::OpenFile(path.c_str(), "wb", kFileBuffer);
        // The zero bytes keep the header's place, so samples start behind it and fclosewav can
        // overwrite it without moving them. If they cannot be written, the file is dropped and the
        // null result makes the writers return 0.
        const uint8_t placeholder[dump_detail::kWavHeaderBytes] = {};
        if (table.dump_files[slot] &&
            std::fwrite(placeholder, 1, sizeof placeholder, table.dump_files[slot].get()) !=
                sizeof placeholder) {
            table.dump_files[slot].reset();
        }
        // Bytes 40 to 43 of the header copy serve as the running count of data bytes until
        // fclosewav reads them.
        Put32(table.dump_headers[slot] + 40, 0);
    }
    *slot_out = slot;
    return table.dump_files[slot].get();
}

// Appends n samples to the slot's WAV file and counts their bytes.
int AppendSamples(DumpTable& table, int slot, std::FILE* file, const int16_t* buf, int n)
    REQUIRES(table.mutex) {
    const uint32_t count = Get32(table.dump_headers[slot] + 40);
    // The RIFF size field holds the data bytes plus 36 in 32 bits, so the data must stop 36 short
    // of the maximum. A block that would cross the limit is refused whole.
    if (static_cast<uint64_t>(count) + 2ull * static_cast<uint64_t>(n) > UINT32_MAX - 36) {
        AEM_LOG(kSource, "fwritewavpcm: %s would pass 4 GiB of data\n", table.dump_names[slot]);
        return 0;
    }
    const size_t written = std::fwrite(buf, 2, static_cast<size_t>(n), file);
    // Counts what fwrite took, not n, so the header stays right after a short write: 100 of 160
    // samples add 200 bytes.
    Put32(table.dump_headers[slot] + 40, count + static_cast<uint32_t>(2 * written));
    return static_cast<int>(written);
}

int WriteWav(const char* function, const int16_t* buf, int n, const char* name, bool timed) {
    if (!dump_detail::ValidName(function, name) || !dump_detail::ValidItems(function, buf, 2, n))
        return 0;
    std::string path = name;
    if (timed) {
        // The time text goes after the folder, in front of the file name: for "out/mic.wav" base
        // is 4. The slot is still claimed under name, so later calls find the first file although
        // their own time text differs.
        const size_t base = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
        path.insert(base, dump_detail::LocalTimeText("%02d-%02d-%02d-"));
    }
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    int slot = -1;
    std::FILE* file = WavWriter(table, name, path, &slot);
    if (!file) return 0;
    return AppendSamples(table, slot, file, buf, n);
}

}  // namespace
}  // namespace wav_file

namespace dump_detail {

bool SkipWavData(const char* name, int64_t bytes) {
    if (!ValidName("SkipWavData", name) || bytes < 0) return false;
    auto& table = Table();
    platform::MutexLock lock(table.mutex);
    const int slot = table.Find(name);
    std::FILE* file = slot < 0 ? nullptr : table.dump_files[slot].get();
    // A skip past the remaining data is refused with nothing moved. The count drops only after the
    // seek works, which keeps it in step with the file position.
    if (!file || table.dump_datasize[slot] < bytes) return false;
    if (std::fseek(file, static_cast<long>(bytes), SEEK_CUR) != 0) return false;
    table.dump_datasize[slot] -= static_cast<uint32_t>(bytes);
    return true;
}

}  // namespace dump_detail

int freadwavhead(int* channels, int* rate, int* bits, const char* name) {
    if (!channels || !rate || !bits) {
        AEM_LOG(wav_file::kSource, "freadwavhead: null output\n");
        return wav_file::kBadHeader;
    }
    if (!dump_detail::ValidName("freadwavhead", name)) return wav_file::kBadHeader;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    return wav_file::ReadHead(table, "freadwavhead", channels, rate, bits, name);
}

int freadwav_dg(void* buf, int size, int n, const char* name) {
    if (size != 2) {
        AEM_LOG(wav_file::kSource, "freadwav_dg: size %d is not 2\n", size);
        return 0;
    }
    if (!dump_detail::ValidItems("freadwav_dg", buf, size, n) ||
        !dump_detail::ValidName("freadwav_dg", name))
        return 0;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    const int slot = table.Find(name);
    if (slot < 0 || !table.dump_files[slot]) {
        AEM_LOG(wav_file::kSource, "freadwav_dg: %s is not open\n", name);
        return 0;
    }
    // All or nothing: with 300 bytes left, a request for 160 samples returns 0 and leaves buf,
    // position and count alone, so one for 150 can still follow.
    if (table.dump_datasize[slot] < 2ull * static_cast<uint64_t>(n)) return 0;
    return wav_file::ReadItems(table, slot, buf, size, n, true);
}

// Returns the number of the current pass through the file, from 1; 0 means refused arguments or a
// failed first open. With 250 items in the file and n = 100, the third call finds 50, starts over
// and delivers items 0 to 99 with result 2. With maxloops 1 it keeps the 50, adds 50 zeros and
// returns 1. A maxloops of 0 or less sets no limit.
int fread_dg_loop(void* buf, int size, int n, const char* name, int maxloops, int iswav) {
    if (!dump_detail::ValidItems("fread_dg_loop", buf, size, n) ||
        !dump_detail::ValidName("fread_dg_loop", name))
        return 0;
    const bool wav = iswav != 0;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    int slot = table.Find(name);
    if (slot < 0) {
        slot = wav_file::Reopen(table, name, wav);
        if (slot < 0) return 0;
        const int got = wav_file::ReadItems(table, slot, buf, size, n, wav);
        if (got < n)
            AEM_LOG(wav_file::kSource, "fread_dg_loop: %s holds %d of %d items\n", name, got, n);
        wav_file::ZeroRest(buf, size, n, got);
        table.dump_loops[slot] = 1;
        return 1;
    }
    const int got = wav_file::ReadItems(table, slot, buf, size, n, wav);
    if (got == n) return table.dump_loops[slot];
    if (maxloops > 0 && table.dump_loops[slot] >= maxloops) {
        wav_file::ZeroRest(buf, size, n, got);
        return table.dump_loops[slot];
    }
    // Saved before Reopen, which frees the slot when it fails.
    const int loops = table.dump_loops[slot];
    slot = wav_file::Reopen(table, name, wav);
    if (slot < 0) {
        wav_file::ZeroRest(buf, size, n, 0);
        return loops;
    }
    // The read starts at the front of buf again, so the short read above is overwritten, not
    // joined to the new pass.
    wav_file::ZeroRest(buf, size, n, wav_file::ReadItems(table, slot, buf, size, n, wav));
    table.dump_loops[slot] = loops + 1;
    return table.dump_loops[slot];
}

int fwritewavpcm(const int16_t* buf, int n, const char* name) {
    return wav_file::WriteWav("fwritewavpcm", buf, n, name, false);
}

int fwritewavpcm_t(const int16_t* buf, int n, const char* name) {
    return wav_file::WriteWav("fwritewavpcm_t", buf, n, name, true);
}

int fwritewavline(int16_t value, int n, const char* name) {
    if (!dump_detail::ValidName("fwritewavline", name)) return 0;
    if (n < 0) {
        AEM_LOG(wav_file::kSource, "fwritewavline: count %d\n", n);
        return 0;
    }
    int16_t block[wav_file::kLineBlock];
    std::fill_n(block, wav_file::kLineBlock, value);
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    int slot = -1;
    std::FILE* file = wav_file::WavWriter(table, name, name, &slot);
    if (!file) return 0;
    int written = 0;
    // 2500 values go out as blocks of 1024, 1024 and 452, and a block that is not fully written
    // ends the loop. The file is created before this point, so n = 0 still leaves one with no
    // samples.
    while (written < n) {
        const int want = std::min(wav_file::kLineBlock, n - written);
        const int put = wav_file::AppendSamples(table, slot, file, block, want);
        written += put;
        if (put < want) break;
    }
    return written;
}

int fclosewav(int channels, int rate, const char* name) {
    if (!dump_detail::ValidName("fclosewav", name)) return -1;
    // The product test keeps the byte rate within 32 bits, so its multiplication further down
    // cannot wrap. A refusal leaves the file open, so the call can be repeated with other values.
    if (channels < 1 || channels > wav_file::kMaxWavChannels || rate < 1 ||
        2ull * static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels) > UINT32_MAX) {
        AEM_LOG(wav_file::kSource, "fclosewav: %s: channels %d or rate %d out of range\n", name,
                channels, rate);
        return -1;
    }
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    const int slot = table.Find(name);
    std::FILE* file = slot < 0 ? nullptr : table.dump_files[slot].get();
    if (!file) {
        AEM_LOG(wav_file::kSource, "fclosewav: %s is not open\n", name);
        return -1;
    }
    const uint32_t data = wav_file::Get32(table.dump_headers[slot] + 40);
    uint8_t head[dump_detail::kWavHeaderBytes];
    std::memcpy(head, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 160 samples give 320 bytes of data
    // and a size of 356.
    wav_file::Put32(head + 4, data + 36);
    std::memcpy(head + 8, "WAVEfmt ", 8);
    wav_file::Put32(head + 16, 16);
    wav_file::Put16(head + 20, 1);
    wav_file::Put16(head + 22, static_cast<uint32_t>(channels));
    wav_file::Put32(head + 24, static_cast<uint32_t>(rate));
    wav_file::Put32(head + 28, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * 2u);
    wav_file::Put16(head + 32, static_cast<uint32_t>(channels) * 2u);
    wav_file::Put16(head + 34, 16);
    std::memcpy(head + 36, "data", 4);
    wav_file::Put32(head + 40, data);
    // fflush is part of the test because fwrite may only have filled the stdio buffer; a failure
    // to pass the bytes on can still be reported here. The slot is released either way, so the
    // header gets one attempt.
    const bool ok = std::fseek(file, 0, SEEK_SET) == 0 &&
                    std::fwrite(head, 1, sizeof head, file) == sizeof head &&
                    std::fflush(file) == 0;
    table.Release(slot);
    if (!ok) {
        AEM_LOG(wav_file::kSource, "fclosewav: cannot write the header of %s\n", name);
        return -1;
    }
    return 0;
}

}  // namespace zanfo_aem
