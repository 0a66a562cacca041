#pragma once
// FatalCheckMessage: the report of a broken internal invariant, after which the process stops.
// Only invariants that no input can break use it (bad input is refused with an error code):
//     ZANFO_FATAL_CHECK(Seek(original_byte_offset, original_bit_offset));
//     ZANFO_FATAL_CHECK_EQ(a, b) << "more text";
// The report reads "\n\n#\n# Fatal error in <file>, line <n>\n# last system error: <errno>\n# "
// "Check failed: <expression>\n# <message>\n#\n" and goes to standard error (standard output and
// standard error are flushed first), then the process aborts.
// Thread contract: any thread; the report is built locally.

#include <sstream>
#include <string>

namespace zerivo::nerbo {

class FatalCheckMessage {
  public:
    // `file`: the check site's source file (only its name after the last "/" is shown).
    FatalCheckMessage(const char* file, int line, const std::string& expression);
    // Writes the report and aborts.
    [[noreturn]] ~FatalCheckMessage();
    FatalCheckMessage(const FatalCheckMessage&) = delete;
    FatalCheckMessage& operator=(const FatalCheckMessage&) = delete;

    std::ostream& stream() { return message_; }

  private:
    std::ostringstream message_;
};

// "<expression> (<a> vs. <b>)": the expression text of a failed comparison.
template <class A, class B>
std::string FormatCheckOpValues(const char* expression, const A& a, const B& b) {
    std::ostringstream text;
    text << expression << " (" << a << " vs. " << b << ")";
    return text.str();
}

namespace detail {
struct FatalCheckVoidify {
    void operator&(std::ostream&) {}
};
}  // namespace detail

}  // namespace zerivo::nerbo

#define ZANFO_FATAL_CHECK(condition)                             \
    (condition) ? (void)0                                        \
                : ::zerivo::nerbo::detail::FatalCheckVoidify() & \
                      ::zerivo::nerbo::FatalCheckMessage(__FILE__, __LINE__, #condition).stream()

#define ZANFO_FATAL_CHECK_OP(a, op, b)                                                      \
    ((a)op(b)) ? (void)0                                                                    \
               : ::zerivo::nerbo::detail::FatalCheckVoidify() &                             \
                     ::zerivo::nerbo::FatalCheckMessage(                                    \
                         __FILE__, __LINE__,                                                \
                         ::zerivo::nerbo::FormatCheckOpValues(#a " " #op " " #b, (a), (b))) \
                         .stream()
#define ZANFO_FATAL_CHECK_EQ(a, b) ZANFO_FATAL_CHECK_OP(a, ==, b)
