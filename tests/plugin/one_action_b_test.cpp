// One action per agent and run: before the execution phase a record whose
// managed system another record of the run serves, and a record named twice,
// are dropped, on both roads; distinct agents stay distinct.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"

namespace {

using zeltest::ChildAnswer;
using zeltest::Message;
using zeltest::note;
using zeltest::ParseAnswer;
using zeltest::Reply;
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

// One answer of the script: a reply text and what the parser makes of it.
struct Answer {
    std::string reply;
    Rows rows;
};

// The node the agents report through: the THRUNODE of every agent's own row.
const char kHub[] = "HUB_zelsim";

// A database agent db01:DB on host db01 that manages ORDERS, BILLING and
// ARCHIVE, its operating-system agent db01:VQ, as the server answers them: a
// system's row is reached through its agent (thrunode), an agent's own row
// through the hub, as is the operating-system agent's.
Answer systemInfo(const std::string &name, const std::string &thrunode = kHub) {
    return {"msi:" + name, {{"DB", "tcp:10.0.0.6:7100<NM>db01</NM>", "Y", "1", "", thrunode}}};
}
Answer osAgent(const std::string &name) {
    return {"os:" + name, {{"db01:VQ", kHub}}};
}
Answer serves(const std::string &name, const std::vector<std::string> &systems) {
    Rows r;
    for (const std::string &s : systems)
        r.push_back({s});
    return {"smba:" + name + ":" + std::to_string(systems.size()), r};
}
Answer done(const std::string &name) {
    return {"dep:" + name, {{"0", "", ""}}};
}

struct OneActionCase {
    std::string name;
    std::vector<std::string> words;
    std::vector<Answer> answers;        // in the order the statements are sent
    std::vector<std::string> targets;   // TARGETMSN of each deployment request
    std::vector<std::string> question;  // 006I's two parameters
    std::vector<std::string> dropped;   // detail traces of dropped records
};

std::ostream &operator<<(std::ostream &os, const OneActionCase &c) {
    return os << c.name;
}

const std::vector<std::string> kDbList = {"ORDERS", "BILLING", "ARCHIVE"};

// The width of a record's managed-system list as shown: 6,400 characters.
const size_t kListWidth = 6400;

// 600 systems of 13 characters (db01:DB:s0001 ...) managed by db01:DB: more
// than its shown list holds, which ends within the 427th.
std::string bigSystem(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "db01:DB:s%04d", i);
    return name;
}
std::vector<std::string> bigList() {
    std::vector<std::string> systems;
    for (int i = 1; i <= 600; ++i)
        systems.push_back(bigSystem(i));
    return systems;
}
std::string shownList(const std::string &agent, const std::vector<std::string> &systems) {
    std::string list = agent;
    for (const std::string &s : systems)
        list += ", " + s;
    return list.substr(0, kListWidth);
}

// The node road finds the agent and each of its 600 systems as a target of
// its own; all of them are served by the agent, past the shown list's end too.
OneActionCase nodeRoadManySystems() {
    const std::vector<std::string> systems = bigList();
    OneActionCase c{"NodeRoadSystemsPastTheShownList",
                    {"-n", "db01:VQ", "-t", "DB"},
                    {},
                    {"db01:DB"},
                    {"DB", shownList("db01:DB", systems)},
                    {}};
    Answer agents{"agents", {{"db01:DB", "Y", "1"}}};
    for (const std::string &s : systems)
        agents.rows.push_back({s, "Y", "1"});
    // The systems' own look-ups are not made: the agent's answer names them all.
    c.answers = {{"host", {}}, agents, serves("db01:DB", systems), done("db01:DB")};
    for (int i : {1, 426, 427, 428, 600}) {
        c.dropped.push_back("agent record [" + bigSystem(i) +
                            "]: its systems are not asked, it is served by [db01:DB]");
        c.dropped.push_back("agent record [" + bigSystem(i) + "] dropped: served by [db01:DB]");
    }
    return c;
}

