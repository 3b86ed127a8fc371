// Benchmarks of the simulator's engine in process, on the benchmark sites of
// 1,000 and 10,000 hosts: the statements the plug-in sends for each target
// (node, host-address and managing-agent look-ups, the deployment), the answer
// of an agent managing N systems, the look-ups from 8 threads at once, and
// loading the site.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/passwords.h"
#include "engine/zelsim_engine.h"
#include "site_model.h"
#include "transport.h"

namespace {

// A site file of `hosts` hosts in a temporary directory, removed at exit. Its
// user's password is random and forgotten: the engine is called as that user
// without logging in.
class SiteFile {
  public:
    explicit SiteFile(int hosts) {
        char dir[] = "/tmp/zel-bench-server.XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::abort();
        }
        dir_ = dir;
        path_ = dir_ + "/site.json";
        std::ofstream(path_) << zelbench::benchSite(hosts, randomHash()).dump();
    }
    ~SiteFile() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &path() const { return path_; }

  private:
    static std::string randomHash() {
        unsigned char bytes[24];
        randombytes_buf(bytes, sizeof bytes);
        char text[2 * sizeof bytes + 1];
        sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
        std::string hash = zelsim::hashPassword(text);
        sodium_memzero(text, sizeof text);
        return hash;
    }
    std::string dir_, path_;
};

struct LoadedSite {
    std::unique_ptr<SiteFile> file;
    std::unique_ptr<zelsim::Engine> engine;
    std::string user;
};

// One engine per size, opened at first use and kept for every benchmark.
LoadedSite &siteOf(int hosts) {
    static std::mutex lock;
    static std::map<int, LoadedSite> sites;
    std::lock_guard<std::mutex> guard(lock);
    LoadedSite &site = sites[hosts];
    if (!site.engine) {
        if (!zelsim::initPasswords()) {
            std::abort();
        }
        site.file = std::make_unique<SiteFile>(hosts);
        std::string error;
        site.engine = zelsim::Engine::open(site.file->path(), "", &error);
        if (!site.engine) {
            std::fprintf(stderr, "zel-bench-server: %s\n", error.c_str());
            std::abort();
        }
        site.user = site.engine->firstUser();
    }
    return site;
}

// The plug-in's statements for target i, as it writes them.
std::string nodeLookup(int i) {
    return "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
           "WHERE NODE='" +
           zelbench::agentNode(i) + "'";
}
std::string hostLookup(int i) {
    return "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;" +
           zelbench::hostName(i) +
           "&lt;/NM&gt;*' AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')";
}
std::string managedLookup(const std::string &agent) {
    return "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='" + agent + "'";
}
std::string deployment(int i) {
    return "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = '" +
           zelbench::agentNode(i) + "' AND NODEID = '" + zelbench::osNode(i) +
           "' AND PRODUCT = 'LZ' AND COMMAND = 'RESTART'";
}

// Sends the statement of each target in turn, targets spread over the site.
template <std::string (*Statement)(int)>
void BM_PerTarget(benchmark::State &state) {
    const int hosts = static_cast<int>(state.range(0));
    LoadedSite &site = siteOf(hosts);
    int i = 1 + (state.thread_index() * 7919) % hosts;
    for (auto _ : state) {
        zelsim::SoapReply reply =
            site.engine->handle(site.user, zelhost::selectEnvelope(Statement(i)));
        if (reply.httpStatus != 200) {
            state.SkipWithError(reply.body.c_str());
            break;
        }
        benchmark::DoNotOptimize(reply.body.data());
        i = i % hosts + 1;
    }
}
BENCHMARK_TEMPLATE(BM_PerTarget, nodeLookup)->Name("BM_NodeLookup")->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_PerTarget, hostLookup)->Name("BM_HostLookup")->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_PerTarget, deployment)->Name("BM_Deployment")->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_PerTarget, nodeLookup)
    ->Name("BM_NodeLookup8Threads")
    ->Arg(1000)
    ->Arg(10000)
    ->Threads(8)
    ->UseRealTime();

std::string agentManagedLookup(int i) {
    return managedLookup(zelbench::agentNode(i));
}
BENCHMARK_TEMPLATE(BM_PerTarget, agentManagedLookup)
    ->Name("BM_ManagedByAgentLookup")
    ->Arg(1000)
    ->Arg(10000);

// The answer of the agent that manages all N systems.
void BM_ManagerSystemsAnswer(benchmark::State &state) {
    LoadedSite &site = siteOf(static_cast<int>(state.range(0)));
    const std::string envelope =
        zelhost::selectEnvelope(managedLookup(zelbench::managerAgentNode()));
    for (auto _ : state) {
        zelsim::SoapReply reply = site.engine->handle(site.user, envelope);
        if (reply.httpStatus != 200) {
            state.SkipWithError("the answer was refused (row bound?)");
            break;
        }
        benchmark::DoNotOptimize(reply.body.data());
    }
}
BENCHMARK(BM_ManagerSystemsAnswer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Opening the engine on the site file: reading, checking and loading it.
void BM_SiteLoad(benchmark::State &state) {
    SiteFile file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string error;
        auto engine = zelsim::Engine::open(file.path(), "", &error);
        if (!engine) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(engine.get());
    }
}
BENCHMARK(BM_SiteLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
