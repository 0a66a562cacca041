#include "engine/base/UMBUtilsPosix.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "engine/base/CryptoLibrary.h"
#include "platform/DataRoot.h"

namespace avbase::util {

std::optional<std::string> UMBUtilsPosix::RootCacheDirt() {
    std::string dir = platform::CachesDir();
    if (dir.empty()) return std::nullopt;
    return dir;
}

std::string UMBUtilsPosix::bundlePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&UMBUtilsPosix::bundlePath), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string UMBUtilsPosix::MD5String(const char* text) {
    if (!text) return {};
    InitCryptoLibrary();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text, std::strlen(text), digest, &len, EVP_md5(), nullptr) != 1) return {};
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        out += hex;
    }
    return out;
}

}  // namespace avbase::util
