// Usage events of the native editor through a registered event report: ids and texts, file base
// names instead of full paths, none for calls refused before their task, none without a report.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "engine/model/Pip.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "testing/TestKit.h"

namespace native_editor_test {
namespace {

using avbase::mirdle::TesqoEventReport;
using namespace zerivo::nerbo;

// Stands in for the statistics manager and keeps the id and the "args" text of an event in arrival
// order. SendStat and Take lock the same mutex, so an event may arrive from another thread while
// the test reads the list.
class Recorder : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig&) override { return true; }
    uint64_t SendStat(uint32_t id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // An event without "args" is still recorded, with an empty text, so the counts in the
        // tests include it.
        sent_.emplace_back(id, params.count("args") ? params["args"] : std::string());
        return sent_.size();
    }
    std::vector<std::pair<uint32_t, std::string>> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The exchange empties the list under the lock, so an event is handed out by one Take and
        // cannot show up in the next one.
        return std::exchange(sent_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::string>> sent_;
};

class NativeEditorUsageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The factory has to be in place before the report is created, because this is how the
        // fixture gets hold of the manager the report sends through. If it runs again, recorder_
        // follows the newest manager.
        umb_stat::SetStatManagerImplFactory([this]() -> std::shared_ptr<umb_stat::StatManager> {
            recorder_ = std::make_shared<Recorder>();
            return recorder_;
        });
        report_ = TesqoEventReport::CreateEventReport({});
        report_->SetCacheDir(dir_.File("stat"));
        // Events() dereferences recorder_ without a check, so the factory must have run by the end
        // of SetUp.
        ASSERT_TRUE(recorder_);
    }
    void TearDown() override {
        // The editor goes first, since it was given the id of the report released next. The
        // factory is cleared last because its lambda captures this fixture.
        editor_.reset();
        TesqoEventReport::Release(report_);
        umb_stat::SetStatManagerImplFactory(nullptr);
    }

    // The events sent while `call` ran.
    std::vector<std::pair<uint32_t, std::string>> Events(const std::function<void()>& call) {
        // Events still queued from earlier calls are pushed out and thrown away here, so they are
        // not counted as the work of `call`.
        report_->FlushQueuedEvents();
        recorder_->Take();
        call();
        // Without this second flush an event of `call` could still be queued when the list is
        // read, and a test that expects none would pass wrongly.
        report_->FlushQueuedEvents();
        return recorder_->Take();
    }

    testkit::TempDir dir_;
    RecordingCallback callback_;
    // A plain pointer from CreateEventReport; it is given back through Release in TearDown, not
    // deleted.
    TesqoEventReport* report_ = nullptr;
    std::shared_ptr<Recorder> recorder_;
    std::unique_ptr<NativeEditor> editor_ = std::make_unique<NativeEditor>();
};

using Sent = std::vector<std::pair<uint32_t, std::string>>;

