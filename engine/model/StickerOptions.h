#pragma once
// The render options of stickers: GifOption (tag 14) for an animated sticker's frames and
// placement, ImageBufferOption (tag 16) for an image sticker drawn from its own copy of the
// pixels, ImageFileOption (tag 17) for one drawn from a file. They live with the other option
// records, where the node side reads them.

#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/ImageStickerOption.h"
