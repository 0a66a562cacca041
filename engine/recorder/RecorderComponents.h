#pragma once
// What both recorder services do to their whole set of components: play and pause them in the
// service's order, release them at UnInit, and wait until the queues of chosen stages have run what
// was posted to them. Lines are logged under the calling service's log unit (its source name) with
// the tag "RecorderService". A failed play ends the play; a failed pause or release is logged and
// otherwise ignored, so every component is reached.
//
// Thread contract: called on the owning service's queue; the plugin calls post tasks to the
// plugins' own queues and wait for them. Ownership: plugins are borrowed, except the fields that
// ReleaseAll empties.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "engine/core/plugin/TesqoPlugin.h"

namespace zerivo::nerbo::recorder_components {

// Plays each component of `order` that exists, logging "send play msg to %s"; stops at the first
// failure, logged "send play msg to %s failed, ret[%d]" at error level, and answers its code.
int32_t PlayAll(std::initializer_list<std::shared_ptr<TesqoPlugin>> order, const char* logUnit);

// Pauses each component of `order` that exists, logging "send pause msg to %s" or, at warning
// level, "send pause msg to %s failed [%d]".
void PauseAll(std::initializer_list<std::shared_ptr<TesqoPlugin>> order, const char* logUnit);

// Waits, stage by stage, until each queue of `stages` has run every task posted to it; empty
// stages are skipped.
void FlushQueues(std::span<const std::shared_ptr<TesqoPlugin>> stages);
void FlushQueues(std::initializer_list<std::shared_ptr<TesqoPlugin>> stages);

// Takes one component down: the render plugin (`isRender`) first gives back its textures; then
// unprepare ("send unprepare msg to %s", or "... failed, ret[%d]" at error level), the queue
// flushed and the plugin's common uninit.
void Release(const std::shared_ptr<TesqoPlugin>& plugin, bool isRender, const char* logUnit);

// Releases the components held in `fields`, in the order given, each field emptied before the
// next component is released. `render` is the render plugin among them (nullptr when none).
template <typename... Plugin>
void ReleaseAll(const char* logUnit, const TesqoPlugin* render,
                std::shared_ptr<Plugin>&... fields) {
    const auto releaseField = [logUnit, render](auto& field) {
        if (!field) return;
        Release(field, field.get() == render, logUnit);
        field.reset();
    };
    (releaseField(fields), ...);
}

}  // namespace zerivo::nerbo::recorder_components