TEST_F(NativeEditorUsageTest, InitReleaseAndOperationsSendTheirEvents) {
    // This has to come first: the rows below need an initialised editor, and the Init event is
    // checked here, apart from theirs.
    EXPECT_EQ(Events([&] { editor_->Init(640, 360, 0, report_->GetId(), &callback_); }),
              (Sent{{3001, "width=640&height=360"}}));

    struct Case {
        const char* what;
        std::function<void()> call;
        uint32_t id;
        std::string text;  // empty: the text is not compared (the result is the service's)
    };
    // The overlap of 300 and the type 4 come back in the "video" row as overlapDuration=300 and
    // animationType=4.
    TransitionInfo fade;
    fade.type = 4;
    fade.overlapDuration = 300;
    // The rows run in this order on one editor, so a row sees what the earlier ones left behind.
    const std::vector<Case> cases = {
        {"video", [&] { editor_->AddVideoElement("/clips/deep/a.mp4", 10, 20, fade); }, 3002,
         "file=a.mp4&startTime=10&duration=20&overlapDuration=300&animationType=4"},
        {"output", [&] { editor_->SetOutputPath("/out/dir/final.mp4"); }, 3005,
         "outputPath=final.mp4&result=0"},
        {"encode",
         [&] {
             // crf, width and height are not set here, yet the text must report them as 23, 0 and
             // 0.
             NativeEncodeParams p;
             p.fps = 30;
             p.bitrate = 4000;
             p.gop = 60;
             p.quality = 2;
             p.codec = 1;
             editor_->SetVideoEncodeParam(p);
         },
         3006, "fps=30&gop=60&quality=2&bitrate=4000&crf=23&codecType=1&width=0&height=0&result=0"},
        {"set mode", [&] { editor_->SetMode(2); }, 3013, "mode=2&result=0"},
        {"background", [&] { editor_->SetBackgroundColor(255); }, 3033, "rgbColor=255&result=0"},
        {"mix", [&] { editor_->Mix("/music/song.m4a", 5, 0, 100, 0, 100); }, 3022, ""},
        {"rate", [&] { editor_->Rate(2.0f, 0, 1000, false); }, 3007, ""},
        {"repeat", [&] { editor_->Repeat(2, 0, 1000, true); }, 3008, ""},
        {"audio effect", [&] { editor_->AudioEffect(1, 1, 0.5f); }, 3011, ""},
        {"gif", [&] { editor_->AddGifView("/stickers/x/s.gif", 0, 0, 1, 1, 0, true, 0, 5, false); },
         3034, ""},
        {"tail", [&] { editor_->SetTailBmp("/t/end.png", 100, 0.5f, 0.5f, 0.2f, 0.2f); }, 3047, ""},
        {"delete view", [&] { editor_->DeleteView(77, 2); }, 3048, ""},
        {"remove pip", [&] { editor_->RemovePipView(42); }, 3057, "streamId=42"},
        {"delete animation filter", [&] { editor_->DeleteAnimationFilter(5); }, 3041, ""},
        {"running display mode", [&] { editor_->ApplyRunningDisplayMode(1, 0, 10, 0); }, 3044, ""},
    };
    for (const auto& c : cases) {
        const auto sent = Events(c.call);
        // Fatal, because sent[0] is read right after it.
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].first, c.id) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(sent[0].second, c.text) << c.what;
        }
        // No full path ever leaves in an event.
        EXPECT_EQ(sent[0].second.find('/'), std::string::npos) << c.what << ": " << sent[0].second;
    }
    // The rows whose texts carry the service's answer: the answer is the operation's.
    const auto mix = Events([&] { editor_->Mix("/music/none.m4a", 5, 0, 100, 0, 100); });
    ASSERT_EQ(mix.size(), 1u);
    // rfind with position 0 can match at the start and nowhere else, so 0 means "begins with".
    // What follows the last '&' is left open.
    EXPECT_EQ(mix[0].second.rfind("filePath=none.m4a&weight=5&startTime=0&duration=100&", 0), 0u)
        << mix[0].second;

    auto pip = std::make_shared<Pip>();
    pip->setFilePath("/pips/inner/p.mp4");
    pip->setClipStartTime(0);
    pip->setDuration(1000000);
    EXPECT_EQ(Events([&] { editor_->AddPicInPicView(pip); }),
              (Sent{{3055, "file=p.mp4&duration=1000000"}}));

    // Release comes last because it ends the initialised state the calls above depend on.
    EXPECT_EQ(Events([&] { editor_->Release(); }), (Sent{{3021, "result=0"}}));
}

TEST_F(NativeEditorUsageTest, RefusedCallsSendNone) {
    // Before Init every operation stops at its first check.
    EXPECT_TRUE(Events([&] {
                    editor_->SetOutputPath("/x.mp4");
                    editor_->Volume(3);
                    editor_->Release();
                }).empty());
    // A refused Init sends nothing either.
    EXPECT_TRUE(Events([&] { editor_->Init(0, 360, 0, report_->GetId(), &callback_); }).empty());
    // This Init succeeds outside Events(); its own event is dropped by the flush and Take that
    // open the next Events() call.
    ASSERT_EQ(editor_->Init(640, 360, 0, report_->GetId(), &callback_), 0);
    EXPECT_TRUE(Events([&] {
                    // The second Init has good sizes and is refused because the editor is already
                    // initialised. The later calls carry a bad value, such as a rate of 0 or an
                    // effect type of 8, except UnPrepare, which is refused because nothing was
                    // prepared.
                    editor_->Init(320, 240, 0, report_->GetId(), &callback_);
                    editor_->Rate(0.0f, 0, 10, false);
                    editor_->Repeat(1, -1, 10, false);
                    editor_->AudioEffect(1, 8, 1.0f);
                    editor_->Volume(-1);
                    editor_->SetFps(-5.0);
                    editor_->SetOutputPath("");
                    editor_->AddVideoElement(nullptr, 0, 1, {});
                    editor_->UnPrepare();
                }).empty());
}

TEST_F(NativeEditorUsageTest, WithoutAReportNothingIsSentAndResultsStay) {
    // An id well away from the report's own, taken to name no report, so the editor has nowhere to
    // send its events.
    const int64_t unknown = report_->GetId() + 1000;
    EXPECT_TRUE(Events([&] {
                    EXPECT_EQ(editor_->Init(640, 360, 0, unknown, &callback_), 0);
                    EXPECT_EQ(editor_->SetOutputPath("/o.mp4"), 0);
                    // The refusal code must be the same with and without a report.
                    EXPECT_EQ(editor_->Rate(0.0f, 0, 10, false), -2);
                    editor_->Release();
                }).empty());
}

}  // namespace
}  // namespace native_editor_test
