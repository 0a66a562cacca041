#include "engine/base/CryptoLibrary.h"

#include <openssl/crypto.h>

#include <mutex>

namespace avbase::util {

void InitCryptoLibrary() {
    static std::once_flag once;
    // The first initialisation decides whether the exit-time clean-up is registered.
    std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

}  // namespace avbase::util
