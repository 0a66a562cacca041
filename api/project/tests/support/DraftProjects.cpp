/*
 * Builds a project from the given fields and saves it at the path that KTPFileSystem derives from
 * the task folder, handing the object back only once the save has succeeded.
 */
#include "api/project/tests/support/DraftProjects.h"

#include "api/project/KTPFileSystem.h"

namespace zanfo::project_test {

std::shared_ptr<ZanfoEditorBaseProject> WriteDraftProject(const std::string& task,
                                                          const std::string& title,
                                                          const std::string& modified,
                                                          double duration) {
    const KTPFileSystem folder(task);
    auto project = std::make_shared<ZanfoEditorBaseProject>();
    // A title of "a" gives the id "id-a", so two projects with one title also share their id.
    project->setProjectId("id-" + title);
    project->setTitle(title);
    project->setCreateTime("2000-01-01T00:00:00Z");
    project->setModifiedTime(modified);
    project->setDuration(duration);
    if (!project->saveWithoutChange(folder.projectFilePath())) return nullptr;
    return project;
}

}  // namespace zanfo::project_test
