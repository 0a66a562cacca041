/*
 * Turns the mix layout and its tracks into plain values for CPU drawing; streams are placed by the
 * same PlaceMixStream that MixLayout::AddTrack uses.
 */
#include "engine/tools/mix_composer/MixCpuLayout.h"

#include "engine/tools/mix_composer/Track.h"
#include "renderer/options/BackgroundOption.h"

namespace zerivo::nerbo {

MixCpuLayout MakeMixCpuLayout(const MixLayout& layout, const std::vector<const Track*>& tracks,
                              std::vector<MixCpuStream>* streams) {
    MixCpuLayout cpu;
    cpu.width = layout.width();
    cpu.height = layout.height();
    const BackgroundOption& background = *layout.background();
    cpu.backgroundRgb = uint32_t(background.color.r) << 16 | uint32_t(background.color.g) << 8 |
                        uint32_t(background.color.b);
    // Shares the layout's pixel buffer instead of copying it.
    cpu.backgroundPixels = background.pixels;
    cpu.backgroundWidth = int32_t(background.imageWidth);
    cpu.backgroundHeight = int32_t(background.imageHeight);
    cpu.backgroundMode = int32_t(background.displayMode);
    for (const Track* track : tracks) {
        if (!track) continue;
        const LayoutParam& rect = track->GetLayoutParam();
        for (const FileStreamTrack& stream : track->GetStreams()) {
            if (!streams) break;
            // The track is pushed only after its streams, so the present size of cpu.tracks is the
            // index it will get. Skipped null tracks take no index.
            streams->push_back(MixCpuStream{
                cpu.tracks.size(), stream,
                PlaceMixStream(rect, track->GetEntry(stream.mid), cpu.width, cpu.height)});
        }
        cpu.tracks.push_back(MixCpuLayout::Track{rect, track->GetBorder()});
    }
    return cpu;
}

}  // namespace zerivo::nerbo
