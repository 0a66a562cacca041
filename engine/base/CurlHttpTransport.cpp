/*
 * Performs HTTP requests on a libcurl easy handle and turns each outcome into a response holding
 * either the server's status or a mapped error code. Send checks the URL, copies the process-wide
 * TLS settings and host pins, then loops with one transfer per redirect hop, while the callbacks
 * fill a Transaction for that hop. Redirects are followed here and not in libcurl, so that
 * credentials, method, pins and remaining time can be adjusted between hops. The handle and its
 * resolver cache last as long as the transport, so one transport must not run two Sends at once.
 */
#include "engine/base/CurlHttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/CryptoLibrary.h"
#include "engine/base/HttpUrl.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/SystemLog.h"
#include "engine/base/TextEncoding.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase::network {
namespace {

using Clock = std::chrono::steady_clock;

// The TLS settings and host pins an application set (empty until then); never destroyed.
struct TlsStore {
    platform::Mutex mutex;
    std::optional<CurlHttpTransport::TlsSettings> tls GUARDED_BY(mutex);
    std::optional<CurlHttpTransport::HostPins> pins GUARDED_BY(mutex);
};

// Since the store is never destroyed, a thread still sending while the process exits can lock it.
TlsStore& Tls() {
    static platform::NoDestructor<TlsStore> store;
    return *store;
}

// The crypto library must be set up before curl_global_init, which would otherwise initialise it
// first and with its default exit clean-up. Threads that arrive during the first call wait until
// it has finished.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        util::InitCryptoLibrary();
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What the callbacks of one transfer collect.
struct Transaction {
    int64_t max_body = kHttpDefaultMaxBodyBytes;
    bool too_large = false;  // the body passed max_body; the transfer was stopped
    // Points at the hook inside the transport's Handle, so the hook must not be replaced while a
    // transfer runs.
    const std::function<void()>* progress_hook = nullptr;
    std::string body;
    std::map<std::string, std::string> headers;
    // Start of this hop, not of the whole request; last_out is measured against it.
    Clock::time_point start;
    Clock::time_point last_out;  // when the last request byte was handed over
    bool sent_any = false;
};

// Covers bodies whose length was not declared, which the size option in Send cannot refuse up
// front. With a limit of 10 and 8 bytes held, a piece of 2 still fits, while a piece of 3 is
// refused whole.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transaction*>(user);
    const size_t n = size * count;
    if (static_cast<int64_t>(t->body.size()) + static_cast<int64_t>(n) > t->max_body) {
        t->too_large = true;
        return 0;  // any other count than n stops the transfer
    }
    t->body.append(data, n);
    return n;
}

// Called on the thread inside Send, also while no data moves, so a slow hook delays the transfer.
// Any result but 0 would make libcurl abort, so the hook cannot cancel a request.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transaction*>(user);
    if (t->progress_hook && *t->progress_hook) (*t->progress_hook)();
    return 0;
}

// Returns a view into the caller's characters, valid just as long as they are.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// libcurl hands over one header line per call, including the status line and the blank last line,
// which has no colon and is skipped. Two "Vary" lines with a and b end up as "a, b". Names keep
// the server's spelling, and the map tells them apart by case. The full count must be returned, or
// libcurl stops the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transaction*>(user);
    const std::string_view line = Trim(std::string_view(data, size * count));
    if (line.substr(0, 5) == "HTTP/") {
        t->headers.clear();  // a new response (after an interim one) starts
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        const std::string name(line.substr(0, colon));
        const std::string value(Trim(line.substr(colon + 1)));
        auto [it, inserted] = t->headers.emplace(name, value);
        if (!inserted) it->second += ", " + value;  // repeated fields combine
    }
    return size * count;
}

// Notes the time of outgoing headers and body for the send metric; the bytes themselves are
// neither kept nor logged.
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        auto* t = static_cast<Transaction*>(user);
        t->last_out = Clock::now();
        t->sent_any = true;
    }
    return 0;
}

// The text comes from the code and not from the server's status line, which has no phrase in
// HTTP/2. Unlisted codes fall back to their class: 418 gives "Client Error".
const char* ReasonPhrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return status >= 500   ? "Server Error"
                   : status >= 400 ? "Client Error"
                   : status >= 300 ? "Redirection"
                   : status >= 200 ? "Success"
                                   : "Informational";
    }
}

