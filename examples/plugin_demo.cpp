// The plugin-framework section of the example: a micro core with a frame source, an inline
// brightness filter and a sink, linked as media base plugins, prepared and played through the
// plugin helper, paced by a media clock that the sink drives, then paused, stopped, unlinked and
// torn down. Framework log lines go to standard error; the report goes to standard output.

#include "examples/plugin_demo.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "examples/example_plugins.h"

namespace {

using zerivo::MicroCoreHandler;

using zerivo::nerbo::PluginHelper;
using zerivo::nerbo::TesqoPlugin;

// Given to the source as the amount to produce and to the sink as the amount to expect; the final
// check compares the delivered count with it, so all three uses must stay the same number.
constexpr int64_t kFrames = 3000;
constexpr const char* kTag = "zanfo_example";

const char* StateName(uint32_t state) {
    switch (state) {
        case TesqoPlugin::kStateCreated:
            return "created";
        case TesqoPlugin::kStateInitialised:
            return "initialised";
        case TesqoPlugin::kStatePrepared:
            return "prepared";
        case TesqoPlugin::kStatePlaying:
            return "playing";
        default:
            return "?";
    }
}

// One line with every plugin's state.
void PrintStates(const char* step, const std::vector<std::shared_ptr<TesqoPlugin>>& plugins) {
    std::printf("  %-22s", step);
    for (const auto& p : plugins) std::printf(" %s=%s", p->name().c_str(), StateName(p->state()));
    std::printf("\n");
}

// Sends one control message to every plugin (sinks first, so nothing is sent to a plugin that
// is not ready yet) and reports the first failure.
bool DriveAll(const char* step, int32_t (*control)(const std::shared_ptr<TesqoPlugin>&, bool),
              const std::vector<std::shared_ptr<TesqoPlugin>>& sink_first) {
    // A failure does not stop the loop: the remaining plugins still get the message, and each
    // failing one is printed with its code. The return value is false if at least one failed.
    bool ok = true;
    for (const auto& p : sink_first) {
        const int32_t rc = control(p, true);
        if (rc != 0) {
            std::printf("  %s of %s failed: %d\n", step, p->name().c_str(), rc);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

namespace example {

// Walks three plugins through their whole life: construct, initialise, attach clocks, link,
// prepare, play, wait for the end, pause, stop, unlink and tear down. Failures are counted rather
// than returned early, so the teardown runs even after a failed step or a timeout.
bool RunPluginDemo() {
    UMB_LOGI(kTag, "example starts: %lld frames", static_cast<long long>(kFrames));

    // Created before the plugins, which receive it as a raw pointer. This shared pointer therefore
    // has to be kept until they are gone.
    auto core = std::make_shared<MicroCoreHandler>();
    std::mutex end_mutex;
    std::condition_variable end_cv;
    // -1 means that no end message has come yet, so a stream that reports 0 frames still counts as
    // ended.
    int64_t end_frames = -1;
    // The handler captures locals of this function by reference, so no message may reach it after
    // the function returns. The teardown at the end comes before that.
    core->RegisterExternMsgHandler([&](const std::shared_ptr<zerivo::PluginMsg>& msg) {
        if (msg->type_id() == example::EndOfStreamMsg::s_type_id) {
            std::lock_guard<std::mutex> lock(end_mutex);
            // The cast relies on the type id test above. The count is written under end_mutex
            // because the waiting thread reads it in its predicate.
            end_frames = static_cast<const example::EndOfStreamMsg&>(*msg).frames();
            end_cv.notify_all();
        }
        return 0;
    });

    // The sink drives this clock; every plugin's own clock follows it.
    auto driver = std::make_shared<zerivo::nerbo::Clock>();
    auto source = std::make_shared<example::FrameSource>(core.get(), 1, kFrames);
    auto filter = std::make_shared<example::BrightnessFilter>(core.get(), 2, 16);
    auto sink = std::make_shared<example::FrameSink>(core.get(), 3, kFrames, driver);
    const std::vector<std::shared_ptr<TesqoPlugin>> plugins = {source, filter, sink};
    // The same three plugins in reverse flow order, used for control messages. The plugins vector
    // keeps source-to-sink order for printing, clocks and teardown.
    const std::vector<std::shared_ptr<TesqoPlugin>> sink_first = {sink, filter, source};

    std::printf("zanfo example: plugin framework\n");
    std::printf("states:\n");
    PrintStates("constructed", plugins);
    for (const auto& p : plugins) p->CommonInit();
    PrintStates("after CommonInit", plugins);

    std::vector<std::shared_ptr<zerivo::nerbo::Clock>> clocks;
    for (const auto& p : plugins) {
        // Each plugin gets a Clock of its own, and the driver notifies that one of the played
        // time. The vector keeps the clocks alive until the function returns.
        clocks.push_back(std::make_shared<zerivo::nerbo::Clock>());
        p->SetClock(clocks.back());
        driver->SubscribePlayedTimeNotify(clocks.back());
    }

    int failures = 0;
    // The comparison binds tighter than the addition, so a failed link adds exactly 1 whatever its
    // error code. Negative codes could otherwise cancel out positive ones.
    failures += source->AddSink(filter, example::kVideoOutput) != 0;
    failures += filter->AddSink(sink, example::kVideoOutput) != 0;
    std::printf("links: %zu made through the micro core\n", core->GetLinks().size());

    // Taken before Prepare, so the reported seconds include preparing and starting the plugins as
    // well as the stream itself.
    const auto started = std::chrono::steady_clock::now();
    failures += !DriveAll("Prepare", PluginHelper::Prepare, sink_first);
    PrintStates("after Prepare", plugins);
    failures += !DriveAll("Play", PluginHelper::Play, sink_first);
    PrintStates("after Play", plugins);

    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(end_mutex);
        // The predicate also catches an end message that arrived before this wait began. After 20
        // seconds without one, finished stays false, which prints "(timed out)" and fails the run,
        // but the steps below still execute.
        finished = end_cv.wait_for(lock, std::chrono::seconds(20), [&] { return end_frames >= 0; });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    failures += !DriveAll("Pause", PluginHelper::Pause, sink_first);
    PrintStates("after Pause", plugins);
    // A second pause is refused by the state machine: it answers 0 and writes an error line.
    const int32_t refused = PluginHelper::Pause(source, true);
    std::printf("  second Pause of %s answered %d (refused, see the log line)\n",
                source->name().c_str(), refused);
    // The refused second pause above is deliberately kept out of failures: its answer is only
    // printed.
    failures += !DriveAll("Stop", PluginHelper::Stop, sink_first);
    PrintStates("after Stop", plugins);

    // Undoes the two AddSink calls with the same output number, after the plugins were stopped.
    failures += source->RemoveSink(filter, example::kVideoOutput) != 0;
    failures += filter->RemoveSink(sink, example::kVideoOutput) != 0;
    for (const auto& p : plugins) p->Flush();
    // Both counts are read after the links are removed and the plugins flushed, and before
    // teardown, so they show what unlinking itself left behind. Each must be 0 for the run to
    // pass.
    const size_t links_left = core->GetLinks().size();
    const size_t outputs_left =
        source->GetOutputPlugins(0).size() + filter->GetOutputPlugins(0).size();

    // The counters are read through load() because they are atomics owned by the plugins. Refused
    // sends are the sum of the source's and the filter's; they are shown for information and do
    // not decide the result.
    std::printf(
        "frames: produced=%lld forwarded=%lld delivered=%lld out_of_order=%lld "
        "refused_sends=%lld in %.3f s%s\n",
        static_cast<long long>(source->produced.load()),
        static_cast<long long>(filter->forwarded.load()),
        static_cast<long long>(sink->delivered.load()),
        static_cast<long long>(sink->out_of_order.load()),
        static_cast<long long>(source->refused_sends.load() + filter->refused_sends.load()),
        seconds, finished ? "" : " (timed out)");
    std::printf("frame checksum: %016llx\n",
                static_cast<unsigned long long>(sink->checksum.load()));
    std::printf("threads: source frames on \"%s\", filter ran on \"%s\", sink received on \"%s\"\n",
                source->GetTaskQueue()->GetThreadName().c_str(), filter->FirstThread().c_str(),
                sink->Thread().c_str());
    std::printf(
        "media clock: played %.3f s; reference time seen by source %.3f s on \"%s\", "
        "filter %.3f s on \"%s\", sink %.3f s on \"%s\"\n",
        driver->GetPlayedTime() / 1e6, source->time_seen.last_us.load() / 1e6,
        source->time_seen.Thread().c_str(), filter->time_seen.last_us.load() / 1e6,
        filter->time_seen.Thread().c_str(), sink->time_seen.last_us.load() / 1e6,
        sink->time_seen.Thread().c_str());
    std::printf("sink hooks:");
    for (const auto& hook : sink->Hooks()) std::printf(" %s", hook.c_str());
    std::printf("\nafter unlinking: %zu links in the micro core, %zu outputs kept by plugins\n",
                links_left, outputs_left);

    // The core is shut down first, then each plugin. The queue check that follows is printed but
    // is not part of the result.
    core->UnInit();
    for (const auto& p : plugins) p->CommonUninit();
    std::printf("torn down: every plugin queue stopped=%s\n",
                (!source->GetTaskQueue()->IsValid() && !filter->GetTaskQueue()->IsValid() &&
                 !sink->GetTaskQueue()->IsValid())
                    ? "yes"
                    : "no");

    // All conditions must hold together: the end was seen in time, no step failed, exactly kFrames
    // frames arrived in order, and no link or output remains. A run that delivers everything but
    // leaves one link is reported as failed.
    const bool ok = finished && failures == 0 && sink->delivered.load() == kFrames &&
                    sink->out_of_order.load() == 0 && links_left == 0 && outputs_left == 0;
    std::printf("result: %s\n", ok ? "ok" : "FAILED");
    UMB_LOGI(kTag, "example ends: %s", ok ? "ok" : "failed");
    return ok;
}

}  // namespace example
