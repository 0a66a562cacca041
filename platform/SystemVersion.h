#pragma once
// The system version the platform reports, as a float (11.2 for "11.2.5"). The Linux stand-in
// reports kDefaultSystemVersion unless SetSystemVersion changed it; the codec and audio paths read
// it to pick what the reported system offers. A process-wide setting, safe from any thread.

namespace zerivo::nerbo {

inline constexpr float kDefaultSystemVersion = 11.0f;
float GetSystemVersion();
void SetSystemVersion(float version);

}  // namespace zerivo::nerbo
