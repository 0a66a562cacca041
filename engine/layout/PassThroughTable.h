#pragma once
// PassThroughTable: the look-up-table filter over the whole export picture (the editor's filter
// of the main target, the output's child) for frames the render plugin composes on the CPU
// (VideoRenderPluginPassThrough). A table node that draws nothing of its own around its pass
// (visible, identity transform, no render tree, children hidden at the frame's time) over one
// input is seen through: while it recolours (in its time range, with a table) the frame takes
// its CPU table (LutCpuTable, the GLES 3 program's lookup of the 8-bit colour, mixed by the
// node's intensity) after the colour round trip; outside its range it passes its input as the
// GL path's copy does. A table the CPU does not hold (not 512 x 512, or a texture set directly)
// is drawn. Its input target must be the frame's size, so that the input is drawn 1:1 there.
//
// Thread contract: the render plugin's queue thread only (the nodes are render-thread objects).

#include <cstdint>

namespace tolm {
class LutCpuTable;
class LutFilterNode;
class QVNNode;
}  // namespace tolm

namespace zerivo::nerbo {

struct PassThroughTable {
    tolm::LutFilterNode* node = nullptr;
    // Whether it recolours the frame at the pts it was found for.
    bool applies = false;

    bool operator==(const PassThroughTable& other) const {
        return node == other.node && applies == other.applies;
    }
    // The CPU table and intensity to apply; null when it passes the picture unchanged.
    const tolm::LutCpuTable* Table() const;
    float Intensity() const;
    // Whether the node's input target is width x height.
    bool TargetFits(uint32_t width, uint32_t height) const;

    // `node` when it is no table node; the node the table reads at `pts` when it is one this
    // path can take (filling `table`), else null.
    static tolm::QVNNode* SeeThrough(tolm::QVNNode* node, int64_t pts, PassThroughTable* table);
};

}  // namespace zerivo::nerbo
