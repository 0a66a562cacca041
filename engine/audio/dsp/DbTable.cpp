#include "engine/audio/dsp/DbTable.h"

#include <array>
#include <cmath>
#include <mutex>

namespace zanfo_apm {

namespace dbtable_detail {

std::array<float, kDbTableSize> g_table;
std::once_flag g_filled;

void Fill() {
    for (int32_t i = 0; i < kDbTableSize; ++i) {
        const float ratio = static_cast<float>(i) * 3.0517578e-5f;
        g_table[static_cast<size_t>(i)] = static_cast<float>(20.0 * std::log10(double{ratio}));
    }
}

}  // namespace dbtable_detail

const float* LevelDbTable() {
    // Two configurations may race here; call_once fills the table once and publishes it to both.
    std::call_once(dbtable_detail::g_filled, dbtable_detail::Fill);
    return dbtable_detail::g_table.data();
}

}  // namespace zanfo_apm
