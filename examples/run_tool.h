#pragma once
// Runs the helper programs of the examples (ffmpeg) without a shell.
// Thread contract: any thread; blocks until the program ends.

#include <string>
#include <vector>

namespace example {

// Runs a program found on PATH with these arguments, without a shell; true when it exits with 0.
bool RunTool(const std::vector<std::string>& args);

}  // namespace example
