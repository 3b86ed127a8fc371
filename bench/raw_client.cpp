// zel-bench-raw: the yardstick for zelcli's time per request. It sends the
// statements of a file (one a line, as zelcli's trace shows them after
// "sending") in the same SOAP envelopes zelcli sends, and nothing else.
//
//   zel-bench-raw --url URL --user NAME --password-file FILE --statements FILE
//                 [--authorize] [--fresh-deployments] [--clients K --seconds S]
//   zel-bench-raw --site SITE.json --statements FILE [--authorize]
//
// With --url every request goes over one reused libcurl handle (keep-alive).
// With --site the requests go to the simulator's engine in this process, as
// zelcli's embedded mode sends them. --authorize sends zelcli's one permission
// check first. --fresh-deployments sends each deployment (a ZEL.ZELDPLY
// statement) over a connection of its own, as zelcli does so that a command
// is never sent twice. With --clients, K threads each send the statements round and
// round for S seconds, each over its own connection, and the rate is printed.
//
// Prints one line: requests=N failures=F seconds=S us_per_request=U
// (with --clients: requests=N failures=F seconds=S per_second=R).
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/zelsim_engine.h"
#include "transport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string url, user, passwordFile, site, statements;
    bool authorize = false;
    bool freshDeployments = false;
    int clients = 0;
    double seconds = 0;
};

int usage(const std::string &why) {
    std::fprintf(stderr,
                 "zel-bench-raw: %s\n"
                 "usage: zel-bench-raw --url URL --user NAME --password-file FILE --statements "
                 "FILE [--authorize] [--fresh-deployments] [--clients K --seconds S]\n"
                 "       zel-bench-raw --site SITE.json --statements FILE [--authorize]\n",
                 why.c_str());
    return 2;
}

bool parse(int argc, char **argv, Options *o, std::string *why) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--authorize") {
            o->authorize = true;
            continue;
        }
        if (name == "--fresh-deployments") {
            o->freshDeployments = true;
            continue;
        }
        if (i + 1 >= argc) {
            *why = name + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (name == "--url") {
            o->url = value;
        } else if (name == "--user") {
            o->user = value;
        } else if (name == "--password-file") {
            o->passwordFile = value;
        } else if (name == "--site") {
            o->site = value;
        } else if (name == "--statements") {
            o->statements = value;
        } else if (name == "--clients") {
            o->clients = std::atoi(value.c_str());
        } else if (name == "--seconds") {
            o->seconds = std::atof(value.c_str());
        } else {
            *why = "unknown option " + name;
            return false;
        }
    }
    if (o->statements.empty() || o->url.empty() == o->site.empty()) {
        *why = "give --statements and one of --url or --site";
        return false;
    }
    if (!o->url.empty() && (o->user.empty() || o->passwordFile.empty())) {
        *why = "--url needs --user and --password-file";
        return false;
    }
    if ((o->clients > 0) != (o->seconds > 0) || (o->clients > 0 && !o->site.empty())) {
        *why = "--clients K and --seconds S go together, with --url only";
        return false;
    }
    return true;
}

bool readLines(const std::string &path, std::vector<std::string> *lines) {
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty()) {
            lines->push_back(line);
        }
    }
    return in.eof();
}

struct Envelope {
    std::string text;
    bool deployment = false;
};

// The envelopes in sending order: the permission check first when asked.
std::vector<Envelope> envelopesOf(const std::vector<std::string> &statements, bool authorize) {
    std::vector<Envelope> envelopes;
    if (authorize) {
        envelopes.push_back({zelhost::authorizeEnvelope("agent-control"), false});
    }
    for (const std::string &statement : statements) {
        envelopes.push_back({zelhost::selectEnvelope(statement),
                             statement.find("FROM ZEL.ZELDPLY") != std::string::npos});
    }
    return envelopes;
}

size_t collect(char *data, size_t size, size_t count, void *sink) {
    static_cast<std::string *>(sink)->append(data, size * count);
    return size * count;
}

