// Initialisation of an agent record: every text empty, not online.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "run_assertions.h"
#include "scripted_host.h"
#include "zelagent.h"

namespace {

using zeltest::Probe;
using zeltest::Script;
using zeltest::Transcript;

// The record is filled with 'x' first, so a text field that initialisation misses has no
// terminator and strnlen reports its full size instead of 0.
TEST(AgentRecord, InitialisationEmptiesEveryTextAndSetsOffline) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        agent_info *record = new agent_info;
        std::memset(record, 'x', sizeof *record);  // what a fresh allocation may hold
        // This is the address of the plug-in's own pointer variable. Initialisation takes no
        // argument and finds the record through it, so the pointer must be set before the call.
        agent_info **current = p.sym<agent_info **>("m_currentAgentInfo");
        *current = record;
        p.sym<void (*)()>("initAgentInfoStruct")();
        // Shows that the record was reset in place. Had the plug-in switched to another one, the
        // lengths below would describe a record it no longer uses.
        p.note("same", *current == record ? "yes" : "no");
        p.note("msn", std::to_string(strnlen(record->msn, sizeof record->msn)));
        p.note("node", std::to_string(strnlen(record->node, sizeof record->node)));
        p.note("hostname", std::to_string(strnlen(record->hostname, sizeof record->hostname)));
        p.note("hostaddr", std::to_string(strnlen(record->hostaddr, sizeof record->hostaddr)));
        p.note("version", std::to_string(strnlen(record->version, sizeof record->version)));
        p.note("managedSystems",
               std::to_string(strnlen(record->managedSystems, sizeof record->managedSystems)));
        p.note("agentCode", std::to_string(strnlen(record->agentCode, sizeof record->agentCode)));
        // A single character rather than a text, so it is noted as a one-character string and
        // compared with "N".
        p.note("online", std::string(1, record->online));
    });
    ASSERT_RUN_CLEAN(t);
    EXPECT_EQ(t.notes["same"], "yes");
    for (const char *field :
         {"msn", "node", "hostname", "hostaddr", "version", "managedSystems", "agentCode"}) {
        EXPECT_EQ(t.notes[field], "0") << field << " is not empty";
    }
    EXPECT_EQ(t.notes["online"], "N");
}

}  // namespace
