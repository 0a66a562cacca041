#pragma once
// ReplicateRightEdge: copies the last picture sample of every row of a memory frame's planes into
// the first padding sample after it. A plane uploaded at the width of its stride (as the frame
// loaders upload them) can then be sampled linearly up to the picture's right edge without
// mixing in padding bytes.
//
// What is replicated: the packed formats 3 to 7 (one pixel of 3 or 4 bytes), the three-plane 4:2:0
// formats 9 and 13 (one byte in each plane) and the two-plane 4:2:0 formats 11, 12 and 15 (one
// luma byte, one two-byte chroma pair); every row of each plane, the last row of an odd height
// too, with ceil(width / 2) chroma samples per row. A plane whose stride leaves no room for one
// more sample is left alone, so nothing is written past a row. Other formats (10 among them),
// pixel-buffer frames and pictures of fewer than 2 rows are answered unchanged.
//
// Ownership: a frame that anyone else may hold (its count or its block's count above one, or a
// block borrowed from a caller's storage) is never written: the samples go into a private copy,
// which is answered. Only a frame that the argument alone holds is changed in place. Null, with
// VideoFrame::CheckPlanes's log line, when the planes do not hold stride times rows bytes.
// Thread contract: any thread; frames are not changed once handed on, so none changes meanwhile.

#include "engine/core/media/VideoFrame.h"

namespace zerivo::nerbo {

RefPtr<VideoFrame> ReplicateRightEdge(RefPtr<VideoFrame> frame);

}  // namespace zerivo::nerbo
