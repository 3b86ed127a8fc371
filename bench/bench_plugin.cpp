// Benchmarks of statement building, response processing and a whole restart
// run through the entry, with a host that answers at once from fixed rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "instant_host.h"
#include "zelcli.h"

namespace {

struct RecordFixture {
    RecordFixture() {
        m_currentAgentInfo = new agent_info;
        initAgentInfoStruct();
        std::strcpy(m_currentAgentInfo->msn, "O'Brien&Sons:web01:LZ");
        std::strcpy(m_currentAgentInfo->node, "web01:UX");
        std::strcpy(m_currentAgentInfo->hostname, "web01");
        std::strcpy(m_currentAgentInfo->agentCode, "lz");
    }
    ~RecordFixture() {
        delete m_currentAgentInfo;
        m_currentAgentInfo = nullptr;
    }
    char buffer[ZEL_REQUEST_CAPACITY];
    char *request = buffer;
    char send = 'N';
    char processed = 'N';
};

void BM_ManagedSystemStatement(benchmark::State &state) {
    RecordFixture f;
    for (auto _ : state) {
        setupGetManagedSystemInfoQuery(&f.request, &f.send, &f.processed);
        benchmark::DoNotOptimize(f.buffer);
    }
}
BENCHMARK(BM_ManagedSystemStatement);

void BM_AgentLookupStatement(benchmark::State &state) {
    RecordFixture f;
    for (auto _ : state) {
        setupGetAgentManagedSystemInfoQuery(&f.request, &f.send);
        benchmark::DoNotOptimize(f.buffer);
    }
}
BENCHMARK(BM_AgentLookupStatement);

void BM_DeploymentStatement(benchmark::State &state) {
    RecordFixture f;
    for (auto _ : state) {
        createDeployTableQuery(&f.request, "'RESTART'");
        benchmark::DoNotOptimize(f.buffer);
    }
}
BENCHMARK(BM_DeploymentStatement);

// Managed-systems list of an agent that manages state.range(0) systems.
void BM_ManagedSystemsList(benchmark::State &state) {
    RecordFixture f;
    zelinstant::Rows systems;
    for (int64_t i = 0; i < state.range(0); ++i) {
        systems.push_back({"system" + std::to_string(i) + ":LZ"});
    }
    zelinstant::setAnswers({systems}, true);
    for (auto _ : state) {
        processGetSystemsManagedByAgent("r", &f.request, &f.send, &f.processed);
        benchmark::DoNotOptimize(f.request);
    }
}
BENCHMARK(BM_ManagedSystemsList)->Arg(1)->Arg(16)->Arg(256);

// A whole restart of one managed system, call by call, through the entry.
void BM_WholeRestartRun(benchmark::State &state) {
    char word0[] = "zelcli", word1[] = "restartagent", word2[] = "-m", word3[] = "web01:LZ",
         word4[] = "-f";
    char *argv[] = {word0, word1, word2, word3, word4, nullptr};
    char buffer[ZEL_REQUEST_CAPACITY];
    char *request = buffer;
    const std::vector<zelinstant::Rows> answers = {
        {{"LZ", "tcp:10.0.0.5<NM>web01</NM>", "Y", "06.30", ""}},
        {{"web01:UX"}},
        {{"web01:LZ:db1"}, {"web01:LZ:db2"}},
        {{"0", "", ""}}};
    for (auto _ : state) {
        zelinstant::resetModuleState();
        zelinstant::setAnswers(answers, false);
        int continuation = 0;
        for (;;) {
            char processed = 'N', send = 'N';
            restartagent(5, argv, &request, "r", 0, &continuation, &processed, &send);
            if (processed == 'Y' || send != 'Y') {
                break;
            }
            continuation = 1;
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_WholeRestartRun);

}  // namespace

BENCHMARK_MAIN();
