#pragma once
// OutputPathGuard: what an output path held before a muxer opened it, so that a refused open
// removes only what was made for it: the file, when the path was free, and the folders made on
// the way to it (deepest first, only while empty). What the path or its folders held before
// (a caller's file, FIFO or folder) is left alone.
// Thread contract: a plain object of the thread that opens the output.

#include <string>
#include <vector>

namespace Ob {

class OutputPathGuard {
  public:
    explicit OutputPathGuard(std::string path);

    // Removes the file and folders made since construction; logs what it removed.
    void RemoveMade() const;

  private:
    std::string path_;
    bool existed_ = false;
    std::vector<std::string> missing_folders_;  // outermost first
};

}  // namespace Ob
