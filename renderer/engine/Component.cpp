/*
 * Registers the type record of Component directly under the root type.
 */
#include "renderer/engine/Component.h"

namespace tolm {

TOLM_DEFINE_TYPE(Component, "Component", ::tolm::RootTypeInfo())

}  // namespace tolm
