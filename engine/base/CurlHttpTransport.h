#pragma once
// The HTTP transport over libcurl. Sends one request synchronously: checks and completes the URL,
// follows redirects itself up to the request's limit (a redirect beyond it completes the request
// with its 3xx status; credential fields are not sent on to another origin), records the timings,
// and maps transfer failures to the negative status codes. Server certificates are always verified,
// against the configured authorities (or the system's); a request's trust-all flag is ignored and
// logged.
//
// Every request has a total deadline (its total time-out, by default connect + read seconds),
// counted from the caller's send (time spent queued included) over all its redirects, and a cap on
// the decoded response body: a transfer past the deadline ends with kHttpErrorTimeout, a body past
// the cap with kHttpErrorBodyTooLarge as soon as the declared length or the bytes received exceed
// it, so no more than the cap is ever held.
//
// Host pins send requests for a host name to a fixed address without asking the resolver; the
// certificate is still verified against the host name of the URL.
//
// Thread contract: a transport serves one thread at a time (each worker makes its own); the TLS
// settings and host pins are process-wide and may be changed from any thread; they apply to
// requests that start afterwards.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/base/HttpTransport.h"

namespace avbase::network {

class CurlHttpTransport : public HttpTransport {
  public:
    struct TlsSettings {
        std::string ca_file;  // PEM bundle of trusted authorities; empty: the system's
        std::string ca_path;  // directory of hashed authority certificates; empty: the system's
    };
    static void SetTlsSettings(TlsSettings settings);
    static TlsSettings GetTlsSettings();

    // Host name -> IP address text. A name "*.example.test" pins every name that ends in
    // ".example.test"; an exact name wins over a pattern. Names compare without regard to case.
    using HostPins = std::map<std::string, std::string>;
    static void SetHostPins(HostPins pins);
    static HostPins GetHostPins();
    // The pinned address of a host name, or empty.
    static std::string PinnedAddress(const HostPins& pins, const std::string& host);

    CurlHttpTransport();
    ~CurlHttpTransport() override;
    CurlHttpTransport(const CurlHttpTransport&) = delete;
    CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

    using HttpTransport::Send;
    std::shared_ptr<HttpResponse> Send(const std::shared_ptr<const HttpRequest>& request,
                                       std::chrono::steady_clock::time_point sent_at) override;

    // Called on the sending thread now and then while a transfer runs (at least about once a
    // second, also when no byte moves). Set it between requests, from the thread that sends.
    void SetProgressHook(std::function<void()> hook);

    // Whether a URL text is acceptable: at least 4 characters, and either no "://" or a scheme of
    // http, https, ws or wss in any letter case.
    static bool IsAcceptableUrl(const std::string& url);

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace avbase::network
