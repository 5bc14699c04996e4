// The program's entry: environment, logging, the application context on a
// thread of its own, then the shell for the rest of the process's life.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "process/process.hpp"
#include "shell/app_context.hpp"
#include "shell/app_shell.hpp"
#include "util/log.hpp"

namespace {

constexpr std::size_t k_context_stack_size = 8 * 1024 * 1024;
constexpr int k_fatal_status = 101;

struct ContextJob {
    std::optional<duzoza::shell::AppContext> context;
    bool failed = false;
};

void* build_context(void* data)
{
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = duzoza::shell::build_app_context();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n", error.what());
        job->failed = true;
    } catch (...) {
        std::fprintf(stderr, "the generated application context failed during its creation\n");
        job->failed = true;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any other thread exists: the DMA-BUF renderer fails on many
    // virtual and older GPUs. A value the user set, even empty, stays.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // The web process inherits these. By default the script engine moves a
    // function to its optimising compiler after a few dozen calls, so the
    // page's start-up code (run a handful of times, then rarely again) gets
    // some forty optimised compilations, about 6 MiB that stay. Twenty times
    // the default still sends code that keeps running (a list of thousands
    // of agents filtered at each keystroke) there within a keystroke or two.
    for (const char* name : {"JSC_thresholdForOptimizeAfterWarmUp", "JSC_thresholdForOptimizeAfterLongWarmUp",
                             "JSC_thresholdForOptimizeSoon"})
        setenv(name, "20000", 0);

    duzoza::install_logging();

    // A write to a socket or pipe whose reader has gone (a TLS peer, a child
    // process) must fail with EPIPE instead of ending the program; child
    // processes get the default action back (process runner). libcurl's own
    // set-up waits for the first HTTP client: it initialises the TLS
    // libraries, which a session that never goes online has no use for.
    std::signal(SIGPIPE, SIG_IGN);

    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, k_context_stack_size);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, &build_context, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
        return k_fatal_status;
    }
    pthread_join(thread, nullptr);
    if (job.failed || !job.context)
        return k_fatal_status;

    int status = k_fatal_status;
    try {
        status = duzoza::shell::run_shell(std::move(*job.context), argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "error while running the application: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "error while running the application\n");
    }
    // Closing the window ends the process at once, with whatever commands
    // are still running on the workers: nothing waits for them. A child
    // process one of them waits for (git on a stalled remote, say) is ended
    // with its whole process group rather than left running.
    duzoza::process::end_running_children();
    std::fflush(nullptr);
    std::_Exit(status);
}
