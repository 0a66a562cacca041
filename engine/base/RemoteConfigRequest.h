#pragma once
// A request to the configuration service: its address and a flat set of text parameters, posted
// as one JSON object. Filled by one thread, then handed to RemoteConfigFetcher::Fetch.

#include <map>
#include <memory>
#include <string>

namespace avbase {

class RemoteConfigRequest {
  public:
    static std::shared_ptr<RemoteConfigRequest> Create() {
        return std::make_shared<RemoteConfigRequest>();
    }
    void SetUrl(std::string url) { url_ = std::move(url); }
    // A later value replaces an earlier one.
    void AddParam(const std::string& key, std::string value) { params_[key] = std::move(value); }

    const std::string& url() const { return url_; }
    const std::map<std::string, std::string>& params() const { return params_; }

  private:
    std::string url_;
    std::map<std::string, std::string> params_;
};

}  // namespace avbase