// The system road with many names: 200 agents of their own, one named twice,
// and db01:DB named in their midst with every 25th of its 600 systems, those
// before and those past its shown list's end.
OneActionCase systemRoadManyNames() {
    const std::vector<std::string> systems = bigList();
    OneActionCase c{"SystemRoadManyNames", {"-m"}, {}, {}, {"DB"}, {}};
    std::string question;
    auto keep = [&](const std::string &name, const std::string &list) {
        c.targets.push_back(name);
        question += (question.empty() ? "" : ", ") + list;
    };
    struct Named {
        std::string name;
        std::vector<std::string> serves;
        bool system;  // one of db01:DB's
    };
    std::vector<Named> named;
    for (int i = 1; i <= 200; ++i) {
        char own[16];
        std::snprintf(own, sizeof own, "app%03d:DB", i);
        named.push_back({own, {}, false});
        keep(own, own);
        if (i % 8 == 0)
            named.push_back({systems[static_cast<size_t>(i / 8 * 24 - 1)], {}, true});
        if (i == 100) {
            named.push_back({"db01:DB", systems, false});
            keep("db01:DB", shownList("db01:DB", systems));
        }
    }
    named.push_back({"app001:DB", {}, false});
    for (const Named &n : named) {
        c.words.push_back(n.name);
        c.answers.push_back(systemInfo(n.name, n.system ? "db01:DB" : kHub));
        c.answers.push_back(osAgent(n.name));
    }
    // Once db01:DB's answer has named its systems, theirs are not asked.
    bool agentAsked = false;
    for (const Named &n : named) {
        if (!(n.system && agentAsked))
            c.answers.push_back(serves(n.name, n.serves));
        agentAsked = agentAsked || n.name == "db01:DB";
    }
    for (const std::string &t : c.targets)
        c.answers.push_back(done(t));
    c.question.push_back(question);
    for (int i = 24; i <= 600; i += 24)
        c.dropped.push_back("agent record [" + bigSystem(i) + "] dropped: served by [db01:DB]");
    c.dropped.push_back("agent record [app001:DB] dropped: named twice");
    return c;
}

