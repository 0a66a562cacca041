/*
 * Builds GET requests whose answers become JSON values, and fetches files in ranges into a
 * temporary file that is moved into place at the end. GET funnels an unsent request, a failure and
 * a success into one lambda, which parses on the HTTP thread and hands the result to
 * DeliverAnswer. A download registers itself in Shared, then a DownloadJob loops from RequestNext
 * to OnAnswer and, through DeliverAnswer, back to RequestNext until the file is whole or Finish
 * reports an error. The job stays alive through the references its callbacks capture. Shared is
 * guarded by its mutex, whereas the job's own state relies on having one request in flight at a
 * time.
 */
#include "sdk/public/ZanfoHttpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <rapidjson/error/en.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "engine/base/HttpClient.h"
#include "engine/base/HttpUrl.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/TimeUtils.h"
#include "engine/base/UniqueFd.h"
#include "engine/core/async/TaskLooper.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/rtc/Location.h"
#include "engine/core/task/MainQueue.h"
#include "platform/MutexLock.h"

namespace zanfo {

namespace net = avbase::network;
namespace fs = std::filesystem;

// Held through a shared_ptr by the client and by each job, so a job that outlives the client can
// still record its progress here.
struct ZanfoHttpClient::Shared {
    platform::Mutex mutex;
    // Incremented before use, so the first download is number 1. SetProgress compares a job's own
    // number with this one.
    uint64_t latest GUARDED_BY(mutex) = 0;  // number of the latest download
    std::string destination GUARDED_BY(mutex);
    ZanfoHttpProgress progress GUARDED_BY(mutex);
};

namespace {

constexpr const char* kHttpClientTag = "ZanfoHttpClient";

// Runs `fn` where the blocks of a request go (see the header).
void DeliverAnswer(bool on_main, std::function<void()> fn) {
    if (on_main) {
        // A refused function is logged and not retried, so the block inside it does not run.
        if (avbase::MainQueue::Async(AVBASE_FROM_HERE, std::move(fn)) != avbase::kTaskOk) {
            UMB_LOGW(kHttpClientTag, "main queue refused an answer: dropped");
        }
        return;
    }
    if (!avbase::async_task::PostTask(std::move(fn),
                                      avbase::async_task::TaskTag("answer", kHttpClientTag))) {
        UMB_LOGW(kHttpClientTag, "default executor refused an answer: dropped");
    }
}

ZanfoError HttpClientError(int64_t code, const std::string& what) {
    return ZanfoError{kZanfoHttpErrorDomain, code, what};
}

// Takes the errno as a value, so the caller reads it before another call can overwrite it.
// HttpFileError(EINVAL, "empty destination") keeps EINVAL as the code and appends the system's
// text for it after a colon.
ZanfoError HttpFileError(int error, const std::string& what) {
    return ZanfoError{kZanfoFileErrorDomain, error, what + ": " + std::strerror(error)};
}

// The ranges are spelled out instead of using isalnum, so the answer does not depend on the
// locale.
bool IsUrlUnreserved(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~';
}

// The byte must be unsigned: a negative char would index outside kHex. For 0xC3 the high half is
// 12 and the low half 3, which gives "%C3".
void AppendPercentEscape(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

// Trimmed of white space and line breaks; bytes that no URL holds percent-encoded.
std::string DownloadUrlText(std::string_view url) {
    static constexpr std::string_view kSpace = " \t\r\n\f\v";
    const size_t first = url.find_first_not_of(kSpace);
    // Text that is empty or all white space has no first character to keep. Returning here also
    // keeps npos out of the length computed below.
    if (first == std::string_view::npos) return "";
    // Both positions are inclusive, hence the + 1: for "  ab " first is 2 and last is 3, so two
    // characters stay.
    url = url.substr(first, url.find_last_not_of(kSpace) - first + 1);
    std::string out;
    for (const char c : url) {
        const auto b = static_cast<unsigned char>(c);
        // strchr also matches the terminating NUL of its list, but a NUL byte has already been
        // caught by the <= 0x20 test. "%" is not in the list, so "a b%20" becomes "a%20b%20" and
        // existing escapes are not escaped twice.
        if (b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}", c)) {
            AppendPercentEscape(out, b);
        } else {
            out += c;
        }
    }
    return out;
}

// Names are compared without regard to case and the first match wins. An absent header reads the
// same as an empty one, which ParseContentRange then rejects.
std::string ResponseHeader(const net::HttpResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (avbase::util::EqualsIgnoreCase(key, name)) return value;
    }
    return "";
}

// "bytes first-last/total" ("*" for an unknown total: -1); false when it does not read so.
bool ParseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
    // For "bytes 0-1048575/3000000" the scan gives f = 0, l = 1048575 and used = 16, the position
    // just after the slash, so the rest is "3000000". The output arguments may be written even
    // when the result is false; callers should read them after true.
    long long f = 0;
    long long l = 0;
    int used = 0;
    // %n does not count towards sscanf's result, so a text that stops before the slash still
    // returns 2. The used == 0 test is what catches it.
    if (std::sscanf(text.c_str(), "bytes %lld-%lld/%n", &f, &l, &used) != 2 || used == 0) {
        return false;
    }
    const std::string rest = text.substr(static_cast<size_t>(used));
    if (rest == "*") {
        total = -1;
    } else {
        char* end = nullptr;
        errno = 0;
        const long long t = std::strtoll(rest.c_str(), &end, 10);
        // An empty rest would pass the *end test, since strtoll stops at once on the NUL, so it is
        // checked by itself. errno catches a number too large for the type. Positions count from
        // zero, so the total must exceed the last one: 0-9/10 is accepted and 0-9/9 is not.
        if (rest.empty() || *end != '\0' || errno != 0 || t <= l) return false;
        total = t;
    }
    first = f;
    last = l;
    // %lld accepts a minus sign, so the lower bound has to be tested here.
    return f >= 0 && l >= f;
}

