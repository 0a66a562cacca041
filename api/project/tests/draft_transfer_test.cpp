// Draft transfers through the application's blocks. A stand-in application copies each resource
// to and from a "remote" folder on two worker threads (reporting one at a time, as the contract
// asks); completions are awaited on condition variables, with a long time-out only against a hang.
// The draft is a task folder made by the project manager over ffmpeg-made clips and a cover.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoDraft.h"
#include "api/project/ZanfoDraftLoadTask.h"
#include "api/project/ZanfoDraftManager.h"
#include "api/project/ZanfoDraftManagerDelegate.h"
#include "api/project/ZanfoDraftProjectUploadTask.h"
#include "api/project/ZanfoEditorProject.h"
#include "api/project/tests/support/ManagerTaskTest.h"
#include "engine/core/task/MainQueue.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using TaskList = std::vector<std::shared_ptr<ZanfoDraftLoadTask>>;
// Wait gives up after this long and returns false, so a completion that never comes fails the test
// instead of blocking it. A completion that does come wakes the waiter at once, so the value does
// not slow a passing run.
constexpr auto kDraftTransferHangGuard = std::chrono::seconds(60);

// An error as "<domain> <code> <description>", "none" for no error.
std::string DraftErrorText(const std::optional<ZanfoError>& error) {
    if (!error) return "none";
    // For example, domain "app", code 3 and description "full" give "app 3 full", so a single
    // string comparison checks all three fields.
    return error->domain + " " + std::to_string(error->code) + " " + error->description;
}

// Calls of one completion, with the errors and threads they came with.
class DraftTransferCalls {
  public:
    // Notifying with the mutex still held matters because these objects live on the stack of the
    // waiting test. Wait cannot return, and the object cannot be destroyed, until notify_all has
    // finished with changed_.
    void Add(std::optional<ZanfoError> error) {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(std::move(error));
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    // Waits for the first call; false on the hang guard.
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so a completion that ran before Wait was
        // called, even inside the tested call itself, is not missed.
        return changed_.wait_for(lock, kDraftTransferHangGuard, [&] { return !errors_.empty(); });
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_.size();
    }
    // Gives nullopt both for a call that carried no error and for a call that never happened. An
    // empty result proves success only together with Count or Wait.
    std::optional<ZanfoError> Error(size_t i = 0) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return i < errors_.size() ? errors_[i] : std::nullopt;
    }
    // With no calls yet this is the default id, which equals that of no running thread, so a
    // comparison with the current thread fails.
    std::thread::id Thread() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_.empty() ? std::thread::id() : threads_[0];
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<ZanfoError>> errors_;
    std::vector<std::thread::id> threads_;
};

// The stand-in application: two worker threads running its transfer jobs; each job copies a file
// and then reports under one lock, so an operation's reports come one at a time.
class DraftTransferApp {
  public:
    // What the application does with one task of a phase; empty: copy as usual.
    using Choice = std::function<bool(size_t index, ZanfoDraftLoadTask& task)>;

