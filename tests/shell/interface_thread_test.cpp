#include "shell/interface_thread.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace duzoza::shell::detail {
namespace {

// Where a handed-over function ran, each time, and where its clean-up did.
struct Record {
    int repeats = 0; // how many more times the function asks to run
    std::vector<std::thread::id> runs;
    std::vector<std::thread::id> notified;
    GMainLoop* quit_after = nullptr;
};

gboolean record_run(gpointer data)
{
    auto* record = static_cast<Record*>(data);
    record->runs.push_back(std::this_thread::get_id());
    if (record->repeats > 0) {
        --record->repeats;
        return G_SOURCE_CONTINUE;
    }
    if (record->quit_after != nullptr)
        g_main_loop_quit(record->quit_after);
    return G_SOURCE_REMOVE;
}

void record_notify(gpointer data)
{
    static_cast<Record*>(data)->notified.push_back(std::this_thread::get_id());
}

// Dispatches what waits on the default context, from this thread.
void drain()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

TEST(InterfaceThreadTest, AWorkerWhileNoLoopRunsLeavesTheWorkToTheLoop)
{
    Record record;
    record.repeats = 2;
    // No loop runs, so the worker could take the default context: the work
    // must not run there all the same.
    std::thread worker([&] { run_on_interface_thread(record_run, &record, record_notify); });
    worker.join();
    EXPECT_TRUE(record.runs.empty());
    EXPECT_TRUE(record.notified.empty());

    drain();
    const auto here = std::this_thread::get_id();
    EXPECT_EQ(record.runs, (std::vector<std::thread::id>{here, here, here}));
    EXPECT_EQ(record.notified, std::vector<std::thread::id>{here});
}

TEST(InterfaceThreadTest, TheLoopsThreadRunsAtOnceAndAWorkersWorkRunsOnIt)
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Record mine;
    mine.repeats = 1;
    Record handed;
    handed.quit_after = loop;
    bool ran_at_once = false;
    std::thread worker;
    struct Start {
        Record* mine;
        Record* handed;
        bool* ran_at_once;
        std::thread* worker;
    } start{&mine, &handed, &ran_at_once, &worker};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* start = static_cast<Start*>(data);
            run_on_interface_thread(record_run, start->mine, record_notify);
            *start->ran_at_once = start->mine->runs.size() == 2 && start->mine->notified.size() == 1;
            *start->worker =
                std::thread([handed = start->handed] { run_on_interface_thread(record_run, handed, record_notify); });
            return G_SOURCE_REMOVE;
        },
        &start);
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);

    const auto here = std::this_thread::get_id();
    EXPECT_TRUE(ran_at_once);
    EXPECT_EQ(mine.runs, (std::vector<std::thread::id>{here, here}));
    EXPECT_EQ(handed.runs, std::vector<std::thread::id>{here});
    EXPECT_EQ(handed.notified, std::vector<std::thread::id>{here});
}

} // namespace
} // namespace duzoza::shell::detail