// Folds libcurl's many codes into the few that callers tell apart. The system error number matters
// for a failed connect alone.
int64_t MapCurlError(CURLcode rc, long os_errno) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return kHttpErrorInvalidUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kHttpErrorHostNotFound;
        case CURLE_OPERATION_TIMEDOUT:
            return kHttpErrorTimeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return kHttpErrorSsl;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return kHttpErrorNoNetwork;  // the connection was lost
        case CURLE_COULDNT_CONNECT:
            // An unreachable or downed network counts as having no network, while a refused
            // connection means the network works and stays a general error.
            if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH || os_errno == ENETDOWN)
                return kHttpErrorNoNetwork;
            return kHttpErrorGeneral;
        default:
            return kHttpErrorGeneral;
    }
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Fields that carry credentials; they are not sent on to another origin after a redirect.
bool IsCredentialField(const std::string& name) {
    return util::EqualsIgnoreCase(name, "Authorization") ||
           util::EqualsIgnoreCase(name, "Proxy-Authorization") ||
           util::EqualsIgnoreCase(name, "Cookie");
}

// Scheme and host (with port) of a URL, for telling whether a redirect leaves the origin.
bool SameOrigin(const std::string& a, const std::string& b) {
    // Without "://", find returns npos and min turns that into the whole string, so the view stays
    // in bounds. A move from http to https on the same host counts as leaving the origin.
    const std::string_view sa(a.data(), std::min(a.find("://"), a.size()));
    const std::string_view sb(b.data(), std::min(b.find("://"), b.size()));
    return util::EqualsIgnoreCase(sa, sb) && util::EqualsIgnoreCase(HostOfUrl(a), HostOfUrl(b));
}

// The header lines of a request. Header names compare without regard to case on the wire: of two
// names that differ only in case the later one (in key order) is sent. A non-empty user agent
// replaces any "User-Agent" header. Fields holding line breaks are dropped, so that no caller's
// value can add header lines of its own. Without `credentials` the credential fields stay out.
Slist BuildHeaders(const HttpRequest& request, bool credentials) {
    std::vector<std::pair<std::string, std::string>> fields;
    auto put = [&fields](const std::string& name, const std::string& value) {
        fields.erase(
            std::remove_if(fields.begin(), fields.end(),
                           [&](const auto& f) { return util::EqualsIgnoreCase(f.first, name); }),
            fields.end());
        fields.emplace_back(name, value);
    };
    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        // A colon would shift the split between name and value: name "A:b" with value "c" would go
        // out as field A with value "b: c". The log line leaves out the field's text, which may be
        // private.
        if (name.empty() || name.find(':') != std::string::npos || HasLineBreak(name) ||
            HasLineBreak(value)) {
            AVBASE_SYSLOG("dropped header field with an invalid name or value");
            continue;
        }
        if (!request.user_agent.empty() && util::EqualsIgnoreCase(name, "User-Agent")) continue;
        if (!credentials && IsCredentialField(name)) continue;
        if (util::EqualsIgnoreCase(name, "Expect")) has_expect = true;
        put(name, value);
    }
    if (!request.user_agent.empty() && !HasLineBreak(request.user_agent)) {
        put("User-Agent", request.user_agent);
    }
    curl_slist* list = nullptr;
    for (const auto& [name, value] : fields) {
        // "Name;" sends a field with an empty value ("Name:" would remove it).
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // libcurl copies the line, so the temporary string may go away after each pass.
        list = curl_slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" round trip for bodies: send them at once.
    if (!has_expect) list = curl_slist_append(list, "Expect:");
    return Slist(list);
}

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Resolver entries for the URL's host: "host:port:address" when it is pinned, else the removal of
// an entry an earlier request of this handle left in its cache. `pinned` tracks those entries.
Slist PinEntries(const std::string& url, const CurlHttpTransport::HostPins& pins,
                 std::set<std::string>& pinned) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return nullptr;
    char* host = nullptr;
    char* port = nullptr;
    std::string entry;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        entry = std::string(host) + ":" + port;
    }
    // Looked up before curl_free, since host is memory that libcurl allocated.
    const std::string address = host ? CurlHttpTransport::PinnedAddress(pins, host) : "";
    curl_free(host);
    curl_free(port);
    if (entry.empty()) return nullptr;
    if (!address.empty()) {
        pinned.insert(entry);
        return Slist(curl_slist_append(nullptr, (entry + ":" + address).c_str()));
    }
    // Resetting the easy handle keeps its resolver cache, so a pin taken away later would still
    // apply without this removal. Erasing from the set as well means the removal is sent once.
    if (pinned.erase(entry) > 0) return Slist(curl_slist_append(nullptr, ("-" + entry).c_str()));
    return nullptr;
}

