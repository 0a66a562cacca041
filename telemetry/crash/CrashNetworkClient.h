#pragma once
// The crash service's HTTP client: posts one report as a one-part multipart form to the crash
// collection server over the engine's HTTP client (TLS verified).
//
// Post never blocks; its completion runs once, on an HTTP worker thread ("BaseNet-Asyn-"), or at
// once on the caller's thread for a local error. The form's file name carries only
// [A-Za-z0-9._-]: any other byte goes as "%XX", so quotes and line breaks never reach the header.
// A response body is read up to kCrashAnswerMaxBytes; a longer one fails the request (negative
// code), so the report is kept. Thread-safe; one process-wide instance, never destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace umb_crash {

inline constexpr int64_t kCrashAnswerMaxBytes = 64 * 1024;

class CrashNetworkClient {
  public:
    // (code, message): the HTTP status and its message (the body for 200), a negative transport
    // error code, or 400 "Param error".
    using Done = std::function<void(int64_t, const std::string&)>;

    static std::shared_ptr<CrashNetworkClient> GetInstance();

    CrashNetworkClient() = default;
    virtual ~CrashNetworkClient() = default;
    CrashNetworkClient(const CrashNetworkClient&) = delete;
    CrashNetworkClient& operator=(const CrashNetworkClient&) = delete;

    // Takes the content (it is moved into the form).
    virtual void Post(const std::string& url, const std::string& fileName, std::string content,
                      Done done);
};

// "https://" + the environment's crash upload host + "/upload", made once per process.
std::string GetCrashUploadUrl();

// The form's file name: bytes outside [A-Za-z0-9._-] as "%XX" (upper-case hex).
std::string EscapeFormFileName(const std::string& name);

// The whole multipart body around `content` (moved in) with boundary `boundary`.
std::string BuildCrashUploadForm(const std::string& boundary, const std::string& fileName,
                                 std::string content);

}  // namespace umb_crash
