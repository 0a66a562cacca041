#pragma once
// Debug dumps into files that open themselves on first use, addressed by file name through the
// module-wide table of named files (50 names of at most 511 characters; a new name takes the
// first free slot, a name past the 50th is dropped silently and its calls return 0). A file that
// cannot be opened keeps its name without a file: its calls write nothing and return 0 until the
// name is closed. The existence answers of findfile are remembered until fcloseall_dg.
// "Smart" functions put the (always empty) table prefix in front of the name; fwrite_smart1 puts
// the data root's Documents folder there (platform::DocumentsDir, created when missing) instead.
// Thread contract: any thread; the table is guarded by one lock that each call holds throughout.
// A null or over-long name, or a null buffer with a size other than 2 or more than 2112 items,
// is refused with one log line and result 0.

#include <cstdint>

namespace zanfo_aem {

// Writes n items of `size` bytes; buf null writes n copies of the 16-bit `fill` (size 2,
// n <= 2112). A new name opens "wb" the file `name`, or with addtime == 1 the file `name` +
// "HH-MM-SS" (local time) + ".pcm". Returns the items written.
int fwrite_t_dg(const void* buf, int size, int n, const char* name, int16_t fill, int addtime);

// By mode: 0 nothing, -321; 1 fwrite_t_dg of prefix + name; 2 the same with the time in the
// file name; -1 / -2 as 1 / 2 but only when findfile_dg(prefix + name) answers 1; any other
// mode nothing. Every mode but 0 returns 0.
int fwrite_smart(const void* buf, int size, int n, const char* name, int16_t fill, int mode);
// As fwrite_smart with the path "<Documents folder>/" + name.
int fwrite_smart1(const void* buf, int size, int n, const char* name, int16_t fill, int mode);
// One file per object: path = prefix + name + ptr printed with "%p". Without a file at that
// path and force == 0: -54321 and nothing written; otherwise fwrite_t_dg with the time in the
// file name, returning its result.
int fwrite_smart_namep(const void* buf, int size, int n, const char* name, const void* ptr,
                       int16_t fill, int force);
// fwrite_t_dg with prefix + name.
int fwritefile(const void* buf, int size, int n, const char* name, int16_t fill, int addtime);

// Flushes every open file of the table.
void flush_smart();
// Flushes, closes and frees every slot that has an open file.
void fclose_smart();

// 1 when a file exists at prefix + name (findfile) or at path (findfile_dg), else 0. The first
// answer for a path is kept (50 absent and 50 present paths; with the present table full a
// further existing path answers 0).
int findfile(const char* name);
int findfile_dg(const char* path);

// Write or read n items of `size` bytes through the table (a new name opens "wb" or "rb").
// Returns the items moved; 0 with a full table or a file that cannot be opened.
int fwrite_dg(const void* buf, int size, int n, const char* name);
int fread_dg(void* buf, int size, int n, const char* name);

// Closes the named file and frees its slot (its loop counter stays).
void fclose_dg(const char* name);
// Closes every file and clears every name, loop counter and both existence tables.
void fcloseall_dg();

}  // namespace zanfo_aem
