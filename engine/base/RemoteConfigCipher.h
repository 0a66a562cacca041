#pragma once
// Deciphers the configuration text that the configuration service answers: Base64 of AES-128-CBC
// ciphertext of PKCS#7-padded text. The key is a fixed 10-character part followed by the 6
// characters of the nonce that the answer carries; the initialisation vector is fixed. Both fixed
// parts are process-wide settings with built-in defaults. Safe from any thread.

#include <cstdint>
#include <string>

namespace avbase {

struct RemoteConfigCipherSettings {
    std::string key_prefix;  // exactly 10 bytes
    std::string iv;          // exactly 16 bytes
};

RemoteConfigCipherSettings DefaultRemoteConfigCipherSettings();
// False (and nothing changes) when a part has the wrong length.
bool SetRemoteConfigCipherSettings(RemoteConfigCipherSettings settings);
RemoteConfigCipherSettings GetRemoteConfigCipherSettings();

// Error codes of DecryptRemoteConfig.
inline constexpr int32_t kRemoteConfigOk = 0;
inline constexpr int32_t kRemoteConfigBadInput = -1;    // nonce not 6 bytes, or not whole blocks
inline constexpr int32_t kRemoteConfigEmpty = -2;       // no ciphertext
inline constexpr int32_t kRemoteConfigBadPadding = -3;  // undecipherable (wrong key or data)

// The plaintext up to its first NUL byte, with error 0; on any failure an empty text and a
// negative error. The padding is checked whole.
std::string DecryptRemoteConfig(const std::string& text, const std::string& nonce, int32_t& error);

}  // namespace avbase
