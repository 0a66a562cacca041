#pragma once
// A project file read back by two outside readers: jq, and python3's json module in strict mode
// (NaN and Infinity refused) with the document as `d`. Final newlines are dropped from what they
// print. A reader that fails answers kReaderFailed, or {NaN} for numbers: neither equals an
// expectation, nor two failures each other.

#include <string>
#include <vector>

namespace zanfo::project_test {

inline constexpr const char* kReaderFailed = "(failed)";

// What `jq -c` prints for the filter: JSON, compact.
std::string JqJson(const std::string& file, const std::string& filter);
// What `jq -r` prints for the filter: strings bare.
std::string JqRaw(const std::string& file, const std::string& filter);
// The numbers of a filter that yields an array of numbers or booleans (true is 1, false 0).
std::vector<double> JqNumbers(const std::string& file, const std::string& filter);

// What the python code prints.
std::string PythonPrints(const std::string& file, const std::string& code);
// The value of a python expression over `d`, as compact JSON.
std::string PythonJson(const std::string& file, const std::string& expression);
// The numbers (or booleans) a python expression over `d` yields, in order.
std::vector<double> PythonNumbers(const std::string& file, const std::string& expression);

// JqNumbers of the filter, expected (a test failure otherwise) to equal PythonNumbers of the
// expression.
std::vector<double> AgreedNumbers(const std::string& file, const std::string& jqFilter,
                                  const std::string& pythonExpression);

// Expects lists of one length whose numbers are each within 1e-5 of the ones wanted.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want);

}  // namespace zanfo::project_test
