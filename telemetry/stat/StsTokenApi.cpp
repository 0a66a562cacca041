/*
 * Signs and sends one token request and turns the answer into a credentials record. Request stores
 * the target and callbacks in Shared, builds the parameters and URL, and gives the HTTP task
 * lambdas that hold Shared only weakly. HandleSuccess parses the answer, updates the target under
 * its own lock, then reports through data_ready and success. The destructor detaches Shared under
 * the same lock the handlers hold, which is what keeps a late answer away from a dead owner. Locks
 * are taken in the order Shared's, then the target's.
 */
#include "telemetry/stat/StsTokenApi.h"

#include <rapidjson/document.h>

#include <utility>

#include "engine/base/Digests.h"
#include "engine/base/EnvManager.h"
#include "engine/base/HttpClient.h"
#include "engine/base/SystemLog.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/TimeUtils.h"
#include "platform/MutexLock.h"

namespace umb_stat {

// The callbacks and the target as the HTTP worker sees them. `lock` (recursive, so that an owner
// destroyed from inside a callback can still detach) keeps a callback and the detach apart.
struct StsTokenApi::Shared {
    platform::RecursiveMutex lock;
    // Set once by the destructor; the handlers test it after taking the lock, because an answer
    // may have been waiting for that lock while the owner went away.
    bool detached GUARDED_BY(lock) = false;
    // Not owned. Reads and writes of the record itself go under target_lock when that is set.
    StsTokenData* target = nullptr;
    platform::RecursiveMutex* target_lock = nullptr;
    SuccessCallback success;
    FailCallback fail;
    DataReadyCallback data_ready;
};

using avbase::network::HttpResponse;
using avbase::network::HttpTask;

StsTokenApi::StsTokenApi(std::string host, std::string client_id, std::string business_type,
                         std::string terminal_type, std::string device_model,
                         bool /*use_builtin_host*/)
    : base_url_("https://" + host),
      client_id_(std::move(client_id)),
      business_type_(std::move(business_type)),
      terminal_type_(std::move(terminal_type)),
      device_model_(std::move(device_model)),
      shared_(std::make_shared<Shared>()) {}

StsTokenApi::~StsTokenApi() {
    // Turns away new calls to Request and the OnHttp methods before the wait for the lock begins.
    destroyed_ = true;
    {
        // Waits here while a handler runs on another thread. On the handler's own thread the
        // recursive lock lets it through, which is why the handlers call copies of the callbacks
        // cleared below.
        platform::RecursiveMutexLock lock(shared_->lock);
        shared_->detached = true;
        shared_->success = nullptr;
        shared_->fail = nullptr;
        shared_->data_ready = nullptr;
        shared_->target = nullptr;
    }
    // The task is shared and may outlive this object, so its lambdas are taken off as well.
    if (task_) {
        task_->SetSuccessCallback(nullptr);
        task_->SetFailCallback(nullptr);
    }
}

void StsTokenApi::SetTrustAllCertificates(int32_t on) {
    trust_all_ = on;
}

void StsTokenApi::BuildParams() {
    // One string serves both AuthInfo and AuthTimestamp; reading the clock twice could make the
    // digest disagree with the timestamp sent beside it.
    const std::string timestamp = std::to_string(avbase::util::CurrentTimeMillis(0));
    const std::string key = avbase::EnvManager::GetInstance().GetStsClientKey();
    const std::string auth_text = client_id_ + "|" + key + "|" + timestamp;
    params_["Action"] = "AssumeGrxRoleV2";
    params_["ClientId"] = client_id_;
    params_["BusinessType"] = business_type_;
    params_["AppVersion"] = "1.0";
    params_["Version"] = "2017-03-14";
    params_["AuthTimestamp"] = timestamp;
    params_["TerminalType"] = terminal_type_;
    params_["DeviceModel"] = device_model_;
    // Only the digest enters params_, the key itself does not.
    params_["AuthInfo"] = avbase::util::Md5Hex(auth_text.data(), auth_text.size());
    params_["Format"] = "JSON";
    params_["SignatureMethod"] = "HMAC-SHA1";
    params_["SignatureVersion"] = "1.0";
    params_["Timestamp"] = avbase::util::FormatUtcTime(0, true);
    params_["SignatureNonce"] = RandomString(64);
}

std::string StsTokenApi::BuildUrl() const {
    if (params_.empty()) return {};
    std::string query;
    // Keys and values are encoded separately and the separators added afterwards, so an '&' or '='
    // inside a value cannot be taken for a separator.
    for (const auto& [key, value] : params_) {
        if (!query.empty()) query += '&';
        query += avbase::util::UrlEncode(key);
        query += '=';
        query += avbase::util::UrlEncode(value);
    }
    return base_url_ + "/?" + query;
}

void StsTokenApi::Request(StsTokenData* target, SuccessCallback success, FailCallback fail,
                          DataReadyCallback data_ready) {
    if (destroyed_) return;
    {
        // Filled in before anything is sent, so that an answer does not meet half-set callbacks;
        // the missing-key path below also finds its fail callback here.
        platform::RecursiveMutexLock lock(shared_->lock);
        shared_->target = target;
        shared_->target_lock = target_lock_;
        shared_->success = std::move(success);
        shared_->fail = std::move(fail);
        shared_->data_ready = std::move(data_ready);
    }
    if (avbase::EnvManager::GetInstance().GetStsClientKey().empty()) {
        AVBASE_SYSLOG("StsTokenApi Request: no client key configured, nothing sent");
        // Runs the callback on the caller's thread before Request returns, with a null task and a
        // null response, so fail callbacks must accept both.
        OnHttpFail(nullptr, kStsErrorNoClientKey, nullptr);
        return;
    }
    BuildParams();
    const std::string url = BuildUrl();
    if (trust_all_) {
        AVBASE_SYSLOG("StsTokenApi Request: trust-all asked; certificates are verified anyway");
    }
    auto builder = avbase::network::HttpClient::GetInstance()->CreateRequest(method_, url);
    builder->SetReadTimeout(15).SetConnectTimeout(15).SetTrustAllCertificates(false).SetBusinessId(
        "umb_stat");
    task_ = builder->Send();
    if (!task_) return;
    // Apart from a running callback, this object alone keeps Shared alive. Once it is gone, lock()
    // yields null and the outcome is dropped.
    std::weak_ptr<Shared> weak = shared_;
    task_->SetSuccessCallback(
        [weak](const HttpTask* task, const std::shared_ptr<HttpResponse>& response) {
            if (auto shared = weak.lock()) HandleSuccess(shared.get(), task, response);
        });
    task_->SetFailCallback(
        [weak](const HttpTask* task, int64_t code, const std::shared_ptr<HttpResponse>& response) {
            // Declared before the lock, so the mutex is released before this reference, perhaps
            // the last one, can free it.
            auto shared = weak.lock();
            if (!shared) return;
            platform::RecursiveMutexLock lock(shared->lock);
            if (shared->detached) return;
            // A copy, since a callback that destroys the owner makes the destructor clear
            // shared->fail while the call is still running.
            FailCallback fail = shared->fail;
            if (fail) fail(task, code, response);
        });
}

void StsTokenApi::OnHttpSuccess(const HttpTask* task,
                                const std::shared_ptr<HttpResponse>& response) {
    if (destroyed_) return;
    HandleSuccess(shared_.get(), task, response);
}

void StsTokenApi::OnHttpFail(const HttpTask* task, int64_t code,
                             const std::shared_ptr<HttpResponse>& response) {
    if (destroyed_) return;
    platform::RecursiveMutexLock lock(shared_->lock);
    FailCallback fail = shared_->fail;
    if (fail) fail(task, code, response);
}

void StsTokenApi::HandleSuccess(Shared* shared, const HttpTask* task,
                                const std::shared_ptr<HttpResponse>& response) {
    // Held throughout, so that the owner's destructor waits for this answer to be handled.
    platform::RecursiveMutexLock lock(shared->lock);
    if (shared->detached) return;
    // Copies: an owner destroyed by a callback below clears the originals.
    const DataReadyCallback data_ready = shared->data_ready;
    const SuccessCallback success = shared->success;
    StsTokenData* target = shared->target;

    // A missing response counts as an empty body, which fails to parse and so reports null through
    // data_ready.
    const std::string body = response ? response->body : std::string();
    rapidjson::Document doc;
    doc.Parse(body.data(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        AVBASE_SYSLOG("StsTokenApi: token answer is not a JSON object (%zu bytes)", body.size());
        if (data_ready) data_ready(nullptr);
    } else {
        // Stays empty when the member is absent or not a string; the attempt still goes on to the
        // token parser, which logs its own refusal.
        std::string auth;
        auto it = doc.FindMember("GrxAuthResult");
        if (it != doc.MemberEnd() && it->value.IsString()) {
            auth.assign(it->value.GetString(), it->value.GetStringLength());
        } else {
            AVBASE_SYSLOG("StsTokenApi: token answer has no GrxAuthResult text");
        }
        // Parsed into a copy and stored whole: a text that does not parse changes nothing.
        bool valid = false;
        if (target) {
            std::unique_lock<platform::RecursiveMutex> target_lock;
            // Without a lock from SetTargetLock the unique_lock stays empty and the record is
            // written unguarded. When taken, it is released at the end of this block, before
            // data_ready runs.
            if (shared->target_lock) target_lock = std::unique_lock(*shared->target_lock);
            StsTokenData fresh = *target;
            if (StsTokenDataFromText(&fresh, auth, true) == StsTokenTextResult::kOk) {
                *target = fresh;
            }
            // Tests the record as it now stands, not the parse result: a well-formed text with an
            // empty AccessKeyId is stored but reported as null, and a rejected text leaves the
            // earlier record to be judged.
            valid = IsStsTokenDataValid(target);
        }
        if (data_ready) data_ready(valid ? target : nullptr);
    }
    // Also runs after an unusable answer. It tells that the HTTP exchange finished; whether a
    // token came of it is told by data_ready, which runs first.
    if (success) success(task, response);
}

}  // namespace umb_stat
