// Sources: their dictionary form, their size against `stat -c %s` and the size-change
// notification, and batches of resource loads.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPSource.h"
#include "api/project/ZanfoResourceTaskManager.h"
#include "platform/DataRoot.h"
#include "platform/NotificationCenter.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder as the data root and counts the file-size notifications.
// Files go below Documents in that root, so their paths can be saved relative to it.
class KTPSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The temporary folder may be reached through a symbolic link; the resolved form is used
        // because paths are later compared as text.
        root_ = fs::canonical(dir_.path()).string();
        platform::SetDataRoot(root_);
        // The callback ignores its argument, so posts_ counts announcements without telling which
        // source made them.
        token_ = platform::NotificationCenter::Default()->AddObserver(
            KTPSource::kFileSizeDidChangeNotification, [this](std::string_view) { ++posts_; });
    }
    // The data root is shared by the whole process and must not keep pointing at a folder that is
    // about to go.
    void TearDown() override { platform::SetDataRoot(""); }

    std::string File(const std::string& name, size_t bytes) {
        const std::string path = root_ + "/Documents/" + name;
        fs::create_directories(root_ + "/Documents");
        // EXPECT and not ASSERT, since googletest's ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(testkit::WriteFileText(path, std::string(bytes, 'x')));
        return path;
    }
    static uint64_t StatKiB(const std::string& path) {
        const testkit::CommandResult stat =
            testkit::RunCommand("stat -c %s " + testkit::ShellQuote(path));
        // Integer division drops the remainder, so sizes are whole KiB: 1000 bytes give 0, 5000
        // give 4 and 900000 give 878. If stat prints no number, stoull throws and the test fails.
        return std::stoull(stat.output) / 1024;
    }

    testkit::TempDir dir_;
    std::string root_;
    platform::NotificationCenter::Token token_;
    int posts_ = 0;
};

TEST_F(KTPSourceTest, SizeFollowsThePathAndAnnouncesChanges) {
    const std::string small = File("small.bin", 1000);
    const std::string medium = File("medium.bin", 5000);
    const std::string large = File("large.bin", 900000);
    KTPSource source(KTPSource::kTypeVideo);

    source.setPath(small);
    EXPECT_EQ(source.size(), StatKiB(small));
    EXPECT_EQ(source.size(), 0u);
    // A source starts at size 0 and this file also rounds to 0, so nothing changed and nothing is
    // announced, although the path is new.
    EXPECT_EQ(posts_, 0);

    source.setPath(medium);
    EXPECT_EQ(source.size(), StatKiB(medium));
    EXPECT_EQ(source.size(), 4u);
    EXPECT_EQ(posts_, 1);
    source.setPath(medium);  // the same path: nothing
    EXPECT_EQ(posts_, 1);

    // A new path is measured again.
    source.setPath(large);
    EXPECT_EQ(source.size(), StatKiB(large));
    EXPECT_EQ(posts_, 2);
    source.setPath(root_ + "/Documents/missing.bin");
    // A missing file measures 0; coming from 878 that is a change, hence the third notification.
    EXPECT_EQ(source.size(), 0u);
    EXPECT_FALSE(source.isLocal());
    EXPECT_EQ(posts_, 3);
}

TEST_F(KTPSourceTest, DictionaryFormAndCopies) {
    KTPSource empty(KTPSource::kTypeImage);
    EXPECT_FALSE(empty.isValid());
    const auto saved = empty.saveToDictionary();
    EXPECT_EQ(saved->pemrik_stringValueForKey("SourceId"), "");
    EXPECT_EQ(saved->pemrik_stringValueForKey("URL"), "");
    // A missing path is left out, while a missing id and URL are written as empty texts. So the id
    // loads back as an empty text rather than none, and the source is still not valid.
    EXPECT_EQ(saved->find("Path"), nullptr);

    KTPSource loaded;
    loaded.loadFromDictionary(saved.get());
    EXPECT_EQ(loaded.sourceId(), "");
    EXPECT_FALSE(loaded.isValid());

    const std::string file = File("clip.mp4", 10);
    const auto source =
        KTPSource::SourceWithType(KTPSource::kTypeImage, "id-1", std::nullopt, file);
    const auto stored = source->saveToDictionary();
    // The data root is replaced by $HOME on saving and put back on loading, so a stored path
    // survives a move of the root.
    EXPECT_EQ(stored->pemrik_stringValueForKey("Path"), "$HOME/Documents/clip.mp4");
    KTPSource back;
    back.loadFromDictionary(stored.get());
    EXPECT_EQ(back.path(), file);
    EXPECT_TRUE(back.isLocal());

    // The copy takes the new URL and keeps type, id and path from the source.
    const auto withURL = source->createWithURL("https://example.invalid/a.png");
    EXPECT_EQ(withURL->type(), KTPSource::kTypeImage);
    EXPECT_EQ(withURL->sourceId(), "id-1");
    EXPECT_EQ(withURL->path(), file);
    EXPECT_EQ(withURL->URL(), "https://example.invalid/a.png");

    // Values of another kind, or no dictionary, load as none.
    const auto odd = KTPJSONParse(R"({"SourceId": 5, "Path": null, "URL": ["x"]})");
    KTPSource fromOdd;
    fromOdd.loadFromDictionary(odd->dictionary().get());
    EXPECT_EQ(fromOdd.sourceId(), std::nullopt);
    EXPECT_EQ(fromOdd.path(), std::nullopt);
    EXPECT_EQ(fromOdd.URL(), std::nullopt);
}