// One keep-alive connection: the easy handle is set up once and reused.
class Connection {
  public:
    Connection(const Options &o, const std::string &password) {
        curl_ = curl_easy_init();
        headers_ = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
        headers_ = curl_slist_append(headers_, "Expect:");
        curl_easy_setopt(curl_, CURLOPT_URL, o.url.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl_, CURLOPT_POST, 1L);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl_, CURLOPT_USERNAME, o.user.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    }
    ~Connection() {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(headers_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Sends one envelope; alone: over a new connection, closed after it.
    bool send(const std::string &envelope, bool alone = false) {
        body_.clear();
        curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, alone ? 1L : 0L);
        curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, alone ? 1L : 0L);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, envelope.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(envelope.size()));
        long status = 0;
        return curl_easy_perform(curl_) == CURLE_OK &&
               curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
    }

  private:
    CURL *curl_ = nullptr;
    curl_slist *headers_ = nullptr;
    std::string body_;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void printOnce(size_t requests, size_t failures, double seconds) {
    std::printf("requests=%zu failures=%zu seconds=%.6f us_per_request=%.3f\n", requests, failures,
                seconds, requests ? seconds * 1e6 / static_cast<double>(requests) : 0.0);
}

int runEngine(const Options &o, const std::vector<Envelope> &envelopes) {
    const Clock::time_point start = Clock::now();
    std::string error;
    auto engine = zelsim::Engine::open(o.site, "", &error);
    if (!engine) {
        std::fprintf(stderr, "zel-bench-raw: %s\n", error.c_str());
        return 1;
    }
    const std::string user = engine->firstUser();
    size_t failures = 0;
    for (const Envelope &envelope : envelopes) {
        failures += engine->handle(user, envelope.text).httpStatus == 200 ? 0 : 1;
    }
    printOnce(envelopes.size(), failures, secondsSince(start));
    return failures ? 1 : 0;
}

int runOnce(const Options &o, const std::string &password, const std::vector<Envelope> &envelopes) {
    const Clock::time_point start = Clock::now();
    Connection connection(o, password);
    size_t failures = 0;
    for (const Envelope &envelope : envelopes) {
        failures +=
            connection.send(envelope.text, o.freshDeployments && envelope.deployment) ? 0 : 1;
    }
    printOnce(envelopes.size(), failures, secondsSince(start));
    return failures ? 1 : 0;
}

int runClients(const Options &o, const std::string &password,
               const std::vector<Envelope> &envelopes) {
    std::atomic<size_t> requests{0}, failures{0};
    const Clock::time_point start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(o.seconds));
    std::vector<std::thread> threads;
    for (int k = 0; k < o.clients; ++k) {
        threads.emplace_back([&, k] {
            Connection connection(o, password);
            size_t next = envelopes.size() * static_cast<size_t>(k) / o.clients;
            size_t sent = 0, failed = 0;
            while (Clock::now() < deadline) {
                failed += connection.send(envelopes[next].text) ? 0 : 1;
                ++sent;
                next = (next + 1) % envelopes.size();
            }
            requests += sent;
            failures += failed;
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    const double seconds = secondsSince(start);
    std::printf("requests=%zu failures=%zu seconds=%.6f per_second=%.1f\n", requests.load(),
                failures.load(), seconds, static_cast<double>(requests.load()) / seconds);
    return failures.load() ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    std::string why;
    if (!parse(argc, argv, &o, &why)) {
        return usage(why);
    }
    std::vector<std::string> statements;
    if (!readLines(o.statements, &statements) || (statements.empty() && !o.authorize)) {
        return usage("cannot read statements from " + o.statements);
    }
    const std::vector<Envelope> envelopes = envelopesOf(statements, o.authorize);
    if (o.clients > 0 && statements.empty()) {
        return usage("--clients needs statements to send");
    }
    if (!o.site.empty()) {
        return runEngine(o, envelopes);
    }
    std::string password;
    std::ifstream in(o.passwordFile);
    if (!in || !std::getline(in, password) || password.empty()) {
        return usage("cannot read a password from " + o.passwordFile);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int rc =
        o.clients > 0 ? runClients(o, password, envelopes) : runOnce(o, password, envelopes);
    curl_global_cleanup();
    return rc;
}
