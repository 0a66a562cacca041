#pragma once
// Text logs by file name through the module-wide table of named files (see DumpFiles.h): the
// first call for a name opens the file, "w" (a new file) or "at" (appending), and later calls of
// any of these functions print into the same open file until it is closed (fclose_dg, ...).
// Each returns the count printed, 0 with a full table, a file that cannot be opened, or a null
// name or format (that refusal is logged).
// Thread contract: any thread; calls hold the table's lock throughout.

namespace zanfo_aem {

int fprintf_dg(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fprintf_dg_a(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "at" when append is 1, else "w".
int fprintf_smart(int append, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The first three arguments after the format are a source file, a function (strings) and a line
// (int), printed as "[%s][%s][%d]" in front of the formatted text; the format's own arguments
// follow them.
int fprintf_dg2(const char* name, const char* format, ...);
int fprintf_dg2_a(const char* name, const char* format, ...);

}  // namespace zanfo_aem
