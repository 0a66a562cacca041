#pragma once
// setting_option: the one place where the fields of a render option reach a node. ApplyOption
// configures the node of a plain action, ApplyGroupOption the group node of an action group. The
// canvas calls them when it makes or reuses a node and when the options of a scene change; the
// render plugin calls ApplyOption for a single-option request.
//
// ApplyOption runs, in order: the view-size rule (tag 13 on an image node), the branch of the
// option's tag (tags 2, 3, 5, 6, 8, 9, 12, 14 to 19, 21, 24, 25, 28, 34, 36, 37, 39, 40, 44, 47
// to 53, 54 to 61 and 63; other tags have none; 44 and 53 push the option's parameter overrides
// into the node's tree; 24 writes the outer time range and records into its embedded options),
// then for every
// tag the node's time range (start, duration) and its visible byte. A branch first checks that the
// node and the option are of the classes the tag names; a node or option of another class skips the
// branch with an error line (time range and visible byte are still applied). Null arguments are
// logged and ignored. Bitmaps (tags 21, 24) are drawn at 1 to 16,384 pixels a side; a size outside
// that, a missing provider or an answer of the wrong size draws nothing (error line) and the node
// keeps its picture. Pixels of tag 16 that do not cover their rows are refused. Log lines go to
// the render engine log under the unit "setting_option".
//
// Ownership: nothing is kept; the option is held by an extra shared reference during the call.
// Thread contract: render thread only (the thread of the node and its engine); no locks.

#include <memory>

namespace zerivo::nerbo {
class Option;
}

namespace tolm {

class Engine;
class QVNNode;

namespace setting_option {

void ApplyOption(QVNNode* node, const std::shared_ptr<zerivo::nerbo::Option>& option,
                 Engine* engine);
// Tag 22 first hands its blur ranges to the blurred-background group; then, for every group
// option, time range and visible byte.
void ApplyGroupOption(QVNNode* node, const std::shared_ptr<zerivo::nerbo::Option>& option,
                      Engine* engine);

}  // namespace setting_option
}  // namespace tolm