    DraftTransferApp(std::string remote, std::string local)
        : remote_(std::move(remote)), local_(std::move(local)) {
        fs::create_directories(remote_);
        fs::create_directories(local_);
        // The workers start once the folders exist, and workers_ does not grow after this loop.
        // Jobs can only be posted after construction, so OnWorker may read the vector from a job
        // without a lock.
        for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { Run(); });
    }
    // Destruction drains the queue instead of dropping it: Run returns only when no job is left.
    // Resetting the application is therefore also how a test waits for every late report. It must
    // not happen on a worker, which would then join itself.
    ~DraftTransferApp() {
        {
            // The flag is set under the mutex so that a worker which has just found nothing to do,
            // but is not yet asleep, cannot miss the wake-up and leave join waiting.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    // Uploads: each local file to remote/<n>_<name>, reported with an identifier and an address
    // and no path; a task without a local file is ignored. `choice` may report instead.
    ZanfoDraftResourceLoader Uploader(Choice choice = nullptr) {
        // The returned loader keeps a bare pointer to this application and its own copy of
        // `choice`, so it may be called only while the application lives.
        return [this, choice](const TaskList& tasks) {
            // Counts calls of the loader, not tasks, so a whole operation that hands over its list
            // at once adds one.
            ++loaderCalls;
            for (size_t i = 0; i < tasks.size(); ++i) {
                // The job holds its own reference to the task, since the list is only borrowed for
                // the length of the loader call. Jobs start in list order, but with two workers
                // they may report in any order.
                Post([this, choice, i, task = tasks[i]] {
                    // Returning true means the choice has dealt with the task, and nothing more is
                    // done here. It runs outside the report lock, so it may block without holding
                    // up the other worker, but it must go through Report itself when it reports.
                    if (choice && choice(i, *task)) return;
                    const std::shared_ptr<KTPSource>& source = task->resource()->source();
                    if (!source->isLocal()) return Report([&] { task->onIgnore(); });
                    // The number keeps equal file names from different folders apart: x.mp4 taken
                    // with the counter at 3 becomes 3_x.mp4. The counter runs on across uploads,
                    // so a second upload does not meet the first one's files, which copy_file
                    // would refuse to overwrite.
                    const std::string name = std::to_string(next_++) + "_" +
                                             fs::path(*source->path()).filename().string();
                    std::error_code ec;
                    // The error_code form is used because an exception leaving a worker thread
                    // would end the whole test program. A failed copy becomes a report that stops
                    // the operation.
                    fs::copy_file(*source->path(), remote_ + "/" + name, ec);
                    if (ec) return Report([&] { task->onFailToStopWithError(AppError(ec)); });
                    // No path is given on purpose: the resource then keeps the local path it has
                    // and only gains the identifier and address. The shared pointer lives until
                    // the report returns, as onSuccess takes a plain pointer.
                    auto remote = KTPSource::SourceWithType(source->type(), "id-" + name,
                                                            "remote:" + name, std::nullopt);
                    Report([&] { task->onSuccess(remote.get()); });
                });
            }
        };
    }
    // Downloads: each "remote:" address to local/<name>, reported with that path.
    ZanfoDraftResourceLoader Downloader(Choice choice = nullptr) {
        return [this, choice](const TaskList& tasks) {
            ++loaderCalls;
            for (size_t i = 0; i < tasks.size(); ++i) {
                Post([this, choice, i, task = tasks[i]] {
                    if (choice && choice(i, *task)) return;
                    const std::shared_ptr<KTPSource>& source = task->resource()->source();
                    const std::string url = source->URL().value_or("");
                    // rfind with position 0 can only match at the start, so this is a prefix test.
                    // A source without an address becomes an empty string here and is ignored as
                    // well.
                    if (url.rfind("remote:", 0) != 0) return Report([&] { task->onIgnore(); });
                    // "remote:" is 7 characters long, so "remote:2_x.mp4" gives "2_x.mp4", the
                    // name the uploader stored the file under.
                    const std::string name = url.substr(7);
                    std::error_code ec;
                    // There is no overwrite option, so downloading the same remote file twice into
                    // one local folder reports an error the second time.
                    fs::copy_file(remote_ + "/" + name, local_ + "/" + name, ec);
                    if (ec) return Report([&] { task->onFailToStopWithError(AppError(ec)); });
                    auto local = source->createWithPath(local_ + "/" + name);
                    Report([&] { task->onSuccess(local.get()); });
                });
            }
        };
    }
    // Copies the project file to remote/project.zanfovideo.json on a worker.
    ZanfoDraftProjectUploader ProjectUploader() {
        return [this](const std::shared_ptr<ZanfoDraftProjectUploadTask>& task) {
            // Counted when the block is called, before the copy is queued. A count that stays the
            // same therefore shows that the upload never reached its project phase, not merely
            // that the copy was slow.
            ++projectUploads;
            Post([this, task] {
                std::error_code ec;
                // The remote project file has one fixed name, so a later upload has to replace the
                // file left by an earlier one.
                fs::copy_file(task->projectFilePath(), RemoteProjectFile(),
                              fs::copy_options::overwrite_existing, ec);
                if (ec) return Report([&] { task->onFailWithError(AppError(ec)); });
                Report([&] { task->onSuccess(); });
            });
        };
    }
    std::string RemoteProjectFile() const { return remote_ + "/project.zanfovideo.json"; }
    // Lets a completion find out whether it was called from one of this application's threads, by
    // comparing the current thread with each worker.
    bool OnWorker() const {
        for (const std::thread& worker : workers_)
            if (worker.get_id() == std::this_thread::get_id()) return true;
        return false;
    }
    // The report runs on the calling thread with the lock held, and so does a completion that it
    // triggers. The mutex is not recursive, so nothing reached from a report may call Report
    // again.
    void Report(const std::function<void()>& report) {
        std::lock_guard<std::mutex> lock(reportMutex_);
        report();
    }

    std::atomic<int> loaderCalls{0};
    std::atomic<int> projectUploads{0};

  private:
    static ZanfoError AppError(const std::error_code& ec) {
        return {"app", ec.value(), ec.message()};
    }
    void Post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        // One job needs one worker, so waking one is enough. If both are busy the signal is lost
        // without harm, because Run looks at the queue before it sleeps.
        wake_.notify_one();
    }
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                // The wait ends with an empty queue only when stopping_ is set, so this is the
                // only way out of the loop. While jobs remain they are still run, even after
                // stopping has begun.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with mutex_ released, so that both workers can be busy at once and a job may
            // itself call Post. A job posted that way during shutdown still runs, because the
            // worker that posted it looks at the queue again.
            job();
        }
    }

    std::string remote_;
    std::string local_;
    std::atomic<int> next_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Kept apart from mutex_ because a report may lead to Post, which takes mutex_ while this one
    // is held. Nothing here takes the two in the opposite order, which could deadlock.
    std::mutex reportMutex_;
    std::vector<std::thread> workers_;
};

// Resource i has the identifier "id<i>", the path "/media/<i>" and no address. These tests only
// compare the recorded values, so the files need not exist.
std::vector<std::shared_ptr<KTPResourceModel>> DraftTransferResources(size_t count) {
    std::vector<std::shared_ptr<KTPResourceModel>> resources;
    for (size_t i = 0; i < count; ++i) {
        auto source = KTPSource::SourceWithType(KTPSource::kTypeVideo, "id" + std::to_string(i),
                                                std::nullopt, "/media/" + std::to_string(i));
        resources.push_back(std::make_shared<KTPResourceModel>(
            KTPResourceModel::kResourceModuleMainTrackClip, nullptr, source));
    }
    return resources;
}

