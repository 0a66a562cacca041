#pragma once
// Raw PCM reading by file name through the module-wide table of named files (see DumpFiles.h):
// reads with the table's folder prefix, 24-bit and float samples read as 16-bit ones, and a few
// plain file helpers. A null buffer or name, a count below 0 or an input length that is not a
// multiple of 3 is refused with one log line and a zero result.
// Thread contract: any thread; table calls hold the table's lock throughout.

#include <cstdint>
#include <cstdio>
#include <memory>

namespace zanfo_aem {

// fread_dg and fread_dg_loop with the table's prefix in front of the name.
int freadfile(void* buf, int size, int n, const char* name);
int freadfileloop(void* buf, int size, int n, const char* name, int maxloops, int iswav);

// n 24-bit little-endian samples read as 16 bits by dropping their low byte; returns the
// samples read whole.
int fread_24to16(int16_t* out, int n, const char* name);
// n floats in sample units read as 16 bits: below -32768 gives -32768, otherwise min(v, 32767)
// truncated toward zero; NaN gives 0. Returns the samples read whole.
int fread_32fto16(int16_t* out, int n, const char* name);

// outlen = inlen / 3; out[i] = the int16 of bytes 3i + 1 (low) and 3i + 2 (high).
void bit24to16(int16_t* out, int* outlen, const uint8_t* in, int inlen);

// The whole file as a terminated text (outside the table); null, with the log line
// "error opening file <path>", when it cannot be read.
std::unique_ptr<char[]> getfileall(const char* path);

// The size of an open file, found by seeking to its end and back to the current position; -1
// when it cannot seek.
long filesize(std::FILE* file);

// Frees a pointer from malloc when it is not null.
void free_dg(void* ptr);

}  // namespace zanfo_aem
