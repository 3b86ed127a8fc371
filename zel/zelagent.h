// Shared declarations of the plug-in: the agent record, the query and command
// kinds, the operating-system agent codes and the module state of a command run.
#ifndef ZEL_ZELAGENT_H
#define ZEL_ZELAGENT_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zelarryi.h"
#include "zelstring.h"

#define ZEL_EXPORT __attribute__((visibility("default")))

// Product codes of the operating-system agents, comma separated.
#define DEF_MGMTAGENTTYPES "WQ,VQ,JQ"
// Separator of the parameters in a deployment result's RETMSGPARM.
#define PARAM_SEP ","

// One target agent. Every text is NUL-terminated within its field: a field of
// width N holds at most N - 1 characters.
struct agent_info {
    char msn[65];               // managed system name
    char node[65];              // node through which the agent is managed
    char hostname[33];          // host name from the node's HOSTADDR
    char hostaddr[3073];        // emptied at initialisation, otherwise unused
    char version[13];           // VERSION of the node-status row
    char managedSystems[6401];  // msn, then ", " and each system the agent manages
    char agentCode[33];         // product code
    char online;                // first character of VXONLINE; 'N' until set
};

// The systems one record serves, whole, as the answer to its
// GET_SYSTEMS_MANAGED_BY_AGENT named them: the record's shown list
// (managedSystems) is cut at its width.
struct served_systems {
    std::string msn;                 // the record's msn when the answer came
    std::vector<std::string> names;  // each system the answer named, in its order
};

// The query whose response the next call expects (m_currentQueryType). The
// transitions between them are drawn once, at the top of the driver
// (cli/zelcliagentcmd.cpp).
enum QueryKind {
    NO_QUERY = 0,                       // nothing outstanding
    GET_MANAGED_SYSTEM_INFO = 1,        // product, address, state, version of msn
    GET_MANAGED_OS_INFO = 2,            // the operating-system agent on that host
    GET_NODE_HOSTNAME = 4,              // the host address of node
    GET_AGENT_MANAGED_SYSTEM_INFO = 6,  // the agents of agentCode on that host
    GET_SYSTEMS_MANAGED_BY_AGENT = 7,   // the systems reached through the agent
    GET_AGENT_INFO_FROM_ZELDPLY = 10    // one start, stop or restart and its result
};

// The command kind handed to the driver.
enum AgentCommand { START = 0, STOP = 1, RESTART = 2 };

// Module state of a command run: built when the plug-in is loaded, never reset.
extern "C" {
extern ZEL_EXPORT int m_currentQueryType;
extern ZEL_EXPORT agent_info *m_currentAgentInfo;
extern ZEL_EXPORT std::vector<agent_info *> m_AgentInfoVector;
extern ZEL_EXPORT ZEL::Array<ZEL::String> m_agentTypeArray;
extern ZEL_EXPORT ZEL::Array<ZEL::String> m_msnArray;
extern ZEL_EXPORT int m_forceFlag;
extern ZEL_EXPORT uint32_t m_msnArrayIdx;
extern ZEL_EXPORT uint32_t m_agentTypeArrayIdx;
extern ZEL_EXPORT uint32_t m_currentVectorIdx;
extern ZEL_EXPORT const char *m_usageFile;
}
// The agent a record's managed system is reached through, as the
// managed-system road learns it: the THRUNODE of the system's row
// (GET_MANAGED_SYSTEM_INFO), which names the agent that serves it unless it
// is the node the host's operating-system agent is reached through too
// (GET_MANAGED_OS_INFO): then the row is an agent's own.
struct serving_agent {
    std::string msn;       // the record's msn when the answers came
    std::string thrunode;  // THRUNODE of the system's row
    std::string agent;     // the serving agent's node; empty for an agent's own row
};

// What the run learns of its records beyond their fields, the driver's state
// besides the module variables above; not part of the host interface. All
// three are emptied when a run begins (its first call), read and emptied when
// the run keeps one record per agent, and released at unload.
//
// The served systems of the records, by record: filled by
// processGetSystemsManagedByAgent.
extern std::unordered_map<const agent_info *, served_systems> m_servedSystems;
// Each system named by a served-systems answer, with the msn of the first
// record whose answer named it: the walk passes over a record whose system
// is here.
extern std::unordered_map<std::string, std::string> m_systemServers;
// The agent that serves each record's system, by record: filled by
// processGetManagedSystemInfoQuery and processGetManagedOSInfoQuery.
extern std::unordered_map<const agent_info *, serving_agent> m_servingAgents;

#endif
