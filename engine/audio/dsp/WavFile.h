#pragma once
// Reading and writing 16-bit WAV files by file name through the module-wide table of named files
// (see DumpFiles.h). A written file gets a 44-byte placeholder header on first use and its final
// header (PCM, 16 bits, the data bytes written) from fclosewav. The reader accepts a "fmt "
// chunk of format 1, 3 or 65534 with its extension, at most one other chunk before "data", and
// extension and chunk together within 10,000 bytes; every chunk must lie inside the file, and a
// data size past the end of the file counts only the bytes the file holds.
// Thread contract: any thread; calls hold the table's lock throughout.

#include <cstdint>

namespace zanfo_aem {

// Opens `name` (again from its start when it is open already), checks its header, stores it in
// the name's slot and leaves the file at its first data byte. Returns the data bytes; -1 when the
// table is full; -20 (logged; the slot is freed) when the file cannot be opened, ends inside the
// header, or the header is refused (no channels, bits or rate, block align other than bits x
// channels / 8, another format, chunks past 10,000 bytes or past the end of the file).
int freadwavhead(int* channels, int* rate, int* bits, const char* name);

// Reads n 16-bit samples (size must be 2) of a file opened by freadwavhead, only when at least
// 2n data bytes remain; returns the samples read, else 0 and nothing is read.
int freadwav_dg(void* buf, int size, int n, const char* name);

// Endless reading: n items of `size` bytes per call, from the start again (for a WAV file,
// iswav = 1, from its first data byte, and never past its data) whenever a read comes up short,
// unless maxloops > 0 and the name's loop counter has reached it. A new name is opened and its
// counter set to 1. Returns the loop counter; 0 with a full table or a file that cannot be read.
// Items a short read did not deliver are zero.
int fread_dg_loop(void* buf, int size, int n, const char* name, int maxloops, int iswav);

// Appends n samples to the WAV file `name`, creating it on first use; returns the samples
// written. fwritewavpcm_t names a new file by the local time: "HH-MM-SS-" in front of the file
// name part of `name` (the slot keeps `name`).
int fwritewavpcm(const int16_t* buf, int n, const char* name);
int fwritewavpcm_t(const int16_t* buf, int n, const char* name);
// Appends n copies of `value`; returns the samples written.
int fwritewavline(int16_t value, int n, const char* name);
// Writes the final header (channels, rate, the data bytes written) and closes the file, freeing
// its slot. 0 on success; -1 (logged) when the name is not open for writing, the header cannot be
// written, or channels (1 to 1024) or rate (above 0, rate x channels x 2 within 32 bits) are out
// of range.
int fclosewav(int channels, int rate, const char* name);

}  // namespace zanfo_aem
