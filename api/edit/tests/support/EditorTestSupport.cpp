/*
 * Builds media and project fixtures for editor tests, runs exports on them and records what the
 * editor calls back. Clips come from ffmpeg, projects are saved through a manager and a clip
 * constructor, and an editor is then opened on the saved task folder. Export waiting works by
 * running main-queue tasks on the calling thread and watching the recorder's entry counts, so the
 * queue has to be in host-drained mode beforehand. The recorders guard their logs with a mutex and
 * hand out copies, so tests can inspect them while callbacks still arrive.
 */
#include "api/edit/tests/support/EditorTestSupport.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "engine/core/task/MainQueue.h"
#include "platform/gl/GLESContext.h"
#include "testing/TestKit.h"

namespace editor_api_test {

using namespace zanfo;

void UseHostDrainedMainQueue() {
    // Initialising a function-local static runs the lambda exactly once, even with concurrent
    // callers, so every fixture may call this freely.
    static const bool once = [] {
        avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
        return true;
    }();
    (void)once;
}

bool DrainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The steady clock keeps the deadline unaffected by changes to the wall-clock time.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Tasks run before the condition is tested, and the condition before the deadline, so even
        // a zero timeout gets one full pass and a result that arrives late in the last pass still
        // counts.
        avbase::MainQueue::RunPending();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Drain() {
    avbase::MainQueue::RunPending();
}

bool MakeClip(const std::string& path, const ClipShape& shape) {
    const std::string size = std::to_string(shape.width) + "x" + std::to_string(shape.height);
    const std::string secs = std::to_string(shape.seconds);
    // This text lands after "d=" in the sine source. With toneSeconds 3 and seconds 10 it becomes
    // "3,apad=whole_dur=10", a 3 s tone padded with silence to 10 s; with toneSeconds 0 it is just
    // "10".
    const std::string tone = shape.toneSeconds > 0
                                 ? std::to_string(shape.toneSeconds) + ",apad=whole_dur=" + secs
                                 : secs;
    return testkit::Ffmpeg("-f lavfi -i testsrc2=s=" + size + ":r=30:d=" + secs +
                           " -f lavfi -i sine=f=" + std::to_string(shape.frequency) + ":d=" + tone +
                           " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
                           testkit::ShellQuote(path));
}

namespace {

void ApplyExportSettings(KTPManager& manager, const ProjectShape& shape) {
    auto config = manager.project()->config();
    config->setOutputWidth(shape.width);
    config->setOutputHeight(shape.height);
    config->setFPS(shape.fps);
    config->setBitrate(shape.bitrate);
    config->setGOP(shape.gop);
    config->setVideoCodec(shape.codec);
    config->setVideoQuality(shape.quality);
    config->setAudioChannel(shape.channels);
    config->setAudioSampleRate(shape.sampleRate);
}

}  // namespace

bool MakeTwoClipProject(const std::string& taskPath, const std::string& a, const std::string& b,
                        const ProjectShape& shape) {
    auto manager = KTPManager::initWithTaskPath(taskPath, false);
    if (!manager) return false;
    ApplyExportSettings(*manager, shape);
    ZanfoClipConstructor constructor;
    constructor.setProjectManager(manager);
    // With the default shape this takes seconds 1 to 6 of the first file, and the second clip
    // takes 2 to 7 of its own.
    constructor.addMediaClip(ZanfoClip::initWithVideoPath(a, shape.aStart, shape.length, 0.0));
    auto second = ZanfoClip::initWithVideoPath(b, shape.bStart, shape.length, 0.0);
    // The fade belongs to the incoming clip and is its overlap with the one before, so it is
    // attached to the second clip. A fade of 0 or less leaves a plain cut.
    if (shape.fade > 0) {
        auto fade = std::make_shared<ZanfoTransitionEffectFade>();
        fade->setOverlapDuration(static_cast<float>(shape.fade));
        second->setTransitionEffect(fade);
    }
    constructor.addMediaClip(second);
    // The clip count is checked before saving, so a clip that was not added makes the fixture fail
    // instead of leaving a shorter project on disk.
    if (constructor.mediaClips().size() != 2) return false;
    return manager->saveWithoutChange();
}

bool MakeOneClipProject(const std::string& taskPath, const std::string& clip,
                        const ProjectShape& shape) {
    auto manager = KTPManager::initWithTaskPath(taskPath, false);
    if (!manager) return false;
    ApplyExportSettings(*manager, shape);
    ZanfoClipConstructor constructor;
    constructor.setProjectManager(manager);
    constructor.addMediaClip(ZanfoClip::initWithVideoPath(clip, shape.aStart, shape.length, 0.0));
    if (constructor.mediaClips().size() != 1) return false;
    return manager->saveWithoutChange();
}

std::shared_ptr<zanfo::ZanfoEditor> OpenOneClipEditor(const std::string& taskPath,
                                                      const std::string& clip,
                                                      const ProjectShape& shape, bool engine) {
    // Non-fatal checks are used because gtest's ASSERT macros need a void function. Execution
    // therefore continues after a failure, and the null test below protects the engine start.
    EXPECT_TRUE(MakeOneClipProject(taskPath, clip, shape));
    auto editor = zanfo::ZanfoEditor::initWithPath(taskPath, nullptr);
    EXPECT_TRUE(editor);
    if (editor && engine) {
        EXPECT_EQ(editor->startEditForExport(), 0);
        EXPECT_NE(editor->editorHandle(), 0);
    }
    return editor;
}

// The answer comes from the file on disk, so edits the editor has not saved yet do not show. Both
// the filter and the path are shell-quoted, which lets filters contain spaces, pipes and quotes.
std::string ProjectJq(const ZanfoEditor& editor, const std::string& filter) {
    std::string out =
        testkit::RunCommand("jq -c " + testkit::ShellQuote(filter) + " " +
                            testkit::ShellQuote(editor.projectManager()->projectFile()))
            .output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::shared_ptr<ZanfoEffectTimeFilter> MakeTimeFilter(int64_t type, float param, float start,
                                                      float end) {
    auto filter = std::make_shared<ZanfoEffectTimeFilter>();
    filter->setType(type);
    filter->setParam(param);
    filter->setStartTime(start);
    filter->setEndTime(end);
    return filter;
}

bool ExportWithEditor(zanfo::ZanfoEditor& editor, const std::string& out,
                      const std::shared_ptr<RecordingApp>& app) {
    // Completion is detected through the recorder, so a private one is made when the caller passes
    // none.
    auto watcher = app ? app : std::make_shared<RecordingApp>();
    editor.setExporterCallback(watcher);
    if (editor.mode() != zanfo::ZanfoEditor::kModeExport && editor.startEditForExport() != 0) {
        return false;
    }
    // Counts are taken before the start because a reused recorder may already hold earlier
    // results. If it has one end entry, the wait below needs a second one.
    const size_t ends = watcher->Count("exporterDidEndWithPath");
    const size_t errors = watcher->Count("exportError");
    if (editor.startExport(out) != 0) return false;
    const bool finished = DrainUntil([&] {
        return watcher->Count("exporterDidEndWithPath") > ends ||
               watcher->Count("exportError") > errors;
    });
    // One more pass delivers callbacks queued behind the one that ended the wait; an error among
    // them still turns the result to false.
    Drain();
    return finished && watcher->Count("exportError") == errors;
}

// ---- RecordingReporter ----

namespace {

std::mutex& ReporterMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hold ReporterMutex while using the returned reference, since it exposes the shared slot itself.
std::shared_ptr<RecordingReporter>& LastReporterHolder() {
    static std::shared_ptr<RecordingReporter> reporter;
    return reporter;
}

}  // namespace

int32_t RecordingReporter::sendEvent(int32_t eventId, const ZanfoParamDict& params) {
    // The event is filled before the lock is taken, so the mutex covers only the append. The map
    // sorts its keys, which is why the order of arrival is kept separately in keys.
    Event event{eventId, {}, {}};
    for (const auto& [key, value] : params) {
        event.params[key] = value.text();
        event.keys.push_back(key);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    return 0;
}

int32_t RecordingReporter::sendOnceEvent() {
    ++onceEvents;
    return 0;
}

std::vector<RecordingReporter::Event> RecordingReporter::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<RecordingReporter::Event> RecordingReporter::Events(int32_t id) const {
    std::vector<Event> out;
    // Events() locks and copies by itself. Calling it with mutex_ held would deadlock, as
    // std::mutex is not recursive.
    for (auto& e : Events()) {
        if (e.id == id) out.push_back(e);
    }
    return out;
}

std::vector<std::string> RecordingReporter::Interfaces() const {
    std::vector<std::string> out;
    // Indexing works on a copy, so an event without the key yields an empty string and the
    // recorded event stays unchanged.
    for (auto& e : Events(3000)) out.push_back(e.params["_interface"]);
    return out;
}

void InstallRecordingReporter() {
    ZanfoEditor::SetReporterFactoryForTesting([](const TesqoEventReporterConfigUGC&) {
        auto reporter = std::make_shared<RecordingReporter>();
        std::lock_guard<std::mutex> lock(ReporterMutex());
        // The slot shares ownership, so a test can still read the reporter after its editor is
        // gone, until the next editor replaces it.
        LastReporterHolder() = reporter;
        return reporter;
    });
}

// Null until an editor has asked the installed factory for a reporter.
std::shared_ptr<RecordingReporter> LastReporter() {
    std::lock_guard<std::mutex> lock(ReporterMutex());
    return LastReporterHolder();
}

// ---- RecordingApp ----

RecordingApp::RecordingApp(uint32_t player, uint32_t exporter, uint32_t render, uint32_t stream,
                           uint32_t editor)
    : ZanfoIPlayerCallback(player),
      ZanfoIExporterCallback(exporter),
      ZanfoIRenderCallback(render),
      ZanfoIStreamExporterCallback(stream),
      ZanfoEditorDelegate(editor) {}

void RecordingApp::Put(const std::string& name, double value, double value2) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread id is that of the caller, so Put has to be called directly from the callback and
    // not from a task it posts.
    entries_.push_back({name, value, value2, std::this_thread::get_id()});
}

void RecordingApp::NoteRenderContext() {
    // The context is sampled before the hook runs because the hook may change it. No lock is held
    // here, so the hook may call Entries or Count.
    if (platform::GLESContext::Current()) {
        ++renderCallsWithContext;
    } else {
        ++renderCallsWithoutContext;
    }
    if (insideRender) insideRender();
}

void RecordingApp::renderSetup() {
    Put("renderSetup");
    NoteRenderContext();
}

void RecordingApp::renderDestroy() {
    Put("renderDestroy");
    NoteRenderContext();
}

uint32_t RecordingApp::customRenderPts(uint32_t texture, ZanfoSize size, int64_t pts) {
    // The width goes into value and the timestamp into value2. The incoming texture is returned as
    // is, so the picture passes through unaltered.
    Put("customRenderPts", size.width, double(pts));
    NoteRenderContext();
    return texture;
}

uint32_t RecordingApp::customRender(uint32_t texture, ZanfoSize size) {
    Put("customRender", size.width);
    NoteRenderContext();
    return texture;
}

uint32_t RecordingApp::textureRenderPts(uint32_t texture, ZanfoSize size, int64_t pts) {
    Put("textureRenderPts", size.width, double(pts));
    NoteRenderContext();
    return texture;
}

uint32_t RecordingApp::textureRender(uint32_t texture, ZanfoSize size) {
    Put("textureRender", size.width);
    NoteRenderContext();
    return texture;
}

void RecordingApp::onStreamExporterWritePacket(const uint8_t* bytes, uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Writes overwrite in place and grow the buffer only past its end. With 100 bytes stored, a
    // seek to 4 and a write of 8 replaces bytes 4 to 11 and keeps the size at 100; a seek to 150
    // and a write of 10 gives 160 bytes, with 100 to 149 zero.
    if (stream_.size() < position_ + size) stream_.resize(position_ + size);
    std::copy(bytes, bytes + size, stream_.begin() + position_);
    position_ += size;
    ++streamWrites_;
}

void RecordingApp::onStreamExporterSeek(uint64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the position moves; the buffer does not grow until the next write.
    position_ = offset;
}

void RecordingApp::onEditorLoadError(ZanfoEditor&, const ZanfoEditorLoadError& e) {
    // Put takes mutex_ itself, so it must return before the lock below is acquired.
    Put("loadError", double(e.error.code));
    std::lock_guard<std::mutex> lock(mutex_);
    loadErrors_.push_back(e);
}

std::vector<RecordingApp::Entry> RecordingApp::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> RecordingApp::Names() const {
    std::vector<std::string> out;
    for (const auto& e : Entries()) out.push_back(e.name);
    return out;
}

size_t RecordingApp::Count(const std::string& name) const {
    size_t n = 0;
    for (const auto& e : Entries()) n += e.name == name;
    return n;
}

std::vector<ZanfoEditorLoadError> RecordingApp::LoadErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadErrors_;
}

std::vector<uint8_t> RecordingApp::Stream() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_;
}

