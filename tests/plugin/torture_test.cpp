// Torture runs: each whole-command scenario is replayed through the scripted
// host once per call of a fallible host service it makes, with exactly that
// call failing, and once per allocation the plug-in makes while its entry runs,
// with exactly that allocation failing. Every run must end the way the host
// call contract documents it: processed 'Y', a result of {0,1,2,6,7,8,9}, a
// message key of the command's catalogue (or, with a non-zero result and an
// empty buffer, an error or warning already shown), and no crash, exception,
// leak (sanitizer builds) or write past the request buffer.
// Each run is a fork of its own; a whole sweep takes a few seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"

#ifndef ZELTEST_MESSAGES_DIR
#error "ZELTEST_MESSAGES_DIR must name the directory of the message catalogues"
#endif

namespace {

using zeltest::ChildAnswer;
using zeltest::Entry;
using zeltest::Fault;
using zeltest::Message;
using zeltest::Reply;
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

// The keys of the command's message catalogue.
const std::set<std::string> &catalogueKeys() {
    static const std::set<std::string> keys = [] {
        std::ifstream in(std::string(ZELTEST_MESSAGES_DIR) + "/tevrestartagentErr.xml");
        std::stringstream text;
        text << in.rdbuf();
        std::set<std::string> found;
        const std::string all = text.str();
        const std::regex key("<message key=\"([0-9A-Z]+)\"");
        for (std::sregex_iterator m(all.begin(), all.end(), key), end; m != end; ++m) {
            found.insert((*m)[1]);
        }
        return found;
    }();
    return keys;
}

bool endsAsErrorOrWarning(const std::string &key) {
    return !key.empty() && (key.back() == 'E' || key.back() == 'W');
}

// Why the run did not end in a documented way; empty when it did.
std::string outcomeProblem(const Transcript &t) {
    if (!t.failure.empty()) {
        return "the run failed: " + t.failure;
    }
    if (t.repliesExhausted) {
        return "the plug-in sent more statements than the scenario answers";
    }
    if (t.calls.empty() || t.calls.back().processed != 'Y') {
        return "the run did not end with processed 'Y'";
    }
    static const std::set<int> results = {0, 1, 2, 6, 7, 8, 9};
    const int result = t.result();
    if (results.count(result) == 0) {
        return "result " + std::to_string(result) + " is not a documented result";
    }
    for (const std::string &key : t.keys()) {
        if (catalogueKeys().count(key) == 0) {
            return "message " + key + " is not in the catalogue";
        }
    }
    const std::string buffer = t.finalBuffer();
    if (result == 0) {
        return buffer.empty() ? "" : "result 0 left [" + buffer + "]";
    }
    if (buffer.empty()) {
        for (const std::string &key : t.keys()) {
            if (endsAsErrorOrWarning(key)) {
                return "";
            }
        }
        return "result " + std::to_string(result) + " with neither a key nor a message";
    }
    const std::string key = buffer.substr(0, buffer.find('@'));
    if (catalogueKeys().count(key) == 0 || buffer.compare(key.size(), 2, "@S") != 0) {
        return "[" + buffer + "] is not a key of the catalogue";
    }
    return "";
}

struct Scenario {
    std::string name;
    std::vector<std::string> words;
    Script script;
    Entry entry = Entry::RestartAgent;
    int command = 2;  // with Entry::RunAgentCommand: 0 start, 1 stop, 2 restart
    int result = 0;   // the clean run's
    std::string key;  // the clean run's buffer up to the first '@' ("" for none)
};

std::ostream &operator<<(std::ostream &os, const Scenario &s) {
    return os << s.name;
}

struct System {
    std::string msn;
    std::string code;
    std::string online;
    Rows deployment = {{"0", "", ""}};
};

// A -m run over the systems: each system's lookup, the walk, one deployment
// answer per system (more answers than a run asks for do no harm).
Script systemsRoad(const std::vector<System> &systems, const std::string &input) {
    Script s;
    s.stdinText = input;
    for (const System &m : systems) {
        s.parse["msi:" + m.msn] =
            rows({{m.code, "tcp:10.0.0.1:7100<NM>h" + m.msn + "</NM>", m.online, "06.30", ""}});
        s.parse["os:" + m.msn] = rows({{"os" + m.msn}});
        s.replies.push_back(Reply{"msi:" + m.msn, 0});
        s.replies.push_back(Reply{"os:" + m.msn, 0});
    }
    for (const System &m : systems) {
        s.parse["thru:" + m.msn] = rows({{m.msn + "-sub"}});
        s.replies.push_back(Reply{"thru:" + m.msn, 0});
    }
    for (const System &m : systems) {
        s.parse["dep:" + m.msn] = rows(m.deployment);
        s.replies.push_back(Reply{"dep:" + m.msn, 0});
    }
    return s;
}

std::vector<std::string> systemWords(const std::vector<System> &systems,
                                     const std::vector<std::string> &more = {}) {
    std::vector<std::string> words = {"-m"};
    for (const System &m : systems) {
        words.push_back(m.msn);
    }
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

Scenario onSystems(const std::string &name, const std::vector<System> &systems,
                   const std::vector<std::string> &more, const std::string &input, int result,
                   const std::string &key) {
    Scenario c;
    c.name = name;
    c.words = systemWords(systems, more);
    c.script = systemsRoad(systems, input);
    c.result = result;
    c.key = key;
    return c;
}

// -n N -t X Y: the node resolved from its child value, then from its row; two
// agents of X and one of Y, walked and restarted.
Scenario nodeRoad() {
    Scenario c;
    c.name = "NodeTwoTypes";
    c.words = {"-n", "N", "-t", "X", "Y"};
    Script &s = c.script;
    s.stdinText = "y\n";
    s.child["host1"] = ChildAnswer{0, true, "hostN"};
    s.parse["agents1"] = rows({{"m1", "Y", "1"}, {"m2", "N", "2"}});
    s.parse["host2"] = rows({{"tcp:10.0.0.7:7100<NM>hostQ</NM>"}});
    s.parse["agents2"] = rows({{"y1", "Y", "7"}});
    s.parse["walk"] = rows({{"w1"}});
    for (const char *r : {"d1", "d2", "d3"}) {
        s.parse[r] = rows({{"0", "", ""}});
    }
    for (const char *r :
         {"host1", "agents1", "host2", "agents2", "walk", "walk", "walk", "d1", "d2", "d3"}) {
        s.replies.push_back(Reply{r, 0});
    }
    return c;
}

Scenario local(const std::string &name, const std::vector<std::string> &words,
               const std::string &input, int result) {
    Scenario c;
    c.name = name;
    c.words = words;
    c.script = zeltest::localScript(input);
    c.result = result;
    return c;
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all;
    all.push_back(onSystems("OneSystem", {{"A", "XA", "N"}}, {}, "y\n", 0, ""));
    all.push_back(onSystems("TwoSystems", {{"A", "XA", "Y"}, {"B", "XB", "N"}}, {}, "y\n", 0, ""));
    all.push_back(nodeRoad());
    all.push_back(onSystems("Declined", {{"A", "XA", "N"}}, {}, "x\nn\n", 0, ""));
    all.push_back(
        onSystems("Forced", {{"A", "XA", "N"}, {"B", "XB", "N"}}, {"--force"}, "", 0, ""));
    {
        Scenario c =
            onSystems("StartSkipsRunning", {{"A", "XA", "Y"}, {"B", "XB", "N"}}, {"-f"}, "", 0, "");
        c.entry = Entry::RunAgentCommand;
        c.command = 0;
        all.push_back(c);
    }
    {
        Scenario c = onSystems("StopSkipsStopped", {{"A", "XA", "N"}}, {"-f"}, "", 0, "");
        c.entry = Entry::RunAgentCommand;
        c.command = 1;
        all.push_back(c);
    }
    all.push_back(onSystems("DeploymentFailure",
                            {{"A", "XA", "N", {{"5", "KZD0042E", "one,two,three"}}}}, {"-f"}, "", 7,
                            ""));
    all.push_back(onSystems("OsAgentNotRunning",
                            {{"A", "XA", "N", {{"19", "KZD0019E", "osA,down"}}}}, {"-f"}, "", 9,
                            "021E"));
    all.push_back(onSystems("OsAgentTarget", {{"A", "VQ", "Y"}}, {"-f"}, "", 9, "019E"));
    {
        Scenario c = onSystems("NoOsAgent", {{"A", "XA", "N"}}, {}, "y\n", 6, "022E");
        c.script.parse["os:A"] = rows({});
        all.push_back(c);
    }
    all.push_back(onSystems("RefusedWords", {{"A", "XA", "N"}}, {"-n", "N"}, "", 1, "010E"));
    all.push_back(local("LocalConfirmed", {"-t", "XA", "WQ"}, "y\n", 0));
    all.push_back(local("LocalDeclined", {"-t", "XA"}, "maybe\nn\n", 0));
    {
        Scenario c = local("LocalForcedFailure", {"-t", "XA", "XB", "-f"}, "", 7);
        c.script.taskRc["xb"] = 3;
        all.push_back(c);
    }
    {
        Scenario c = local("LocalNoHome", {"-t", "XA", "-f"}, "", 9);
        c.script.tolvenHome = 0;
        all.push_back(c);
    }
    all.push_back(local("LocalOnlyOsTypes", {"-t", "WQ"}, "", 6));
    return all;
}

Transcript run(const Scenario &c, const Fault &fault) {
    Script s = c.script;
    s.fault = fault;
    return zeltest::runCommand(c.words, s, c.entry, c.command);
}

// The clean run of a scenario, checked against the scenario's own outcome.
Transcript cleanRun(const Scenario &c) {
    Transcript t = run(c, Fault{});
    EXPECT_EQ(outcomeProblem(t), "") << t.describe();
    EXPECT_FALSE(t.faultInjected);
    EXPECT_EQ(t.result(), c.result) << t.describe();
    const std::string buffer = t.finalBuffer();
    EXPECT_EQ(buffer.substr(0, buffer.find('@')), c.key) << t.describe();
    return t;
}

bool sentDeployment(const Transcript &t) {
    for (const std::string &s : t.statements) {
        if (s.find("ZEL.ZELDPLY") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool actedOn(const Transcript &t) {
    if (sentDeployment(t)) {
        return true;
    }
    for (const Message &m : t.messages) {
        if (m.service == "startAgent" || m.service == "stopAgent" || m.service == "restartAgent") {
            return true;
        }
    }
    return false;
}

// The local agent-control calls of a run, as "service:code".
std::vector<std::string> agentActions(const Transcript &t) {
    std::vector<std::string> out;
    for (const Message &m : t.messages) {
        if (m.service == "startAgent" || m.service == "stopAgent" || m.service == "restartAgent") {
            out.push_back(m.service + ":" + (m.params.empty() ? "" : m.params[0]));
        }
    }
    return out;
}

// A failure the run reports as success must not have changed what was done:
// with result 0 the run sent the clean run's statements and took its local
// actions. Empty when that holds.
std::string successProblem(const Transcript &clean, const Transcript &t) {
    if (t.result() == 0 &&
        (t.statements != clean.statements || agentActions(t) != agentActions(clean))) {
        return "the run reported success but did not do what the clean run did";
    }
    return "";
}

// The plug-in's part of the rule for "after a command was sent": when it
// cannot read the answer to a deployment, it ends at once, with another result
// than that answer leads to (0 for RETVAL 0, 9 for 19, else 7), so that the
// host can tell that the answer was not taken in and say that the command may
// have been carried out. Empty when that holds, or when the index-th read was
// of another answer.
std::string deploymentReadProblem(const Scenario &c, unsigned index, const Transcript &t) {
    unsigned seen = 0;
    const zeltest::ParseCall *failed = nullptr;
    for (const zeltest::ParseCall &call : t.parseCalls) {
        if (call.service == "parseSoapResponseIntoArray" && ++seen == index) {
            failed = &call;
            break;
        }
    }
    if (failed == nullptr) {
        return "";
    }
    for (size_t i = 0; i < t.statements.size() && i < c.script.replies.size(); ++i) {
        if (c.script.replies[i].response != failed->response ||
            t.statements[i].find("ZEL.ZELDPLY") == std::string::npos) {
            continue;
        }
        const zeltest::Rows &rows = c.script.parse.at(failed->response).rows;
        const std::string retval = rows.empty() || rows[0].empty() ? "" : rows[0][0];
        const int leadsTo = retval == "0" ? 0 : retval == "19" ? 9 : 7;
        if (t.statements.size() != i + 1 || t.result() == leadsTo) {
            return "the run went on from a deployment's answer it could not read";
        }
        return "";
    }
    return "";
}

// What a failed call of service must lead to beyond a documented end, given
// the clean run; empty when it did.
std::string serviceProblem(const Scenario &c, const std::string &service, unsigned index,
                           const Transcript &clean, const Transcript &t) {
    if (service == "displayMsg" || service == "displayCliXmlMsg" ||
        service == "vOutputResourceData") {
        // A message that could not be shown changes nothing else.
        if (t.result() != clean.result() || t.finalBuffer() != clean.finalBuffer() ||
            t.statements != clean.statements) {
            return "a failed display changed the run";
        }
    } else if (service == "requestStatus") {
        if (t.result() != 8 || t.finalBuffer() != "099E@S" || t.statements.size() != index) {
            return "a failed request did not end the run at once with 099E and 8";
        }
    } else if (service == "getUserAuthorization") {
        if (t.result() != 2 || t.finalBuffer() != "001E@S") {
            return "an authorization that failed did not end the run with 001E and 2";
        }
    } else if (service == "parseSoapResponseIntoArray") {
        const std::string problem = deploymentReadProblem(c, index, t);
        return problem.empty() ? successProblem(clean, t) : problem;
    } else if (service == "parseChildValueFromSoapResponse") {
        return successProblem(clean, t);
    } else if (service == "stdin") {
        // A read that fails is the end of input: nothing is done, and the user is told.
        std::vector<std::string> keys = t.keys();
        bool told = std::find(keys.begin(), keys.end(), "027W") != keys.end();
        if (t.result() != 0 || !told || actedOn(t)) {
            return "a failed read of the answer did not end the run with 027W and nothing done";
        }
    }
    return "";
}

const std::vector<std::string> kServices = {"parseSoapResponseIntoArray",
                                            "parseChildValueFromSoapResponse",
                                            "getUserAuthorization",
                                            "displayMsg",
                                            "displayCliXmlMsg",
                                            "vOutputResourceData",
                                            "stdin",
                                            "requestStatus"};

unsigned callsOf(const Transcript &t, const std::string &service) {
    auto found = t.serviceCalls.find(service);
    return found == t.serviceCalls.end() ? 0 : found->second;
}

class Torture : public ::testing::TestWithParam<Scenario> {};

TEST_P(Torture, EachFallibleServiceCallFailingOnce) {
    const Scenario &c = GetParam();
    Transcript clean = cleanRun(c);
    ASSERT_EQ(outcomeProblem(clean), "");
    std::ostringstream figures;
    unsigned runs = 0;
    for (const std::string &service : kServices) {
        unsigned calls = callsOf(clean, service);
        if (calls > 0) {
            figures << " " << service << "=" << calls;
        }
        for (unsigned n = 1; n <= calls; ++n) {
            Transcript t = run(c, Fault{service, n});
            ++runs;
            std::string problem = outcomeProblem(t);
            if (problem.empty()) {
                problem = t.faultInjected ? serviceProblem(c, service, n, clean, t)
                                          : "the call to fail was never made";
            }
            EXPECT_EQ(problem, "") << c.name << ": call " << n << " of " << service << " failing\n"
                                   << t.describe();
        }
    }
    std::cout << "torture " << c.name << ": " << runs << " service runs;" << figures.str() << "\n";
}

TEST_P(Torture, EachAllocationFailingOnce) {
    const Scenario &c = GetParam();
    Transcript clean = cleanRun(c);
    ASSERT_EQ(outcomeProblem(clean), "");
    const unsigned allocations = callsOf(clean, "allocation");
    ASSERT_GT(allocations, 0u) << "the injector saw no allocation of the plug-in";
    unsigned failed = 0;
    for (unsigned k = 1; k <= allocations; ++k) {
        Transcript t = run(c, Fault{"allocation", k});
        std::string problem = outcomeProblem(t);
        if (problem.empty()) {
            problem = t.faultInjected ? successProblem(clean, t)
                                      : "allocation " + std::to_string(k) + " was never made";
        }
        if (problem.empty() && t.result() != clean.result() && sentDeployment(t)) {
            // A retry after such an end would carry the command out twice.
            problem = "the run failed for lack of memory after a command had been sent";
        }
        if (!problem.empty()) {
            ++failed;
        }
        EXPECT_EQ(problem, "") << c.name << ": allocation " << k << " of " << allocations
                               << " failing\n"
                               << t.describe();
    }
    std::cout << "torture " << c.name << ": " << allocations << " allocation runs, " << failed
              << " not documented\n";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Torture, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                             return info.param.name;
                         });

}  // namespace