TEST(DraftLoadTaskTest, EmptyListNoLoaderAndMissingFinalBlock) {
    int loaderCalls = 0;
    auto countingLoader = [&](const TaskList&) { ++loaderCalls; };
    DraftTransferCalls calls;
    // One block serves all three calls below, so the counts add up: 1 after the empty list and 2
    // after the call without a loader.
    auto finalBlock = [&](const std::optional<ZanfoError>& error) { calls.Add(error); };

    // Empty: the final block runs before the call returns, the loader never.
    ZanfoDraftLoadTask::LoadResources({}, countingLoader, nullptr, finalBlock);
    EXPECT_EQ(calls.Count(), 1u);
    EXPECT_FALSE(calls.Error());

    // No loader: every resource counts as ignored and keeps its source.
    auto resources = DraftTransferResources(3);
    ZanfoDraftLoadTask::LoadResources(resources, nullptr, nullptr, finalBlock);
    EXPECT_EQ(calls.Count(), 2u);
    // Index 1 is the second call of the shared block, the one made for the missing loader.
    EXPECT_FALSE(calls.Error(1));
    for (size_t i = 0; i < resources.size(); ++i)
        EXPECT_EQ(resources[i]->source()->path(), "/media/" + std::to_string(i));

    // No final block: refused with a line; nothing runs.
    testkit::UmbLogCapture log;
    ZanfoDraftLoadTask::LoadResources(resources, countingLoader, nullptr, nullptr);
    EXPECT_EQ(log.Count("ZanfoDraftLoadTask", "finish handler"), 1u);
    // Covers both calls that were given the loader, the one with the empty list and the one
    // without a final block.
    EXPECT_EQ(loaderCalls, 0);
}

// One report on one of three tasks, and what the operation shows right after it.
struct DraftReportStep {
    size_t task;
    char report;  // 's' success, 'i' ignore, 'r' remove, 'x' stop with an error, 'n' stop without
    // The total number of completion calls so far, not the number this step adds. An operation
    // stopped by its first report therefore reads 1, 1, 1.
    size_t completions;
};
struct DraftReportCase {
    const char* name;
    std::vector<DraftReportStep> steps;
    // Only the description is compared for each case; the domain and code are checked in addition
    // for the default text.
    std::optional<std::string> error;  // the completion's error text
    std::vector<size_t> removed;       // tasks whose resources the removal block got
};

TEST(DraftLoadTaskTest, ReportsEndTheOperationOnce) {
    // In "first stops" the completion runs at once, and the later 'r' on task 1 no longer reaches
    // the removal block, so the removed list is empty. In the last case 'x' and 'r' on the
    // finished task 0 change nothing: the count stays 0 until tasks 1 and 2 have reported too, and
    // the operation ends without an error.
    const DraftReportCase cases[] = {
        {"all succeed", {{0, 's', 0}, {2, 's', 0}, {1, 's', 1}}, std::nullopt, {}},
        {"one dropped", {{1, 'r', 0}, {0, 'i', 0}, {2, 's', 1}}, std::nullopt, {1}},
        {"first stops", {{0, 'x', 1}, {1, 'r', 1}, {2, 's', 1}}, "app stop", {}},
        {"stop without error",
         {{2, 'i', 0}, {1, 'n', 1}, {0, 'r', 1}},
         "resource handling failed",
         {}},
        {"second report on a finished task",
         {{0, 's', 0}, {0, 'x', 0}, {0, 'r', 0}, {1, 'i', 0}, {2, 'i', 1}, {2, 'x', 1}},
         std::nullopt,
         {}},
    };
    for (const DraftReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto resources = DraftTransferResources(3);
        TaskList tasks;
        std::vector<size_t> removed;
        DraftTransferCalls calls;
        ZanfoDraftLoadTask::LoadResources(
            resources, [&](const TaskList& given) { tasks = given; },
            [&](const std::shared_ptr<KTPResourceModel>& resource) {
                for (size_t i = 0; i < resources.size(); ++i)
                    if (resources[i] == resource) removed.push_back(i);
            },
            [&](const std::optional<ZanfoError>& error) { calls.Add(error); });
        ASSERT_EQ(tasks.size(), 3u);
        // Tasks come in the order of the resources, which is what allows a step to name its task
        // by index.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(tasks[i]->resource(), resources[i]);
        for (const DraftReportStep& step : c.steps) {
            ZanfoDraftLoadTask& task = *tasks[step.task];
            auto given = KTPSource::SourceWithType(KTPSource::kTypeVideo, "new", "u", "/new");
            switch (step.report) {
                case 's':
                    task.onSuccess(given.get());
                    break;
                case 'i':
                    task.onIgnore();
                    break;
                case 'r':
                    task.onFailToRemove();
                    break;
                case 'x':
                    task.onFailToStopWithError(ZanfoError{"app", 7, "app stop"});
                    break;
                case 'n':
                    task.onFailToStopWithError(std::nullopt);
                    break;
            }
            // Holds after each step, including reports made once the operation has already ended
            // and repeated reports on one task.
            EXPECT_TRUE(task.isFinish());
            // Checked straight after the report without waiting, so the completion has to run
            // inside the report that ends the operation.
            EXPECT_EQ(calls.Count(), step.completions)
                << "after report " << step.report << " on task " << step.task;
        }
        ASSERT_EQ(calls.Count(), 1u);
        const std::optional<ZanfoError> error = calls.Error();
        EXPECT_EQ(error.has_value(), c.error.has_value());
        if (error && c.error) {
            EXPECT_EQ(error->description, *c.error);
            // This is the text used when a task stops the operation without giving an error; such
            // an error also carries the library's own domain and the code -1.
            if (*c.error == "resource handling failed") {
                EXPECT_EQ(error->domain, "com.zanfo.nerbo.draft");
                EXPECT_EQ(error->code, -1);
            }
        }
        EXPECT_EQ(removed, c.removed);
    }
}

