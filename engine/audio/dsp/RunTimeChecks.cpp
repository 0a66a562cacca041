/*
 * Ends the process with a readable report when an internal condition fails: the constructor writes
 * the heading, the caller streams extra text, and the destructor prints it all and aborts.
 */
#include "engine/audio/dsp/RunTimeChecks.h"

#include <cstdio>
#include <cstdlib>

namespace zanfo_apm {

FatalCheckReport::FatalCheckReport(const char* source, int line, const std::string& check_text) {
    report_ << "\n\n#\n# Fatal error in " << (source ? source : "") << ", line " << line << "\n"
            << "# last system error: "
            << "   "
            << "\n"
            << "# Check failed: " << check_text << "\n# ";
}

FatalCheckReport::~FatalCheckReport() {
    std::fflush(stdout);
    std::fflush(stderr);
    report_ << "\n#\n";
    const std::string text = report_.str();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

size_t CheckedDivExact(size_t a, size_t b) {
    // A zero divisor would trap in the remainder below; it gets a report of its own.
    APM_CHECK_OP("checks", __LINE__, "b != 0", b, !=, size_t{0});
    // The fixed 255 is the line number the report shows. For 480 and 7 the remainder is 4, so the
    // text reads "a % b == 0 (4 vs. 0)".
    APM_CHECK_OP("checks", 255, "a % b == 0", a % b, ==, size_t{0})
        << a << " is not evenly divisible by " << b;
    return a / b;
}

}  // namespace zanfo_apm
