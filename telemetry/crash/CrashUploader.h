#pragma once
// Upload of stored crash reports: each report of the crash logs folder goes gzip-compressed as
// one file of a multipart form (CrashNetworkClient); an answer 200 deletes it, anything else
// keeps it for the next launch.
//
// A report is opened without following links and without blocking, and only when it is a regular
// file whose writer no longer holds its flock: a locked report (still being written, by any
// process) is neither read nor deleted. A report that is empty, unreadable or larger than
// maxReportBytes is not loaded; after maxReadTries such launches it moves to the tmp folder and
// is kept there. The try count lives in the tmp folder, ".tries_" + MD5 of the name.
//
// UploadOne runs on the crash callback thread and on the upload thread; UploadAll on the upload
// thread "BaseCrsh-Upload", reading and compressing the next report on a short-lived thread while
// the current one is posted. Both block for at most the settings' timeout per report. Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashNetworkClient.h"

namespace umb_crash {

struct CrashUploadResult {
    // The HTTP status, a negative transport error, 400 for a local error, 408 when the wait for
    // the answer ran out.
    int64_t code = 0;
    // The status message (the body for 200), or the local error text.
    std::string message;
};

// A process-wide value read at each upload; Get and Set copy under a mutex.
struct CrashUploadSettings {
    std::string url;                                // empty: GetCrashUploadUrl()
    std::string logsDir;                            // empty: the crash logs folder
    std::string tmpDir;                             // empty: the crash tmp folder
    std::chrono::milliseconds timeout{5000};        // wait for one answer
    uint64_t maxReportBytes = 16ull * 1024 * 1024;  // larger reports stay, unread
    int32_t maxReadTries = 3;
    // Told each result of UploadAll; empty: event 20107 through CrashStat.
    std::function<void(const CrashFileRecord&, const CrashUploadResult&)> onUploadResult;
    std::shared_ptr<CrashNetworkClient> client;  // empty: CrashNetworkClient::GetInstance()
};

CrashUploadSettings GetCrashUploadSettings();
void SetCrashUploadSettings(const CrashUploadSettings& settings);

class CrashUploader {
  public:
    // zlib's gzip of the input (level 6, 32 KiB window, one pass into input size + 1 bytes);
    // empty when the input is empty, compression failed or the output would not be smaller.
    static std::string GzipCompress(std::string_view input);

    // Posts the content (moved in) to the upload URL and waits up to `timeout` for the answer; a
    // later answer is dropped harmlessly. Empty content: 400 without posting.
    static CrashUploadResult PostAndWait(const std::shared_ptr<CrashNetworkClient>& client,
                                         const std::string& fileName, std::string content,
                                         std::chrono::milliseconds timeout);

    // Uploads the report named by record.fileName in the logs folder and deletes it on 200.
    static CrashUploadResult UploadOne(const CrashFileRecord& record);

    // Uploads every regular file of the logs folder, newest crash time first (names without a
    // time last), skipping locked reports; each result goes to onUploadResult.
    static void UploadAll();
};

}  // namespace umb_crash
