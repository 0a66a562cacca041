#pragma once
// Shared pieces of the public editor's tests: generated clips, the two-clip fade project made
// through ZanfoClipConstructor, a reporter that records the editor's events, application objects
// that record every callback with its thread, and draining the host-drained main queue.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "engine/base/UniqueFd.h"
#include "sdk/public/TesqoEventReporterUGC.h"

namespace editor_api_test {

// Makes the main queue host-drained (once per process); the test thread drains it.
void UseHostDrainedMainQueue();
// Runs the main queue's tasks until `condition` holds or `timeout` passes.
bool DrainUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(120));
// Runs what is queued now (and what that posts).
void Drain();

struct ClipShape {
    int width = 640;
    int height = 360;
    int seconds = 10;
    int frequency = 440;
    int toneSeconds = 0;  // the tone stops here and silence follows; 0: the whole clip
};
// An H.264 + AAC clip of testsrc2 and a sine tone at 30 fps.
bool MakeClip(const std::string& path, const ClipShape& shape);

struct ProjectShape {
    int width = 640;
    int height = 360;
    double aStart = 1.0;
    double bStart = 2.0;
    double length = 5.0;
    double fade = 1.0;
    int32_t fps = 30;
    int32_t bitrate = 4'000'000;
    int32_t gop = 30;
    int64_t codec = 3;    // OpenH264
    int64_t quality = 1;  // HD
    uint64_t channels = 1;
    uint64_t sampleRate = 48000;
};
// Writes the edit "A from aStart for length, then B from bStart for length with a fade" into the
// task folder's project through ZanfoClipConstructor, with the export settings of `shape`.
bool MakeTwoClipProject(const std::string& taskPath, const std::string& a, const std::string& b,
                        const ProjectShape& shape);
// Writes the edit "`clip` from aStart for length" (one main-track clip) with the export settings
// of `shape`.
bool MakeOneClipProject(const std::string& taskPath, const std::string& clip,
                        const ProjectShape& shape);
// An editor on the new task `taskPath` holding MakeOneClipProject's edit; with a native editor in
// export mode when `engine` (a failed start fails the test). Empty when the editor cannot open.
std::shared_ptr<zanfo::ZanfoEditor> OpenOneClipEditor(const std::string& taskPath,
                                                      const std::string& clip,
                                                      const ProjectShape& shape,
                                                      bool engine = true);

// A reporter that records what the editor sends. Install with InstallRecordingReporter.
class RecordingReporter : public zanfo::TesqoEventReporterUGC {
  public:
    struct Event {
        int32_t id;
        std::map<std::string, std::string> params;
        std::vector<std::string> keys;  // in order
    };
    RecordingReporter() = default;
    int64_t getEventReportId() override { return 0; }
    int32_t sendEvent(int32_t eventId, const zanfo::ZanfoParamDict& params) override;
    int32_t sendOnceEvent() override;
    void setModuleName(const std::string& name) override { module = name; }
    void setSessionId(const std::string& id) override { session = id; }
    void destroy() override { destroyed = true; }

