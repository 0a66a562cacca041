/*
 * Fills an upload task queue through its Add methods and drains it with PopNextTask, checking the
 * order and content of what comes out. A higher task type leaves first whatever the order of
 * adding, and a popped task is gone. Further cases cover session tasks that are turned away, the
 * modules and time ranges a task carries, and the text forms of filters and types.
 */
#include <gtest/gtest.h>

#include "engine/core/log/LogUploadTaskQueue.h"

namespace umb_logger {
namespace {

std::vector<uint32_t> PopTypes(UploadTaskQueue& queue) {
    std::vector<uint32_t> types;
    while (auto task = queue.PopNextTask()) types.push_back(task->type);
    return types;
}

TEST(UploadTaskQueue, HigherTypesOvertakeWaitingTasksAndEachTaskIsTakenOnce) {
    UploadTaskQueue queue;
    EXPECT_EQ(queue.PopNextTask(), nullptr);
    queue.AddDateTimeTask({3}, 10, 20);
    queue.AddCrashTask(10, 20);
    queue.AddWhiteTask(3, {WhiteFilterEntry{"a", "", "", "", 100, 200}}, 100, 200);
    EXPECT_EQ(PopTypes(queue),
              (std::vector<uint32_t>{kUploadWhite, kUploadCrash, kUploadDateTime}));
    queue.AddSessionTask({1}, "/f");
    queue.AddDateTimeTask({1}, 1, 2);
    queue.AddUnsentTask({1}, 1, 2);
    queue.AddWhiteTask(1, {}, 1, 2);
    queue.AddCrashTask(1, 2);
    queue.AddSessionTask({2}, "/g");
    // Added as 1, 0, 4, 3, 2, 1 and taken by falling type; the white task is queued even though
    // its filter is empty.
    EXPECT_EQ(PopTypes(queue), (std::vector<uint32_t>{4, 3, 2, 1, 1, 0}));
    EXPECT_EQ(queue.PopNextTask(), nullptr);
}

TEST(UploadTaskQueue, TasksCarryTheirModulesRangesAndFolders) {
    UploadTaskQueue queue;
    // A session task names a single module: with none or two, nothing is queued.
    queue.AddSessionTask({}, "/none");
    queue.AddSessionTask({1, 2}, "/none");
    EXPECT_EQ(queue.size(), 0u);

    queue.AddCrashTask(5, 6);
    auto crash = queue.PopNextTask();
    ASSERT_NE(crash, nullptr);
    // AddCrashTask takes no modules; its task covers 0 to 7, each with an empty folder list.
    ASSERT_EQ(crash->folders.size(), 8u);
    for (int32_t m = 0; m < 8; ++m) EXPECT_TRUE(crash->folders.at(m).empty());
    EXPECT_EQ(crash->begin, 5);
    EXPECT_EQ(crash->end, 6);

    queue.AddDateTimeTask({6, 3, 6}, 7, 8);
    auto datetime = queue.PopNextTask();
    // Folders are keyed by module, so the repeated 6 collapses and 3 comes first.
    ASSERT_EQ(datetime->folders.size(), 2u);
    EXPECT_EQ(datetime->folders.begin()->first, 3);

    queue.AddSessionTask({5}, "/s/f");
    auto session = queue.PopNextTask();
    EXPECT_EQ(session->type, kUploadSession);
    EXPECT_EQ(session->folders.at(5), std::vector<std::string>{"/s/f"});
    EXPECT_EQ(session->begin, 0);
    EXPECT_EQ(session->end, 0);

    const std::vector<WhiteFilterEntry> entries = {{"a", "", "", "", 100, 200},
                                                   {"", "t", "b", "p", -1, 0}};
    queue.AddWhiteTask(2, entries, 9, 10);
    auto white = queue.PopNextTask();
    EXPECT_EQ(white->white_filter, entries);
    EXPECT_EQ(white->folders.size(), 1u);
    // Each entry ends with a comma, the last one too, and empty fields keep their bars.
    EXPECT_EQ(FormatWhiteFilter(white->white_filter), "[a||||100|200,|t|b|p|-1|0,]");
    EXPECT_EQ(FormatWhiteFilter({}), "[]");
}

TEST(UploadTaskQueue, TypeTexts) {
    const std::pair<uint32_t, const char*> cases[] = {{0, "datetime"},       {1, "session"},
                                                      {2, "crash"},          {3, "white"},
                                                      {4, "session_unsent"}, {5, ""}};
    // Type 5 is unknown and gives an empty text, which EXPECT_STREQ tells apart from null.
    for (const auto& [type, text] : cases) EXPECT_STREQ(UploadTaskTypeText(type), text);
}

}  // namespace
}  // namespace umb_logger
