// Benchmarks of the plug-in's own paths: statement building, argv handling,
// the managed-systems list, agent records and whole restart runs by -m and by
// -n -t, at 1, 1,000 and 10,000 systems and names, with a host that answers
// at once from fixed rows (what is measured is the plug-in).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "instant_host.h"
#include "site_model.h"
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

// A command line "zelcli restartagent WORDS...", as writable words.
class CommandLine {
  public:
    explicit CommandLine(const std::vector<std::string> &words) {
        words_ = {"zelcli", "restartagent"};
        words_.insert(words_.end(), words.begin(), words.end());
        for (std::string &word : words_) {
            pointers_.push_back(&word[0]);
        }
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char **argv() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

std::vector<std::string> namesOption(int64_t count) {
    std::vector<std::string> words = {"-m"};
    for (int i = 1; i <= count; ++i) {
        words.push_back(zelbench::agentNode(i));
    }
    words.push_back("-f");
    return words;
}

std::string hostaddrOf(const std::string &host) {
    return "tcp:10.0.0.1:7100<NM>" + host + "</NM>";
}

const zelinstant::Rows kDeployed = {{"0", "ZCT000I", "RESTART,target"}};

// Calls the entry as a host does until the plug-in finishes; its result.
int runToEnd(CommandLine &line) {
    char buffer[ZEL_REQUEST_CAPACITY];
    char *request = buffer;
    int continuation = 0;
    for (;;) {
        char processed = 'N', send = 'N';
        int result = restartagent(line.argc(), line.argv(), &request, "r", 0, &continuation,
                                  &processed, &send);
        if (processed == 'Y' || send != 'Y') {
            benchmark::DoNotOptimize(buffer);
            return result;
        }
        continuation = 1;
    }
}

// Runs the command afresh each iteration; a run that fails or leaves more than
// `spare` answers unasked is not the run meant, and stops the benchmark.
void runEachIteration(benchmark::State &state, CommandLine &line,
                      std::vector<zelinstant::Rows> answers, size_t spare) {
    zelinstant::setAnswers(std::move(answers), false);
    for (auto _ : state) {
        zelinstant::resetModuleState();
        zelinstant::rewindAnswers();
        if (runToEnd(line) != 0 || zelinstant::answersLeft() > spare) {
            state.SkipWithError("the run ended before its last answer or failed");
            break;
        }
    }
    zelinstant::resetModuleState();
}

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

// The -m values of a command line with state.range(0) names, read into the
// plug-in's array, which grows by exactly one slot per name.
void BM_ArgvHandling(benchmark::State &state) {
    CommandLine line(namesOption(state.range(0)));
    for (auto _ : state) {
        ZEL::Array<ZEL::String> forms;
        forms.append(ZEL::String("-m"));
        ZEL::Array<ZEL::String> values;
        getCmdLineArgsArray(line.argc(), line.argv(), forms, values, false);
        benchmark::DoNotOptimize(values.getData());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ArgvHandling)->Arg(1)->Arg(1000)->Arg(10000)->Complexity();

// What the exact growth costs: appending state.range(0) names to the plug-in's
// array (one new block per append) against a vector that doubles.
void BM_ExactGrowthAppend(benchmark::State &state) {
    const ZEL::String name("h00001:LZ");
    for (auto _ : state) {
        ZEL::Array<ZEL::String> values;
        for (int64_t i = 0; i < state.range(0); ++i) {
            values.append(name);
        }
        benchmark::DoNotOptimize(values.getData());
    }
}
BENCHMARK(BM_ExactGrowthAppend)->Arg(1)->Arg(1000)->Arg(10000);

void BM_DoublingAppend(benchmark::State &state) {
    const ZEL::String name("h00001:LZ");
    for (auto _ : state) {
        std::vector<ZEL::String> values;
        for (int64_t i = 0; i < state.range(0); ++i) {
            values.push_back(name);
        }
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_DoublingAppend)->Arg(1)->Arg(1000)->Arg(10000);

// The fixed-width agent records a run of state.range(0) targets keeps: their
// making and their size.
void BM_AgentRecords(benchmark::State &state) {
    std::vector<agent_info *> records(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (agent_info *&rec : records) {
            m_currentAgentInfo = rec = new agent_info;
            initAgentInfoStruct();
        }
        benchmark::DoNotOptimize(records.data());
        for (agent_info *rec : records) {
            delete rec;
        }
    }
    m_currentAgentInfo = nullptr;
    state.SetLabel(std::to_string(sizeof(agent_info)) + " bytes a record, " +
                   std::to_string(sizeof(agent_info) * records.size()) + " in all");
}
BENCHMARK(BM_AgentRecords)->Arg(1)->Arg(1000)->Arg(10000);

// Managed-systems list of an agent that manages state.range(0) systems (the
// host's parser hands out the rows; the list is cut at its field's width).
void BM_ManagedSystemsList(benchmark::State &state) {
    RecordFixture f;
    zelinstant::Rows systems;
    for (int64_t i = 1; i <= state.range(0); ++i) {
        systems.push_back({zelbench::managedSystem(static_cast<int>(i))});
    }
    zelinstant::setAnswers({systems}, true);
    for (auto _ : state) {
        processGetSystemsManagedByAgent("r", &f.request, &f.send, &f.processed);
        benchmark::DoNotOptimize(f.request);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ManagedSystemsList)->Arg(1)->Arg(1000)->Arg(10000)->Complexity();

// A whole restart of state.range(0) agents by -m, call by call, through the entry.
void BM_RunByNames(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    CommandLine line(namesOption(count));
    std::vector<zelinstant::Rows> answers;
    for (int i = 1; i <= count; ++i) {
        answers.push_back(
            {{zelbench::kAgentProduct, hostaddrOf(zelbench::hostName(i)), "Y", "06.30.04", ""}});
        answers.push_back({{zelbench::osNode(i)}});
    }
    for (int i = 1; i <= count; ++i) {
        answers.push_back({});  // the agent manages no other system
    }
    for (int i = 1; i <= count; ++i) {
        answers.push_back(kDeployed);
    }
    runEachIteration(state, line, std::move(answers), 0);
    state.SetComplexityN(count);
}
BENCHMARK(BM_RunByNames)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// A whole restart by -n -t of one agent that manages state.range(0) systems,
// answered as the simulator answers: the systems' rows carry the agent's
// host and product, so each of them is a record of its own at first.
void BM_RunByNode(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    CommandLine line({"-n", zelbench::managerOsNode(), "-t", zelbench::kAgentProduct, "-f"});
    zelinstant::Rows targets = {{zelbench::managerAgentNode(), "Y", "06.30.04"}};
    zelinstant::Rows systems;
    for (int i = 1; i <= count; ++i) {
        targets.push_back({zelbench::managedSystem(i), "Y", "06.30.04"});
        systems.push_back({zelbench::managedSystem(i)});
    }
    // The agent's own record is asked for the systems it manages; every other
    // target is one of them, so none is asked, and one command restarts the
    // agent that serves them all.
    std::vector<zelinstant::Rows> answers = {
        {{hostaddrOf(zelbench::kManagerHost)}}, targets, systems, kDeployed};
    runEachIteration(state, line, std::move(answers), 0);
    state.SetComplexityN(count);
}
BENCHMARK(BM_RunByNode)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