int64_t MicrosToMillis(curl_off_t us) {
    return static_cast<int64_t>(us / 1000);
}

}  // namespace

struct CurlHttpTransport::Handle {
    // Null when libcurl could not create a handle; Send then reports a general error.
    CURL* easy = nullptr;
    std::function<void()> progress_hook;
    std::set<std::string> pinned;  // "host:port" entries this handle's resolver cache holds
    ~Handle() {
        if (easy) curl_easy_cleanup(easy);
    }
};

// Takes effect for requests that start afterwards; a Send already running works on its own copy.
void CurlHttpTransport::SetTlsSettings(TlsSettings settings) {
    TlsStore& store = Tls();
    platform::MutexLock lock(store.mutex);
    store.tls = std::move(settings);
}

CurlHttpTransport::TlsSettings CurlHttpTransport::GetTlsSettings() {
    TlsStore& store = Tls();
    platform::MutexLock lock(store.mutex);
    return store.tls ? *store.tls : TlsSettings{};
}

void CurlHttpTransport::SetHostPins(HostPins pins) {
    TlsStore& store = Tls();
    platform::MutexLock lock(store.mutex);
    store.pins = std::move(pins);
}

CurlHttpTransport::HostPins CurlHttpTransport::GetHostPins() {
    TlsStore& store = Tls();
    platform::MutexLock lock(store.mutex);
    return store.pins ? *store.pins : HostPins{};
}

// An exact name wins at once, wherever it stands among the pins; otherwise the longest matching
// pattern does. For "x.a.example.test", "*.a.example.test" (suffix of 15 characters) beats
// "*.example.test" (13). A pattern covers any depth of subdomain but not "example.test" itself. An
// empty result means not pinned.
std::string CurlHttpTransport::PinnedAddress(const HostPins& pins, const std::string& host) {
    std::string pattern_match;
    size_t best = 0;
    for (const auto& [name, address] : pins) {
        if (util::EqualsIgnoreCase(name, host)) return address;
        if (name.size() > 2 && name.compare(0, 2, "*.") == 0 && host.size() > name.size() - 1) {
            const std::string_view suffix(name.data() + 1, name.size() - 1);  // ".example.test"
            const std::string_view tail(host.data() + host.size() - suffix.size(), suffix.size());
            if (util::EqualsIgnoreCase(tail, suffix) && suffix.size() > best) {
                best = suffix.size();
                pattern_match = address;
            }
        }
    }
    return pattern_match;
}

CurlHttpTransport::CurlHttpTransport() : handle_(std::make_unique<Handle>()) {
    // libcurl's global set-up has to be finished before the first easy handle is made.
    GlobalInit();
    handle_->easy = curl_easy_init();
}

CurlHttpTransport::~CurlHttpTransport() = default;

// Must not be called during a Send on this transport, as the running transfer reads the hook
// through a pointer.
void CurlHttpTransport::SetProgressHook(std::function<void()> hook) {
    handle_->progress_hook = std::move(hook);
}

bool CurlHttpTransport::IsAcceptableUrl(const std::string& url) {
    if (url.size() < 4) return false;
    const size_t sep = url.find("://");
    if (sep == std::string::npos) return true;
    const std::string_view scheme(url.data(), sep);
    for (const char* ok : {"http", "https", "ws", "wss"}) {
        if (util::EqualsIgnoreCase(scheme, ok)) return true;
    }
    return false;
}

