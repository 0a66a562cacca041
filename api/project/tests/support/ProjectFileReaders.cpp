/*
 * Runs jq and python3 as child commands over a project file and turns what they print into text or
 * numbers. The number readers go through text as well: the child joins its values with spaces and
 * strtod reads them back. A failed command travels as the marker text up to that parse, where it
 * becomes a single NaN.
 */
#include "api/project/tests/support/ProjectFileReaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "testing/TestKit.h"

namespace zanfo::project_test {
namespace {

using testkit::ShellQuote;

// Reads the file named by the first argument strictly into `d`.
constexpr const char* kPythonPrologue =
    "import json, sys\n"
    "def refuse(c): raise ValueError(c)\n"
    "d = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n";

std::string Printed(const testkit::CommandResult& result) {
    if (!result.ok()) return kReaderFailed;
    std::string text = result.output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string Jq(const std::string& options, const std::string& file, const std::string& filter) {
    return Printed(
        testkit::RunCommand("jq " + options + " " + ShellQuote(filter) + " " + ShellQuote(file)));
}

// Space-separated numbers into a list; {NaN} when the reader failed or printed a word that is not
// a number.
std::vector<double> Numbers(const std::string& printed) {
    const std::vector<double> failed{std::nan("")};
    if (printed == kReaderFailed) return failed;
    std::vector<double> numbers;
    std::istringstream in(printed);
    for (std::string word; in >> word;) {
        char* end = nullptr;
        numbers.push_back(std::strtod(word.c_str(), &end));
        // The whole word has to be used up: "1.5" leaves end on the terminator, while "null" stops
        // at its first letter and fails the entire list. Printed text without words gives an empty
        // list, not a failure.
        if (*end != '\0') return failed;
    }
    return numbers;
}

}  // namespace

std::string JqJson(const std::string& file, const std::string& filter) {
    return Jq("-c", file, filter);
}

std::string JqRaw(const std::string& file, const std::string& filter) {
    return Jq("-r", file, filter);
}

std::vector<double> JqNumbers(const std::string& file, const std::string& filter) {
    // For [true, 2.5] jq prints "1 2.5"; booleans become numbers first because strtod cannot read
    // "true".
    return Numbers(JqRaw(file, filter +
                                   " | map(if type == \"boolean\" then (if . then 1 else 0 end) "
                                   "else . end | tostring) | join(\" \")"));
}

std::string PythonPrints(const std::string& file, const std::string& code) {
    // With -c the file's path lands in sys.argv[1], where the prologue looks for it, so `d` is
    // loaded before the code runs.
    return Printed(testkit::RunCommand("python3 -c " + ShellQuote(kPythonPrologue + code) + " " +
                                       ShellQuote(file)));
}

std::string PythonJson(const std::string& file, const std::string& expression) {
    return PythonPrints(file, "print(json.dumps(" + expression + ", separators=(',', ':')))\n");
}

std::vector<double> PythonNumbers(const std::string& file, const std::string& expression) {
    // repr gives digits that read back as the same double, and float() turns True into 1.0.
    return Numbers(
        PythonPrints(file, "print(' '.join(repr(float(x)) for x in (" + expression + ")))\n"));
}

std::vector<double> AgreedNumbers(const std::string& file, const std::string& jqFilter,
                                  const std::string& pythonExpression) {
    const std::vector<double> byJq = JqNumbers(file, jqFilter);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; after a
    // mismatch the caller still gets jq's numbers.
    EXPECT_EQ(byJq, PythonNumbers(file, pythonExpression)) << jqFilter;
    return byJq;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
    // Stops at unequal lengths, before the loop could index past the end of `want`.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
}

}  // namespace zanfo::project_test