// A batch of `count` tasks whose loader only records the tasks; outcomes are reported by the test.
struct Batch {
    std::shared_ptr<ZanfoResourceTaskManager> manager = std::make_shared<ZanfoResourceImport>();
    std::vector<std::shared_ptr<ZanfoResourceLoadTask>> tasks;
    std::vector<std::optional<ZanfoError>> completions;

    explicit Batch(int count) {
        for (int i = 0; i < count; ++i) {
            auto resource = std::make_shared<ZanfoResourceModel>(
                std::make_shared<KTPSource>(KTPSource::kTypeAudio));
            tasks.push_back(ZanfoResourceLoadTask::initWithResource(resource, nullptr));
            manager->addTask(tasks.back());
        }
        // The loader does nothing, so started tasks stay open until the test itself reports their
        // outcomes.
        manager->setResourceLoadTasksCallback([](const auto&, const auto&) {});
        // The callback captures this Batch, so it must not run after the Batch is gone.
        manager->setAllTaskFinishCallback(
            [this](const std::optional<ZanfoError>& e) { completions.push_back(e); });
    }
};

TEST(ZanfoResourceTaskManager, BatchesCompleteOnce) {
    const ZanfoError error{kZanfoNerboErrorDomain, -1, "download failed"};
    {  // The second of three fails: the batch completes with its error and ignores the third.
        Batch batch(3);
        batch.manager->start();
        const KTPSource loaded = *KTPSource::SourceWithType(KTPSource::kTypeAudio, "server-id",
                                                            std::nullopt, std::nullopt);
        batch.tasks[0]->onSuccess(&loaded);
        // Success copies the loaded source's id into the task's own resource.
        EXPECT_EQ(batch.tasks[0]->resource()->source()->sourceId(), "server-id");
        batch.tasks[1]->onFail(error);
        // The batch has already completed with the error, so this late success must not cause a
        // second completion.
        batch.tasks[2]->onSuccess(&loaded);
        ASSERT_EQ(batch.completions.size(), 1u);
        EXPECT_EQ(batch.completions[0], error);
        EXPECT_TRUE(batch.manager->isFinish());
        EXPECT_FALSE(batch.manager->isRunning());
    }
    {  // All ignored: no error.
        Batch batch(2);
        batch.manager->start();
        batch.tasks[0]->onIgnore();
        // Were this accepted, the batch would complete with the error; instead it still waits for
        // the second task.
        batch.tasks[0]->onFail(error);  // a finished task takes no second outcome
        EXPECT_TRUE(batch.completions.empty());
        batch.tasks[1]->onIgnore();
        EXPECT_EQ(batch.completions, std::vector<std::optional<ZanfoError>>{std::nullopt});
    }
    {  // An empty batch, and a batch without a loader, complete at once.
        Batch empty(0);
        // There is no task whose outcome could end the batch, so start itself has to complete it.
        empty.manager->start();
        EXPECT_EQ(empty.completions.size(), 1u);
        Batch noLoader(2);
        noLoader.manager->setResourceLoadTasksCallback(nullptr);
        noLoader.manager->start();
        EXPECT_EQ(noLoader.completions, std::vector<std::optional<ZanfoError>>{std::nullopt});
    }
    {  // A started batch keeps itself alive until it completes.
        std::weak_ptr<ZanfoResourceTaskManager> weak;
        std::shared_ptr<ZanfoResourceLoadTask> task;
        int completions = 0;
        {
            Batch batch(1);
            // Replaces the callback that captures the Batch, because completion comes after the
            // Batch is destroyed; the counter lives outside the inner block.
            batch.manager->setAllTaskFinishCallback([&completions](const auto&) { ++completions; });
            batch.manager->start();
            weak = batch.manager;
            task = batch.tasks[0];
        }
        // The Batch and its pointer to the manager are gone, so this holds only if the running
        // batch is kept alive from elsewhere.
        EXPECT_FALSE(weak.expired());
        task->onIgnore();
        EXPECT_EQ(completions, 1);
        // Completion must let go of that hold, or every finished batch would leak its manager.
        EXPECT_TRUE(weak.expired());
    }
}

}  // namespace
}  // namespace zanfo