// Blocks until the exchange ends and returns a response, not null, for failures too. A server's
// 404 is a completed exchange with headers and body; transport failures put one of the kHttpError
// codes into status instead.
std::shared_ptr<HttpResponse> CurlHttpTransport::Send(
    const std::shared_ptr<const HttpRequest>& request, Clock::time_point sent_at) {
    auto response = std::make_shared<HttpResponse>();
    auto invalid = [&response] {
        response->status = kHttpErrorInvalidUrl;
        response->message = "Invalid HTTP url";
        return response;
    };
    if (!request || !IsAcceptableUrl(request->url)) return invalid();
    std::string url = request->url;
    // Without an explicit scheme libcurl would guess one from the host name, and SameOrigin would
    // have none to compare.
    if (url.find("://") == std::string::npos) url = "http://" + url;
    url = util::EscapeSpaces(url);
    {
        // Parsed just to refuse a malformed URL before a transfer is set up; the string itself is
        // what gets used.
        std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
        if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
            return invalid();
    }
    CURL* easy = handle_->easy;
    if (!easy) {
        response->status = kHttpErrorGeneral;
        response->message = "the transfer could not be set up";
        return response;
    }
    if (request->trust_all_certificates) {
        AVBASE_SYSLOG(
            "request for %s asked to trust all certificates; ignored, the server "
            "certificate is verified",
            UrlWithoutSecrets(url).c_str());
    }

    // Copied once, so all hops of this request see the same settings even if an application
    // changes them meanwhile.
    const TlsSettings tls = GetTlsSettings();
    const HostPins pins = GetHostPins();
    Slist headers = BuildHeaders(*request, true);
    bool left_origin = false;
    // Connect 10 and read 20 give 30 seconds. The sum is made in 64 bits so that large values
    // cannot overflow, and the lower bound of 1 matters because libcurl does not take 0 as an
    // immediate time-out.
    const long timeout = static_cast<long>(std::clamp<int64_t>(
        int64_t{request->connect_timeout} + request->read_timeout, 1, 24 * 3600));
    // Without a total time-out the same sum limits the whole request, redirects included.
    const int64_t total_seconds = request->total_timeout > 0
                                      ? std::min<int64_t>(request->total_timeout, 24 * 3600)
                                      : int64_t{timeout};
    const int64_t max_body =
        request->max_body_bytes > 0 ? request->max_body_bytes : kHttpDefaultMaxBodyBytes;
    int32_t method = request->method;
    std::string body = request->body;
    // At 0 a redirect response is returned to the caller like any other.
    int32_t redirects_left = request->follow_redirects ? std::max(0, request->max_redirects) : 0;

    HttpMetrics& m = *response->metrics;
    int64_t dns = 0, connect = 0, secure = 0, send = 0, receive = 0;
    int32_t redirects = 0;
    const Clock::time_point t0 = Clock::now();
    // Time spent waiting since sent_at counts: with a total of 30 s and 12 s in a queue, 18 s
    // remain. A sent_at in the future cannot lengthen the deadline, because the earlier time is
    // taken.
    const Clock::time_point deadline = std::min(t0, sent_at) + std::chrono::seconds(total_seconds);
    char error_text[CURL_ERROR_SIZE];

    for (;;) {
        const int64_t left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Zero has to stop here: libcurl reads a time-out of 0 ms as no limit at all.
        if (left_ms <= 0) {  // the wait in a queue or the redirects used up the deadline
            response->status = kHttpErrorTimeout;
            response->message = "Timeout was reached: total time-out of " +
                                std::to_string(total_seconds) + " s passed";
            m.platform_error = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        Transaction t;
        t.max_body = max_body;
        t.progress_hook = &handle_->progress_hook;
        error_text[0] = '\0';
        // Clears the previous hop's options, among them the method, the body and the pointers to a
        // Transaction that no longer exists. Open connections and the resolver cache survive.
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // Worked out again for each hop, as a redirect may lead to another host. libcurl does not
        // copy the list, so it has to live until the transfer has ended.
        Slist resolve = PinEntries(url, pins, handle_->pinned);
        if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get());
        // Applies to redirect targets as well, so a server cannot send the request on to another
        // scheme such as file.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps libcurl from using signals for time-outs, which does not work in a program with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // libcurl would otherwise follow redirects itself, and the checks at the end of the loop
        // would not see them.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &t);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);  // feeds OnDebug only
        // The request's time-out bounds connecting and any stall of the transfer.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);
        // Less than one byte per second, kept up for the whole time-out, ends the transfer as
        // timed out.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeout);
        // The whole request, however slowly its bytes come, ends by the deadline.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left_ms));
        // A declared length above the cap stops the transfer before the body.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
        // Progress calls are off by default; without this the hook would not run.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
        // Set whatever the request asked for. The value 2 below demands that the certificate names
        // the host.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!tls.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, tls.ca_file.c_str());
        if (!tls.ca_path.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, tls.ca_path.c_str());
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        if (method == kHttpPost) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else if (method == kHttpPut) {
            // This changes just the word on the request line; the body options below make libcurl
            // send the data.
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        } else if (!body.empty()) {
            // Setting a body makes libcurl choose POST, so GET has to be named explicitly to stay
            // GET.
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        if (method == kHttpPost || method == kHttpPut || !body.empty()) {
            // The explicit size lets a body contain zero bytes and lets an empty POST send none.
            // libcurl keeps a pointer to the data, so body must not change before the transfer
            // returns.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        }

        t.start = Clock::now();
        const CURLcode rc = curl_easy_perform(easy);

        // These times count from the start of the transfer, so each phase is a difference. Lookup
        // at 5 ms, connected at 25 and TLS done at 65 give 5, 20 and 40. Without TLS the third
        // stays 0 and is not added.
        curl_off_t lookup = 0, connected = 0, app = 0, pre = 0, first = 0, total = 0, size = 0;
        curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app);
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
        curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &first);
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &size);
        dns += lookup;
        if (connected > 0) connect += connected - lookup;
        if (app > 0) secure += app - connected;
        if (t.sent_any) {
            const auto out_us =
                std::chrono::duration_cast<std::chrono::microseconds>(t.last_out - t.start).count();
            // Sending runs from the end of the preparation to the last byte handed over. The two
            // ends come from separate time readings, so a small negative result is cut to 0.
            send += std::max<int64_t>(0, out_us - pre);
        }
        if (first > 0) {
            receive += total - first;
            // Counted from the start of the whole request, so earlier hops are included, and each
            // hop overwrites it: the last answer decides.
            m.first_byte = MicrosToMillis(
                std::chrono::duration_cast<std::chrono::microseconds>(t.start - t0).count() +
                first);
        }
        m.received_body_bytes = static_cast<int64_t>(size);

        // Moved before the error checks, so a transfer that breaks off leaves the part received so
        // far in the response; the size limit below clears it.
        response->body = std::move(t.body);
        // Has to come before the general error check: a stop by OnBody reaches us as a plain write
        // error, which would be mapped to a general failure.
        if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
            response->body.clear();
            response->status = kHttpErrorBodyTooLarge;
            response->message =
                "response body larger than the limit of " + std::to_string(max_body) + " bytes";
            m.platform_error = rc;
            AVBASE_SYSLOG("request for %s stopped: %s", UrlWithoutSecrets(url).c_str(),
                          response->message.c_str());
            break;
        }
        if (rc != CURLE_OK) {
            long os_errno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
            response->status = MapCurlError(rc, os_errno);
            response->message = curl_easy_strerror(rc);
            // libcurl writes details here for some errors only. The buffer was emptied before this
            // hop, so no older text can show up.
            if (error_text[0] != '\0') response->message += std::string(": ") + error_text;
            m.platform_error = rc;
            break;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
        // Once the allowed redirects are used up, the redirect response itself becomes the result,
        // with its own status and headers.
        if (IsRedirect(status) && next && redirects_left > 0) {
            --redirects_left;
            ++redirects;
            // Credentials stay with the origin they were meant for, also if a later redirect
            // comes back to it.
            if (!left_origin && !SameOrigin(url, next)) {
                left_origin = true;
                // Frees the list the handle still points to; no transfer runs before the reset at
                // the top of the loop drops that pointer.
                headers = BuildHeaders(*request, false);
            }
            // libcurl has already made this URL absolute. The text belongs to the handle, so it is
            // copied before the next reset.
            url = next;
            // 303 turns any method into GET, while 301 and 302 do so for POST alone, so a PUT
            // stays a PUT. 307 and 308 repeat the method and body unchanged.
            if (status == 303 || ((status == 301 || status == 302) && method == kHttpPost)) {
                method = kHttpGet;
                body.clear();
            }
            continue;
        }
        // A transfer that succeeded without giving a status code counts as 200.
        response->status = status != 0 ? status : 200;
        response->message = ReasonPhrase(response->status);
        response->headers = std::move(t.headers);
        break;
    }

    // Hops are summed in microseconds and cut to milliseconds once: two lookups of 600 us give 1
    // ms, where cutting each first would give 0.
    m.dns = MicrosToMillis(dns);
    m.connect = MicrosToMillis(connect);
    m.secure_connect = MicrosToMillis(secure);
    m.request_send = MicrosToMillis(send);
    m.response_receive = MicrosToMillis(receive);
    m.redirect_count = redirects;
    // Starts when Send began transferring, so a wait in a queue is not part of it although the
    // deadline counts that wait.
    m.total = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    return response;
}

}  // namespace avbase::network