TEST(DraftLoadTaskTest, SuccessCopiesTheSourceAndKeepsAPathItLacks) {
    auto resources = DraftTransferResources(3);
    TaskList tasks;
    DraftTransferCalls calls;
    ZanfoDraftLoadTask::LoadResources(
        resources, [&](const TaskList& given) { tasks = given; }, nullptr,
        [&](const std::optional<ZanfoError>& error) { calls.Add(error); });
    ASSERT_EQ(tasks.size(), 3u);
    // An image source is given to a video resource so that the check on the type below can tell a
    // copied type from a kept one.
    auto withPath = KTPSource::SourceWithType(KTPSource::kTypeImage, "a", "remote:a", "/got/a");
    tasks[0]->onSuccess(withPath.get());
    auto withoutPath =
        KTPSource::SourceWithType(KTPSource::kTypeImage, "b", "remote:b", std::nullopt);
    tasks[1]->onSuccess(withoutPath.get());
    testkit::UmbLogCapture log;
    // A null source is logged and leaves the resource as it was, yet the task still counts as
    // finished. Without that the completion count further down would stay 0.
    tasks[2]->onSuccess(nullptr);
    EXPECT_TRUE(log.Contains("no source given"));

    // This reference is taken before the late report and read after it, so it relies on onSuccess
    // filling the resource's existing source in place instead of swapping the object.
    const KTPSource& first = *resources[0]->source();
    EXPECT_EQ(first.sourceId(), "a");
    EXPECT_EQ(first.URL(), "remote:a");
    EXPECT_EQ(first.path(), "/got/a");
    EXPECT_EQ(first.type(), KTPSource::kTypeVideo);  // the kind stays
    const KTPSource& second = *resources[1]->source();
    EXPECT_EQ(second.sourceId(), "b");
    EXPECT_EQ(second.URL(), "remote:b");
    EXPECT_EQ(second.path(), "/media/1");
    EXPECT_EQ(resources[2]->source()->path(), "/media/2");
    EXPECT_EQ(calls.Count(), 1u);

    // A late success still copies its source, and completes nothing.
    auto late = KTPSource::SourceWithType(KTPSource::kTypeVideo, "late", "", "/late");
    tasks[0]->onSuccess(late.get());
    EXPECT_EQ(first.path(), "/late");
    EXPECT_EQ(calls.Count(), 1u);
}

// Reports that break the one-at-a-time rule still end the operation once: many tasks ignored
// from two threads at once, and one task reported by both threads.
TEST(DraftLoadTaskTest, RacingReportsCompleteOnce) {
    // A race shows up only under some timings, so the same scenario is repeated with fresh tasks
    // in each round.
    for (int round = 0; round < 50; ++round) {
        auto resources = DraftTransferResources(200);
        TaskList tasks;
        std::atomic<int> completions{0};
        ZanfoDraftLoadTask::LoadResources(
            resources, [&](const TaskList& given) { tasks = given; }, nullptr,
            [&](const std::optional<ZanfoError>&) { ++completions; });
        testkit::Gate start;
        auto reporter = [&](size_t first) {
            // Both threads wait at the gate, so they start reporting together instead of the first
            // finishing before the second is up.
            start.Wait();
            // With 200 tasks the first thread reports 0, 2, up to 198 and the second 1, 3, up to
            // 199. Both then report task 0 again, which makes 202 reports for 200 tasks and must
            // still give one completion.
            for (size_t i = first; i < tasks.size(); i += 2) tasks[i]->onIgnore();
            tasks[0]->onIgnore();
        };
        std::thread a(reporter, 0), b(reporter, 1);
        start.Open();
        a.join();
        b.join();
        // The fatal check comes after both joins: returning from the test with a thread still
        // joinable would terminate the program.
        ASSERT_EQ(completions.load(), 1) << "round " << round;
    }
}

TEST(DraftLoadTaskTest, ProjectUploadTaskFinishesOnceWithItsTexts) {
    // Without a draft no task is made; the result is null instead of a task that could not name
    // its project file.
    ASSERT_FALSE(ZanfoDraftProjectUploadTask::initWithDraft(nullptr, nullptr));
    testkit::TempDir tmp("zanfo_draft_upload_task");
    const std::string taskPath = tmp.File("task");
    KTPFileSystem folder(taskPath);
    auto project = std::make_shared<ZanfoEditorProject>();
    // The cover path is only recorded in the project here; no such file is created in this test.
    project->cover()->setPath(tmp.File("cover.jpg"));
    ASSERT_TRUE(project->save(folder.projectFilePath()));
    auto draft = ZanfoDraft::initWithTaskPath(taskPath, project);

    struct {
        std::function<void(ZanfoDraftProjectUploadTask&)> report;
        std::optional<std::string> text;
    } const cases[] = {
        {[](ZanfoDraftProjectUploadTask& t) { t.onSuccess(); }, std::nullopt},
        {[](ZanfoDraftProjectUploadTask& t) { t.onFailWithError(std::nullopt); }, "unknown error"},
        {[](ZanfoDraftProjectUploadTask& t) {
             t.onFailWithError(ZanfoError{"app", 3, "full"});
         },
         "full"},
    };
    for (const auto& c : cases) {
        DraftTransferCalls calls;
        auto task = ZanfoDraftProjectUploadTask::initWithDraft(
            draft, [&](const std::optional<ZanfoError>& error) { calls.Add(error); });
        ASSERT_TRUE(task);
        EXPECT_EQ(task->draft(), draft);
        EXPECT_EQ(task->projectFilePath(), folder.projectFilePath());
        EXPECT_EQ(task->cover(), project->cover());
        EXPECT_FALSE(task->isFinish());
        c.report(*task);
        // Two more reports of opposite kinds follow the first. Since the count stays at 1 and the
        // text is that of the case, only the first report decides the outcome.
        task->onSuccess();
        task->onFailWithError(std::nullopt);
        EXPECT_TRUE(task->isFinish());
        ASSERT_EQ(calls.Count(), 1u);
        const std::optional<ZanfoError> error = calls.Error();
        ASSERT_EQ(error.has_value(), c.text.has_value());
        if (error) {
            EXPECT_EQ(error->description, *c.text);
        }
        // An empty optional never equals a string, so the success case skips this. The full text
        // is checked only where the task had to make up the error itself.
        if (c.text == "unknown error") {
            EXPECT_EQ(DraftErrorText(error), "com.zanfo.nerbo.draft -1 unknown error");
        }
    }
}

