/*
 * Reads audio samples and whole files into memory. The 24-bit and float readers share one template
 * that fetches a named file from the common table, reads it in blocks under the table's lock and
 * converts each sample, while the prefixed readers only build a path and pass it on. The remaining
 * helpers work on caller buffers or on files outside the table. Failures show up as zero counts, a
 * null pointer or -1.
 */
#include "engine/audio/dsp/PcmFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/DumpTable.h"
#include "engine/audio/dsp/WavFile.h"
#include "platform/MutexLock.h"

namespace zanfo_aem {

namespace pcm_files {
namespace {

constexpr const char* kSource = "somebasic";
// Samples converted per read of the 24-bit and float readers.
constexpr int kBlock = 512;

int16_t FloatSample(float v) {
    // NaN compares false with both limits and would reach the integer cast, which is undefined for
    // it, so it is handled first.
    if (std::isnan(v)) return 0;
    if (v < -32768.0f) return -32768;
    return static_cast<int16_t>(std::min(v, 32767.0f));
}

// Reads n samples of `bytes` bytes each through the table and converts whole ones with `convert`
// (bytes of one sample -> int16). Returns the samples converted.
template <typename Convert>
int ReadConverted(const char* function, int16_t* out, int n, const char* name, size_t bytes,
                  Convert convert) {
    if (!out || n < 0) {
        AEM_LOG(kSource, "%s: bad output %p or count %d\n", function, static_cast<void*>(out), n);
        return 0;
    }
    if (!dump_detail::ValidName(function, name)) return 0;
    auto& table = dump_detail::Table();
    // The lock covers the lookup and the whole loop, so blocks of two concurrent reads of one file
    // cannot interleave.
    platform::MutexLock lock(table.mutex);
    std::FILE* file = table.Open(name, "rb");
    if (!file) return 0;
    // Four bytes is the widest sample used with this template; a wider one would need a larger
    // buffer.
    uint8_t raw[kBlock * 4];
    int done = 0;
    while (done < n) {
        const size_t want = static_cast<size_t>(std::min(kBlock, n - done));
        // Counting in items of `bytes` leaves a partial sample at the end of the file out of
        // `got`.
        const size_t got = std::fread(raw, bytes, want, file);
        for (size_t i = 0; i < got; ++i) out[done + static_cast<int>(i)] = convert(raw + i * bytes);
        done += static_cast<int>(got);
        if (got < want) break;
    }
    return done;
}

int16_t From24(const uint8_t* p) {
    // Dropping p[0] rounds towards minus infinity: bytes FF FF FF, which is -1, stay -1, and 00 00
    // 80 gives -32768.
    return static_cast<int16_t>(static_cast<uint16_t>(p[1] | (p[2] << 8)));
}

}  // namespace
}  // namespace pcm_files

int freadfile(void* buf, int size, int n, const char* name) {
    // The name is checked before it is put into the fixed-size path buffer.
    if (!dump_detail::ValidName("freadfile", name)) return 0;
    char path[dump_detail::kDumpNameBytes];
    dump_detail::WithPrefix(path, name);
    return fread_dg(buf, size, n, path);
}

int freadfileloop(void* buf, int size, int n, const char* name, int maxloops, int iswav) {
    if (!dump_detail::ValidName("freadfileloop", name)) return 0;
    char path[dump_detail::kDumpNameBytes];
    dump_detail::WithPrefix(path, name);
    return fread_dg_loop(buf, size, n, path, maxloops, iswav);
}

int fread_24to16(int16_t* out, int n, const char* name) {
    return pcm_files::ReadConverted("fread_24to16", out, n, name, 3, pcm_files::From24);
}

int fread_32fto16(int16_t* out, int n, const char* name) {
    return pcm_files::ReadConverted("fread_32fto16", out, n, name, 4, [](const uint8_t* p) {
        float v;
        // The bytes carry no alignment guarantee for a float, so they are copied rather than read
        // through a cast pointer. They are taken in the machine's own byte order.
        std::memcpy(&v, p, sizeof v);
        return pcm_files::FloatSample(v);
    });
}

void bit24to16(int16_t* out, int* outlen, const uint8_t* in, int inlen) {
    if (!out || !outlen || (!in && inlen != 0) || inlen < 0 || inlen % 3 != 0) {
        AEM_LOG(pcm_files::kSource, "bit24to16: bad arguments, input length %d\n", inlen);
        // A refused call still sets the length, so the caller does not act on a stale one.
        if (outlen) *outlen = 0;
        return;
    }
    *outlen = inlen / 3;
    for (int i = 0; i < *outlen; ++i) out[i] = pcm_files::From24(in + 3 * i);
}

std::unique_ptr<char[]> getfileall(const char* path) {
    dump_detail::UniqueFile file = path ? dump_detail::OpenFile(path, "rb") : nullptr;
    std::string text;
    if (file) {
        char block[4096];
        size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) text.append(block, got);
    }
    // A read that stops early looks like the end of the file until ferror is asked, so an error
    // partway discards the text already read.
    if (!file || std::ferror(file.get())) {
        AEM_LOG(pcm_files::kSource, "error opening file %s\n", path ? path : "(null)");
        return nullptr;
    }
    // The extra byte holds the terminator, so an empty file gives an empty text rather than null.
    // Zero bytes inside the file are kept, but the length is not returned.
    auto out = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(out.get(), text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

long filesize(std::FILE* file) {
    if (!file) {
        AEM_LOG(pcm_files::kSource, "filesize: no file\n");
        return -1;
    }
    const long here = std::ftell(file);
    // The position must be known before seeking away, or it could not be restored.
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end;
}

void free_dg(void* ptr) {
    // Memory from getfileall does not belong here: it comes from new[] and its unique_ptr releases
    // it.
    if (ptr) std::free(ptr);
}

}  // namespace zanfo_aem
