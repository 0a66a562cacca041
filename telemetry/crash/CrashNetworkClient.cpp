/*
 * Builds a multipart upload of one crash report and sends it through the engine's HTTP client.
 * Post checks its arguments, picks a boundary that the content does not contain, has
 * BuildCrashUploadForm wrap the content and hands the result to the request builder. Outcomes
 * reach the caller through done: directly from Post when an argument is empty or no task comes
 * back, otherwise from the completion callback set on the task. Apart from the lazily made client
 * and URL, the code keeps no state between calls.
 */
#include "telemetry/crash/CrashNetworkClient.h"

#include <ctime>
#include <string_view>
#include <utility>

#include "engine/base/EnvManager.h"
#include "engine/base/HttpClient.h"
#include "engine/base/HttpRequestBuilder.h"
#include "engine/base/HttpResponse.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

// Longest part of an answer body that goes into a log line.
constexpr size_t kCrashAnswerLogBytes = 512;

bool CrashFormSafeByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// "TesqoBoundary+<seconds>", lengthened in the rare case the content holds it.
std::string CrashFormBoundary(std::string_view content) {
    // The loop below ends because the boundary grows by two characters a turn and cannot be found
    // once it is longer than the content.
    std::string boundary = "TesqoBoundary+" + std::to_string(static_cast<long long>(time(nullptr)));
    while (content.find(boundary) != std::string_view::npos) boundary += "-z";
    return boundary;
}

}  // namespace

std::shared_ptr<CrashNetworkClient> CrashNetworkClient::GetInstance() {
    static platform::NoDestructor<std::shared_ptr<CrashNetworkClient>> instance(
        std::make_shared<CrashNetworkClient>());
    return *instance;
}

std::string GetCrashUploadUrl() {
    // The host is read on the first call only; a later change of environment does not alter the
    // URL.
    static platform::NoDestructor<std::string> url(
        "https://" + avbase::EnvManager::GetInstance().GetCrashUploadHost() + "/upload");
    return *url;
}

std::string EscapeFormFileName(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        // Without the unsigned cast a byte such as 0xE9 could be negative and index kHex out of
        // range; with it the byte becomes %E9, and a space becomes %20.
        const auto c = static_cast<unsigned char>(ch);
        if (CrashFormSafeByte(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string BuildCrashUploadForm(const std::string& boundary, const std::string& fileName,
                                 std::string content) {
    std::string head = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                       EscapeFormFileName(fileName) + "\"\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    std::string form;
    form.reserve(head.size() + content.size() + tail.size());
    form += head;
    form += content;
    // Frees the source bytes as soon as they are copied, so the report is not held twice for
    // longer than needed.
    std::string().swap(content);
    form += tail;
    return form;
}

void CrashNetworkClient::Post(const std::string& url, const std::string& fileName,
                              std::string content, Done done) {
    if (url.empty() || fileName.empty() || content.empty()) {
        if (done) done(400, "Param error");
        return;
    }
    // Must come before the content is moved into the form. The same string has to appear in the
    // body and in the content type, or the server cannot split the parts.
    const std::string boundary = CrashFormBoundary(content);
    CRASH_LOG(kCrashLogInfo, "post boundary:%s, file name:%s", boundary.c_str(),
              EscapeFormFileName(fileName).c_str());
    auto builder =
        avbase::network::HttpClient::GetInstance()->CreateRequest(avbase::network::kHttpPost, url);
    builder->SetBusinessId("crash");
    builder->SetPriority(avbase::network::kHttpPriorityHigh);
    builder->SetMaxBodyBytes(kCrashAnswerMaxBytes);
    builder->SetBody(BuildCrashUploadForm(boundary, fileName, std::move(content)),
                     "multipart/form-data; charset=utf-8; boundary=" + boundary);
    const auto task = builder->Send();
    builder.reset();  // the sent copy is the only body left
    if (!task) {
        if (done) done(400, "http client is gone");
        return;
    }
    task->SetCompleteCallback(
        [done = std::move(done)](const avbase::network::HttpTask*,
                                 const std::shared_ptr<avbase::network::HttpResponse>& response) {
            // A missing response takes the general error code, so the check for 200 returns before
            // response->body is touched.
            const int64_t code = response ? response->status : avbase::network::kHttpErrorGeneral;
            const std::string message = response ? response->message : "no response";
            CRASH_LOG(kCrashLogInfo, "ResponseCode:%lld, ResponseMessage:%s",
                      static_cast<long long>(code), message.c_str());
            if (code != 200) {
                if (done) done(code, message);
                return;
            }
            CRASH_LOG(kCrashLogInfo, "ResponseContent:%s",
                      response->body.substr(0, kCrashAnswerLogBytes).c_str());
            if (done) done(200, response->body);
        });
}

}  // namespace umb_crash