size_t RecordingApp::StreamWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamWrites_;
}

// The watch is on the folder, not the file, because a rename puts a new file under the name and a
// watch on the old one would miss later saves. The folder must already exist, otherwise ok() is
// false.
ProjectWrites::ProjectWrites(const std::string& task)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // IN_MOVED_FROM is watched too so that two renames in a row are not merged into one event.
    watching_ = fd_ && inotify_add_watch(fd_.get(), task.c_str(), IN_MOVED_TO | IN_MOVED_FROM) >= 0;
}

int ProjectWrites::Take() {
    int writes = 0;
    // The buffer is aligned for inotify_event because records are read from it in place.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t length = read(fd_.get(), buffer, sizeof buffer);
        // On the non-blocking descriptor an empty queue makes read return -1, which is the normal
        // way out of the loop.
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Moves out of the folder and renames to other names are consumed but not counted. The
            // length test comes first because the name is present only when len is above zero.
            if ((event->mask & IN_MOVED_TO) && event->len > 0 &&
                event->name == zanfo::KTPFileSystem::ProjectFileName())
                ++writes;
            // Records vary in size, and len includes the name's zero padding. A 16-byte header
            // with a len of 16 advances by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return writes;
}

std::string FrameMd5(const std::string& file) {
    // In framemd5 output the sixth comma-separated field is the hash, and lines starting with #
    // are headers. Dropping the timestamp fields lets two files compare equal on picture content
    // even when their timing differs.
    return testkit::RunCommand("ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) +
                               " -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{print $6}'")
        .output;
}

std::string FrameMd5OfBytes(const std::vector<uint8_t>& bytes, const std::string& scratch) {
    // A failed write gives an empty string. The scratch file is not removed here.
    if (!testkit::WriteFileBytes(scratch, bytes)) return "";
    return FrameMd5(scratch);
}

}  // namespace editor_api_test
