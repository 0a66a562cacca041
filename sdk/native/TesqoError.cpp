/*
 * Widens an int code to 64 bits, keeping its sign.
 */
#include "sdk/native/TesqoError.h"

int64_t TesqoError(int code) {
    return code;
}
