#pragma once
// The base of the project manager's tests over a temporary task folder. SetUp makes the test thread
// drain the main queue (the project's size refresh runs there, and the manager's host drains it:
// the manager is used on the main queue only), sets the data root to <temporary folder>/home and
// names the task folder <data root>/Documents/task without making it. TearDown unsets the root.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/TestKit.h"

namespace zanfo::project_test {

class ManagerTaskTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The task's project file.
    std::string ProjectFile() const;

    testkit::TempDir tmp_{"zanfo_manager_task"};
    std::string root_;  // the temporary folder, links resolved
    std::string task_;
};

// The container's duration in seconds, as ffprobe reads it; nothing when it cannot.
std::optional<double> ProbedSeconds(const std::string& path);

}  // namespace zanfo::project_test
