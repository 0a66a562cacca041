#pragma once
// The native error hand-over of the flat interface: an engine code widened to 64 bits, unchanged
// (no translation; ZanfoErrorCode translates for the application). Pure; any thread.

#include <cstdint>

int64_t TesqoError(int code);
