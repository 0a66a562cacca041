/*
 * Exposes MediaInfoParser as flat functions on integer handles. ob_parser_init puts a new parser
 * in the shared HandleTable, and the other calls look it up there, falling back to an error code,
 * a default or no action when the handle finds nothing. ob_parser_dispose must end each handle,
 * because the table otherwise keeps the parser.
 */
#include "engine/tools/media_utils/MediaParserApi.h"

#include <memory>

#include "engine/media/container/MediaInfoParser.h"
#include "engine/tools/media_utils/HandleTable.h"
#include "engine/tools/media_utils/MediaPathChecks.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/MediaUtilsLog.h"

using zerivo::nerbo::HandleTable;
using zerivo::nerbo::MediaInfoParser;

namespace {

constexpr const char* kParserTag = "MediaParser";
constexpr const char* kUnknown = "unknow";
constexpr int64_t kBFrameLimitUs = 2'000'000;

// The returned reference keeps the parser alive for the length of a call, even if another thread
// disposes the handle meanwhile.
std::shared_ptr<MediaInfoParser> FindParser(int64_t handle) {
    return HandleTable<MediaInfoParser>::Instance().Find(handle);
}

}  // namespace

int64_t ob_parser_init() {
    return HandleTable<MediaInfoParser>::Instance().Add(std::make_shared<MediaInfoParser>());
}

int64_t ob_parser_start(int64_t handle, const char* path) {
    if (!path) {
        MEDIA_UTILS_LOGE(kParserTag, "ob_parser_start: null path");
        return zerivo::nerbo::kMediaUtilsNullPath;
    }
    const auto parser = FindParser(handle);
    if (!parser) {
        MEDIA_UTILS_LOGE(kParserTag, "ob_parser_start: invalid handle %lld",
                         static_cast<long long>(handle));
        return zerivo::nerbo::kMediaUtilsNullHandle;
    }
    // The path is checked before the parser sees it, so a refused input never reaches Start.
    if (zerivo::nerbo::RefuseNonRegularInput(kParserTag, path))
        return zerivo::nerbo::kDemuxErrorOpen;
    return parser->Start(path);
}

const char* ob_parser_getvalue(int64_t handle, int32_t key) {
    const auto parser = FindParser(handle);
    const char* value = parser ? parser->GetValue(key) : nullptr;
    return value ? value : kUnknown;
}

bool ob_parser_check_b_frame(int64_t handle) {
    const auto parser = FindParser(handle);
    return parser && parser->CheckBFrame(kBFrameLimitUs);
}

bool ob_parser_check_invert_available(int64_t handle) {
    const auto parser = FindParser(handle);
    return parser && parser->CheckInvertAvailable();
}

int64_t ob_parser_get_max_estimated_cache_size(int64_t handle) {
    const auto parser = FindParser(handle);
    // Going through uint32_t makes the result non-negative: a 32-bit -1 comes back as 4294967295.
    return parser ? static_cast<int64_t>(static_cast<uint32_t>(parser->GetMaxEstimatedCacheSize()))
                  : 0;
}

void ob_parser_release(int64_t handle) {
    // Release leaves the handle in the table, so later calls still find the parser.
    if (const auto parser = FindParser(handle)) parser->Release();
}

void ob_parser_dispose(int64_t handle) {
    // The reference Take returns is dropped at once, which destroys the parser unless another call
    // still holds it. An unknown handle does nothing.
    HandleTable<MediaInfoParser>::Instance().Take(handle);
}
