#pragma once
// Reading the remote logging configuration: the service's answer, the decrypted configuration
// and its texts, and the upload orders that result for one installation.
//
// The decrypted configuration is a JSON object whose "sdk_config" object names, per module,
// "<module name>_uuid_list" (module 0 "common") and "biz_sample":
//   white list   items "install|trace|process session|business session|YYYYMMDDHH|hours"
//                joined by ","; end = that hour, begin = end - hours * 3600. Items with another
//                field count or a malformed hour are dropped.
//   biz_sample   "module,module,...|rate|YYYYMMDDHH|hours"; unknown module names are ignored.
// Texts that are missing or not strings count as empty. Stateless; safe from any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/log/LogUploadTask.h"

namespace umb_logger {

// One resulting upload: a "white" task for the module.
struct WhiteUploadOrder {
    uint32_t module = 0;
    std::vector<WhiteFilterEntry> entries;
    int64_t begin = 0;
    int64_t end = 0;
};

struct BizSample {
    std::vector<uint32_t> modules;
    uint32_t rate = 0;  // one device in `rate`; 0 never
    int64_t begin = 0;
    int64_t end = 0;
};

struct RemoteLoggerContent {
    std::map<int32_t, std::vector<WhiteFilterEntry>> white_lists;  // modules 0 to 7
    BizSample sample;
};

// Cuts at every separator, keeping empty pieces; a separator that is the text's last character
// stays at the end of the last piece ("x,y," gives "x" and "y,"). An empty text gives nothing.
std::vector<std::string> SplitText(const std::string& text, char separator);

// Leading blanks and a sign, then digits up to the first non-digit; 0 without digits. Values
// beyond the 64-bit range saturate.
int64_t ReadDecimal(const std::string& text);

// The entries of a white-list text.
std::vector<WhiteFilterEntry> ParseUuidList(const std::string& text);

// Clears the sample's modules; an empty text stops there. A text of four fields sets modules,
// rate, begin and end; any other field count leaves the rest as it was. False when the text
// was not empty and not usable.
bool ParseBizSample(const std::string& text, BizSample* sample);

// The "config" and "nonce" texts of a service answer; false (with a reason) when the body is not
// a JSON object or its "code" is missing, not an integer or not 0.
bool ParseConfigAnswer(const std::string& body, std::string* config, std::string* nonce,
                       std::string* reason);

// Parses a decrypted configuration into *content, which keeps the previous sample fields (as
// ParseBizSample does). False (with a reason, content untouched) when the text is not a JSON
// object or "sdk_config" is missing or not an object.
bool ParseDecryptedConfig(const std::string& text, RemoteLoggerContent* content,
                          std::string* reason);

// The orders for installation id `uuid`: per module in ascending order the entries whose install
// id is empty or equal to uuid (all of them when uuid is empty), spanning their smallest begin to
// largest end; then, when `sampled`, uuid is not empty and the sample has modules and a rate, one
// order per sample module covering the sample window.
std::vector<WhiteUploadOrder> BuildWhiteOrders(const RemoteLoggerContent& content,
                                               const std::string& uuid, bool sampled);

// A fixed 64-bit hash of the bytes (FNV-1a).
uint64_t HashText64(const std::string& text);

}  // namespace umb_logger
