// Linked into the test build of the program in place of the build's quote
// host: the host comes from the test that starts the program. At exit the
// program reports the worker threads still there.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/automation.h"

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

struct ExitReport {
    ~ExitReport() {
        int named = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            named += name == "tolvik-worker";
        }
        std::fprintf(stderr, "at exit: %d worker threads counted, %d running\n", tolvik::ole::LiveWorkerThreads(),
                     named);
    }
} report;

}  // namespace