// A file under the system's temporary folder, removed on destruction unless moved away.
class DownloadPartFile {
  public:
    // None, or the error naming the file.
    std::optional<ZanfoError> Open() {
        std::error_code ec;
        const fs::path dir = fs::temp_directory_path(ec);
        if (ec) return ZanfoError{kZanfoFileErrorDomain, ec.value(), "no temporary folder"};
        const std::string path =
            (dir / ("zanfo_download_" + avbase::util::CreateUuid() + ".part")).string();
        // O_EXCL makes the call fail if the name exists instead of opening someone else's file,
        // and O_CLOEXEC keeps the descriptor out of programs the process may start.
        fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd_) return HttpFileError(errno, "cannot create " + path);
        // Set once the file has been created, so that after a failed open Discard has no path to
        // unlink.
        path_ = path;
        return std::nullopt;
    }
    ~DownloadPartFile() { Discard(); }
    // Closes and removes the file now: a download that failed leaves nothing once its completion
    // runs, however long the request objects that hold the job live on.
    void Discard() {
        // Can be called repeatedly: the descriptor and the path are both cleared, and after a
        // successful MoveTo the path is already empty, so the moved file is not touched.
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }
    // Writes at `offset`; 0 or the errno.
    int WriteAt(int64_t offset, std::string_view data) {
        // pwrite may write less than asked. With 10 bytes at offset 100 and a result of 4, the
        // next turn writes the remaining 6 at 104. A result of 0 is turned into EIO, because
        // retrying it could loop forever.
        while (!data.empty()) {
            const ssize_t n = ::pwrite(fd_.get(), data.data(), data.size(), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            data.remove_prefix(static_cast<size_t>(n));
            offset += n;
        }
        return 0;
    }
    int Truncate(int64_t size) { return ::ftruncate(fd_.get(), size) == 0 ? 0 : errno; }
    // Moves the file to `destination` (replacing a file there); 0 or the errno.
    int MoveTo(const std::string& destination) {
        fd_.reset();
        if (::rename(path_.c_str(), destination.c_str()) == 0) {
            path_.clear();
            return 0;
        }
        // rename cannot cross file systems and says so with EXDEV; the content is then copied. On
        // another error path_ is kept, so the file can still be removed by Discard.
        if (errno != EXDEV) return errno;
        std::error_code ec;
        fs::copy_file(path_, destination, fs::copy_options::overwrite_existing, ec);
        Discard();  // the copied-from file
        return ec ? ec.value() : 0;
    }

  private:
    std::string path_;
    avbase::util::UniqueFd fd_;
};

