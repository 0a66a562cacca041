#pragma once
// The SDK's native wiring of engine events into the statistics pipeline: installs the pipeline
// behind the statistics facades and makes TesqoMirdleReporter::SendEventById the sender of the
// video decoders' event path, so decoder events reach the report object registered under their
// report id. Optionally sets the global statistics cache folder of the report objects.
// Idempotent; safe from any thread.

#include <string>

namespace zerivo::nerbo {

void SetupNativeEventReporting(const std::string& stat_cache_dir = {});

}  // namespace zerivo::nerbo
