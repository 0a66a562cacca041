/*
 * Wraps one engine parser handle, made in the constructor and ended once by destroy or the
 * destructor. A failed parse is logged and kept in startResult_, and the object still answers
 * lookups.
 */
#include "sdk/public/media/ZanfoParser.h"

#include "engine/core/log/UmbLog.h"
#include "engine/tools/media_utils/MediaParserApi.h"

namespace zanfo {
namespace {

constexpr const char* kParserTag = "ZanfoParser";

}  // namespace

ZanfoParser::ZanfoParser() : handle_(ob_parser_init()) {}

ZanfoParser::ZanfoParser(const std::string& path) : handle_(ob_parser_init()) {
    startResult_ = ob_parser_start(handle_, path.c_str());
    if (startResult_ != 0) {
        UMB_LOGE(kParserTag, "cannot parse \"%s\": %lld", path.c_str(),
                 static_cast<long long>(startResult_));
    }
}

ZanfoParser::~ZanfoParser() {
    destroy();
}

std::string ZanfoParser::fmtWithKey(int32_t key) const {
    return ob_parser_getvalue(handle_, key);
}

void ZanfoParser::reset() {
    if (handle_ != 0) ob_parser_release(handle_);
}

void ZanfoParser::destroy() {
    if (handle_ == 0) return;
    // Disposing closes the file too.
    ob_parser_dispose(handle_);
    // Zero records that the handle is gone, so the destructor does not dispose it again after an
    // explicit destroy.
    handle_ = 0;
}

}  // namespace zanfo
