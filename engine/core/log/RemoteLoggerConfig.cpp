/*
 * Fetches the remote log configuration and turns it into upload orders. An answer is checked for
 * size, parsed, decrypted and parsed again before it replaces the stored content; then a sampling
 * draw is made and the orders are built. Each outcome, good or bad, ends in Finish, which tells
 * the callback and lets the next request start. The content is used without the mutex and relies
 * on requests not overlapping, while the parameters, orders and callback are shared under it.
 */
#include "engine/core/log/RemoteLoggerConfig.h"

#include "engine/base/RemoteConfigCipher.h"
#include "engine/base/RemoteConfigFetcher.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {
namespace {
constexpr const char* kRemoteLogConfigTag = "RemoteLogConfig";
}

RemoteLogConfig& RemoteLogConfig::GetInstance() {
    static ::platform::NoDestructor<RemoteLogConfig>
        config;  // never destroyed: answers may still arrive
    return *config;
}

RemoteLogConfig::RemoteLogConfig() : random_(std::random_device{}()) {}

void RemoteLogConfig::Request(const RemoteLogConfigParams& params) {
    {
        platform::MutexLock lock(mutex_);
        // Test and set happen under one lock, so of two simultaneous callers one sends and the
        // other's parameters are dropped.
        if (requesting_.load()) return;
        requesting_ = true;
        params_ = params;
    }
    auto request = avbase::RemoteConfigRequest::Create();
    request->SetUrl(GetLogUploadSettings().config_service_url);
    request->AddParam("appid", params.appid);
    request->AddParam("appver", params.appver);
    request->AddParam("sdkname", params.sdkname);
    request->AddParam("sdk_version", params.sdk_version);
    request->AddParam("os_name", params.os_name);
    request->AddParam("os_version", params.os_version);
    request->AddParam("device_name", params.device_name);
    request->AddParam("brand_name", params.brand_name);
    request->AddParam("cpu_type", params.cpu_type);
    request->AddParam("uuid", params.uuid);
    const uint32_t id = avbase::RemoteConfigFetcher::GetInstance().Fetch(
        request, [this](bool success, const std::string& body) { OnResponse(success, body); });
    // An id of 0 means nothing was sent; without Finish here requesting_ would stay set and block
    // later requests.
    if (id == 0) {
        UMB_LOG(kLevelWarning, kModuleCommon, kRemoteLogConfigTag,
                "remote configuration request could not be sent");
        Finish(false);
    }
}

void RemoteLogConfig::SetDoneCallback(DoneCallback callback) {
    platform::MutexLock lock(mutex_);
    done_ = std::move(callback);
}

std::vector<WhiteUploadOrder> RemoteLogConfig::GetWhiteTasks() const {
    platform::MutexLock lock(mutex_);
    return orders_;
}

void RemoteLogConfig::OnResponse(bool success, const std::string& body) {
    if (!success) {
        UMB_LOG(kLevelWarning, kModuleCommon, kRemoteLogConfigTag,
                "remote configuration request failed");
        Finish(false);
        return;
    }
    const size_t limit = GetLogUploadSettings().max_config_answer_bytes;
    // Checked before parsing and decryption, so an oversized answer costs neither.
    if (body.size() > limit) {
        UMB_LOG(kLevelWarning, kModuleCommon, kRemoteLogConfigTag,
                "remote configuration answer of %zu bytes exceeds %zu", body.size(), limit);
        Finish(false);
        return;
    }
    std::string cipher;
    std::string nonce;
    std::string reason;
    if (!ParseConfigAnswer(body, &cipher, &nonce, &reason)) {
        UMB_LOG(kLevelWarning, kModuleCommon, kRemoteLogConfigTag, "%s", reason.c_str());
        Finish(false);
        return;
    }
    int32_t error = 0;
    const std::string plain = avbase::DecryptRemoteConfig(cipher, nonce, error);
    // Parsing works on a copy, so an answer that fails leaves the last good content and its orders
    // in place.
    RemoteLoggerContent content = content_;
    if (!ParseDecryptedConfig(plain, &content, &reason)) {
        UMB_LOG(kLevelWarning, kModuleCommon, kRemoteLogConfigTag, "%s (decryption %d)",
                reason.c_str(), error);
        Finish(false);
        return;
    }
    content_ = std::move(content);
    std::string uuid;
    {
        platform::MutexLock lock(mutex_);
        uuid = params_.uuid;
    }
    const BizSample& s = content_.sample;
    // IsSampled stands last so that a number is drawn only when there is a uuid, a module list and
    // a nonzero rate.
    const bool sampled =
        !uuid.empty() && !s.modules.empty() && s.rate != 0 && IsSampled(uuid, s.rate);
    std::vector<WhiteUploadOrder> orders = BuildWhiteOrders(content_, uuid, sampled);
    {
        platform::MutexLock lock(mutex_);
        orders_ = std::move(orders);
    }
    Finish(true);
}

bool RemoteLogConfig::IsSampled(const std::string& uuid, uint32_t rate) {
    if (rate == 0) return false;
    uint64_t draw = 0;
    {
        platform::MutexLock lock(random_mutex_);
        draw = random_();
    }
    // Holds for about one draw in `rate`: at rate 10, a hash ending in 7 is sampled when the draw
    // ends in 7, and at rate 1 always. Each call draws anew, so the same uuid can be sampled by
    // one answer and not by the next. Rate 0 has returned above, as the remainder would divide by
    // zero.
    return HashText64(uuid) % rate == draw % rate;
}

void RemoteLogConfig::Finish(bool success) {
    // Copied under the lock and called without it, so the callback can call GetWhiteTasks, which
    // takes the same mutex. A Request made inside the callback returns at once, because
    // requesting_ is still set.
    DoneCallback done;
    {
        platform::MutexLock lock(mutex_);
        done = done_;
    }
    // The request ends once its answer has been handed on (the white uploads queued), so that
    // whoever sees it no longer requesting also sees what the answer started.
    if (done) done(success);
    requesting_ = false;
}

void RemoteLogConfig::SeedSamplingForTesting(uint64_t seed) {
    // The generator has its own mutex, the one IsSampled draws under; a fixed seed makes the draws
    // repeatable.
    platform::MutexLock lock(random_mutex_);
    random_.seed(seed);
}

void RemoteLogConfig::ResetForTesting() {
    platform::MutexLock lock(mutex_);
    requesting_ = false;
    params_ = {};
    content_ = {};
    orders_.clear();
    done_ = nullptr;
}

}  // namespace umb_logger
