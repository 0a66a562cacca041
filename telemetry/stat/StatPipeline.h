#pragma once
// Installs the statistics pipeline behind every StatManager facade: after this call a facade's
// first Init creates a StatManagerImpl. Idempotent; safe from any thread.

namespace umb_stat {

void InstallStatPipeline();

}  // namespace umb_stat
