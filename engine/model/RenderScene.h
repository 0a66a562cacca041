#pragma once
// RenderScene: what a layout hands to the render plugin: the output size, the owner's report id,
// the output and drive frame rates, the drive mode and the root actions from which the node trees
// are built, in drawing order. The actions stay owned by the layout's ActionFactory; the scene
// only points to them, so a scene must not outlive the layout's next change. Destroying a scene
// only empties its list.
// Thread contract: made shared by the layout; the render thread reads it during one request and
// nobody writes it meanwhile.

#include <cstdint>
#include <vector>

#include "engine/model/Action.h"

namespace zerivo::nerbo {

class RenderScene {
  public:
    RenderScene() = default;
    RenderScene(int32_t width, int32_t height) : width(width), height(height) {}

    // Appends a root action; null is ignored.
    void addRootAction(Action* action);
    const std::vector<Action*>& getRootActions() const { return rootActions_; }

    int32_t width = 0;  // pixels; the render engine's window size
    int32_t height = 0;
    // The owner's report id (editor, recorder), -1 for none; the render plugin hands it to the
    // engine as owner id.
    int64_t reportId = -1;
    double outputFps = 25.0;  // rate of the output frames
    double driveFps = 25.0;   // rate at which the play loop draws
    // 0: the render plugin paces itself; 1: arriving frames drive the drawing.
    int32_t driveMode = 0;

  private:
    std::vector<Action*> rootActions_;
};

}  // namespace zerivo::nerbo
