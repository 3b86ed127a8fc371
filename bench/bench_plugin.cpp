// Benchmarks of statement building, response processing and a whole restart
// run through the entry. The host services below answer from fixed rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelcli.h"

namespace {

std::vector<std::string> g_rows;  // values handed out by the next parse

char *copyOf(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

extern "C" {

char gobcnt1h[16];
int gobcnmnt(void *, int) {
    return 0;
}
int getUserAuthorization(void) {
    return 1;
}
int parseSoapResponseIntoArray(const char *, int *rowCount, int columnCount, char ***values) {
    int rows = static_cast<int>(g_rows.size()) / columnCount;
    *rowCount = rows;
    if (rows == 0) {
        return 0;  // no rows: no array, as the host hands out
    }
    char **array = static_cast<char **>(std::malloc(sizeof(char *) * g_rows.size() + 1));
    for (size_t i = 0; i < g_rows.size(); ++i) {
        array[i] = copyOf(g_rows[i]);
    }
    *values = array;
    return 0;
}
int parseChildValueFromSoapResponse(const char *, const char *, const char *, char **) {
    return 0;
}
int displayMsg(const char *, char **, const char *, int, int, int) {
    return 0;
}
int displayCliXmlMsg(const char *, char **, const char *, int) {
    return 0;
}
int vOutputResourceData(char **, int, int, int, char **, int) {
    return 0;
}
}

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
    g_rows.clear();
    for (int64_t i = 0; i < state.range(0); ++i) {
        g_rows.push_back("system" + std::to_string(i) + ":LZ");
    }
    for (auto _ : state) {
        processGetSystemsManagedByAgent("r", &f.request, &f.send, &f.processed);
        benchmark::DoNotOptimize(f.request);
    }
    g_rows.clear();
}
BENCHMARK(BM_ManagedSystemsList)->Arg(1)->Arg(16)->Arg(256);

// A whole restart of one managed system, call by call, through the entry.
void BM_WholeRestartRun(benchmark::State &state) {
    char word0[] = "zelcli", word1[] = "restartagent", word2[] = "-m", word3[] = "web01:LZ",
         word4[] = "-f";
    char *argv[] = {word0, word1, word2, word3, word4, nullptr};
    char buffer[ZEL_REQUEST_CAPACITY];
    char *request = buffer;
    const std::vector<std::vector<std::string>> answers = {
        {"LZ", "tcp:10.0.0.5<NM>web01</NM>", "Y", "06.30", ""},
        {"web01:UX"},
        {"web01:LZ:db1", "web01:LZ:db2"},
        {"0", "", ""}};
    for (auto _ : state) {
        m_currentQueryType = NO_QUERY;
        for (agent_info *rec : m_AgentInfoVector) {
            if (rec != m_currentAgentInfo) {
                delete rec;
            }
        }
        delete m_currentAgentInfo;
        m_currentAgentInfo = nullptr;
        m_AgentInfoVector.clear();
        m_msnArray.clear();
        m_agentTypeArray.clear();
        m_msnArrayIdx = m_agentTypeArrayIdx = m_currentVectorIdx = 0;
        int continuation = 0;
        size_t answer = 0;
        for (;;) {
            char processed = 'N', send = 'N';
            restartagent(5, argv, &request, "r", 0, &continuation, &processed, &send);
            if (processed == 'Y' || send != 'Y') {
                break;
            }
            g_rows.clear();
            for (const std::string &v : answers[std::min(answer, answers.size() - 1)]) {
                g_rows.push_back(v);
            }
            ++answer;
            continuation = 1;
        }
        benchmark::DoNotOptimize(buffer);
    }
    g_rows.clear();
}
BENCHMARK(BM_WholeRestartRun);

}  // namespace

BENCHMARK_MAIN();