// One download: a chain of range requests, each sent once the blocks have seen the one before.
class DownloadJob : public std::enable_shared_from_this<DownloadJob> {
  public:
    DownloadJob(std::shared_ptr<ZanfoHttpClient::Shared> shared, uint64_t number, std::string url,
                std::string destination, ZanfoHttpClient::ProgressBlock progress,
                ZanfoHttpClient::CompletionHandler completion, bool on_main)
        : shared_(std::move(shared)),
          number_(number),
          url_(std::move(url)),
          destination_(std::move(destination)),
          progress_block_(std::move(progress)),
          completion_(std::move(completion)),
          on_main_(on_main) {}

    // The job must already be owned by a shared_ptr, because Finish and RequestNext call
    // shared_from_this. Failures found here also reach the completion through DeliverAnswer, not
    // by a direct call.
    void Start() {
        if (destination_.empty()) {
            Finish(HttpFileError(EINVAL, "empty destination"));
            return;
        }
        if (auto error = part_.Open()) {
            Finish(std::move(*error));
            return;
        }
        RequestNext();
    }

  private:
    void RequestNext() {
        auto builder = net::HttpClient::GetInstance()->CreateRequest(net::kHttpGet, url_);
        // Both ends of a byte range are inclusive, hence the - 1: offset 0 asks for
        // bytes=0-1048575 and the next request for bytes=1048576-2097151.
        builder->AddHeader("Range",
                           "bytes=" + std::to_string(offset_) + "-" +
                               std::to_string(offset_ + ZanfoHttpClient::kDownloadChunkBytes - 1));
        // The limit is not the chunk size, since a server that ignores Range answers with the
        // whole file in one body.
        builder->SetMaxBodyBytes(ZanfoHttpClient::kDownloadWholeBodyBytes);
        auto task = builder->Send();
        if (!task) {
            // Without a task there is nothing to hang callbacks on, so the failure has to be
            // reported from here.
            Finish(HttpClientError(net::kHttpErrorGeneral, "request not sent: " + url_));
            return;
        }
        // download() lets go of the job when Start returns; the copies of self in the two
        // callbacks keep it alive until an answer comes.
        auto self = shared_from_this();
        // A missing response is turned into the general error status and an empty response, so
        // OnAnswer needs no null case.
        task->SetSuccessCallback([self](const net::HttpTask*, const auto& response) {
            net::HttpResponse none;
            self->OnAnswer(response ? response->status : net::kHttpErrorGeneral,
                           response ? *response : none);
        });
        // The code is passed on as the status together with any response that came, so OnAnswer
        // can still judge an answer such as 416 by its headers, whichever callback brings it.
        task->SetFailCallback([self](const net::HttpTask*, int64_t code, const auto& response) {
            net::HttpResponse none;
            none.status = code;
            self->OnAnswer(code, response ? *response : none);
        });
    }

