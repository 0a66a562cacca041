/*
 * Collects the text of a failed check in a temporary object and prints it when that object is
 * destroyed, at the end of the checking statement, so anything streamed at the check site is
 * already included.
 */
#include "engine/media/encode/FatalCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zerivo::nerbo {
namespace {

const char* BaseName(const char* file) {
    if (!file) return "";
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

}  // namespace

FatalCheckMessage::FatalCheckMessage(const char* file, int line, const std::string& expression) {
    // Read before any streaming, since the library calls that follow may overwrite errno.
    const int error = errno;
    message_ << "\n\n#\n# Fatal error in " << BaseName(file) << ", line " << line
             << "\n# last system error: " << error << "\n# "
             << "Check failed: " << expression << "\n# ";
}

FatalCheckMessage::~FatalCheckMessage() {
    std::fflush(stdout);
    std::fflush(stderr);
    message_ << "\n#\n";
    const std::string text = message_.str();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zerivo::nerbo