std::vector<OneActionCase> cases() {
    const Answer host{"host", {}};
    const Answer dbAgents{"agents",
                          {{"db01:DB", "Y", "1"},
                           {"ORDERS", "Y", "1"},
                           {"BILLING", "Y", "1"},
                           {"ARCHIVE", "N", "1"}}};
    return {
        // Five requests, the permission check with them: the systems' own
        // look-ups are not made once the agent's answer named them.
        {"NodeRoadAgentAndItsSystems",
         {"-n", "db01:VQ", "-t", "db"},
         {host, dbAgents, serves("db01:DB", kDbList), done("db01:DB")},
         {"db01:DB"},
         {"DB", "db01:DB, ORDERS, BILLING, ARCHIVE"},
         {"agent record [ORDERS]: its systems are not asked, it is served by [db01:DB]",
          "agent record [ARCHIVE]: its systems are not asked, it is served by [db01:DB]",
          "agent record [ORDERS] dropped: served by [db01:DB]",
          "agent record [BILLING] dropped: served by [db01:DB]",
          "agent record [ARCHIVE] dropped: served by [db01:DB]"}},
        {"NodeRoadTwoAgentsOfOneProduct",
         {"-n", "db01:VQ", "-t", "DB"},
         {host,
          {"agents", {{"db01:DB", "Y", "1"}, {"ORDERS", "Y", "1"}, {"db01:DB2", "Y", "1"}}},
          serves("db01:DB", {"ORDERS"}),
          serves("db01:DB2", {"SALES"}),
          done("db01:DB"),
          done("db01:DB2")},
         {"db01:DB", "db01:DB2"},
         {"DB", "db01:DB, ORDERS, db01:DB2, SALES"},
         {"agent record [ORDERS] dropped: served by [db01:DB]"}},
        // A system listed before its agent is asked; one after it is not.
        {"NodeRoadSystemBeforeItsAgent",
         {"-n", "db01:VQ", "-t", "DB"},
         {host,
          {"agents", {{"ORDERS", "Y", "1"}, {"db01:DB", "Y", "1"}, {"BILLING", "Y", "1"}}},
          serves("ORDERS", {}),
          serves("db01:DB", {"ORDERS", "BILLING"}),
          done("db01:DB")},
         {"db01:DB"},
         {"DB", "db01:DB, ORDERS, BILLING"},
         {"agent record [BILLING]: its systems are not asked, it is served by [db01:DB]",
          "agent record [ORDERS] dropped: served by [db01:DB]"}},
        {"SystemRoadAgentThenItsSystem",
         {"-m", "db01:DB", "ORDERS"},
         {systemInfo("db01:DB"), osAgent("db01:DB"), systemInfo("ORDERS", "db01:DB"),
          osAgent("ORDERS"), serves("db01:DB", kDbList), done("db01:DB")},
         {"db01:DB"},
         {"DB", "db01:DB, ORDERS, BILLING, ARCHIVE"},
         {"agent record [ORDERS]: its systems are not asked, it is served by [db01:DB]",
          "agent record [ORDERS] dropped: served by [db01:DB]"}},
        {"SystemRoadSystemThenItsAgent",
         {"-m", "ORDERS", "db01:DB"},
         {systemInfo("ORDERS", "db01:DB"), osAgent("ORDERS"), systemInfo("db01:DB"),
          osAgent("db01:DB"), serves("ORDERS", {}), serves("db01:DB", kDbList), done("db01:DB")},
         {"db01:DB"},
         {"DB", "db01:DB, ORDERS, BILLING, ARCHIVE"},
         {"agent record [ORDERS] dropped: served by [db01:DB]"}},
        // Two systems of one agent that is not named: one command, for the
        // first, which stands for both.
        {"SystemRoadTwoSystemsOfOneAgent",
         {"-m", "ORDERS", "BILLING"},
         {systemInfo("ORDERS", "db01:DB"), osAgent("ORDERS"), systemInfo("BILLING", "db01:DB"),
          osAgent("BILLING"), serves("ORDERS", {}), serves("BILLING", {}), done("ORDERS")},
         {"ORDERS"},
         {"DB", "ORDERS, BILLING"},
         {"managed system [BILLING] is served by agent [db01:DB]",
          "agent record [BILLING] dropped: served by [db01:DB], as [ORDERS] is"}},
        {"SystemRoadSystemsAroundTheirAgent",
         {"-m", "ORDERS", "db01:DB", "BILLING"},
         {systemInfo("ORDERS", "db01:DB"), osAgent("ORDERS"), systemInfo("db01:DB"),
          osAgent("db01:DB"), systemInfo("BILLING", "db01:DB"), osAgent("BILLING"),
          serves("ORDERS", {}), serves("db01:DB", kDbList), done("db01:DB")},
         {"db01:DB"},
         {"DB", "db01:DB, ORDERS, BILLING, ARCHIVE"},
         {"agent record [ORDERS] dropped: served by [db01:DB]",
          "agent record [BILLING] dropped: served by [db01:DB]"}},
        // Without the node the host's agents are reached through, a system's
        // THRUNODE proves nothing: both stay.
        {"SystemRoadHubNotKnown",
         {"-m", "ORDERS", "BILLING"},
         {systemInfo("ORDERS", "db01:DB"),
          {"os:ORDERS", {{"db01:VQ"}}},
          systemInfo("BILLING", "db01:DB"),
          {"os:BILLING", {{"db01:VQ"}}},
          serves("ORDERS", {}),
          serves("BILLING", {}),
          done("ORDERS"),
          done("BILLING")},
         {"ORDERS", "BILLING"},
         {"DB", "ORDERS, BILLING"},
         {}},
        // Agents' own rows are reached through the hub, like the
        // operating-system agent's: two agents of one product stay two.
        {"SystemRoadTwoAgentsOfOneProduct",
         {"-m", "db01:DB", "db01:DB2"},
         {systemInfo("db01:DB"), osAgent("db01:DB"), systemInfo("db01:DB2"), osAgent("db01:DB2"),
          serves("db01:DB", {}), serves("db01:DB2", {}), done("db01:DB"), done("db01:DB2")},
         {"db01:DB", "db01:DB2"},
         {"DB", "db01:DB, db01:DB2"},
         {}},
        {"SystemRoadNameTwice",
         {"-m", "db01:DB", "db01:DB"},
         {systemInfo("db01:DB"), osAgent("db01:DB"), systemInfo("db01:DB"), osAgent("db01:DB"),
          serves("db01:DB", kDbList), serves("db01:DB", kDbList), done("db01:DB")},
         {"db01:DB"},
         {"DB", "db01:DB, ORDERS, BILLING, ARCHIVE"},
         {"agent record [db01:DB] dropped: named twice"}},
        // Two records that say they serve each other: once the first has
        // named the second, the second is not asked, and the first serves both.
        {"SystemRoadServeEachOther",
         {"-m", "A", "B"},
         {systemInfo("A"), osAgent("A"), systemInfo("B"), osAgent("B"), serves("A", {"B"}),
          done("A")},
         {"A"},
         {"DB", "A, B"},
         {"agent record [B] dropped: served by [A]"}},
        // A name that only begins or ends like a listed one is not served by it.
        {"SystemRoadSimilarNames",
         {"-m", "ORD", "db01:DB", "ARCHIVE2"},
         {systemInfo("ORD"), osAgent("ORD"), systemInfo("db01:DB"), osAgent("db01:DB"),
          systemInfo("ARCHIVE2"), osAgent("ARCHIVE2"), serves("ORD", {}),
          serves("db01:DB", kDbList), serves("ARCHIVE2", {}), done("ORD"), done("db01:DB"),
          done("ARCHIVE2")},
         {"ORD", "db01:DB", "ARCHIVE2"},
         {"DB", "ORD, db01:DB, ORDERS, BILLING, ARCHIVE, ARCHIVE2"},
         {}},
        nodeRoadManySystems(),
        systemRoadManyNames(),
    };
}