    // On the HTTP executor's thread.
    void OnAnswer(int64_t status, const net::HttpResponse& response) {
        bool done = false;
        if (status == 206) {
            int64_t first = 0;
            int64_t last = 0;
            int64_t total = -1;
            const std::string range = ResponseHeader(response, "Content-Range");
            // The range must start where it was asked, match the body's length, and name the same
            // total as the ranges before it, or pieces of different files could be joined. At
            // offset 1048576, "bytes 1048576-2097151/3000000" needs a body of exactly 1048576
            // bytes. The total is not compared at offset 0, where none is known yet.
            if (!ParseContentRange(range, first, last, total) || first != offset_ ||
                last - first + 1 != static_cast<int64_t>(response.body.size()) ||
                (offset_ > 0 && total != total_)) {
                Finish(HttpClientError(status, "answer holds range \"" + range + "\", asked from " +
                                                   std::to_string(offset_) + " of " +
                                                   std::to_string(total_)));
                return;
            }
            // Write has already reported its failure through Finish, so a second report here would
            // run the completion twice.
            if (!Write(offset_, response.body)) return;
            offset_ += static_cast<int64_t>(response.body.size());
            total_ = total;
            // With a total of 3000000 the offsets after each range are 1048576, 2097152 and
            // 3000000, so the third range ends the download. Without a total, a body shorter than
            // a chunk marks the end.
            done = total_ >= 0 ? offset_ >= total_
                               : static_cast<int64_t>(response.body.size()) <
                                     ZanfoHttpClient::kDownloadChunkBytes;
        } else if (status >= 200 && status < 300) {
            // The whole file, also when earlier ranges came: it replaces them.
            if (const int error = part_.Truncate(0)) {
                Finish(HttpFileError(error, "cannot truncate the download"));
                return;
            }
            // The file was emptied first because a body shorter than the ranges already written
            // would leave their old bytes after its end.
            if (!Write(0, response.body)) return;
            offset_ = total_ = static_cast<int64_t>(response.body.size());
            done = true;
        } else if (status == 416 && ResponseHeader(response, "Content-Range") ==
                                        "bytes */" + std::to_string(offset_)) {
            // Asked from the end: an empty file, or one whose size was not told before.
            total_ = offset_;
            done = true;
        } else {
            const std::string what =
                status < 0 ? "transfer failed" : "answered " + std::to_string(status);
            Finish(HttpClientError(status, url_ + " " + what + " " + response.message));
            return;
        }
        if (done) total_ = offset_;  // a short range ended a file of untold size
        const ZanfoHttpProgress progress{total_, offset_};
        // Stored before the block is posted, so a block that asks the client for the latest
        // download's progress does not find an older step.
        SetProgress(progress);
        if (!done) {
            auto self = shared_from_this();
            // The next request leaves from the same posted function, after the progress block
            // returns. This keeps the steps of one download in order, and a slow block holds back
            // the next range.
            DeliverAnswer(on_main_, [self, progress] {
                if (self->progress_block_) self->progress_block_(progress);
                self->RequestNext();
            });
            return;
        }
        // The move runs on this thread, ahead of the posting, so disk work stays out of the
        // blocks' queue and the file is in place before a successful completion is called.
        std::optional<ZanfoError> error = MoveToDestination();
        // A failed rename leaves the temporary file behind. If the copying path has already
        // removed it, this call does nothing.
        if (error) part_.Discard();
        auto self = shared_from_this();
        DeliverAnswer(on_main_, [self, progress, error = std::move(error)] {
            if (self->progress_block_) self->progress_block_(progress);
            if (self->completion_) {
                self->completion_(ZanfoHttpClient::fileUrlWithPath(self->destination_), error);
            }
        });
    }

    // False means that Finish has run, so the caller must return without reporting again.
    bool Write(int64_t offset, std::string_view data) {
        if (const int error = part_.WriteAt(offset, data)) {
            Finish(HttpFileError(error, "cannot write the download"));
            return false;
        }
        return true;
    }

    // Makes the destination's folder unless it is one, then moves the file there.
    std::optional<ZanfoError> MoveToDestination() {
        const fs::path folder = fs::path(destination_).parent_path();
        std::error_code ec;
        // A bare file name such as "a.bin" has an empty parent and needs no folder.
        // create_directories makes missing parents too and sets ec afresh, so an error left by the
        // directory test is not taken for its own.
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            fs::create_directories(folder, ec);
            if (ec) {
                UMB_LOGW(kHttpClientTag, "download: cannot make folder %s: %s", folder.c_str(),
                         ec.message().c_str());
                return ZanfoError{kZanfoFileErrorDomain, ec.value(),
                                  "cannot make folder " + folder.string() + ": " + ec.message()};
            }
        }
        if (const int error = part_.MoveTo(destination_)) {
            UMB_LOGW(kHttpClientTag, "download: cannot move to %s: %s", destination_.c_str(),
                     std::strerror(error));
            return HttpFileError(error, "cannot move the download to " + destination_);
        }
        return std::nullopt;
    }

    void SetProgress(const ZanfoHttpProgress& progress) {
        // The comparison and the write share one lock with the numbering in download(). If
        // download 2 starts while 1 is running, latest is 2 and the steps of 1 are not stored,
        // though its blocks are still called.
        platform::MutexLock lock(shared_->mutex);
        if (shared_->latest == number_) shared_->progress = progress;
    }

    // A download that ends without a file: the completion gets no URL.
    void Finish(ZanfoError error) {
        // Each caller returns straight after this, which is what keeps the completion to a single
        // call.
        UMB_LOGW(kHttpClientTag, "download of %s failed: %s %" PRId64 " %s",
                 net::UrlWithoutSecrets(url_).c_str(), error.domain.c_str(), error.code,
                 error.description.c_str());
        part_.Discard();
        if (!completion_) return;
        auto self = shared_from_this();
        DeliverAnswer(on_main_,
                      [self, error = std::move(error)] { self->completion_(std::nullopt, error); });
    }

    // These members are const and set before the first request, so any thread that holds the job
    // can read them without a lock.
    const std::shared_ptr<ZanfoHttpClient::Shared> shared_;
    const uint64_t number_;
    const std::string url_;
    const std::string destination_;
    const ZanfoHttpClient::ProgressBlock progress_block_;
    const ZanfoHttpClient::CompletionHandler completion_;
    const bool on_main_;
    // One range request at a time, each after the previous answer: no lock needed.
    DownloadPartFile part_;
    // Count of bytes written without a gap from the start of the file, which is also the first
    // byte of the next request.
    int64_t offset_ = 0;
    // Stays -1 until a range names the total or the end of the file is reached.
    int64_t total_ = -1;
};

}  // namespace

