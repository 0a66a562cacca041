#pragma once
// A small HTTP client over the engine's HttpClient: a GET whose answer is read as JSON, and a
// file download with progress.
//
// GET: URL = base + "/" + path, then "?" and the parameters as key=value pairs joined by "&"
// (in reverse of the dictionary's order, keys and values percent-encoded; no "?" without
// parameters), with "Content-Type" and "Accept" "application/json". The body of an HTTP answer of
// any status is parsed as JSON (any value at the top level, "3" included); an empty body gives the
// error ("Empty Data", -10000), a body that does not parse a kZanfoJsonErrorDomain error, a failed
// transfer a kZanfoHttpErrorDomain error with the transport's negative status.
//
// Download: the engine's HttpClient holds each answer in memory, so the file is fetched in Range
// requests of kDownloadChunkBytes (a server that answers 200 instead sends the whole file, at most
// kDownloadWholeBodyBytes), written to a file in the system's temporary folder and, when
// complete, moved to the destination (replacing a file there), whose folder is made first. The
// progress block is called after each range with the bytes so far and the total (-1 while the
// server has not told it); the completion block once, with the destination's file URL, or with
// an error (and the destination's URL when the finished file could not be moved there). Each
// download keeps its own destination and blocks; the client's destination() and progress() show
// the latest download's.
//
// Where the blocks run: on the main queue (avbase::MainQueue) when GET or download was called
// from a main-queue task, else on the default executor "BaseATsk-DEF". The calls of one request
// never overlap and come in order. Null blocks are skipped. A client may be destroyed while its
// requests run; they finish and call their blocks. Any thread may call any operation.

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/HttpResponse.h"
#include "sdk/ZanfoError.h"
#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

inline constexpr const char* kZanfoEmptyDataDomain = "Empty Data";
inline constexpr int64_t kZanfoEmptyDataCode = -10000;
// Code: the HTTP status, or the transport's negative status (avbase::network::kHttpError*).
inline constexpr const char* kZanfoHttpErrorDomain = "com.zanfo.nerbo.http";
// Code: rapidjson's ParseErrorCode; the description names it and the byte offset.
inline constexpr const char* kZanfoJsonErrorDomain = "com.zanfo.nerbo.json";
// Code: the errno of the failed file operation.
inline constexpr const char* kZanfoFileErrorDomain = "com.zanfo.nerbo.file";

// A parsed answer: the JSON value, or the error that stands in for it.
struct ZanfoJsonAnswer {
    std::unique_ptr<rapidjson::Document> json;
    std::optional<ZanfoError> error;
};

struct ZanfoHttpProgress {
    int64_t totalUnitCount = -1;  // bytes; -1 unknown
    int64_t completedUnitCount = 0;
    bool operator==(const ZanfoHttpProgress&) const = default;
};

class ZanfoHttpClient {
  public:
    static constexpr int64_t kDownloadChunkBytes = 1 << 20;
    static constexpr int64_t kDownloadWholeBodyBytes = 64 << 20;

    // The answer (null when the request could not be sent), the JSON value, the error.
    using GetHandler = std::function<void(
        std::shared_ptr<const avbase::network::HttpResponse> response,
        std::unique_ptr<rapidjson::Document> json, std::optional<ZanfoError> error)>;
    using ProgressBlock = std::function<void(const ZanfoHttpProgress& progress)>;
    // The destination as a "file://" URL (percent-encoded path) or none, and the error.
    using CompletionHandler =
        std::function<void(std::optional<std::string> fileUrl, std::optional<ZanfoError> error)>;

    explicit ZanfoHttpClient(std::string baseUrl);
    ~ZanfoHttpClient();
    ZanfoHttpClient(const ZanfoHttpClient&) = delete;
    ZanfoHttpClient& operator=(const ZanfoHttpClient&) = delete;
    static std::shared_ptr<ZanfoHttpClient> initWithBaseUrl(std::string baseUrl);

    const std::string& baseUrlString() const { return base_url_; }
    std::string destination() const;
    ZanfoHttpProgress progress() const;

    void GET(const std::string& path, const ZanfoParamDict& parameters, GetHandler handler);
    // `url` is trimmed of white space and line breaks, then bytes that URLs never hold (spaces,
    // controls, non-ASCII, "\"<>\\^`{|}") are percent-encoded; "%" escapes already there stay.
    void download(const std::string& url, const std::string& destination,
                  ProgressBlock downloadProgressBlock, CompletionHandler completionHandler);

    // The JSON step of GET: an HTTP answer's body read as one JSON value. Needs no network.
    static ZanfoJsonAnswer parseJsonAnswer(std::string_view body);
    // The GET's URL text for these arguments.
    std::string getUrl(const std::string& path, const ZanfoParamDict& parameters) const;
    // "file://" and the path, percent-encoded but for "/".
    static std::string fileUrlWithPath(const std::string& path);

    struct Shared;  // state shared with the running downloads

  private:
    const std::string base_url_;
    const std::shared_ptr<Shared> shared_;
};

}  // namespace zanfo
