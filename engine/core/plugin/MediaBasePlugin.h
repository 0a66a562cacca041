#pragma once
// An engine plugin that keeps its output links by sink and by type bits, so that a service can
// send one item to all its sinks of a kind (SendDataToOutputs) and ask which plugins those are.
// It links itself with its sources and sinks through the micro core, using MediaBaseLinkConfig
// {source id, sink id, type}; an output link without that configuration is refused (-2) and never
// used. One entry per sink: linking the same sink again with another type keeps only the latest
// link in the map (the micro core keeps both).
// Its Init sets run mode 0: the own thread calls OnProcess whenever it is idle.
// Thread contract: AddOutputLink/RemoveOutputLink run on the plugin's queue; SendDataToOutputs and
// GetOutputPlugins may run on any thread; the map's mutex is released before data is sent.
// Ownership: as TesqoPlugin; the map holds links strongly, the links hold their ends weakly.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/plugin/TesqoPlugin.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class MediaBasePlugin : public TesqoPlugin {
  public:
    AVBASE_RTTI_CLASS_ID(MediaBasePlugin)

    // context: handed through by the subclass's creator; not read here.
    MediaBasePlugin(MicroCoreHandler* core, int32_t id, const std::string& name,
                    const std::string& short_name, uintptr_t context, uint32_t queue_mode);
    ~MediaBasePlugin() override;

    void* RTTI_CastTo(uint64_t cls_id) override;
    int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;

    // Link types (bits of a link's type; masks select outputs by them).
    static constexpr uint32_t kLinkAudio = 2;  // audio frames, from the audio service to its sinks

    // Links source -> this; through the source's AddSink when it is a media base plugin, so the
    // link carries a configuration; a plain link otherwise. The micro core's code.
    int32_t AddSource(const std::shared_ptr<TesqoPlugin>& source, uint32_t type);
    // Links this -> sink with {this id, sink id, type}. The micro core's code (-1 duplicate).
    int32_t AddSink(const std::shared_ptr<TesqoPlugin>& sink, uint32_t type);
    int32_t RemoveSource(const std::shared_ptr<TesqoPlugin>& source, uint32_t type);
    // The type must be the one the link was made with: 0x800003EA otherwise.
    int32_t RemoveSink(const std::shared_ptr<TesqoPlugin>& sink, uint32_t type);

    // Sends to every output whose type has all bits of `mask` (0 selects all), in ascending sink
    // id, all of them even after a failure: 0, or -10000002 when any send failed.
    int32_t SendDataToOutputs(const std::shared_ptr<PluginData>& data, uint32_t mask);
    // The destinations of those outputs, in ascending sink id; an empty pointer for a destination
    // that no longer exists.
    std::vector<std::shared_ptr<PluginInterface>> GetOutputPlugins(uint32_t mask);

    uintptr_t context() const { return context_; }

  protected:
    int32_t Init() override;

  private:
    struct Output {
        uint32_t type = 0;
        std::shared_ptr<PluginLinkInfo> link;
    };

    void LogOp(const char* op, const char* label, const std::string& text, bool with_type,
               uint32_t type);

    const uintptr_t context_;
    platform::Mutex mutex_;
    std::map<int32_t, Output> outputs_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo
