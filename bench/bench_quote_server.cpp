// The sample quote server under load, as its own process on loopback:
// 2,000 page requests over 20 and over 100 kept-alive connections, with and
// without 8 slow clients that trickle a request a byte every 2 s. Baseline in
// the same run: the same 2,000 requests one after another over a single
// connection. Counters: requests per second, latency p50/p99/max, failed
// requests, and the server's resident and peak memory after the round.
// Two rows of hostile clients: 500 idle connections and 300 that trickle a
// request a byte a second, all coming back when closed, while one good client
// asks every 200 ms for 20 s; and 2,000 connections opened at once, each
// asking for a page.
#include <arpa/inet.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

#include "support/test_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The clients of a round share these requests, so the single connection of the baseline does the
// same work as 100 connections.
constexpr int kRequests = 2000;
constexpr auto kRoundLimit = std::chrono::seconds(60);

// A connection to the port, or -1 when it is not made within 2 s (a full
// listen queue drops the handshake, and connect() alone would retry for
// minutes).
int ConnectTo(int port) {
    // Non-blocking only while connecting, so that poll() can bound the wait; the callers get a
    // blocking socket back.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // The handshake either completes at once or is in progress. In the second case poll() reports
    // the socket as ready after a failure as well as after a success, so SO_ERROR has to confirm
    // the connection. F_SETFL with 0 clears O_NONBLOCK.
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
    ServerProcess() : port_(ClosedPort()) {
        const std::string port = std::to_string(port_);
        char* const argv[] = {const_cast<char*>(TOLVIK_QUOTE_SERVER), const_cast<char*>("--port"),
                              const_cast<char*>(port.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, TOLVIK_QUOTE_SERVER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        httplib::Client client("127.0.0.1", port_);
        // Any HTTP status ends the wait, since the result of Get is false only when no reply came.
        // While connections are refused at once, 200 tries with 25 ms between them give the server
        // about 5 s to start.
        for (int i = 0; i < 200 && !client.Get("/t?s=0&a=1&b=1&c=2008&d=1&e=2&f=2008"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~ServerProcess() {
        // The check matters: kill() with a pid of -1 would signal every process the user may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }
    // A line of /proc/<pid>/status such as VmRSS, in MiB.
    double MemoryMiB(const std::string& key) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        // The colon keeps a key from matching a longer name. The number is in kB; stod skips the
        // blanks before it and stops at the unit, so 12288 kB gives 12288 / 1024 = 12.
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
        return 0;
    }

private:
    int port_;
    pid_t pid_ = -1;
};

// Started by the first benchmark that asks, then shared by the rest until the process exits. The
// kernel's peak figure therefore covers all rows run so far, and a row's peak_MiB can stem from an
// earlier one.
ServerProcess& Server() {
    static ServerProcess server;
    return server;
}

// The hostile rows hold up to 2,000 sockets at once.
void RaiseFileLimit() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit to 4096, or to the hard limit if that is lower, and never lowers it:
    // 1024 with a hard limit of 2048 becomes 2048, while 8192 stays.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);
}

// Needs a sorted, non-empty list: without elements size() - 1 wraps round and the index is out of
// bounds. For 2,000 values q = 0.50 reads index 1000; the min() keeps q = 1 on the last element.
double At(const std::vector<double>& sorted, double q) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

// The number in s runs from 1000 to 9999 before it repeats, so the 2,000 requests of a round are
// all different, with 1000 to 2999.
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
            // There is no blank line, so the server never gets a complete request. The line has 75
            // bytes, which at one every 2 s take 150 s, longer than the round limit.
            const std::string line = "GET " + Target(0) + " HTTP/1.1\r\n";
            std::vector<int> fds(count, -1);
            std::vector<std::size_t> sent(count, 0);
            auto next = Clock::now();
            while (!stop_) {
                for (int i = 0; i < count; ++i) {
                    pollfd fd{fds[i], POLLIN, 0};
                    char byte;
                    // A zero timeout only asks whether something has arrived. Zero or less from
                    // recv() means that the server closed or reset the connection; a byte of an
                    // answer is thrown away.
                    if (fds[i] >= 0 && poll(&fd, 1, 0) > 0 && recv(fds[i], &byte, 1, 0) <= 0) {
                        close(fds[i]);
                        fds[i] = -1;
                    }
                    // A failed attempt leaves -1 and is repeated on the next pass. A new
                    // connection starts the line again from its first byte.
                    if (fds[i] < 0) {
                        fds[i] = ConnectTo(port);
                        sent[i] = 0;
                    }
                    if (fds[i] >= 0 && Clock::now() >= next)
                        send(fds[i], &line[sent[i]++ % line.size()], 1, MSG_NOSIGNAL);
                }
                // Counted from now rather than from the last due time, so a pass delayed by slow
                // connects is not followed by a burst of bytes.
                if (Clock::now() >= next) next = Clock::now() + std::chrono::seconds(2);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (int fd : fds)
                if (fd >= 0) close(fd);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all connected before the load starts
    }
    ~SlowClients() {
        // Set before join(), or the thread would never end. With a count of 0 no thread was
        // started and joinable() is false.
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
        // Made before the clock is read, so connecting the slow clients is not timed; they last to
        // the end of the iteration.
        SlowClients slowClients(port, slow);
        // Each thread writes only to its own list, so no lock is needed; the lists are merged
        // after the joins.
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
                // Reading and raising the counter is one atomic step, so no request is asked
                // twice. With 20 clients a full round leaves it at 2020, as each client draws one
                // index too many to learn that it is done.
                for (int i = next++; i < kRequests && Clock::now() - start < kRoundLimit; i = next++) {
                    const auto asked = Clock::now();
                    const auto reply = client.Get(Target(i));
                    // No reply at all, such as after a timeout, counts as failed too. The latency
                    // is recorded either way, so the length of the lists is the number of requests
                    // asked.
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
    // Failed requests are in the list, so it falls short only when the round limit stopped the
    // clients. The error is set before the check for an empty list so that a round without any
    // request shows it as well.
    if (latencies.size() < kRequests) state.SkipWithError("the round ran out of time");
    if (latencies.empty()) return;
    const auto at = [&](double q) { return At(latencies, q); };
    state.counters["req_per_s"] = latencies.size() / seconds;
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latencies.back();
    state.counters["failed"] = failures;
    state.counters["rss_MiB"] = Server().MemoryMiB("VmRSS");
    state.counters["peak_MiB"] = Server().MemoryMiB("VmHWM");
}

// 500 connections that send nothing and 300 that send a request a byte a
// second; a closed one connects again at once. Records how long the server
// kept each of them open.
class HostileCrowd {
public:
    HostileCrowd(int port, int idle, int trickling) {
        thread_ = std::thread([this, port, idle, trickling] {
            // A whole request of 94 bytes. At a byte a second it takes about 94 s, so none is
            // complete within a round of 20 s.
            const std::string line = "GET " + Target(0) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            struct Client {
                int fd = -1;
                bool trickles;
                std::size_t sent = 0;
                Clock::time_point opened;
            };
            std::vector<Client> clients;
            for (int i = 0; i < idle + trickling; ++i) clients.push_back({-1, i >= idle, 0, Clock::now()});
            auto nextByte = Clock::now();
            while (!stop_) {
                const bool byteDue = Clock::now() >= nextByte;
                for (Client& c : clients) {
                    pollfd fd{c.fd, POLLIN, 0};
                    char buffer[4096];
                    if (c.fd >= 0 && poll(&fd, 1, 0) > 0 && recv(c.fd, buffer, sizeof buffer, 0) <= 0) {
                        // Only connections ended from the other side get here. Those still open
                        // when the crowd stops leave no time, so a result of 0 means that none was
                        // closed.
                        const double lived = std::chrono::duration<double>(Clock::now() - c.opened).count();
                        (c.trickles ? tricklingLife_ : idleLife_) = std::max(c.trickles ? tricklingLife_ : idleLife_, lived);
                        close(c.fd);
                        c.fd = -1;
                    }
                    if (c.fd < 0) {
                        c.fd = ConnectTo(port);
                        c.sent = 0;
                        c.opened = Clock::now();
                    }
                    if (c.fd >= 0 && c.trickles && byteDue)
                        send(c.fd, &line[c.sent++ % line.size()], 1, MSG_NOSIGNAL);
                }
                // Steps from the last due time, unlike SlowClients: after a pass of 3 s the next
                // passes, 20 ms apart, catch up on the missed bytes.
                if (byteDue) nextByte += std::chrono::seconds(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (const Client& c : clients)
                if (c.fd >= 0) close(c.fd);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all connected before the good client starts
    }
    ~HostileCrowd() { Stop(); }
    // Has to come before the lifetimes are read: they are plain doubles written by the thread, and
    // join() makes its last values visible. The second call, from the destructor, finds nothing
    // left to join.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The longest an idle or a trickling connection stayed open (after Stop).
    double IdleLife() const { return idleLife_; }
    double TricklingLife() const { return tricklingLife_; }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    double idleLife_ = 0, tricklingLife_ = 0;
};

void GoodClientAmongHostileOnes(benchmark::State& state) {
    RaiseFileLimit();
    const int idle = static_cast<int>(state.range(0));
    const int trickling = static_cast<int>(state.range(1));
    const int port = Server().Port();
    std::vector<double> latencies;
    int failures = 0;
    double idleLife = 0, tricklingLife = 0;
    for (auto _ : state) {
        HostileCrowd crowd(port, idle, trickling);
        const auto start = Clock::now();
        latencies.clear();
        failures = 0;
        for (int i = 0; i < 100; ++i) {  // every 200 ms for 20 s
            // The due times are fixed from the start, so a slow reply does not shift the later
            // ones: if the first takes 500 ms, the next two go out at once and the fourth waits
            // until 600 ms.
            std::this_thread::sleep_until(start + i * std::chrono::milliseconds(200));
            // A new client each time, so every latency includes making a connection.
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(std::chrono::seconds(5));
            client.set_read_timeout(std::chrono::seconds(5));
            const auto asked = Clock::now();
            const auto reply = client.Get(Target(i));
            if (!reply || reply->status != 200) ++failures;
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        // Taken before Stop(), so that the wait for the crowd's thread is left out.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        crowd.Stop();
        idleLife = crowd.IdleLife();
        tricklingLife = crowd.TricklingLife();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_ms"] = At(latencies, 0.50);
    // With 100 values this reads index 99, the last one, so it equals max_ms.
    state.counters["p99_ms"] = At(latencies, 0.99);
    state.counters["max_ms"] = latencies.back();
    state.counters["failed"] = failures;
    state.counters["idle_open_max_s"] = idleLife;
    state.counters["trickling_open_max_s"] = tricklingLife;
    state.counters["rss_MiB"] = Server().MemoryMiB("VmRSS");
    state.counters["peak_MiB"] = Server().MemoryMiB("VmHWM");
}

// Opens `count` connections at once, each asking for a page as soon as it is
// connected; each one's outcome is an answer (a status line), a refusal (the
// server closed it or refused the connection) or, after 5 s, a hang.
void ConnectionBurst(benchmark::State& state) {
    RaiseFileLimit();
    const int count = static_cast<int>(state.range(0));
    const int port = Server().Port();
    std::vector<double> outcomeTimes;
    int answered = 0, refused = 0, hung = 0;
    for (auto _ : state) {
        const std::string request = "GET " + Target(1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // An entry goes from connecting (sent is false) to waiting for the answer (sent is true)
        // to finished (fd is -1).
        struct Pending {
            int fd;
            Clock::time_point started;
            bool sent = false;
            std::string received;
        };
        std::vector<Pending> pending;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const auto start = Clock::now();
        outcomeTimes.clear();
        answered = refused = hung = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const auto started = Clock::now();
            if (fd < 0) {
                ++hung;  // the bench's own limit; counted against the server
                continue;
            }
            // A non-blocking connect normally reports EINPROGRESS; another error is a refusal on
            // the spot, with 0 ms as its time.
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
                ++refused;
                outcomeTimes.push_back(0);
                close(fd);
                continue;
            }
            pending.push_back({fd, started, false, {}});
        }
        const auto finish = [&](Pending& p, bool wasAnswered) {
            (wasAnswered ? answered : refused) += 1;
            outcomeTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - p.started).count());
            close(p.fd);
            p.fd = -1;
        };
        while (Clock::now() - start < std::chrono::seconds(5)) {
            std::vector<pollfd> fds;
            // Runs parallel to fds, so entry i owns descriptor i. The pointers stay valid because
            // pending no longer grows.
            std::vector<Pending*> owners;
            for (Pending& p : pending) {
                if (p.fd < 0) continue;
                fds.push_back({p.fd, static_cast<short>(p.sent ? POLLIN : POLLOUT), 0});
                owners.push_back(&p);
            }
            if (fds.empty()) break;
            // The 50 ms limit brings the loop back to its 5 s check even when nothing happens.
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                Pending& p = *owners[i];
                if (fds[i].revents == 0) continue;
                if (!p.sent) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error != 0 || send(p.fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
                        finish(p, false);
                        continue;
                    }
                    p.sent = true;
                    continue;
                }
                char buffer[4096];
                const ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
                // Closed or reset before the headers were complete counts as a refusal, even if
                // some bytes came.
                if (n <= 0) {
                    finish(p, false);
                    continue;
                }
                p.received.append(buffer, static_cast<std::size_t>(n));
                // The headers may arrive in pieces, so the search runs over all bytes so far. The
                // outcome is settled at their end without waiting for the body: status 200 counts
                // as answered, another status as refused.
                if (p.received.find("\r\n\r\n") != std::string::npos) finish(p, p.received.rfind("HTTP/1.1 200", 0) == 0);
            }
        }
        // These get no outcome time, so the percentiles cover only the connections that were
        // settled.
        for (Pending& p : pending)
            if (p.fd >= 0) {
                ++hung;
                close(p.fd);
            }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(outcomeTimes.begin(), outcomeTimes.end());
    // At() and back() need an element; when no connection was settled, the three times read 0.
    if (outcomeTimes.empty()) outcomeTimes.push_back(0);
    state.counters["answered"] = answered;
    state.counters["refused"] = refused;
    state.counters["hung"] = hung;
    state.counters["p50_ms"] = At(outcomeTimes, 0.50);
    state.counters["p99_ms"] = At(outcomeTimes, 0.99);
    state.counters["max_ms"] = outcomeTimes.back();
    state.counters["rss_MiB"] = Server().MemoryMiB("VmRSS");
    state.counters["peak_MiB"] = Server().MemoryMiB("VmHWM");
}

}  // namespace

// Baseline: one connection, one request after another.
BENCHMARK(Load)->ArgNames({"connections", "slow"})->Args({1, 0})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Two loads, each without and with the 8 slow clients. One iteration is a whole round, and manual
// time leaves out the start and the end of the slow clients.
BENCHMARK(Load)->ArgNames({"connections", "slow"})
    ->Args({20, 0})->Args({100, 0})->Args({20, 8})->Args({100, 8})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GoodClientAmongHostileOnes)->ArgNames({"idle", "trickling"})->Args({500, 300})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConnectionBurst)->ArgNames({"connections"})->Args({2000})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
