// Re-runs the attacks on zelsim serve that a hostile client or viewer can
// make, and prints what each achieved: a viewer's refused requests against the
// state file, zelsim audit on a long audit, wrong-password floods against an
// operator's run, a header flood and large requests against the server's
// memory, requests hidden after framing errors, and failures while a request
// takes its turn or its connection is queued. Not a test (the figures depend
// on the machine and its load); the figures of docs/reliability.md come from
// it. Uses the demo site, whose logins are real argon2id hashes.
//
//   zelsim_attack_measure BUILD_DIR [SECONDS [ATTACK...]]
//
// SECONDS: how long each flood lasts (default 20); ATTACK: refusals, audit,
// logins, memory, framing, faults (default all of them).
//
// Each figure is a line starting with "attack:".
#include <sodium.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "engine/fault_points.h"
#include "front/connection_pool.h"
#include "raw_connection.h"
#include "test_site.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelsim_test::ServerProcess;

// Measures how the server holds up under hostile load and prints figures, without judging them as
// passed or failed. Most measurements start a server process of their own on the demo site, drive
// it over loopback connections from several threads, and read its answers, memory or state file;
// the fault measurements call the engine and the connection pool inside this process instead. main
// must set these globals and initialise libsodium before it runs the chosen measurements one after
// another. A measurement whose server does not start prints no figure, and the next one still
// runs.
std::string g_build;
std::string g_demoSite;
int g_seconds = 20;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the figure from the process's status file under /proc: the label's 6 characters are cut
// off, and stol skips the blanks before the number and stops at the unit after it. The result is
// -1 when the process is gone or the line is missing.
long rssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A file that does not exist counts as 0 bytes, so the size of a WAL file can be added whether or
// not there is one.
long long fileBytes(const std::string &path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : 0;
}

std::string basicAuth(const std::string &user, const std::string &password) {
    const std::string in = user + ":" + password;
    // The length macro counts the terminating NUL, which the resize below removes.
    // "viewer:viewer-demo" has 18 bytes, so the buffer gets 25 characters and the header value 24.
    std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(&out[0], out.size(), reinterpret_cast<const unsigned char *>(in.data()),
                      in.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return "Basic " + out;
}

std::string post(const std::string &user, const std::string &password, const std::string &body) {
    // Builds one complete request as bytes, so that callers can send it as it is or put it behind
    // other bytes. It has no Connection header, which in HTTP/1.1 leaves the connection open for
    // the next request.
    return "POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nAuthorization: " +
           basicAuth(user, password) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A raw connection from a given loopback address, one request and reply
// at a time.
class Client {
  public:
    explicit Client(int port, const std::string &from = "") : connection_(port, from) {}
    // Whether it may carry another request: connected, and not closed by
    // the server (nor announced closed by its last reply).
    bool ok() const { return connection_.connected() && !closed_; }
    bool send(const std::string &bytes) { return connection_.send(bytes); }
    // The status of the next reply, -1 without one.
    int reply(int waitMs = 30000) {
        bool ended = false;
        const std::string got = connection_.receiveReply(std::chrono::milliseconds(waitMs), &ended);
        // Without a blank line find gives npos, and the whole of what was received is kept as the
        // headers.
        lastHeaders_ = got.substr(0, got.find("\r\n\r\n"));
        closed_ = ended || lastHeaders_.find("Connection: close") != std::string::npos;
        return zelsim_test::replyStatus(got);
    }
    const std::string &lastHeaders() const { return lastHeaders_; }

  private:
    zelsim_test::RawConnection connection_;
    bool closed_ = false;
    std::string lastHeaders_;
};

bool startDemo(ServerProcess &server, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"--site", g_demoSite};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!server.start(args)) {
        std::fprintf(stderr, "attack_measure: zelsim serve did not start\n");
        return false;
    }
    return true;
}

// A zelcli run against the server: its exit status and seconds.
struct Run {
    int status;
    double seconds;
};

Run zelcliRun(int port, const std::string &user, const std::string &passwordFile,
              const std::vector<std::string> &words) {
    // The time returned covers the whole client process, its start included, and not just the
    // server's answers.
    std::vector<std::string> args = {"--server",        "http://127.0.0.1:" + std::to_string(port),
                                     "--user",          user,
                                     "--password-file", passwordFile,
                                     "--quiet"};
    args.insert(args.end(), words.begin(), words.end());
    const auto start = Clock::now();
    const zelsim_test::RunResult run =
        zelsim_test::runProgram(g_build + "/bin/zelcli", args, "", 120);
    return {run.exitCode, secondsSince(start)};
}

// --- 1. A viewer's refused requests against the state file -----------------

void viewerRefusals(int clients) {
    zelsim_test::TempDir dir;
    const std::string db = dir.file("state.sqlite");
    ServerProcess server;
    if (!startDemo(server, {"--db", db})) {
        return;
    }
    // In WAL mode SQLite writes commits to the "-wal" file first and moves them to the main file
    // later, so only the sum of both shows the growth.
    const auto sizeNow = [&] { return fileBytes(db) + fileBytes(db + "-wal"); };
    const long long before = sizeNow();
    // The largest of each kind a statement may be (64 KiB): a deployment the
    // viewer may not make, with four long inputs, and one refused for its form.
    const std::string input(15000, 'x');
    // Four inputs of 15,000 characters make 60,000, which leaves room for the rest of the
    // statement below 65,536.
    const std::string checked = "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = 'db01:DB" +
                                input + "' AND NODEID = '" + input + "' AND PRODUCT = '" + input +
                                "' AND COMMAND = '" + input + "'";
    const std::string form = "SELECT RETVAL FROM ZEL.ZELDPLY, VXSRV.INODESTS WHERE TARGETMSN = '" +
                             std::string(60000, 'x') + "'";
    std::atomic<long> sent{0};
    std::vector<std::thread> threads;
    const auto until = Clock::now() + std::chrono::seconds(g_seconds);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // A new connection when the server ends one (after 10,000 requests).
            for (long i = c; Clock::now() < until;) {
                // The counter i belongs to the outer loop, so the two kinds of statement go on
                // alternating after a reconnect. Each thread starts at its own number, so
                // neighbouring threads start with different kinds.
                Client client(server.port());
                for (; Clock::now() < until && client.ok(); ++i) {
                    // A failed send or a missing reply leaves the inner loop uncounted, and the
                    // outer loop connects again while time is left.
                    if (!client.send(post("viewer", "viewer-demo",
                                          zelsim_test::selectEnvelope(i % 2 ? checked : form))) ||
                        client.reply() < 0) {
                        break;
                    }
                    ++sent;
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // Taken while the server still runs: the last SQLite connection to close normally checkpoints
    // and removes the WAL, which would change the sum.
    const long long grown = sizeNow() - before;
    server.stop();
    std::printf(
        "attack: viewer refusals, %d client(s) for %d s: %ld refused requests of up to 64 KiB, "
        "state file and WAL grew by %.2f MB (%.3f MB/s)\n",
        clients, g_seconds, sent.load(), grown / 1e6, grown / 1e6 / g_seconds);
    const auto start = Clock::now();
    const zelsim_test::RunResult audit =
        zelsim_test::runProgram(g_build + "/bin/zelsim", {"audit", "--db", db, "--refusals"});
    // Prints the output from its second line on. If there is no newline, npos + 1 wraps to 0 and
    // the whole output is printed.
    std::printf("attack: after it, zelsim audit --refusals (%.2f s): %s", secondsSince(start),
                audit.out.substr(audit.out.find('\n') + 1).c_str());
}

// --- 2. zelsim audit over a long audit ---------------------------------------

void longAudit(long rows) {
    zelsim_test::TempDir dir;
    const std::string db = dir.file("state.sqlite");
    {
        std::string error;
        // Opening the engine creates the state file with the AUDIT table that the insert below
        // needs. The inner scope ends the engine before the rows are written through a separate
        // connection.
        auto engine = zelsim::Engine::open(g_demoSite, db, &error);
        if (!engine) {
            std::fprintf(stderr, "attack_measure: %s\n", error.c_str());
            return;
        }
    }
    sqlite3 *handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    // One transaction holds all the inserts. Without it SQLite would commit every row by itself,
    // and filling the table would take far longer than the run to be measured.
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(handle,
                       "INSERT INTO AUDIT(TIME, USERNAME, TARGETMSN, NODEID, PRODUCT, COMMAND, "
                       "RETVAL, RETMSGID, RETMSGPARM) VALUES('2026-12-24T10:00:00.000Z', "
                       "'viewer', ?1, 'db01:VQ', 'DB', 'STOP', 2, 'ZCT002E', 'viewer')",
                       -1, &insert, nullptr);
    const std::string target(1000, 't');  // a row of about 1 KB
    for (long i = 0; i < rows; ++i) {
        // SQLITE_STATIC makes SQLite use the text in place without copying it, which works because
        // target outlives the statement. The reset after each step makes the statement ready to
        // run again.
        sqlite3_bind_text(insert, 1, target.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(handle);

    const auto start = Clock::now();
    // Forked by hand because wait4 returns the resource usage of this one child; on Linux its
    // ru_maxrss is the peak resident size in KiB.
    const pid_t pid = fork();
    if (pid == 0) {
        // Only the child's output is discarded, so the printed rows do not bury the figures; the
        // parent's stdout is unaffected.
        freopen("/dev/null", "w", stdout);
        const std::string program = g_build + "/bin/zelsim";
        execl(program.c_str(), program.c_str(), "audit", "--db", db.c_str(),
              static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the parent, and 127 then shows up as the exit
        // status in the figure.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf(
        "attack: zelsim audit over %ld rows (%.0f MB state file): exit %d, %.2f s, at most %ld "
        "KiB resident\n",
        rows, fileBytes(db) / 1e6, WEXITSTATUS(status), secondsSince(start), usage.ru_maxrss);
}

// --- 3. Wrong-password floods against an operator's run ---------------------

struct Flood {
    // The flood's threads hold a reference to this object, so it must outlive them, and end() must
    // run before it is destroyed: destroying a std::thread that is still joinable terminates the
    // program.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // Answers counted by status, with -1 for a request that got no reply. The mutex guards it
    // while the threads run.
    std::map<int, long> statuses;
    std::vector<std::thread> threads;

    void count(int status) {
        std::lock_guard<std::mutex> lock(mutex);
        ++statuses[status];
    }
    std::string summary() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        // The map is ordered, so the lowest status comes first: 2 requests without a reply and 5
        // answers of 401 give "2 x -1, 5 x 401".
        for (const auto &[status, n] : statuses) {
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(status);
        }
        return text;
    }
    void end() {
        // The flag must be set before joining, as the threads loop until they see it. One that is
        // waiting for a reply sees it only after that wait, which can take up to 30 seconds.
        stop = true;
        for (auto &thread : threads) {
            thread.join();
        }
        threads.clear();
    }
};

// Connections that guess the operator's password, each from its address:
// every connection the same address when addresses is 1.
void startFlood(Flood &flood, int port, int connections, int addresses,
                const std::string &user = "operator") {
    for (int c = 0; c < connections; ++c) {
        // The user is captured by value because the parameter may refer to a default argument's
        // temporary, which is gone once the caller's statement ends, while the threads run on.
        flood.threads.emplace_back([&flood, port, c, addresses, user] {
            const std::string from =
                "127.0.0." + std::to_string(addresses > 1 ? 2 + c % addresses : 1);
            for (long guess = 0; !flood.stop; ++guess) {
                Client client(port, from);
                // Each guess on the same connection until the server closes it.
                while (!flood.stop && client.ok()) {
                    // The number keeps rising across reconnects and the connection's index is part
                    // of the text, so no password is guessed twice in one flood.
                    const std::string password =
                        "guess-" + std::to_string(c) + "-" + std::to_string(guess++);
                    if (!client.send(
                            post(user, password, zelsim_test::selectEnvelope("SELECT 1 AS X")))) {
                        break;
                    }
                    flood.count(client.reply());
                }
            }
        });
    }
}

void loginFloods(const std::string &passwords) {
    // Each measurement below starts its own server, so that logins remembered and failures counted
    // in one do not change the next.
    const std::string operatorFile = passwords + "/operator";
    const std::string viewerFile = passwords + "/viewer";
    const std::vector<std::string> restart = {"restartagent", "-m", "db01:DB", "-f"};
    const std::vector<std::string> plan = {"--plan", "restartagent", "-m", "db01:DB"};
    for (const int addresses : {1, 64}) {
        ServerProcess server;
        if (!startDemo(server)) {
            return;
        }
        // Gives the time to compare with and also makes the server remember the operator's login,
        // on which the two runs during the flood depend.
        const Run before = zelcliRun(server.port(), "operator", operatorFile, restart);
        Flood flood;
        startFlood(flood, server.port(), 64, addresses);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood under way
        const Run remembered = zelcliRun(server.port(), "operator", operatorFile, restart);
        // Two seconds have already passed, so with the default of 20 this waits 18 more.
        std::this_thread::sleep_for(std::chrono::seconds(std::max(0, g_seconds - 2)));
        const Run late = zelcliRun(server.port(), "operator", operatorFile, restart);
        // Logins not remembered, once every flooding address has failed.
        const Run fresh = zelcliRun(server.port(), "viewer", viewerFile, plan);
        // This address is in neither flood, so its answer shows whether failures from other
        // addresses hold up a login to an account that is not being guessed.
        Client viewer(server.port(), "127.0.0.200");
        viewer.send(post("viewer", "viewer-demo", zelsim_test::selectEnvelope("SELECT 1 AS X")));
        const int viewerStatus = viewer.reply();
        // Read before the flood ends, so that the figure includes what its open connections cost
        // the server.
        const long rss = rssKiB(server.pid());
        flood.end();
        std::printf(
            "attack: 64 connections guessing the operator's password from %d address(es) for %d "
            "s: answers %s; the operator's run before it exit %d in %.2f s, during it exit %d in "
            "%.2f s and (at its end) exit %d in %.2f s; then the viewer's first login (not "
            "remembered): "
            "its run exit %d in %.2f s, a request from another address %d; server %ld KiB "
            "resident\n",
            addresses, g_seconds, flood.summary().c_str(), before.status, before.seconds,
            remembered.status, remembered.seconds, late.status, late.seconds, fresh.status,
            fresh.seconds, viewerStatus, rss);
    }
    // The operator's login, not remembered, while its password is guessed.
    {
        ServerProcess server;
        if (!startDemo(server)) {
            return;
        }
        Flood flood;
        startFlood(flood, server.port(), 64, 1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::string statuses;
        // The first address is the one the flood uses and the second is not, so the two answers
        // show whether the correct login is treated differently by address.
        for (const char *from : {"127.0.0.1", "127.0.0.201"}) {
            Client client(server.port(), from);
            client.send(
                post("operator", "operator-demo", zelsim_test::selectEnvelope("SELECT 1 AS X")));
            statuses += std::string(statuses.empty() ? "" : ", ") + "from " + from + " " +
                        std::to_string(client.reply());
        }
        const Run run = zelcliRun(server.port(), "operator", operatorFile, restart);
        flood.end();
        std::printf(
            "attack: the operator's first login (not remembered) while 64 connections from "
            "127.0.0.1 guess its password: %s; then its run from 127.0.0.1 exit %d in %.2f s\n",
            statuses.c_str(), run.status, run.seconds);
    }
    // Guesses checked per second: one connection against 32.
    for (const int connections : {1, 32}) {
        ServerProcess server;
        if (!startDemo(server)) {
            return;
        }
        Flood flood;
        startFlood(flood, server.port(), connections, 1);
        // Fixed at 10 seconds whatever was asked for, because the rate below divides by 10.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        flood.end();
        // Only a 401 counts as a checked guess. The map can be read without the lock because end()
        // has joined the threads; if no 401 came, the lookup adds one with count 0, which the
        // summary then lists.
        const long checked = flood.statuses[401];
        std::printf(
            "attack: %d connection(s) guessing the operator's password for 10 s: %ld guesses "
            "checked (%.1f/s); answers %s\n",
            connections, checked, checked / 10.0, flood.summary().c_str());
    }
    // A correct login after failures, not remembered.
    {
        ServerProcess server;
        if (!startDemo(server)) {
            return;
        }
        // The failures are sent one after another, each waiting for its reply, so all 8 have been
        // answered before the correct login is timed.
        for (int i = 0; i < 8; ++i) {
            Client client(server.port());
            client.send(post("operator", "wrong", zelsim_test::selectEnvelope("SELECT 1 AS X")));
            client.reply();
        }
        const auto start = Clock::now();
        Client early(server.port());
        early.send(post("operator", "operator-demo", zelsim_test::selectEnvelope("SELECT 1 AS X")));
        const int first = early.reply();
        const double firstSeconds = secondsSince(start);
        const std::string headers = early.lastHeaders();
        const size_t at = headers.find("Retry-After: ");
        // The header's name, colon and space take 13 characters, and atoi reads the seconds after
        // them. Without the header the wait is 0 and the second login follows at once.
        const int retry = at == std::string::npos ? 0 : std::atoi(headers.c_str() + at + 13);
        std::this_thread::sleep_for(std::chrono::seconds(retry));
        const auto again = Clock::now();
        Client later(server.port());
        later.send(post("operator", "operator-demo", zelsim_test::selectEnvelope("SELECT 1 AS X")));
        const int second = later.reply();
        const double secondSeconds = secondsSince(again);
        Client next(server.port());
        next.send(post("operator", "wrong", zelsim_test::selectEnvelope("SELECT 1 AS X")));
        const int afterSuccess = next.reply();
        std::printf(
            "attack: the operator's correct login after 8 failures: %d in %.3f s (Retry-After "
            "%d), then %d in %.3f s; a wrong one right after it %d (checked at once: the "
            "success cleared the count)\n",
            first, firstSeconds, retry, second, secondSeconds, afterSuccess);
    }
    // A remembered client's latency, alone and beside 32 guessing connections.
    for (const int guessers : {0, 32}) {
        ServerProcess server;
        if (!startDemo(server)) {
            return;
        }
        Client warm(server.port());
        warm.send(post("operator", "operator-demo", zelsim_test::selectEnvelope("SELECT 1 AS X")));
        warm.reply();
        Flood flood;
        // The guesses go against the viewer, so the operator's look-ups are measured beside the
        // load of password checks and not under a flood on their own account. With 0 guessers no
        // thread starts, which gives the figure to compare with.
        startFlood(flood, server.port(), guessers, 1, "viewer");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<double> times;
        // One connection, opened before the loop, carries the look-ups, so the times do not
        // include connecting.
        Client client(server.port());
        for (int i = 0; i < 300; ++i) {
            const auto start = Clock::now();
            client.send(post("operator", "operator-demo",
                             zelsim_test::selectEnvelope(
                                 "SELECT NODE FROM VXSRV.INODESTS WHERE NODE = 'db01:DB'")));
            client.reply();
            times.push_back(secondsSince(start) * 1000);
        }
        flood.end();
        // The percentiles are read by position in the sorted times: of 300, index 150 is the
        // middle and index 296 is the 297th, which is 99 percent of them.
        std::sort(times.begin(), times.end());
        std::printf(
            "attack: a remembered client's 300 look-ups beside %d guessing connections: p50 "
            "%.2f ms, p99 %.2f ms\n",
            guessers, times[150], times[296]);
    }
}

// --- 4. A header flood and large requests against the memory ----------------

void headerFlood() {
    ServerProcess server;
    if (!startDemo(server)) {
        return;
    }
    // One login is answered before the idle size is read, so that the memory a first password
    // check takes is not put down to the flood.
    Client warm(server.port());
    warm.send(post("operator", "operator-demo", zelsim_test::selectEnvelope("SELECT 1 AS X")));
    warm.reply();
    const long idle = rssKiB(server.pid());
    for (const int at_once : {1, 4}) {
        std::vector<std::thread> threads;
        // Each thread writes only the element at its own index, so the two vectors need no lock.
        std::vector<double> answered(at_once);
        std::vector<int> statuses(at_once);
        for (int c = 0; c < at_once; ++c) {
            threads.emplace_back([&, c] {
                Client client(server.port());
                const auto start = Clock::now();
                // No blank line follows, so the request's head is still open and the lines sent
                // next belong to it.
                client.send("POST /soap HTTP/1.1\r\nHost: x\r\n");
                std::atomic<bool> done{false};
                // Sending has a thread of its own because the server may answer long before the
                // last header. Were both done in turn, the answer would be timed only after
                // everything had been sent.
                std::thread sender([&] {
                    // The name and its separator take 9 bytes and the line end 2, so 3,989 more
                    // make 4,000. All 100,000 lines together would be 400 MB.
                    const std::string line = "X-Flood: " + std::string(3989, 'f') + "\r\n";
                    for (int i = 0; i < 100000 && !done && client.send(line); ++i) {
                    }
                });
                statuses[c] = client.reply();
                answered[c] = secondsSince(start);
                // Set before the join, so that the sender stops after its current line. The join
                // must come before the lambda ends, since the sender uses the client and the flag
                // by reference.
                done = true;
                sender.join();
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        std::printf(
            "attack: %d request(s) of 100,000 headers of 4,000 bytes at once: answered %d in %.3f "
            "s (slowest %.3f s); server %ld KiB resident before, %ld KiB after\n",
            at_once, statuses[0], *std::min_element(answered.begin(), answered.end()),
            *std::max_element(answered.begin(), answered.end()), idle, rssKiB(server.pid()));
    }
    // Large requests and answers, 16 at once: 1 MiB bodies, 15 MB answers.
    const std::string bigBody =
        zelsim_test::selectEnvelope("SELECT 1 AS X") + std::string(1000000, ' ');
    // Each of the five replacements makes the text ten times longer: 10 characters become 100,
    // then 1,000 and so on up to 1,000,000. With at most 12 rows the values come to about 12 MB.
    const std::string bigAnswer =
        "SELECT replace(replace(replace(replace(replace('xxxxxxxxxx','x','aaaaaaaaaa'),'a',"
        "'aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa') AS V, NODE FROM "
        "VXSRV.INODESTS LIMIT 12";
    long peak = 0;
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int c = 0; c < 16; ++c) {
        threads.emplace_back([&, c] {
            Client client(server.port());
            for (int i = 0; i < 10; ++i) {
                // Odd threads send the large body and even ones ask for the large answer, so 8 of
                // each run side by side.
                client.send(post("operator", "operator-demo",
                                 c % 2 ? bigBody : zelsim_test::selectEnvelope(bigAnswer)));
                client.reply();
            }
            ++done;
        });
    }
    while (done < 16) {
        // Sampled about every 20 ms until the last thread has finished, so a shorter peak between
        // two samples does not show.
        peak = std::max(peak, rssKiB(server.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto &thread : threads) {
        thread.join();
    }
    const long after = rssKiB(server.pid());
    // The pause gives the server time to release memory, so the last figure tells a passing peak
    // from memory that stays in use.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf(
        "attack: 160 large requests, 16 at once (1 MiB bodies, answers of 12 MB): server %ld KiB "
        "resident at most, %ld KiB once answered, %ld KiB 2 s later (idle before: %ld KiB)\n",
        peak, after, rssKiB(server.pid()), idle);
}

// --- 5. Requests hidden after framing errors ---------------------------------

void hiddenRequests() {
    zelsim_test::TempDir dir;
    const std::string db = dir.file("state.sqlite");
    ServerProcess server;
    if (!startDemo(server, {"--db", db})) {
        return;
    }
    // A complete deployment with a correct login: if the server read it as a request of its own,
    // it would be carried out and leave a row in the audit.
    const std::string hidden = post("operator", "operator-demo",
                                    zelsim_test::selectEnvelope(zelsim_test::deployStatement(
                                        "db01:DB", "db01:VQ", "DB", "STOP")));
    const std::string auth = "Authorization: " + basicAuth("operator", "operator-demo") + "\r\n";
    const std::pair<const char *, std::string> errors[] = {
        {"bad chunk size", "POST /soap HTTP/1.1\r\nHost: x\r\n" + auth +
                               "Transfer-Encoding: chunked\r\n\r\nZZ\r\n\r\n"},
        {"bad request line", "GARBAGE\r\n\r\n"},
        {"LF line ends", "POST /soap HTTP/1.1\nHost: x\n\n"},
        {"Transfer-Encoding twice", "POST /soap HTTP/1.1\r\nHost: x\r\n" + auth +
                                        "Transfer-Encoding: chunked\r\nTransfer-Encoding: "
                                        "identity\r\n\r\n0\r\n\r\n"},
    };
    std::string line;
    for (const auto &[what, request] : errors) {
        Client client(server.port());
        // Sent in one piece, so the deployment directly follows the faulty request in the same
        // stream.
        client.send(request + hidden);
        const int first = client.reply(5000);
        // Asks for a second reply on the same connection: a status here would mean that the bytes
        // after the error were answered as a request.
        const int second = client.reply(2000);
        line += std::string(line.empty() ? "" : "; ") + what + ": " + std::to_string(first) +
                (second < 0 ? ", then closed" : ", then " + std::to_string(second));
    }
    // The server is stopped before its audit is read, so that nothing can be added after the
    // count.
    server.stop();
    std::printf("attack: requests hidden after a framing error: %s; deployments run: %zu\n",
                line.c_str(), zelsim_test::readAudit(db).size());
}

// --- 6. Failures while a request takes its turn or is queued ------------------

zelsim::FaultPoint g_failing;
// Counts down from the number of failures wanted. This and the point to fail at are set before the
// hook is installed, and once it reaches 0 the hook lets every call pass.
std::atomic<int> g_failuresLeft{0};
void failSome(zelsim::FaultPoint point) {
    if (point == g_failing && g_failuresLeft > 0) {
        --g_failuresLeft;
        throw std::bad_alloc();
    }
}

void turnFaults() {
    zelsim_test::TempDir dir;
    const std::string site = dir.write("site.json", zelsim_test::testSiteJson());
    for (const auto &[point, name] : std::vector<std::pair<zelsim::FaultPoint, const char *>>{
             {zelsim::FaultPoint::TurnUser, "a new user"},
             {zelsim::FaultPoint::TurnWait, "a waiter"},
             {zelsim::FaultPoint::TurnTaken, "a turn taken"}}) {
        std::string error;
        // A new engine for each point, so that users seen and turns taken in one round do not
        // carry over to the next.
        auto engine = zelsim::Engine::open(site, "", &error);
        g_failing = point;
        g_failuresLeft = 20;
        zelsim::setFaultHook(failSome);
        int faults = 0;
        for (int i = 0; i < 20; ++i) {
            // A user new to the turns each time, so that each reaches every point.
            faults += engine
                          ->handle("user" + std::to_string(i),
                                   zelsim_test::selectEnvelope("SELECT 1 AS X"))
                          .httpStatus == 500;
        }
        // The hook is removed first, so the requests that follow show only what the failures left
        // behind.
        zelsim::setFaultHook(nullptr);
        int served = 0;
        double slowest = 0;
        // A turn that a failed request had kept would make these requests wait for it, and the
        // slowest would come near the deadline.
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            served += engine->handle("operator", zelsim_test::selectEnvelope("SELECT 1 AS X"))
                          .httpStatus == 200;
            slowest = std::max(slowest, secondsSince(start));
        }
        std::printf(
            "attack: 20 failed allocations at %s: %d faults; then %d of 20 requests served, the "
            "slowest in %.4f s (deadline 3 s)\n",
            name, faults, served, slowest);
    }
    zelsim::ConnectionPool pool(4, 4);
    std::atomic<int> refused{0}, ran{0};
    g_failing = zelsim::FaultPoint::PoolQueue;
    g_failuresLeft = 20;
    zelsim::setFaultHook(failSome);
    for (int i = 0; i < 20; ++i) {
        // Each task adds to one of the two counts, depending on whether the pool runs it to be
        // refused or served, so every connection handed in is accounted for.
        pool.enqueue([&] { ++(zelsim::ConnectionPool::refusing() ? refused : ran); });
    }
    zelsim::setFaultHook(nullptr);
    // Eight is what the pool can hold, 4 running and 4 queued, so all of them can be served if the
    // failures took no place away.
    for (int i = 0; i < 8; ++i) {
        pool.enqueue([&] { ++(zelsim::ConnectionPool::refusing() ? refused : ran); });
    }
    // Waits for all 20 + 8 tasks. The tasks write to the two counters, which are destroyed before
    // the pool because they are declared after it, so none may still be running when the function
    // ends.
    zelsim_test::waitUntil([&] { return ran + refused == 28; });
    std::printf(
        "attack: 20 failed queueings in the pool (4 threads, 4 queued): %d refused at once; then "
        "%d of 8 connections served\n",
        refused.load(), ran.load());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zelsim_attack_measure BUILD_DIR [SECONDS [ATTACK...]]\n");
        return 2;
    }
    g_build = argv[1];
    // At least 3 seconds, since the login floods spend the first 2 getting under way. Text that is
    // not a number reads as 0 and so gives 3 as well.
    g_seconds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 20;
    g_demoSite = std::string(ZELSIM_SOURCE_ROOT) + "/examples/demo-site.json";
    // Line by line: the children started would otherwise print what is
    // buffered again.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must come before any request is built, as the login headers are encoded with libsodium. It
    // returns 1 when already initialised, so only a negative result is a failure.
    if (sodium_init() < 0) {
        return 1;
    }
    // Lives until main returns, because the client runs read their passwords from these files. The
    // contents must match the passwords that the direct requests send.
    zelsim_test::TempDir passwords;
    passwords.write("operator", "operator-demo\n");
    passwords.write("viewer", "viewer-demo\n");
    chmod(passwords.file("operator").c_str(), 0600);
    chmod(passwords.file("viewer").c_str(), 0600);

    // The min keeps the start of the range inside argv: with the build directory alone argc is 2,
    // both ends are argv + 2 and the list is empty, which selects all measurements.
    const std::vector<std::string> asked(argv + std::min(argc, 3), argv + argc);
    const auto wanted = [&](const char *attack) {
        return asked.empty() || std::find(asked.begin(), asked.end(), attack) != asked.end();
    };
    if (wanted("refusals")) {
        // One client and then four, to show whether the state file's growth rises with the number
        // of clients.
        viewerRefusals(1);
        viewerRefusals(4);
    }
    if (wanted("audit")) {
        // Two sizes ten times apart: if the audit's peak memory grew with the number of rows, the
        // second figure would show it.
        longAudit(100000);
        longAudit(1000000);
    }
    if (wanted("logins")) {
        loginFloods(passwords.file(""));
    }
    if (wanted("memory")) {
        headerFlood();
    }
    if (wanted("framing")) {
        hiddenRequests();
    }
    if (wanted("faults")) {
        turnFaults();
    }
    return 0;
}