    std::vector<Event> Events() const;
    std::vector<Event> Events(int32_t id) const;
    // The "_interface" names of the 3000 events, in order.
    std::vector<std::string> Interfaces() const;
    std::atomic<int> onceEvents{0};
    std::string module;
    std::string session;
    std::atomic<bool> destroyed{false};

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Every editor made afterwards reports into a new recording reporter; the last one is kept.
void InstallRecordingReporter();
std::shared_ptr<RecordingReporter> LastReporter();

// Records every callback as a line "<name>[ <value>]" with the thread it came on.
class RecordingApp : public zanfo::ZanfoIPlayerCallback,
                     public zanfo::ZanfoIExporterCallback,
                     public zanfo::ZanfoIRenderCallback,
                     public zanfo::ZanfoIStreamExporterCallback,
                     public zanfo::ZanfoEditorDelegate {
  public:
    struct Entry {
        std::string name;
        double value = 0;
        double value2 = 0;
        std::thread::id thread;
    };
    // The masks of what this object implements, per interface (all by default).
    RecordingApp(uint32_t player = ~0u, uint32_t exporter = ~0u, uint32_t render = 0,
                 uint32_t stream = 0, uint32_t editor = ~0u);

    void playerDidStart() override { Put("playerDidStart"); }
    void playerDidEnd() override { Put("playerDidEnd"); }
    void seekDidEnd() override { Put("seekDidEnd"); }
    void playProgressStream(double played, double stream) override {
        Put("playProgressStream", played, stream);
    }
    void playProgress(double played) override { Put("playProgress", played); }
    void playError(int32_t code) override { Put("playError", code); }
    void exporterDidStart() override { Put("exporterDidStart"); }
    void exporterDidCancel() override { Put("exporterDidCancel"); }
    void exportProgress(float progress) override { Put("exportProgress", progress); }
    void exportError(int32_t code) override { Put("exportError", code); }
    void exporterDidEndWithPath(const std::string& path) override {
        endPath = path;
        Put("exporterDidEndWithPath");
        if (onEnd) onEnd();
    }
    void exporterDidEnd() override { Put("exporterDidEnd"); }
    void renderSetup() override;
    void renderDestroy() override;
    uint32_t customRenderPts(uint32_t texture, zanfo::ZanfoSize size, int64_t pts) override;
    uint32_t customRender(uint32_t texture, zanfo::ZanfoSize size) override;
    uint32_t textureRenderPts(uint32_t texture, zanfo::ZanfoSize size, int64_t pts) override;
    uint32_t textureRender(uint32_t texture, zanfo::ZanfoSize size) override;
    void onStreamExporterWritePacket(const uint8_t* bytes, uint32_t size) override;
    void onStreamExporterSeek(uint64_t offset) override;
    void onEditorLoadingDidChange(zanfo::ZanfoEditor&, bool loading) override {
        Put("loadingDidChange", loading);
    }
    void onEditorLoadError(zanfo::ZanfoEditor&, const zanfo::ZanfoEditorLoadError& e) override;
    void onEditorEditingDidChange(zanfo::ZanfoEditor&, bool editing) override {
        Put("editingDidChange", editing);
    }

    std::vector<Entry> Entries() const;
    std::vector<std::string> Names() const;
    size_t Count(const std::string& name) const;
    std::vector<zanfo::ZanfoEditorLoadError> LoadErrors() const;
    // What a stream export wrote, its seeks applied.
    std::vector<uint8_t> Stream() const;
    size_t StreamWrites() const;

    std::string endPath;
    std::function<void()> onEnd;  // run inside exporterDidEndWithPath (main queue)
    // Render hooks: whether the engine's GL context was current on entry, and a hook that may
    // change the current context.
    std::atomic<int> renderCallsWithContext{0};
    std::atomic<int> renderCallsWithoutContext{0};
    std::function<void()> insideRender;

    void Put(const std::string& name, double value = 0, double value2 = 0);

  private:
    void NoteRenderContext();
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<zanfo::ZanfoEditorLoadError> loadErrors_;
    std::vector<uint8_t> stream_;
    size_t position_ = 0;
    size_t streamWrites_ = 0;
};

// jq's compact answer to `filter` over the editor's saved project file, without the last newline.
std::string ProjectJq(const zanfo::ZanfoEditor& editor, const std::string& filter);

// A time filter of `type` (speed, repeat or reverse) with its parameter over [start, end).
std::shared_ptr<zanfo::ZanfoEffectTimeFilter> MakeTimeFilter(int64_t type, float param, float start,
                                                             float end);

// Exports the editor's edit to `out` (startEditForExport unless the editor is already in export
// mode, then startExport) and drains the main queue until the export ends; false on a refused
// start, an export error or a timeout. `app`, when given, is set as the exporter callback.
bool ExportWithEditor(zanfo::ZanfoEditor& editor, const std::string& out,
                      const std::shared_ptr<RecordingApp>& app = nullptr);

// Saves of a task's project file since the last Take, read by inotify without blocking (the
// kernel queues each event during the call that causes it; a save is one atomic rename).
class ProjectWrites {
  public:
    explicit ProjectWrites(const std::string& task);
    bool ok() const { return watching_; }
    int Take();

  private:
    avbase::util::UniqueFd fd_;
    bool watching_ = false;
};

// The frames' MD5 lines of a file's video (only the hashes).
std::string FrameMd5(const std::string& file);
// The frames' MD5 lines of an in-memory file (written to `scratch` first).
std::string FrameMd5OfBytes(const std::vector<uint8_t>& bytes, const std::string& scratch);

}  // namespace editor_api_test
