// The editor's reports: the reporter's identity, interface events of the public operations with
// their own keys, nothing while replay runs, a missing name, and the device information sent once
// per process.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "testing/TestKit.h"

namespace editor_reporting_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

// Runs each test against a recording reporter, so that what an editor sends can be read back by
// event code. The recorder and the host-drained main queue are installed once for the suite,
// before an editor exists. Each test then opens editors on task paths in its own temporary
// directory.
class EditorReportingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
    }
    // Runs before the fixture's members are destroyed, so the queue is drained while dir_ still
    // exists.
    void TearDown() override { Drain(); }
    testkit::TempDir dir_{"editor_reporting"};
};

TEST_F(EditorReportingTest, InterfaceEventsOfPublicOperations) {
    // Set before the first editor opens, because the once-only count of 1 below depends on this
    // process-wide state.
    ZanfoVideoSDKInfo::setDeviceInfoUpload(false);
    auto editor = ZanfoEditor::initWithPath(dir_.File("task"), nullptr);
    ASSERT_TRUE(editor);
    // Taken before the second editor opens, since LastReporter() then returns that editor's
    // reporter. The handle is also read after the first editor is gone.
    auto reporter = LastReporter();
    EXPECT_EQ(reporter->module, "edit");
    EXPECT_EQ(reporter->session, editor->getEditorProject()->projectId().value_or(""));
    EXPECT_EQ(reporter->onceEvents.load(), 1);
    // A second editor does not send the device information again.
    auto second = ZanfoEditor::initWithPath(dir_.File("task2"), nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(LastReporter()->onceEvents.load(), 0);
    second.reset();

    struct Case {
        std::function<void()> call;
        const char* name;
        // Parameters expected besides "_interface"; others that an event carries are not checked.
        std::vector<std::pair<std::string, std::string>> extra;
    };
    // The cases share one editor and run in this order, with stopEdit last. Numbers are compared
    // as text without trailing zeros: draw(2.0f) must give "2".
    const Case cases[] = {
        {[&] { editor->play(); }, "-[ZanfoEditor(Player) play]", {}},
        {[&] { editor->seek(1.5f); }, "-[ZanfoEditor(Player) seek:]", {{"time", "1.5"}}},
        {[&] { editor->draw(2.0f); }, "-[ZanfoEditor(Player) draw:]", {{"time", "2"}}},
        {[&] { editor->pause(); }, "-[ZanfoEditor(Player) pause]", {}},
        {[&] { editor->resume(); }, "-[ZanfoEditor(Player) resume]", {}},
        {[&] { editor->stop(); }, "-[ZanfoEditor(Player) stop]", {}},
        {[&] { editor->replay(); }, "-[ZanfoEditor(Player) replay]", {}},
        {[&] { editor->setActive(true); }, "-[ZanfoEditor(Player) setActive:]", {}},
        {[&] { editor->setScaleMode(1); }, "-[ZanfoEditor setScaleMode:]", {{"mode", "1"}}},
        {[&] { editor->pauseExport(); }, "-[ZanfoEditor(Exporter) pauseExport]", {}},
        {[&] { editor->resumeExport(); }, "-[ZanfoEditor(Exporter) resumeExport]", {}},
        {[&] { editor->cancelExport(); }, "-[ZanfoEditor(Exporter) cancelExport]", {}},
        {[&] { editor->applyTransition(nullptr, 3); },
         "-[ZanfoEditor(Video) applyTransition:atIndex:]",
         {{"index", "3"}}},
        {[&] { editor->stopEdit(); }, "-[ZanfoEditor stopEdit]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting only code 3000 keeps the additional 3055 event of cancelExport out of the exact
        // one-event check.
        const size_t before = reporter->Events(3000).size();
        c.call();
        const auto events = reporter->Events(3000);
        ASSERT_EQ(events.size(), before + 1);
        // A copy, because events is const and operator[] may insert. An absent key therefore reads
        // as an empty string.
        auto params = events.back().params;
        EXPECT_EQ(params["_interface"], c.name);
        for (const auto& [key, value] : c.extra) EXPECT_EQ(params[key], value) << key;
    }
    // cancelExport also reports 3055 without an engine.
    EXPECT_EQ(reporter->Events(ZanfoEditor::kEventExportCancel).size(), 1u);

    // A missing name is sent as "".
    editor->mirdle_sendCommonInterface(nullptr);
    EXPECT_EQ(reporter->Events(3000).back().params["_interface"], "");
    // While replay runs, interface events are held back; direct events are not.
    editor->setLoadingCommandRefCount(1);
    // Counts every code, so neither the 3000 event of play() nor the 3057 error may slip through.
    const size_t held = reporter->Events().size();
    editor->play();
    editor->mirdle_sendEventErrCode(3057, "PlayError", -1);
    EXPECT_EQ(reporter->Events().size(), held);
    editor->mirdle_sendEvent(3055);
    EXPECT_EQ(reporter->Events().size(), held + 1);
    editor->setLoadingCommandRefCount(0);
    // The code -7 differs from the -1 held back above, so the last 3057 event is identified as
    // this one.
    editor->mirdle_sendEventErrCode(3057, "PlayError", -7);
    EXPECT_EQ(reporter->Events(3057).back().params["errorCode"], "-7");
    EXPECT_EQ(reporter->Events(3057).back().params["_interface"], "PlayError");
    editor.reset();
    EXPECT_TRUE(reporter->destroyed.load());
}

TEST_F(EditorReportingTest, NamesOfTheExportSettings) {
    const char* codecs[] = {"Auto", "Hardware", "FFmpeg", "Openh264", "Mix", "X264"};
    const char* qualities[] = {"SSD", "HD", "SD", "LD", "PD", "EPD"};
    // The index is both the setting's value and its array position, so order matters: 5 must give
    // "X264" and "EPD".
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ZanfoEditor::VideoCodecStringValue(i), codecs[i]);
        EXPECT_EQ(ZanfoEditor::QualityStringValue(i), qualities[i]);
    }
    // -1 and 6 lie just outside the valid 0 to 5. Such values must give no name rather than a
    // default one.
    for (int64_t bad : {int64_t(-1), int64_t(6), INT64_MAX}) {
        EXPECT_EQ(ZanfoEditor::VideoCodecStringValue(bad), std::nullopt);
        EXPECT_EQ(ZanfoEditor::QualityStringValue(bad), std::nullopt);
    }
}

}  // namespace
}  // namespace editor_reporting_test