ZanfoHttpClient::ZanfoHttpClient(std::string baseUrl)
    : base_url_(std::move(baseUrl)), shared_(std::make_shared<Shared>()) {}

ZanfoHttpClient::~ZanfoHttpClient() = default;

std::shared_ptr<ZanfoHttpClient> ZanfoHttpClient::initWithBaseUrl(std::string baseUrl) {
    return std::make_shared<ZanfoHttpClient>(std::move(baseUrl));
}

std::string ZanfoHttpClient::destination() const {
    // The lock covers the copy made for the return value; a reference would let the caller read
    // the string while download() replaces it.
    platform::MutexLock lock(shared_->mutex);
    return shared_->destination;
}

ZanfoHttpProgress ZanfoHttpClient::progress() const {
    platform::MutexLock lock(shared_->mutex);
    return shared_->progress;
}

std::string ZanfoHttpClient::getUrl(const std::string& path,
                                    const ZanfoParamDict& parameters) const {
    std::string query;
    // A dictionary that iterates as a=1, b=2 gives "b=2&a=1".
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
        if (!query.empty()) query += '&';
        query += avbase::util::UrlEncode(it->first);
        query += '=';
        query += avbase::util::UrlEncode(it->second.text());
    }
    // The base and the path go in as they are; keys and values alone are encoded, so the caller
    // escapes the path if it needs that.
    std::string url = base_url_ + "/" + path;
    if (!query.empty()) url += "?" + query;
    return url;
}

void ZanfoHttpClient::GET(const std::string& path, const ZanfoParamDict& parameters,
                          GetHandler handler) {
    // Asked on the caller's thread, because by the time the answer arrives the code runs on the
    // HTTP executor and the question would concern the wrong thread.
    const bool on_main = avbase::MainQueue::IsCurrent();
    const std::string url = getUrl(path, parameters);
    auto builder = net::HttpClient::GetInstance()->CreateRequest(net::kHttpGet, url);
    builder->AddHeader("Content-Type", "application/json").AddHeader("Accept", "application/json");
    // on_answer is copied into both callbacks; the shared pointer lets all the copies refer to one
    // handler.
    auto shared_handler = std::make_shared<GetHandler>(std::move(handler));
    // On the HTTP executor's thread: the body is parsed there, the handler runs where it belongs.
    auto on_answer = [on_main, shared_handler,
                      url](std::shared_ptr<const net::HttpResponse> response) {
        // The answer holds a unique_ptr and cannot be copied, while std::function needs a copyable
        // callable, so it travels by shared pointer.
        auto answer = std::make_shared<ZanfoJsonAnswer>();
        if (!response) {
            answer->error = HttpClientError(net::kHttpErrorGeneral, "request not sent: " + url);
        } else if (response->status < 0) {
            answer->error =
                HttpClientError(response->status, "transfer failed: " + response->message);
        } else {
            *answer = parseJsonAnswer(response->body);
        }
        if (answer->error) {
            UMB_LOGW(kHttpClientTag, "GET %s: %s %" PRId64 " %s",
                     net::UrlWithoutSecrets(url).c_str(), answer->error->domain.c_str(),
                     answer->error->code, answer->error->description.c_str());
        }
        // Tested after the logging, so a failed request without a handler still leaves a trace.
        if (!*shared_handler) return;
        // The JSON and the error are moved out of the answer, so this function is good for one
        // run.
        DeliverAnswer(on_main, [shared_handler, response, answer] {
            (*shared_handler)(response, std::move(answer->json), std::move(answer->error));
        });
    };
    auto task = builder->Send();
    if (!task) {
        // An unsent request takes the same path as an answer, so the handler gets its error
        // through DeliverAnswer too.
        on_answer(nullptr);
        return;
    }
    task->SetSuccessCallback(
        [on_answer](const net::HttpTask*, const std::shared_ptr<net::HttpResponse>& response) {
            on_answer(response);
        });
    task->SetFailCallback([on_answer](const net::HttpTask*, int64_t code,
                                      const std::shared_ptr<net::HttpResponse>& response) {
        if (response) {
            on_answer(response);
            return;
        }
        // The failure code is wrapped in a response so that on_answer finds it in status, instead
        // of taking a null for a request that was not sent.
        auto none = std::make_shared<net::HttpResponse>();
        none->status = code;
        on_answer(none);
    });
}

