// Linked into the test build of the program in place of the build's quote
// host: the host comes from the test that starts the program. At exit the
// program reports the worker threads still there. TOLVIK_TEST_PAUSE_AT names
// a step of a press (see core/base/worker.h): the first time a worker
// reaches it, it says "paused at <step>" on stderr and waits there for a line
// on stdin, or until its work is given up, so that a test can act at that
// moment whatever the machine's speed.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/base/cancel.h"
#include "core/base/worker.h"

namespace tolvik {

std::string_view DefaultQuoteHost() {
    static const std::string host = [] {
        const char* given = std::getenv("TOLVIK_TEST_QUOTE_HOST");
        return std::string(given ? given : "127.0.0.1:1");
    }();
    return host;
}

}  // namespace tolvik

namespace {

struct PauseAtStep {
    PauseAtStep() {
        const char* step = std::getenv("TOLVIK_TEST_PAUSE_AT");
        if (!step) return;
        tolvik::SetStepHook([wanted = std::string(step)](const char* name) {
            static std::atomic<bool> paused{false};
            if (name != wanted || paused.exchange(true)) return;
            std::fprintf(stderr, "paused at %s\n", name);
            std::fflush(stderr);
            for (int waited = 0; waited < 30'000 && !tolvik::CancelRequested(); waited += 5) {
                pollfd input{STDIN_FILENO, POLLIN, 0};
                if (poll(&input, 1, 5) > 0) break;
            }
        });
    }
} pause;

struct ExitReport {
    ~ExitReport() {
        int named = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            named += name == "tolvik-worker";
        }
        std::fprintf(stderr, "at exit: %d worker threads counted, %d running\n", tolvik::LiveWorkerThreads(),
                     named);
    }
} report;

}  // namespace
