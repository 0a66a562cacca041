#pragma once
// Action ids: one process-wide counter numbers every action, action group and the inner nodes
// that composite nodes number for themselves. The first id handed out is 1; id 0 never names an
// action. Thread contract: nextActionId may be called from any thread at once; each call gets
// its own id.

#include <cstdint>

namespace zerivo::nerbo {

// Adds one to the counter and answers the new value (skipping 0 when the counter wraps).
uint32_t nextActionId();

}  // namespace zerivo::nerbo
