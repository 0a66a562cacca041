/*
 * Prints formatted text into dump files that a shared table keeps open by name. The five variadic
 * functions differ in mode, in prefix and in the function name given for the logs; each packs its
 * arguments into a va_list for Print. Print checks the format and the name before it takes the
 * table's mutex, then holds the mutex through the lookup and both writes, so a prefix and its text
 * stay together when threads share a file.
 */
#include "engine/audio/dsp/TextDumps.h"

#include <cstdarg>
#include <cstdio>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/DumpTable.h"
#include "platform/MutexLock.h"

namespace zanfo_aem {

namespace text_dumps {
namespace {

constexpr const char* kSource = "somebasic";

// Prints into the named file; with `located` the first three arguments are file, function and
// line, printed as a prefix.
int Print(const char* function, const char* mode, bool located, const char* name,
          const char* format, va_list args) {
    if (!format) {
        AEM_LOG(kSource, "%s: no format\n", function);
        return 0;
    }
    if (!dump_detail::ValidName(function, name)) return 0;
    auto& table = dump_detail::Table();
    platform::MutexLock lock(table.mutex);
    std::FILE* file = table.Open(name, mode);
    if (!file) return 0;
    int printed = 0;
    // These reads move args past the three prefix values, so vfprintf below starts at the format's
    // own arguments. For the format "x=%d" followed by "a.cc", "Run", 7 and 5, the file gets
    // "[a.cc][Run][7]x=5" and the result is 14 + 3 = 17.
    if (located) {
        const char* source = va_arg(args, const char*);
        const char* caller = va_arg(args, const char*);
        const int line = va_arg(args, int);
        printed = std::fprintf(file, "[%s][%s][%d]", source ? source : "(null)",
                               caller ? caller : "(null)", line);
        if (printed < 0) return 0;
    }
    const int rest = std::vfprintf(file, format, args);
    // When the text fails after the prefix went out, the prefix count alone is returned.
    return rest < 0 ? printed : printed + rest;
}

}  // namespace
}  // namespace text_dumps

int fprintf_dg(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int printed = text_dumps::Print("fprintf_dg", "w", false, name, format, args);
    va_end(args);
    return printed;
}

int fprintf_dg_a(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int printed = text_dumps::Print("fprintf_dg_a", "at", false, name, format, args);
    va_end(args);
    return printed;
}

int fprintf_smart(int append, const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int printed =
        text_dumps::Print("fprintf_smart", append == 1 ? "at" : "w", false, name, format, args);
    va_end(args);
    return printed;
}

int fprintf_dg2(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int printed = text_dumps::Print("fprintf_dg2", "w", true, name, format, args);
    va_end(args);
    return printed;
}

int fprintf_dg2_a(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int printed = text_dumps::Print("fprintf_dg2_a", "at", true, name, format, args);
    va_end(args);
    return printed;
}

}  // namespace zanfo_aem
