// The sample quote server under load, as its own process on loopback:
// 2,000 page requests over 20 and over 100 kept-alive connections, with and
// without 8 slow clients that trickle a request a byte every 2 s. Baseline in
// the same run: the same 2,000 requests one after another over a single
// connection. Counters: requests per second, latency p50/p99/max, failed
// requests, and the server's resident and peak memory after the round.
#include <arpa/inet.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 2000;
constexpr auto kRoundLimit = std::chrono::seconds(60);

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A connection to the port, or -1 when it is not made within 2 s (a full
// listen queue drops the handshake, and connect() alone would retry for
// minutes).
int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if ((connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
         (errno == EINPROGRESS && poll(&ready, 1, 2000) > 0 &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)) &&
        fcntl(fd, F_SETFL, 0) == 0)
        return fd;
    close(fd);
    return -1;
}

// The server process, its log sent to /dev/null.
class ServerProcess {
public:
    ServerProcess() : port_(FreeLoopbackPort()) {
        const std::string port = std::to_string(port_);
        char* const argv[] = {const_cast<char*>(TOLVIK_QUOTE_SERVER), const_cast<char*>("--port"),
                              const_cast<char*>(port.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, TOLVIK_QUOTE_SERVER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        httplib::Client client("127.0.0.1", port_);
        for (int i = 0; i < 200 && !client.Get("/t?s=0&a=1&b=1&c=2008&d=1&e=2&f=2008"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }
    // A line of /proc/<pid>/status such as VmRSS, in MiB.
    double MemoryMiB(const std::string& key) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
        return 0;
    }

private:
    int port_;
    pid_t pid_ = -1;
};

ServerProcess& Server() {
    static ServerProcess server;
    return server;
}

std::string Target(int i) {
    return "/t?s=" + std::to_string(1000 + i % 9000) + "&a=3&b=11&c=2008&d=5&e=20&f=2008&g=d&q=t&y=0&x=.csv";
}

// Clients that send a request line a byte every 2 s; when the server closes
// one, it comes back at once.
class SlowClients {
public:
    SlowClients(int port, int count) {
        if (count == 0) return;
        thread_ = std::thread([this, port, count] {
            const std::string line = "GET " + Target(0) + " HTTP/1.1\r\n";
            std::vector<int> fds(count, -1);
            std::vector<std::size_t> sent(count, 0);
            auto next = Clock::now();
            while (!stop_) {
                for (int i = 0; i < count; ++i) {
                    pollfd fd{fds[i], POLLIN, 0};
                    char byte;
                    if (fds[i] >= 0 && poll(&fd, 1, 0) > 0 && recv(fds[i], &byte, 1, 0) <= 0) {
                        close(fds[i]);
                        fds[i] = -1;
                    }
                    if (fds[i] < 0) {
                        fds[i] = ConnectTo(port);
                        sent[i] = 0;
                    }
                    if (fds[i] >= 0 && Clock::now() >= next)
                        send(fds[i], &line[sent[i]++ % line.size()], 1, MSG_NOSIGNAL);
                }
                if (Clock::now() >= next) next = Clock::now() + std::chrono::seconds(2);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (int fd : fds)
                if (fd >= 0) close(fd);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all connected before the load starts
    }
    ~SlowClients() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void Load(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const int slow = static_cast<int>(state.range(1));
    const int port = Server().Port();
    std::vector<double> latencies;
    int failures = 0;
    double seconds = 0;
    for (auto _ : state) {
        SlowClients slowClients(port, slow);
        std::vector<std::vector<double>> perClient(connections);
        std::atomic<int> failed{0};
        std::atomic<int> next{0};
        const auto start = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < connections; ++c) {
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(true);
                client.set_tcp_nodelay(true);  // as libcurl does
                client.set_connection_timeout(std::chrono::seconds(10));
                client.set_read_timeout(std::chrono::seconds(10));
                for (int i = next++; i < kRequests && Clock::now() - start < kRoundLimit; i = next++) {
                    const auto asked = Clock::now();
                    const auto reply = client.Get(Target(i));
                    if (!reply || reply->status != 200) ++failed;
                    perClient[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                }
            });
        }
        for (auto& t : clients) t.join();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        latencies.clear();
        for (const auto& l : perClient) latencies.insert(latencies.end(), l.begin(), l.end());
        failures = failed;
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.size() < kRequests) state.SkipWithError("the round ran out of time");
    if (latencies.empty()) return;
    const auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
    };
    state.counters["req_per_s"] = latencies.size() / seconds;
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latencies.back();
    state.counters["failed"] = failures;
    state.counters["rss_MiB"] = Server().MemoryMiB("VmRSS");
    state.counters["peak_MiB"] = Server().MemoryMiB("VmHWM");
}

}  // namespace

// Baseline: one connection, one request after another.
BENCHMARK(Load)->ArgNames({"connections", "slow"})->Args({1, 0})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->ArgNames({"connections", "slow"})
    ->Args({20, 0})->Args({100, 0})->Args({20, 8})->Args({100, 8})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
