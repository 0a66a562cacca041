// The sticker option classes are defined with the option records (renderer/options).
#include "engine/model/StickerOptions.h"
