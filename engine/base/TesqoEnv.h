#pragma once
// The public face of the service environment: which environment the framework talks to, and the
// options that switch statistics, logger upload and crash reporting off for the process. A
// stateless singleton that forwards to avbase::EnvManager. Safe from any thread.

#include <cstdint>
#include <memory>
#include <string>

namespace avbase {

class TesqoEnv {
  public:
    // The error a refused environment change reports.
    struct Error {
        std::string domain;
        int64_t code = 0;
        std::string description;
    };
    static constexpr const char* kErrorDomain = "zanfo.TesqoEnv";

    static std::shared_ptr<TesqoEnv> getInstance();

    TesqoEnv(const TesqoEnv&) = delete;
    TesqoEnv& operator=(const TesqoEnv&) = delete;

    // 1, 2 or 3 as set; 0 for anything else.
    int32_t globalEnvironment() const;
    // Applies `env` (any value other than 1, 2 and 3 applies the default environment) and returns
    // whether the environment now equals `env`. When it does not and `error` is given, fills it
    // with the change's result code and its name.
    bool setGlobalEnvironment(int32_t env, Error* error = nullptr);
    // EnvManager::SetOption.
    bool setOption(const std::string& key, const std::string& value);

  private:
    TesqoEnv() = default;
};

}  // namespace avbase