class DraftTransferListener : public ZanfoDraftManagerDelegate {
  public:
    void onZanfoDraftManager(ZanfoDraftManager&,
                             const std::vector<std::shared_ptr<ZanfoDraft>>&) override {
        ++calls;
    }
    // Atomic because the delegate may be called from the thread that ends a download while the
    // test reads the count from its own.
    std::atomic<int> calls{0};
};

// A draft of three clips and a cover in <data root>/Documents/task, and the stand-in application
// with its remote and local folders beside the data root.
class DraftTransferTest : public project_test::ManagerTaskTest {
  protected:
    // The media are made once for the suite, as running ffmpeg is the slow part; each test copies
    // them into its own task folder and may change those copies freely.
    static void SetUpTestSuite() {
        media_ = std::make_unique<testkit::TempDir>("zanfo_draft_transfer_media");
        ASSERT_TRUE(
            testkit::FfmpegAll({"-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -pix_fmt yuv420p " +
                                    testkit::ShellQuote(media_->File("clip.mp4")),
                                "-f lavfi -i color=c=red:size=32x32 -frames:v 1 " +
                                    testkit::ShellQuote(media_->File("cover.jpg"))}));
    }
    static void TearDownTestSuite() { media_.reset(); }

    void SetUp() override {
        ManagerTaskTest::SetUp();
        auto manager = KTPManager::initWithTaskPath(task_, false);
        for (int i = 0; i < 3; ++i) {
            const std::string path = manager->createNewClipFile();
            fs::copy_file(media_->File("clip.mp4"), path, fs::copy_options::overwrite_existing);
            // The size and the duration match the generated clip, 64x48 pixels and half a second.
            manager->appendVideoWithPath(path, {64, 48}, 0.5, 0);
            clips_.push_back(path);
        }
        fs::copy_file(media_->File("cover.jpg"), KTPFileSystem::CoverFilePath(task_));
        manager->project()->cover()->setPath(KTPFileSystem::CoverFilePath(task_));
        // The draft is made from the folder path alone, not from the manager, so the clips and the
        // cover have to be in the project file before it is opened.
        ASSERT_TRUE(manager->save());
        draft_ = ZanfoDraft::initWithTaskPath(task_);
        ASSERT_TRUE(draft_);
        app_ = std::make_unique<DraftTransferApp>(root_ + "/remote", root_ + "/local");
    }
    void TearDown() override {
        // The application goes first, because its queued jobs still work on the test's folders.
        // Main queue blocks they may have left are run next, so that none is carried over into the
        // following test.
        app_.reset();
        avbase::MainQueue::RunPending();
        ManagerTaskTest::TearDown();
    }

