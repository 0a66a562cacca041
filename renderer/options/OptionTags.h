#pragma once
// Option tags: the tag of a render option selects the kind of node the canvas makes for it.
// Tags without a node kind yet have no constant here; each node kind adds its own when it lands.

#include <cstdint>

namespace zerivo::nerbo {

// A plain option: a texture node that draws its inputs (also the option of plain node groups).
inline constexpr int32_t kTagOfPlain = 1;
inline constexpr int32_t kTagOfVideoStream = 2;
inline constexpr int32_t kTagOfMvBlend = 3;
inline constexpr int32_t kTagOfBackground = 4;
inline constexpr int32_t kTagOfDisplayOutput = 5;
inline constexpr int32_t kTagOfDisplayOutput2 = 6;
inline constexpr int32_t kTagOfBufferOutput = 8;
// Carries a view size for an existing image node; makes no node of its own.
inline constexpr int32_t kTagOfViewSize = 13;
// Animated sticker from frame files.
inline constexpr int32_t kTagOfGifSticker = 14;
// Places an existing frame-animation node; makes no node of its own.
inline constexpr int32_t kTagOfView = 15;
// Image nodes: raw pixels (16), a picture file (17 sticker, 18 layout picture), a text image (19),
// pixels drawn by a bitmap provider (21).
inline constexpr int32_t kTagOfImageBuffer = 16;
inline constexpr int32_t kTagOfImageFile = 17;
inline constexpr int32_t kTagOfLayoutImageFile = 18;
inline constexpr int32_t kTagOfTextImage = 19;
inline constexpr int32_t kTagOfBitmapImage = 21;
// Background option of a node group (blur ranges).
inline constexpr int32_t kTagOfGroupBackground = 22;
// Text over an animated picture, composed into one quad.
inline constexpr int32_t kTagOfTextNode = 24;
// Group drawing its children with depth testing (caption glyphs).
inline constexpr int32_t kTagOfImageGroup = 25;
// Two- and three-input blend and mask nodes; their options carry no fields of their own.
inline constexpr int32_t kTagOfAddBlend = 29;
inline constexpr int32_t kTagOfMaskMultiply = 30;
inline constexpr int32_t kTagOfMaskedOverlay = 31;
inline constexpr int32_t kTagOfScreenBlend = 32;
inline constexpr int32_t kTagOfMaskedMix = 33;
inline constexpr int32_t kTagOfAlphaTrack = 34;
// A frozen picture of an MV: a texture node like tag 1.
inline constexpr int32_t kTagOfMvFreeze = 38;
inline constexpr int32_t kTagOfTransitionShutter = 47;
inline constexpr int32_t kTagOfTransitionTranslate = 48;
inline constexpr int32_t kTagOfTransitionCircle = 49;
inline constexpr int32_t kTagOfTransitionFivePointStar = 50;
inline constexpr int32_t kTagOfTransitionFade = 51;
inline constexpr int32_t kTagOfMirror = 52;

}  // namespace zerivo::nerbo
