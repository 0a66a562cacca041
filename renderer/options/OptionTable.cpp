/*
 * Turns a numeric option tag into a freshly allocated option object, handed back through the base
 * type Option. A single switch picks the class: where several tags share a class, the requested
 * tag goes to the constructor, and elsewhere the class's default constructor is used. Callers that
 * need the derived fields must cast the result back to its class. The tag constants are spread
 * over several headers, and the switch ties them together, since two listed constants with the
 * same value would not compile.
 */
#include "renderer/options/OptionTable.h"

#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/BackgroundGroupOption.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/BitmapImageOption.h"
#include "renderer/options/BlurImageOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/ColorAdjustOption.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/CompoundTextOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/ImageGroupOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/options/LutOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/MvBlendOption.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/RenderCachesOption.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/TextImageOption.h"
#include "renderer/options/TextNodeOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "renderer/options/VideoLayoutOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/options/ViewSizeOption.h"

namespace zerivo::nerbo {

// Each call allocates a separate object, so filling in one result never alters another made for
// the same tag.
std::shared_ptr<Option> MakeOption(int32_t tag) {
    switch (tag) {
        case kTagOfCaptionText:
            return std::make_shared<CompoundTextOption>();
        case kTagOfCompositeImage:
            return std::make_shared<CompositeImageOption>();
        case kTagOfGifContainer:
            return std::make_shared<GifContainerOption>();
        // These tags need no fields beyond the base, so they share the Option class itself and
        // differ only in the stored tag. MakeOption(30) gives an Option whose tag is 30, and a
        // cast to a derived option class fails on it.
        case kTagOfPlain:
        case kTagOfAddBlend:
        case kTagOfMaskMultiply:
        case kTagOfMaskedOverlay:
        case kTagOfScreenBlend:
        case kTagOfMaskedMix:
        case kTagOfMvFreeze:
            return std::make_shared<Option>(tag);
        case kTagOfAlphaTrack:
            return std::make_shared<AlphaTrackOption>();
        case kTagOfVideoStream:
            return std::make_shared<VideoStreamOption>();
        case kTagOfMvBlend:
            return std::make_shared<MvBlendOption>();
        case kTagOfDisplayOutput:
        case kTagOfDisplayOutput2:
            return std::make_shared<DisplayOutputOption>(tag);
        // The tag must be passed on here: the constructor defaults to kTagOfShaderFilter, so
        // leaving it out for tag 36 would produce an option tagged 9.
        case kTagOfShaderFilter:
        case kTagOfLayoutFilter:
        case kTagOfLayoutFilter2:
            return std::make_shared<ShaderFilterOption>(tag);
        case kTagOfCustomRender:
            return std::make_shared<CustomRenderOption>();
        case kTagOfBeauty:
            return std::make_shared<BeautyOption>();
        case kTagOfBufferOutput:
            return std::make_shared<BufferOutputOption>();
        case kTagOfBrightness:
        case kTagOfContrast:
        case kTagOfSaturation:
        case kTagOfSharpness:
        case kTagOfVignette:
            return std::make_shared<ColorAdjustOption>(tag);
        case kTagOfAugmentation:
            return std::make_shared<AugmentationOption>();
        case kTagOfMirror:
            return std::make_shared<MirrorOption>();
        // ViewOption's constructor taking a tag is protected, so outside code can only make it
        // with tag 15. ViewSizeOption uses that constructor to pass its own tag 13 to the same
        // base.
        case kTagOfView:
            return std::make_shared<ViewOption>();
        case kTagOfViewSize:
            return std::make_shared<ViewSizeOption>();
        case kTagOfBackground:
            return std::make_shared<BackgroundOption>();
        case kTagOfGroupBackground:
            return std::make_shared<BackgroundGroupOption>();
        case kTagOfBlurImage:
            return std::make_shared<BlurImageOption>();
        // Kept apart from the animation filter tags below because this class adds two path fields
        // to AnimationFilterOption; made as the base class, the object would have nowhere to hold
        // them.
        case kTagOfLutGlitch:
            return std::make_shared<LutGlitchOption>();
        case kTagOfSoul:
        case kTagOfShake:
        case kTagOfBlurFilter:
        case kTagOfDissolve:
        case kTagOfCustomizedEffect:
        case kTagOfCustomizedTransition:
            return std::make_shared<AnimationFilterOption>(tag);
        // Without the argument all five transitions would become fades, as the constructor's
        // default is kTagOfTransitionFade: a request for 47 would come back tagged 51.
        case kTagOfTransitionShutter:
        case kTagOfTransitionTranslate:
        case kTagOfTransitionCircle:
        case kTagOfTransitionFivePointStar:
        case kTagOfTransitionFade:
            return std::make_shared<TransitionDeprecatedOption>(tag);
        case kTagOfPureColorBorder:
            return std::make_shared<PureColorBorderOption>();
        case kTagOfVideoLayout:
            return std::make_shared<VideoLayoutOption>();
        case kTagOfRenderCaches:
            return std::make_shared<RenderCachesOption>();
        case kTagOfLut:
            return std::make_shared<LutOption>();
        case kTagOfGifSticker:
            return std::make_shared<GifOption>();
        case kTagOfImageBuffer:
            return std::make_shared<ImageBufferOption>();
        case kTagOfImageFile:
        case kTagOfLayoutImageFile:
            return std::make_shared<ImageFileOption>(tag);
        case kTagOfTextImage:
            return std::make_shared<TextImageOption>();
        case kTagOfBitmapImage:
            return std::make_shared<BitmapImageOption>();
        case kTagOfTextNode:
            return std::make_shared<TextNodeOption>();
        case kTagOfImageGroup:
            return std::make_shared<ImageGroupOption>();
        // An unlisted tag is an ordinary result, not an error, so the caller has to test the
        // pointer before using it.
        default:
            return nullptr;
    }
}

// Decides by the stored tag, not by class id: a BackgroundGroupOption, tagged 22, gives false,
// while a plain Option built with tag 4 would give true.
bool isBackgroundOption(const Option& option) {
    return option.tag == kTagOfBackground;
}

}  // namespace zerivo::nerbo