    // The project in the file, loaded afresh.
    static std::shared_ptr<ZanfoEditorProject> Stored(const std::string& file) {
        auto project = std::make_shared<ZanfoEditorProject>();
        EXPECT_TRUE(project->load(file));
        return project;
    }
    // Every folder under the data root.
    std::set<std::string> Folders() const {
        std::set<std::string> folders;
        for (const auto& entry : fs::recursive_directory_iterator(root_ + "/home"))
            if (entry.is_directory()) folders.insert(entry.path().string());
        return folders;
    }
    std::shared_ptr<ZanfoDraft> Upload() {
        DraftTransferCalls calls;
        draft_->uploadWithResourceUploader(
            app_->Uploader(), app_->ProjectUploader(),
            [&](std::optional<ZanfoError> error) { calls.Add(std::move(error)); });
        // Waiting here is also what makes it valid for the completion to refer to the local
        // `calls`. The checks are non-fatal because a fatal one cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(calls.Wait());
        EXPECT_FALSE(calls.Error());
        return draft_;
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    std::vector<std::string> clips_;
    std::shared_ptr<ZanfoDraft> draft_;
    std::unique_ptr<DraftTransferApp> app_;
};

TEST_F(DraftTransferTest, UploadThenDownloadThroughTheRemoteFolder) {
    // Taken before the upload, to show later that saving the remote addresses did not count as an
    // edit.
    const std::optional<std::string> modified = draft_->project()->modifiedTime();
    DraftTransferCalls uploaded;
    // A plain bool is enough: it is written before Add and read after Wait, and the mutex inside
    // `calls` orders the two.
    bool onWorker = false;
    draft_->uploadWithResourceUploader(app_->Uploader(), app_->ProjectUploader(),
                                       [&](std::optional<ZanfoError> error) {
                                           onWorker = app_->OnWorker();
                                           uploaded.Add(std::move(error));
                                       });
    ASSERT_TRUE(uploaded.Wait());
    EXPECT_FALSE(uploaded.Error());
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(app_->loaderCalls, 1);
    EXPECT_EQ(app_->projectUploads, 1);
    // The draft took the full project; the file keeps its modified time, the local paths and the
    // remote identifiers and addresses.
    ASSERT_TRUE(std::dynamic_pointer_cast<ZanfoEditorProject>(draft_->project()));
    auto stored = Stored(draft_->projectFilePath());
    EXPECT_EQ(stored->modifiedTime(), modified);
    std::vector<std::string> localPaths;
    for (const auto& resource : stored->allResources()) {
        const KTPSource& source = *resource->source();
        if (!source.path()) continue;  // the template: ignored
        localPaths.push_back(*source.path());
        EXPECT_EQ(source.URL().value_or("").rfind("remote:", 0), 0u) << *source.path();
        EXPECT_EQ(source.sourceId().value_or("").rfind("id-", 0), 0u);
    }
    std::vector<std::string> expected = clips_;
    expected.push_back(KTPFileSystem::CoverFilePath(task_));
    // Compared as sets, so the order in which the project lists its resources does not matter:
    // three clips and the cover.
    EXPECT_EQ(std::set<std::string>(localPaths.begin(), localPaths.end()),
              std::set<std::string>(expected.begin(), expected.end()));
    ASSERT_TRUE(fs::exists(app_->RemoteProjectFile()));

    // The download makes a listed draft whose sources are the local copies.
    auto manager = ZanfoDraftManager::initWithId("transfer");
    auto listener = std::make_shared<DraftTransferListener>();
    manager->setDelegate(listener);
    DraftTransferCalls downloaded;
    std::shared_ptr<ZanfoDraft> got;
    manager->downloadDraftWithProjectFile(
        app_->RemoteProjectFile(), app_->Downloader(),
        [&](std::shared_ptr<ZanfoDraft> draft, std::optional<ZanfoError> error) {
            got = std::move(draft);
            downloaded.Add(std::move(error));
        });
    ASSERT_TRUE(downloaded.Wait());
    EXPECT_FALSE(downloaded.Error());
    ASSERT_TRUE(got);
    // The download works in a task folder of its own and does not reuse the one that was uploaded.
    EXPECT_NE(got->taskPath(), task_);
    ASSERT_EQ(manager->draftList().size(), 1u);
    EXPECT_EQ(manager->draftList()[0], got);
    EXPECT_EQ(listener->calls, 1);
    size_t copies = 0;
    for (const auto& resource : Stored(got->projectFilePath())->allResources()) {
        const KTPSource& source = *resource->source();
        if (!source.path()) continue;
        EXPECT_EQ(fs::path(*source.path()).parent_path(), root_ + "/local");
        // Comparing the bytes with the original media covers both copies, up and down, and would
        // also notice a clip and a cover that changed places.
        EXPECT_EQ(
            testkit::ReadFileBytes(*source.path()),
            testkit::ReadFileBytes(resource->module() == KTPResourceModel::kResourceModuleCover
                                       ? media_->File("cover.jpg")
                                       : media_->File("clip.mp4")));
        ++copies;
    }
    // Three clips and one cover. The count also keeps the loop from passing without having checked
    // anything.
    EXPECT_EQ(copies, 4u);
    // Wait returns at the first call, so a completion that ran twice can only be noticed by
    // counting again at the end.
    EXPECT_EQ(uploaded.Count(), 1u);
    EXPECT_EQ(downloaded.Count(), 1u);
}

TEST_F(DraftTransferTest, UploadSavesDropsAndStops) {
    {  // The second clip dropped: the file no longer holds it; the upload succeeds.
        DraftTransferCalls calls;
        draft_->uploadWithResourceUploader(app_->Uploader([&](size_t i, ZanfoDraftLoadTask& task) {
            // Relies on the task list starting with the main track clips in order, so that index 1
            // is clips_[1].
            if (i != 1) return false;
            app_->Report([&] { task.onFailToRemove(); });
            return true;
        }),
                                           app_->ProjectUploader(),
                                           [&](std::optional<ZanfoError> e) { calls.Add(e); });
        ASSERT_TRUE(calls.Wait());
        EXPECT_FALSE(calls.Error());
        size_t clips = 0;
        for (const auto& resource : Stored(draft_->projectFilePath())->allResources()) {
            if (resource->module() != KTPResourceModel::kResourceModuleMainTrackClip) continue;
            EXPECT_NE(resource->source()->path(), clips_[1]);
            ++clips;
        }
        EXPECT_EQ(clips, 2u);
    }
    {  // The first stops: its error, and no project upload.
        // The previous block has already uploaded a project file, so the check is against this
        // value and not against zero.
        const int uploadsBefore = app_->projectUploads;
        DraftTransferCalls calls;
        std::atomic<int> reported{0};
        draft_->uploadWithResourceUploader(app_->Uploader([&](size_t i, ZanfoDraftLoadTask& task) {
            if (i == 0) {
                app_->Report([&] { task.onFailToStopWithError(ZanfoError{"app", 5, "quota"}); });
                return true;
            }
            // Counted before the task's copy and report, so the number is final only once all jobs
            // are done.
            ++reported;
            return false;
        }),
                                           app_->ProjectUploader(),
                                           [&](std::optional<ZanfoError> e) { calls.Add(e); });
        ASSERT_TRUE(calls.Wait());
        ASSERT_TRUE(calls.Error());
        EXPECT_EQ(calls.Error()->description, "quota");
        // Has to be read before the reset below, after which app_ is null.
        EXPECT_EQ(app_->projectUploads, uploadsBefore);
        app_.reset();  // every job done: the later reports changed nothing
        // The first block left two clips, which with the cover and the template makes four tasks.
        // Index 0 stops the operation and the other three still run. The reset clears app_ before
        // it drains the queue, which works because only the job for index 0 goes through app_, and
        // that one has already reported.
        EXPECT_EQ(reported, 3);
        EXPECT_EQ(calls.Count(), 1u);
    }
}

TEST_F(DraftTransferTest, UploadFailuresReachTheCompletionOnce) {
    {  // No project uploader: refused before any transfer.
        testkit::UmbLogCapture log;
        DraftTransferCalls calls;
        draft_->uploadWithResourceUploader(app_->Uploader(), nullptr,
                                           [&](std::optional<ZanfoError> e) { calls.Add(e); });
        // Not preceded by Wait: the refusal has to arrive inside the call itself.
        ASSERT_EQ(calls.Count(), 1u);
        EXPECT_EQ(calls.Error()->description, "no project uploader was given");
        EXPECT_EQ(app_->loaderCalls, 0);
        EXPECT_TRUE(log.Contains("no project uploader"));
    }
    {  // The final save fails (the file's place is taken by a folder): an error, no upload.
        DraftTransferCalls calls;
        draft_->uploadWithResourceUploader(app_->Uploader([&](size_t i, ZanfoDraftLoadTask&) {
            // This happens before task 0 reports, and the resource phase cannot end without that
            // report. The folder is therefore in place before the draft is saved. Returning false
            // then lets the copy go ahead as usual, so the save is the only step that fails.
            if (i == 0) {
                fs::remove(draft_->projectFilePath());
                fs::create_directories(draft_->projectFilePath() + "/blocked");
            }
            return false;
        }),
                                           app_->ProjectUploader(),
                                           [&](std::optional<ZanfoError> e) { calls.Add(e); });
        ASSERT_TRUE(calls.Wait());
        ASSERT_TRUE(calls.Error());
        EXPECT_EQ(DraftErrorText(calls.Error()),
                  "com.zanfo.nerbo.draft -1 saving the draft failed");
        EXPECT_EQ(app_->projectUploads, 0);
        // The folder has to go before the next block can write a file under the same name.
        fs::remove_all(draft_->projectFilePath());
    }
    {  // A project file that does not load: the error arrives on the main queue, once.
        testkit::WriteFileText(draft_->projectFilePath(), "not json");
        avbase::MainQueue::RunPending();  // earlier size refreshes
        const int loaderCalls = app_->loaderCalls;
        // The draft gets only a base project, so the upload has to read the full one from the
        // file, which now fails.
        auto base = ZanfoDraft::initWithTaskPath(task_, std::make_shared<ZanfoEditorBaseProject>());
        DraftTransferCalls calls;
        base->uploadWithResourceUploader(app_->Uploader(), app_->ProjectUploader(),
                                         [&](std::optional<ZanfoError> e) { calls.Add(e); });
        // Nothing may arrive inside the call. RunPending then returns 1 for the one block it ran,
        // which is why the queue was emptied beforehand, and it runs it on this thread, as the
        // thread check below confirms.
        EXPECT_EQ(calls.Count(), 0u);
        EXPECT_EQ(avbase::MainQueue::RunPending(), 1u);
        ASSERT_EQ(calls.Count(), 1u);
        EXPECT_EQ(DraftErrorText(calls.Error()),
                  "com.zanfo.nerbo.draft -1 listing the draft's resources failed");
        EXPECT_EQ(calls.Thread(), std::this_thread::get_id());
        EXPECT_EQ(app_->loaderCalls, loaderCalls);
    }
}

TEST_F(DraftTransferTest, LoadRefreshesTheDraftFromItsFile) {
    // The upload gives the resources their "remote:" addresses; without them the downloader would
    // ignore each one and no path would change.
    Upload();
    // Loading reads the file again, also into the full project the draft holds.
    auto held = draft_->project();
    DraftTransferCalls calls;
    std::optional<std::string> path;
    std::shared_ptr<ZanfoEditorBaseProject> project;
    draft_->load(app_->Downloader(), [&](std::optional<std::string> taskPath,
                                         std::shared_ptr<ZanfoEditorBaseProject> loaded,
                                         std::optional<ZanfoError> error) {
        path = std::move(taskPath);
        project = std::move(loaded);
        calls.Add(std::move(error));
    });
    ASSERT_TRUE(calls.Wait());
    EXPECT_FALSE(calls.Error());
    EXPECT_EQ(path, task_);
    // The same object comes back and stays in the draft, so holders of the project see the
    // refreshed values.
    EXPECT_EQ(project, held);
    EXPECT_EQ(draft_->project(), held);
    // The file is checked as well, since the new local paths have to be saved and not just set in
    // memory. The template has no path and is passed over.
    for (const auto& resource : Stored(draft_->projectFilePath())->allResources()) {
        if (resource->source()->path()) {
            EXPECT_EQ(fs::path(*resource->source()->path()).parent_path(), root_ + "/local");
        }
    }

    // A file that does not load: none, none and the error, inside the call.
    testkit::WriteFileText(draft_->projectFilePath(), "{\"Version\": 2}");
    DraftTransferCalls failed;
    draft_->load(app_->Downloader(), [&](std::optional<std::string> taskPath,
                                         std::shared_ptr<ZanfoEditorBaseProject> loaded,
                                         std::optional<ZanfoError> error) {
        EXPECT_FALSE(taskPath);
        EXPECT_FALSE(loaded);
        failed.Add(std::move(error));
    });
    // Checked without waiting, and it also guards the two checks inside the block, which would
    // pass unnoticed if the block never ran.
    ASSERT_EQ(failed.Count(), 1u);
    EXPECT_EQ(DraftErrorText(failed.Error()), "com.zanfo.nerbo.draft -1 loading the draft failed");
}

TEST_F(DraftTransferTest, FailedDownloadLeavesNothing) {
    Upload();
    auto manager = ZanfoDraftManager::initWithId("failing");
    auto listener = std::make_shared<DraftTransferListener>();
    manager->setDelegate(listener);
    // Taken after the upload, so that a difference later on can only come from the downloads.
    const std::set<std::string> before = Folders();

    {  // The resource phase stops: the new folder goes, nothing is listed or told.
        DraftTransferCalls calls;
        // Starts out non-null, so that finding it empty afterwards proves the completion passed no
        // draft.
        std::shared_ptr<ZanfoDraft> got = draft_;
        manager->downloadDraftWithProjectFile(
            app_->RemoteProjectFile(), app_->Downloader([&](size_t i, ZanfoDraftLoadTask& task) {
                // Only the third task stops, so the others may already have copied their files or
                // may still do so after the error has been delivered.
                if (i != 2) return false;
                app_->Report([&] { task.onFailToStopWithError(std::nullopt); });
                return true;
            }),
            [&](std::shared_ptr<ZanfoDraft> draft, std::optional<ZanfoError> error) {
                got = std::move(draft);
                calls.Add(std::move(error));
            });
        ASSERT_TRUE(calls.Wait());
        EXPECT_EQ(calls.Error()->description, "resource handling failed");
        EXPECT_FALSE(got);
    }
    app_.reset();  // every job done, late downloads included
    EXPECT_EQ(Folders(), before);
    EXPECT_TRUE(manager->draftList().empty());
    EXPECT_EQ(listener->calls, 0);

    // A project file that does not make a draft: the same, inside the call.
    for (const std::string& file : {root_ + "/missing.json", std::string()}) {
        DraftTransferCalls calls;
        // No loader can be given here because the application is already gone. None is needed, as
        // the call fails before the resource phase.
        manager->downloadDraftWithProjectFile(
            file, nullptr, [&](std::shared_ptr<ZanfoDraft> draft, std::optional<ZanfoError> error) {
                EXPECT_FALSE(draft);
                calls.Add(std::move(error));
            });
        ASSERT_EQ(calls.Count(), 1u);
        EXPECT_EQ(DraftErrorText(calls.Error()),
                  "com.zanfo.nerbo.draft -1 creating the local draft failed");
    }
    // Valid JSON, but an array instead of an object, so reading the file succeeds and making a
    // project from it does not.
    testkit::WriteFileText(root_ + "/garbage.json", "[1, 2]");
    DraftTransferCalls garbage;
    manager->downloadDraftWithProjectFile(
        root_ + "/garbage.json", nullptr,
        [&](std::shared_ptr<ZanfoDraft>, std::optional<ZanfoError> error) { garbage.Add(error); });
    ASSERT_EQ(garbage.Count(), 1u);
    EXPECT_EQ(garbage.Error()->description, "creating the local draft failed");
    EXPECT_EQ(Folders(), before);
    EXPECT_TRUE(manager->draftList().empty());
    EXPECT_EQ(listener->calls, 0);
}

TEST_F(DraftTransferTest, DownloadOutlivingItsManagerListsNothing) {
    Upload();
    auto manager = ZanfoDraftManager::initWithId("gone");
    auto listener = std::make_shared<DraftTransferListener>();
    manager->setDelegate(listener);
    testkit::Gate release;
    DraftTransferCalls calls;
    std::shared_ptr<ZanfoDraft> got;
    manager->downloadDraftWithProjectFile(
        app_->RemoteProjectFile(), app_->Downloader([&](size_t i, ZanfoDraftLoadTask&) {
            // Holds back the first task until the manager is gone, so the download cannot finish
            // earlier. The other worker carries on with the remaining tasks meanwhile.
            if (i == 0) release.Wait();
            return false;
        }),
        [&](std::shared_ptr<ZanfoDraft> draft, std::optional<ZanfoError> error) {
            got = std::move(draft);
            calls.Add(std::move(error));
        });
    // Must come before the gate is opened; in the other order the download could end while the
    // manager still exists and be listed by it.
    manager.reset();
    release.Open();
    ASSERT_TRUE(calls.Wait());
    EXPECT_FALSE(calls.Error());
    ASSERT_TRUE(got);
    // Unlike a failed download, this one keeps its folder: the completion still receives a usable
    // draft, and only the listing and the delegate call are left out.
    EXPECT_TRUE(fs::exists(got->projectFilePath()));
    EXPECT_EQ(listener->calls, 0);
}

}  // namespace
}  // namespace zanfo
