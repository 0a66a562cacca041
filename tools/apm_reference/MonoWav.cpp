/*
 * Converts between 16-bit mono PCM WAV files and samples in memory, reporting each refusal as a
 * message that starts with the path. Reading loads the whole file, walks its chunks with bounds
 * checks against the bytes held, and stops at the first data chunk. Writing builds the complete
 * 44-byte header and the samples in one string before the file is opened. The little-endian
 * helpers serve both directions, so the host's byte order does not matter.
 */
#include "tools/apm_reference/MonoWav.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zanfo_apm_reference {
namespace mono_wav_detail {

uint32_t Le32(const unsigned char* p) {
    // Each byte is widened before its shift, since a high byte shifted by 24 could overflow an
    // int. The bytes 44 AC 00 00 (hex) give 44100.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

void Put32(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(char((v >> (8 * i)) & 0xff));
}

void Put16(std::string* out, uint16_t v) {
    out->push_back(char(v & 0xff));
    out->push_back(char(v >> 8));
}

// Format codes; an extensible format carries the code in its subformat's first two bytes.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xfffe;

}  // namespace mono_wav_detail

// The rate is stored as soon as the format chunk is accepted, so a later refusal can leave `wav`
// with a new rate and its old samples.
std::string ReadMonoWav(const std::string& path, MonoWav* wav) {
    using namespace mono_wav_detail;
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot open";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    // The size field in bytes 4 to 7 is not consulted; the bytes really read set the limits below.
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return path + ": not a RIFF WAVE file";
    }
    bool have_format = false;
    size_t at = 12;
    while (at + 8 <= size) {
        const unsigned char* chunk = data + at;
        const uint32_t length = Le32(chunk + 4);
        const size_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || body + 16 > size) return path + ": short format chunk";
            uint16_t format = Le16(data + body);
            if (format == kFormatExtensible) {
                if (length < 40 || body + 40 > size) return path + ": short extensible format";
                // The subformat starts 24 bytes into the chunk body, and its first two bytes take
                // the place of the format code.
                format = Le16(data + body + 24);
            }
            const uint16_t channels = Le16(data + body + 2);
            const uint32_t rate = Le32(data + body + 4);
            const uint16_t bits = Le16(data + body + 14);
            if (format != kFormatPcm || bits != 16) return path + ": not 16-bit PCM";
            if (channels != 1)
                return path + ": " + std::to_string(channels) + " channels, mono expected";
            if (rate == 0 || rate > 384000) return path + ": sample rate " + std::to_string(rate);
            wav->rate = int(rate);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return path + ": data before the format chunk";
            // The loop condition keeps `body` within `size`, so the subtraction cannot wrap. A
            // chunk that claims 1000 bytes with 701 left yields 350 samples, the odd byte being
            // dropped.
            const size_t held = std::min<size_t>(length, size - body) / 2;
            wav->samples.resize(held);
            for (size_t i = 0; i < held; ++i) wav->samples[i] = int16_t(Le16(data + body + 2 * i));
            return {};
        }
        // A chunk of 5 bytes moves on by 8 + 5 + 1 = 14.
        at = body + length + (length & 1);  // chunks are padded to even sizes
    }
    return path + (have_format ? ": no data chunk" : ": no format chunk");
}

std::string WriteMonoWav(const std::string& path, const MonoWav& wav) {
    using namespace mono_wav_detail;
    const uint64_t data_bytes = uint64_t(wav.samples.size()) * 2;
    // The 36 bytes are what the RIFF size counts besides the samples: 4 for WAVE, 24 for the
    // format chunk and 8 for the data chunk's header. The limit keeps that sum within 32 bits.
    if (wav.rate <= 0 || data_bytes > 0xffffffffu - 36)
        return path + ": cannot describe the samples";
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    Put32(&out, uint32_t(36 + data_bytes));
    out += "WAVEfmt ";
    Put32(&out, 16);
    Put16(&out, kFormatPcm);
    Put16(&out, 1);
    Put32(&out, uint32_t(wav.rate));
    // Bytes per second, then bytes per sample frame and bits per sample: 16000 Hz mono gives
    // 32000, 2 and 16.
    Put32(&out, uint32_t(wav.rate) * 2);
    Put16(&out, 2);
    Put16(&out, 16);
    out += "data";
    Put32(&out, uint32_t(data_bytes));
    for (int16_t s : wav.samples) Put16(&out, uint16_t(s));
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        // Flushing here brings out write errors that buffering would hide until the stream closes.
        // The enclosing block closes the stream before the partial file is removed.
        if (file && file.write(out.data(), std::streamsize(out.size())) && file.flush()) return {};
    }
    std::remove(path.c_str());
    return path + ": cannot write";
}

}  // namespace zanfo_apm_reference
