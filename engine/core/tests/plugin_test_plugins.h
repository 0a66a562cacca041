/*
 * Gives tests a plugin whose hooks leave a trace that can be read from another thread. Hooks
 * append through Note and getters copy through Get, both under mutex_, so a test may poll while
 * the plugin is working. What the hooks answer is steered by atomics that the test sets
 * beforehand. The lists show only what has already run, so after an asynchronous call a test has
 * to flush the plugin or wait before reading. MakePlugin also runs CommonInit, so Init is normally
 * the first hook in the list.
 */
#pragma once
// Test helper: plugins that record what reaches them, for the plugin framework tests.
//   RecordingPlugin - an engine plugin that records its hooks, link changes, messages, data and
//                     reference times together with the thread they ran on.
//   FrameData       - a numbered data item.
// Everything recorded is guarded by one mutex; wait on it with testkit::WaitUntil.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "platform/ThreadName.h"
#include "testing/TestKit.h"

namespace plugin_test {

using zerivo::MicroCoreHandler;

// The type a frame gets when a test names none.
inline constexpr uint32_t kFrameType = 7;

// Queue modes of the plugins under test: a thread of their own, or inline on the caller.
inline constexpr uint32_t kOwnThread = 1;
inline constexpr uint32_t kInline = 2;

class FrameData : public zerivo::PluginData {
  public:
    explicit FrameData(int64_t seq, uint32_t type = kFrameType) : PluginData(type), seq_(seq) {}
    int64_t seq() const { return seq_; }

  private:
    // Never changes after construction, so the plugin's thread and the test can both read it
    // without a lock.
    const int64_t seq_;
};

// Note, Get and mutex_ are protected so that a subclass can keep lists of its own under the same
// lock, as a plugin with typed handlers does for its results.
class RecordingPlugin : public zerivo::nerbo::TesqoPlugin {
  public:
    struct TimeEvent {
        int64_t time_us;
        std::string thread;
    };

    RecordingPlugin(MicroCoreHandler* core, int32_t id, const std::string& name, uint32_t mode)
        : TesqoPlugin(core, id, name, name, mode) {}

    // Codes the hooks answer.
    std::atomic<int32_t> prepare_code{0};
    // Read when Init runs, which is inside CommonInit. A plugin from MakePlugin is past that
    // point, so to make the first Init answer something else, construct the plugin directly and
    // set this first.
    std::atomic<int32_t> init_code{0};
    // Used only when the handler table answers 0 for the data; a nonzero table code wins.
    std::atomic<int32_t> data_code{0};

    // The getters return copies, so a result does not change under the reader. Two getters called
    // in a row lock separately and may show different moments.
    std::vector<std::string> hooks() const { return Get(hooks_); }
    std::vector<std::string> link_events() const { return Get(link_events_); }
    std::vector<uint64_t> other_msgs() const { return Get(other_msgs_); }
    std::vector<int64_t> data_seqs() const { return Get(data_seqs_); }
    std::vector<std::string> data_threads() const { return Get(data_threads_); }
    std::vector<TimeEvent> times() const { return Get(times_); }
    // The copied list holds shared pointers and keeps the links alive for as long as the caller
    // has it.
    std::vector<std::shared_ptr<zerivo::PluginLinkInfo>> outputs() const { return Get(outputs_); }
    // Counts without copying the list, which suits a condition that is polled.
    size_t data_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_seqs_.size();
    }

  protected:
    // The literal is wrapped in std::string because Note deduces T from both the list and the
    // value; a bare literal would give two different types and not compile.
    int32_t Init() override { return Note(hooks_, std::string("Init")), init_code.load(); }
    int32_t UnInit() override { return Note(hooks_, std::string("UnInit")), 0; }
    int32_t OnPrepare(const std::shared_ptr<zerivo::PluginMsg>&) override {
        // Recorded before the code is answered, so a failing prepare shows up in hooks() too.
        Note(hooks_, std::string("OnPrepare"));
        return prepare_code.load();
    }
    int32_t OnPlay(const std::shared_ptr<zerivo::PluginMsg>&) override {
        return Note(hooks_, std::string("OnPlay")), 0;
    }
    int32_t OnPause(const std::shared_ptr<zerivo::PluginMsg>&) override {
        return Note(hooks_, std::string("OnPause")), 0;
    }
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>&) override {
        return Note(hooks_, std::string("OnStop")), 0;
    }
    int32_t OnUnPrepare(const std::shared_ptr<zerivo::PluginMsg>&) override {
        return Note(hooks_, std::string("OnUnPrepare")), 0;
    }
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override {
        // Keeps only the type id, so recording does not prolong the life of the message.
        return Note(other_msgs_, msg->type_id()), 0;
    }
    void OnNotifyReferenceTime(int64_t time_us) override {
        Note(times_, TimeEvent{time_us, platform::CurrentThreadName()});
    }
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& link) override {
        const auto* frame = dynamic_cast<const FrameData*>(data.get());
        {
            // One lock covers both lists, so entry i of data_seqs_ and of data_threads_ belong to
            // the same item. The block ends before the base call below, because a typed handler
            // may call Note, and locking this non-recursive mutex twice on one thread would
            // deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            // Data that is not a FrameData, or is null, is recorded as -1.
            data_seqs_.push_back(frame ? frame->seq() : -1);
            data_threads_.push_back(platform::CurrentThreadName());
        }
        const int32_t table_code = TesqoPlugin::OnData(data, link);
        // A type 9 handler answering 123 gives 123 here; with a table answer of 0 the test's
        // data_code decides.
        return table_code != 0 ? table_code : data_code.load();
    }
    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override {
        // The two notes lock separately, so a reader can briefly see the event while the link is
        // not yet in outputs().
        Note(link_events_, std::string("AddOutputLink"));
        return Note(outputs_, link), 0;
    }
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override {
        Note(link_events_, std::string("RemoveOutputLink"));
        // Taken only after Note has returned, since Note locks the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(outputs_, link);
        return 0;
    }
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        return Note(link_events_, std::string("AddInputLink")), 0;
    }
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        return Note(link_events_, std::string("RemoveInputLink")), 0;
    }

    template <typename T>
    void Note(std::vector<T>& list, T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The value was passed by copy and is moved into the list.
        list.push_back(std::move(value));
    }
    template <typename T>
    std::vector<T> Get(const std::vector<T>& list) const {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copy is made before the guard is released.
        return list;
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;

  private:
    std::vector<std::string> hooks_;
    std::vector<std::string> link_events_;
    std::vector<uint64_t> other_msgs_;
    std::vector<int64_t> data_seqs_;
    std::vector<std::string> data_threads_;
    std::vector<TimeEvent> times_;
    std::vector<std::shared_ptr<zerivo::PluginLinkInfo>> outputs_;
};

// Makes and initialises a plugin of type P in `core`.
template <typename P = RecordingPlugin, typename... Args>
std::shared_ptr<P> MakePlugin(MicroCoreHandler* core, Args&&... args) {
    auto plugin = std::make_shared<P>(core, std::forward<Args>(args)...);
    // Runs after construction because virtual calls made in a base constructor would not reach P's
    // overrides. The code it returns is dropped, so a test that needs it must call CommonInit
    // itself.
    plugin->CommonInit();
    return plugin;
}

}  // namespace plugin_test