void ZanfoHttpClient::download(const std::string& url, const std::string& destination,
                               ProgressBlock downloadProgressBlock,
                               CompletionHandler completionHandler) {
    uint64_t number = 0;
    {
        platform::MutexLock lock(shared_->mutex);
        // The number, destination and cleared progress change under one lock, so two downloads
        // started together cannot leave a mixture of their values.
        number = ++shared_->latest;
        shared_->destination = destination;
        shared_->progress = ZanfoHttpProgress{};
    }
    // The queue for the blocks is chosen here on the caller's thread, as in GET. The job gets its
    // own copy of the destination because the one in Shared is replaced by the next download.
    auto job = std::make_shared<DownloadJob>(
        shared_, number, DownloadUrlText(url), destination, std::move(downloadProgressBlock),
        std::move(completionHandler), avbase::MainQueue::IsCurrent());
    job->Start();
}

ZanfoJsonAnswer ZanfoHttpClient::parseJsonAnswer(std::string_view body) {
    ZanfoJsonAnswer answer;
    if (body.empty()) {
        answer.error = ZanfoError{kZanfoEmptyDataDomain, kZanfoEmptyDataCode, "no data"};
        return answer;
    }
    // The parser takes a NUL for the end of its input: JSON text never holds one.
    if (const size_t nul = body.find('\0'); nul != std::string_view::npos) {
        // The code is borrowed from rapidjson, so codes in this domain have one meaning whether
        // the parser or this check found the fault.
        answer.error = ZanfoError{kZanfoJsonErrorDomain, rapidjson::kParseErrorValueInvalid,
                                  "JSON: NUL byte at byte " + std::to_string(nul)};
        return answer;
    }
    // Moved into the answer after a clean parse and not before, so a caller gets either a value or
    // an error and not both.
    auto json = std::make_unique<rapidjson::Document>();
    // Iterative: the depth of nesting costs heap, not stack.
    json->Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    // Text left over after the first value counts as an error too, so "{} x" is refused.
    if (json->HasParseError()) {
        answer.error =
            ZanfoError{kZanfoJsonErrorDomain, json->GetParseError(),
                       std::string("JSON: ") + rapidjson::GetParseError_En(json->GetParseError()) +
                           " at byte " + std::to_string(json->GetErrorOffset())};
        return answer;
    }
    answer.json = std::move(json);
    return answer;
}

// Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes. Unlike DownloadUrlText
// it also escapes "%", since a path holds plain text: "a%20b" becomes "a%2520b".
std::string ZanfoHttpClient::fileUrlWithPath(const std::string& path) {
    std::string out = "file://";
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (IsUrlUnreserved(b) || c == '/') {
            out += c;
        } else {
            AppendPercentEscape(out, b);
        }
    }
    return out;
}

}  // namespace zanfo