class OneAction : public ::testing::TestWithParam<OneActionCase> {};

TEST_P(OneAction, ActsOncePerAgent) {
    const OneActionCase &c = GetParam();
    Script s;
    s.stdinText = "y\n";
    for (const Answer &a : c.answers) {
        if (a.reply != "host")
            s.parse[a.reply] = rows(a.rows);
        s.replies.push_back(Reply{a.reply, 0});
    }
    // The node's host name comes as the NM child of its address.
    s.child["host"] = ChildAnswer{0, true, "db01"};
    Transcript t = zeltest::runCommand(c.words, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(t.result(), 0) << t.describe();
    EXPECT_FALSE(t.repliesExhausted) << t.describe();
    EXPECT_EQ(t.statements.size(), c.answers.size()) << t.describe();

    std::vector<std::string> targets;
    const std::string marker = "ZEL.ZELDPLY WHERE TARGETMSN = '";
    for (const std::string &st : t.statements) {
        size_t at = st.find(marker);
        if (at != std::string::npos) {
            at += marker.size();
            targets.push_back(st.substr(at, st.find('\'', at) - at));
        }
    }
    EXPECT_EQ(targets, c.targets) << t.describe();

    std::vector<Message> shown = t.messagesOf("displayMsg");
    ASSERT_FALSE(shown.empty()) << t.describe();
    EXPECT_EQ(shown[0].key, "006I");
    EXPECT_EQ(shown[0].params, c.question);
    size_t done = 0;
    for (const Message &m : shown)
        done += m.key == "008I" ? 1 : 0;
    EXPECT_EQ(done, c.targets.size()) << t.describe();
    for (const std::string &line : c.dropped)
        EXPECT_TRUE(t.traced(line)) << line << "\n" << t.describe();
}

using Driver = int (*)(int, char *[], char **, const char *, int, int *, char *, char *, int,
                       const char *);

// Records a host made itself carry no answer of their own: their shown lists
// are read, and an entry at the end of a list that filled its field may have
// been cut, so it serves no one.
TEST(OneActionHostRecords, ShownListsDecide) {
    Script s;
    s.parse["smba"] = rows({});
    Transcript t = zeltest::runProbe(s, [](zeltest::Probe &p) {
        auto *records = p.sym<std::vector<agent_info *> *>("m_AgentInfoVector");
        for (const char *name : {"db01:DB", "ORDERS", "ORD"}) {
            agent_info *r = zeltest::freshRecord(p);
            SET(r->msn, name);
            SET(r->agentCode, "DB");
            SET(r->managedSystems, name);
            records->push_back(r);
        }
        std::string list = "db01:DB, ORDERS, ";
        list += std::string(kListWidth - list.size() - 5, 'x') + ", ORD";
        SET((*records)[0]->managedSystems, list);
        *p.sym<uint32_t *>("m_currentVectorIdx") = 3;
        *p.sym<int *>("m_currentQueryType") = GET_SYSTEMS_MANAGED_BY_AGENT;
        *p.sym<int *>("m_forceFlag") = 1;
        static char w0[] = "zelcli", w1[] = "restartagent", w2[] = "-m", w3[] = "ORD";
        static char *argv[] = {w0, w1, w2, w3, nullptr};
        int continuation = 1;
        char processed = 'N', send = 'N';
        int result =
            p.sym<Driver>("runAgentCommand")(4, argv, p.request(), "smba", 0, &continuation,
                                             &processed, &send, 2, "tevrestartagentErr.xml");
        p.note("result", std::to_string(result));
        std::string kept;
        for (const agent_info *r : *records)
            kept += std::string(kept.empty() ? "" : ",") + r->msn;
        p.note("kept", kept);
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "result"), "0") << t.describe();
    EXPECT_EQ(note(t, "kept"), "db01:DB,ORD") << t.describe();
    EXPECT_TRUE(t.traced("agent record [ORDERS] dropped: served by [db01:DB]")) << t.describe();
}

INSTANTIATE_TEST_SUITE_P(Runs, OneAction, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<OneActionCase> &i) {
                             return i.param.name;
                         });

}  // namespace
