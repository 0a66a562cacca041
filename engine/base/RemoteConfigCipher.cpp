/*
 * Decrypts configuration text in stages: Base64 decoding, AES-CBC with a key built from the stored
 * prefix and the caller's nonce, a padding check, then a cut at the first NUL. Each failing stage
 * sets its own error and returns empty text. The prefix and initialisation vector sit in a
 * mutex-guarded store shared by the whole process.
 */
#include "engine/base/RemoteConfigCipher.h"

#include <mutex>
#include <optional>
#include <vector>

#include "engine/base/AesCipher.h"
#include "engine/base/TextEncoding.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase {
namespace {

// The settings an application set (the defaults until then); never destroyed.
struct SettingsStore {
    platform::Mutex mutex;
    // Empty until a successful set; the getter then answers with the defaults instead.
    std::optional<RemoteConfigCipherSettings> settings GUARDED_BY(mutex);
};

SettingsStore& Store() {
    static platform::NoDestructor<SettingsStore> store;
    return *store;
}

}  // namespace

RemoteConfigCipherSettings DefaultRemoteConfigCipherSettings() {
    return {"Zq4#Lr8!Tx", "tbkrwepxomsudhqy"};
}

bool SetRemoteConfigCipherSettings(RemoteConfigCipherSettings settings) {
    // The 10 prefix bytes plus the 6 nonce bytes make the 16-byte AES-128 key, and the vector must
    // fill one 16-byte block. Checking before the store is touched keeps the old settings on
    // refusal.
    if (settings.key_prefix.size() != 10 || settings.iv.size() != 16) return false;
    SettingsStore& store = Store();
    platform::MutexLock lock(store.mutex);
    store.settings = std::move(settings);
    return true;
}

RemoteConfigCipherSettings GetRemoteConfigCipherSettings() {
    SettingsStore& store = Store();
    platform::MutexLock lock(store.mutex);
    // Returns a copy made under the lock, so a decryption already running keeps a matching prefix
    // and vector when another thread changes them.
    return store.settings ? *store.settings : DefaultRemoteConfigCipherSettings();
}

std::string DecryptRemoteConfig(const std::string& text, const std::string& nonce, int32_t& error) {
    if (nonce.size() != 6) {
        error = kRemoteConfigBadInput;
        return {};
    }
    std::string cipher = util::Base64Decode(text.c_str());
    if (cipher.empty()) {
        error = kRemoteConfigEmpty;
        return {};
    }
    // CBC works on whole blocks. With the empty case gone, the buffer holds at least 16 bytes,
    // which the read of its last byte relies on.
    if (cipher.size() % 16 != 0) {
        error = kRemoteConfigBadInput;
        return {};
    }
    const RemoteConfigCipherSettings settings = GetRemoteConfigCipherSettings();
    const std::string key = settings.key_prefix + nonce;
    std::vector<uint8_t> buffer(cipher.begin(), cipher.end());
    util::AesContext ctx;
    util::AesInitWithIv(ctx, reinterpret_cast<const uint8_t*>(key.data()),
                        reinterpret_cast<const uint8_t*>(settings.iv.data()));
    util::AesCbcDecrypt(ctx, buffer.data(), static_cast<uint32_t>(buffer.size()));
    // PKCS#7: the last byte p (1 to 16) counts the pad bytes, each of value p. Anything else means
    // the wrong key or damaged data.
    const size_t p = buffer.back();
    bool padded = p >= 1 && p <= 16 && p <= buffer.size();
    // With 32 bytes and p = 5, bytes 27 to 31 must all equal 5. When p is out of range the loop
    // body never runs.
    for (size_t i = buffer.size() - (padded ? p : 0); padded && i < buffer.size(); ++i) {
        padded = buffer[i] == p;
    }
    if (!padded) {
        error = kRemoteConfigBadPadding;
        return {};
    }
    buffer.resize(buffer.size() - p);
    size_t end = 0;
    while (end < buffer.size() && buffer[end] != 0) ++end;
    error = kRemoteConfigOk;
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace avbase
