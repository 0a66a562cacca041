#pragma once
// Project files for draft tests: a plain project (id "id-<title>", created
// "2000-01-01T00:00:00Z") saved into a task folder keeping the given modified time.

#include <memory>
#include <string>

#include "api/project/ZanfoEditorBaseProject.h"

namespace zanfo::project_test {

// The saved project; nothing when the file could not be written.
std::shared_ptr<ZanfoEditorBaseProject> WriteDraftProject(const std::string& task,
                                                          const std::string& title,
                                                          const std::string& modified,
                                                          double duration = 0.0);

}  // namespace zanfo::project_test
