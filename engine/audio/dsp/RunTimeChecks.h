#pragma once
// The fatal checks of voice processing. A check guards an internal invariant (buffer sizes,
// constructor arguments) that no signal can break; when it fails, the report
//     "\n\n#\n# Fatal error in <source>, line <line>\n# last system error:    \n# Check failed: "
//     "<text> (<left> vs. <right>)\n# <extra text>\n#\n"
// goes to standard error (standard output and standard error are flushed first) and the process
// aborts. <source> is the name of the module that holds the check ("checks",
// "sparse_fir_filter", "three_band_filter_bank", ...).
//     APM_CHECK_OP(kSource, __LINE__, "x.size() == n", x.size(), ==, n) << "more text";
// Thread contract: any thread; the report is built on the caller's stack.

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>

namespace zanfo_apm {

// Collects one report; its destructor writes it and aborts.
class FatalCheckReport {
  public:
    FatalCheckReport(const char* source, int line, const std::string& check_text);
    [[noreturn]] ~FatalCheckReport();
    FatalCheckReport(const FatalCheckReport&) = delete;
    FatalCheckReport& operator=(const FatalCheckReport&) = delete;

    // The extra text of the check follows the "Check failed" line.
    std::ostream& stream() { return report_; }

  private:
    std::ostringstream report_;
};

// a / b; a report from "checks" line 255 for "a % b == 0" when a is not a multiple of b.
size_t CheckedDivExact(size_t a, size_t b);

namespace detail {

// The text of a failed comparison, "<text> (<a> vs. <b>)", or nothing when it holds.
template <class A, class B, class Compare>
std::optional<std::string> CheckOp(const A& a, const B& b, Compare holds, const char* text) {
    if (holds(a, b)) return std::nullopt;
    std::ostringstream out;
    out << text << " (" << a << " vs. " << b << ")";
    return out.str();
}

}  // namespace detail
}  // namespace zanfo_apm

// Stops the process with the report unless `a op b`. Each operand is evaluated once; `text` is
// the comparison as the report shows it. The loop body never returns.
#define APM_CHECK_OP(source, line, text, a, op, b)                                         \
    while (const auto apm_check_failure_ = ::zanfo_apm::detail::CheckOp(                   \
               (a), (b), [](const auto& x_, const auto& y_) { return x_ op y_; }, (text))) \
    ::zanfo_apm::FatalCheckReport((source), (line), *apm_check_failure_).stream()

// The same with the comparison's own spelling as its text and the calling line.
#define APM_CHECK_EQ(source, a, b) APM_CHECK_OP(source, __LINE__, #a " == " #b, a, ==, b)
#define APM_CHECK_GE(source, a, b) APM_CHECK_OP(source, __LINE__, #a " >= " #b, a, >=, b)
