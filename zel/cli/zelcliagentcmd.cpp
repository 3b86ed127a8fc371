// The command driver and its state: the first call, the lookup chain, the
// execution phase and local execution; the confirmation question; the
// deployment request and its result; the multi-record agent lookup.
//
// The host advances the driver one call at a time. All state lives in the
// module variables below and the three maps of what the run learnt of its
// records (zelagent.h); the outstanding query (m_currentQueryType) changes
// only through zelrec::setQueryKind. This is the one picture of the driver's
// transitions.
//
// The first call (firstCall) reads the words and leaves the first statement:
//   -m NAME...      GET_MANAGED_SYSTEM_INFO for the first name
//   -n NODE -t T... GET_NODE_HOSTNAME for the first type
//   -t T... alone   local execution; the run ends in this call
//
// Each continuation call hands the response to the step of the outstanding
// query (one switch, in continueRun). The step runs the query's processor
// and, on its result 0, takes the next step within the same call:
//
//   outstanding query           step                        after the processor
//   -------------------------   -------------------------   ------------------------------
//   GET_MANAGED_SYSTEM_INFO     afterManagedSystemInfo      record filled, THRUNODE kept;
//                                                             GET_MANAGED_OS_INFO left
//   GET_MANAGED_OS_INFO         afterManagedOsInfo          node filled, serving agent
//                                                             decided; record appended;
//                                                             NO_QUERY: nextLookup
//   GET_NODE_HOSTNAME           afterNodeHostname           hostname filled;
//                                                             GET_AGENT_MANAGED_SYSTEM_INFO
//   GET_AGENT_MANAGED_SYSTEM_   afterAgentManagedSystem-    one record per agent, appended;
//     INFO                        Info                        NO_QUERY: nextLookup
//   GET_SYSTEMS_MANAGED_BY_     afterSystemsManagedBy-      managedSystems rebuilt, served
//     AGENT                       Agent                       systems kept whole;
//                                                             NO_QUERY: walkOn
//   GET_AGENT_INFO_FROM_ZELDPLY afterDeployment             outcome shown; executionStep
//
// nextLookup leaves, in this order of preference: GET_MANAGED_SYSTEM_INFO for
// the next name; GET_NODE_HOSTNAME for the next type (same node); else the
// walk begins (walkOn). walkOn leaves GET_SYSTEMS_MANAGED_BY_AGENT for the
// next record of the vector, passing over each record whose system a record
// already asked serves; after the last record, startExecution keeps one record
// per agent (keepOneRecordPerAgent), sets GET_AGENT_INFO_FROM_ZELDPLY and
// takes the first executionStep. executionStep asks the user once before the
// first agent, then leaves one deployment request (GET_AGENT_INFO_FROM_ZELDPLY)
// per agent and call, and ends the run after the last. A processor's non-zero
// result ends the run with its key.
#include <strings.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "zelagentctl.h"
#include "zelcli.h"
#include "zelclirecord.h"
#include "zelclirequest.h"
#include "zelcliresponse.h"
#include "zeltrace.h"

extern "C" {
int m_currentQueryType = NO_QUERY;
agent_info *m_currentAgentInfo = nullptr;
std::vector<agent_info *> m_AgentInfoVector;
ZEL::Array<ZEL::String> m_agentTypeArray;
ZEL::Array<ZEL::String> m_msnArray;
int m_forceFlag = 0;
uint32_t m_msnArrayIdx = 0;
uint32_t m_agentTypeArrayIdx = 0;
uint32_t m_currentVectorIdx = 0;
const char *m_usageFile = nullptr;
}
std::unordered_map<const agent_info *, served_systems> m_servedSystems;
std::unordered_map<std::string, std::string> m_systemServers;
std::unordered_map<const agent_info *, serving_agent> m_servingAgents;

namespace {

// Empties the three maps of what the run learnt of its records.
void forgetWhatWasLearnt() {
    m_servedSystems.clear();
    m_systemServers.clear();
    m_servingAgents.clear();
}

// Releases the records when the plug-in is unloaded. Defined after the module
// state, so it runs before the vector that holds the records is destroyed.
struct RecordsAtUnload {
    RecordsAtUnload() = default;
    RecordsAtUnload(const RecordsAtUnload &) = delete;
    RecordsAtUnload &operator=(const RecordsAtUnload &) = delete;
    ~RecordsAtUnload() {
        bool currentHeld = false;
        for (agent_info *rec : m_AgentInfoVector) {
            currentHeld = currentHeld || rec == m_currentAgentInfo;
            delete rec;
        }
        m_AgentInfoVector.clear();
        if (!currentHeld) {
            delete m_currentAgentInfo;
        }
        m_currentAgentInfo = nullptr;
        forgetWhatWasLearnt();
    }
} g_recordsAtUnload;

}  // namespace

namespace zelrec {

bool create() {
    agent_info *rec = new (std::nothrow) agent_info;
    if (rec == nullptr) {
        return false;
    }
    m_currentAgentInfo = rec;
    initAgentInfoStruct();
    return true;
}

const char *queryKindName(int kind) {
    switch (kind) {
        case NO_QUERY:
            return "NO_QUERY";
        case GET_MANAGED_SYSTEM_INFO:
            return "GET_MANAGED_SYSTEM_INFO";
        case GET_MANAGED_OS_INFO:
            return "GET_MANAGED_OS_INFO";
        case GET_NODE_HOSTNAME:
            return "GET_NODE_HOSTNAME";
        case GET_AGENT_MANAGED_SYSTEM_INFO:
            return "GET_AGENT_MANAGED_SYSTEM_INFO";
        case GET_SYSTEMS_MANAGED_BY_AGENT:
            return "GET_SYSTEMS_MANAGED_BY_AGENT";
        case GET_AGENT_INFO_FROM_ZELDPLY:
            return "GET_AGENT_INFO_FROM_ZELDPLY";
        default:
            return nullptr;
    }
}

void setQueryKind(int kind) {
    ZEL_TRACED_LINES("setQueryKind");
    const char *from = queryKindName(m_currentQueryType);
    const char *to = queryKindName(kind);
    if (from != nullptr && to != nullptr) {
        ZEL_DETAIL("query kind %s -> %s", from, to);
    } else {
        // Only a host that changed m_currentQueryType itself gets here.
        ZEL_DETAIL("query kind %s (%d) -> %s (%d)", from != nullptr ? from : "unknown",
                   m_currentQueryType, to != nullptr ? to : "unknown", kind);
    }
    m_currentQueryType = kind;
}

agent_info &current() {
    static agent_info none;
    if (m_currentAgentInfo != nullptr) {
        return *m_currentAgentInfo;
    }
    none = agent_info();
    none.online = 'N';
    return none;
}

}  // namespace zelrec

namespace {

// The arguments of one call of the driver, handed to every step.
struct Call {
    int argc;
    char **argv;
    char **pSelectRequest;
    const char *soapResponse;
    int statusCode;
    char *processed;
    char *sendSoapReq;
    AgentCommand command;
    ZEL::TraceScope *trace;  // runAgentCommand's: the steps trace in its name
};

// Ends the run with key in the buffer and result.
int endWithKey(const Call &call, const char *key, int result) {
    zelreq::put(call.pSelectRequest, key);
    *call.processed = 'Y';
    return result;
}

// Ends the run normally: nothing to report.
int endRun(const Call &call) {
    zelreq::clear(call.pSelectRequest);
    *call.processed = 'Y';
    return 0;
}

// A name from the command line does not fit its record field.
int refuseLongOption(const Call &call, const char *option, const char *maxChars) {
    zelreq::put(call.pSelectRequest, "025E@S@2@");
    zelreq::add(call.pSelectRequest, option);
    zelreq::add(call.pSelectRequest, "@");
    zelreq::add(call.pSelectRequest, maxChars);
    *call.processed = 'Y';
    return 1;
}

const char *commandLiteral(AgentCommand command) {
    switch (command) {
        case START:
            return "'START'";
        case STOP:
            return "'STOP'";
        default:
            return "'RESTART'";
    }
}

// True when every entry of the array fits a field of width `width`.
bool allFit(const ZEL::Array<ZEL::String> &values, size_t width) {
    for (unsigned i = 0; i < values.getSize(); ++i) {
        ZEL::CharStar text = values[i].c_str();
        if (std::strlen(text) >= width) {
            return false;
        }
    }
    return true;
}

// Copies entry i of values into field; the first call checked that it fits.
template <size_t N>
void takeEntry(char (&field)[N], ZEL::Array<ZEL::String> &values, unsigned i) {
    ZEL::CharStar text = values[i].c_str();
    zelrec::cut(field, text);
}

std::string joined(const ZEL::Array<ZEL::String> &values) {
    std::string text;
    for (unsigned i = 0; i < values.getSize(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        ZEL::CharStar entry = values[i].c_str();
        text += static_cast<char *>(entry);
    }
    return text;
}

// The answer to the local confirmation: the first character of the next word
// on standard input, read into a bounded buffer. False at end of input.
bool readAnswerWord(char *answer) {
    char word[1024];
    if (std::scanf("%1023s", word) != 1) {
        return false;
    }
    *answer = word[0];
    return true;
}

bool isYesOrNo(int c) {
    return c == 'Y' || c == 'y' || c == 'N' || c == 'n';
}

// The answer to the remote question: the first character of a line, when it
// is one of Y, y, N, n. Once a character of a line is wrong, it and every
// further character of that line earn their own "020I" and none of them
// answers; the next line is read afresh. Line ends are skipped without a word.
// EOF at end of input.
int readLineAnswer() {
    bool lineWrong = false;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c == '\r' || c == '\n') {
            lineWrong = false;
            continue;
        }
        if (!lineWrong && isYesOrNo(c)) {
            return c;
        }
        lineWrong = true;
        char text[2] = {static_cast<char>(c), '\0'};
        displayOneParamMessage(text, "020I", m_usageFile, false);
    }
    return EOF;
}

// ---------------------------------------------------------------------------
// Local execution

// Drops the operating-system agent types that cannot run on this machine.
void refuseForeignTypes() {
    ZEL::String wq("WQ");
    ZEL::String jq("JQ");
    for (unsigned i = 0; i < m_agentTypeArray.getSize();) {
        if (m_agentTypeArray[i] == wq || m_agentTypeArray[i] == jq) {
            ZEL::CharStar type = m_agentTypeArray[i].c_str();
            displayTwoParamMessage(type, "UNIX", "023W", m_usageFile, true);
            m_agentTypeArray.remove(i);
        } else {
            ++i;
        }
    }
}

// Asks once whether to act on the listed types. False when the user declined
// or gave no answer before the end of input.
bool confirmLocal(const Call &call) {
    ZEL_STEP(call.trace);
    std::string types = joined(m_agentTypeArray);
    displayOneParamMessage(types.c_str(), "018I", m_usageFile, false);
    char answer = 'U';
    bool read = readAnswerWord(&answer);
    while (read && !isYesOrNo(answer)) {
        char text[2] = {answer, '\0'};
        displayOneParamMessage(text, "020I", m_usageFile, false);
        read = readAnswerWord(&answer);
    }
    if (!read) {
        ZEL_ERROR("end of input before an answer; nothing is done");
        displayOneParamMessage(types.c_str(), "027W", m_usageFile, true);
        return false;
    }
    return answer == 'Y' || answer == 'y';
}

// Acts on every remaining type, whatever became of the ones before it. The
// result is 0 when every type was done; otherwise the class of the first
// failure: 7 when a type's operation failed, 9 when a type could not be tried
// because the installation home has no value.
int actLocally(const Call &call) {
    ZEL_STEP(call.trace);
    int result = 0;
    for (m_agentTypeArrayIdx = 0; m_agentTypeArrayIdx < m_agentTypeArray.getSize();
         ++m_agentTypeArrayIdx) {
        agent_info &scratch = zelrec::current();
        takeEntry(scratch.agentCode, m_agentTypeArray, m_agentTypeArrayIdx);
        ZEL_DETAIL("Attempting local execution for agent type %s", scratch.agentCode);
        displayOneParamMessage(scratch.agentCode, "007I", m_usageFile, true);
        if (Initialize_Tolven_Home() == 0) {
            ZEL_ERROR("No value for %s - MANAGEMENT FUNCTIONS DISABLED", "TOLVENHOME");
            displayTwoParamMessage(scratch.agentCode, "TOLVENHOME", "017E", m_usageFile, true);
            result = result != 0 ? result : 9;
            continue;
        }
        ZEL::String code(scratch.agentCode);
        code.toLower();
        ZEL::String instance;
        TASK_RC rc;
        switch (call.command) {
            case START:
                rc = startAgent(code, instance, nullptr);
                break;
            case STOP:
                rc = stopAgent(code, instance, nullptr);
                break;
            default:
                rc = restartAgent(code, instance, nullptr);
                break;
        }
        displayOneParamMessage(scratch.agentCode, rc == 0 ? "015I" : "016E", m_usageFile, true);
        if (rc != 0) {
            ZEL_ERROR("local operation for agent type %s failed, rc = [%d]", scratch.agentCode,
                      static_cast<int>(rc));
            result = result != 0 ? result : 7;
        }
    }
    return result;
}

int localExecution(const Call &call) {
    ZEL_STEP(call.trace);
    refuseForeignTypes();
    if (m_agentTypeArray.getSize() == 0) {
        *call.processed = 'Y';
        return 6;
    }
    int result = 0;
    if (m_forceFlag != 0 || confirmLocal(call)) {
        result = actLocally(call);
    }
    endRun(call);
    return result;
}

// ---------------------------------------------------------------------------
// First call

int firstCall(const Call &call) {
    ZEL_STEP(call.trace);
    ZEL_DETAIL("cmd line parms:");
    for (int i = 2; i < call.argc; ++i) {
        ZEL_DETAIL("   arg = [%s]", call.argv[i]);
    }
    if (!zelrec::create()) {
        ZEL_ERROR("no memory for an agent record");
        return endWithKey(call, "099E@S", 8);
    }
    forgetWhatWasLearnt();
    agent_info &rec = *m_currentAgentInfo;
    for (int i = 2; i < call.argc; ++i) {
        const char *word = call.argv[i];
        if (strcasecmp(word, "-n") == 0 || strcasecmp(word, "--node") == 0) {
            if (i + 1 >= call.argc) {
                ZEL_ERROR("option %s has no value", word);
                zelreq::put(call.pSelectRequest, "024E@S@1@");
                zelreq::add(call.pSelectRequest, word);
                *call.processed = 'Y';
                return 1;
            }
            if (!zelrec::fit(rec.node, call.argv[i + 1])) {
                ZEL_ERROR("node name is longer than %zu characters", sizeof rec.node - 1);
                return refuseLongOption(call, "--node", "64");
            }
        } else if (strcasecmp(word, "-f") == 0 || strcasecmp(word, "--force") == 0) {
            m_forceFlag = 1;
        }
    }

    ZEL::Array<ZEL::String> forms;
    forms.append(ZEL::String("-t"));
    forms.append(ZEL::String("--type"));
    getCmdLineArgsArray(call.argc, call.argv, forms, m_agentTypeArray, true);
    forms.clear();
    forms.append(ZEL::String("-m"));
    forms.append(ZEL::String("--system"));
    getCmdLineArgsArray(call.argc, call.argv, forms, m_msnArray, false);
    if (!allFit(m_agentTypeArray, sizeof rec.agentCode)) {
        ZEL_ERROR("an agent type is longer than %zu characters", sizeof rec.agentCode - 1);
        return refuseLongOption(call, "--type", "32");
    }
    if (!allFit(m_msnArray, sizeof rec.msn)) {
        ZEL_ERROR("a managed system name is longer than %zu characters", sizeof rec.msn - 1);
        return refuseLongOption(call, "--system", "64");
    }

    bool systems = m_msnArray.getSize() > 0;
    bool types = m_agentTypeArray.getSize() > 0;
    bool node = rec.node[0] != '\0';
    if (systems && (types || node)) {
        return endWithKey(call, "010E@S", 1);
    }
    if (systems) {
        takeEntry(rec.msn, m_msnArray, m_msnArrayIdx++);
        return (
            setupGetManagedSystemInfoQuery(call.pSelectRequest, call.sendSoapReq, call.processed));
    }
    if (!types) {
        return endWithKey(call, "002E@S", 1);
    }
    if (node) {
        takeEntry(rec.agentCode, m_agentTypeArray, m_agentTypeArrayIdx++);
        return (setupGetNodeHostnameQuery(call.pSelectRequest, call.sendSoapReq, call.processed));
    }
    return localExecution(call);
}

// ---------------------------------------------------------------------------
// Lookup chain

int walkOn(const Call &call);

int nextLookup(const Call &call) {
    ZEL_STEP(call.trace);
    ZEL_DETAIL("checking for more agents to process");
    if (m_msnArrayIdx < m_msnArray.getSize()) {
        ZEL_DETAIL("processing additional MSNs");
        if (!zelrec::create()) {
            return endWithKey(call, "099E@S", 8);
        }
        takeEntry(m_currentAgentInfo->msn, m_msnArray, m_msnArrayIdx++);
        ZEL_DETAIL("now processing managed system [%s]", m_currentAgentInfo->msn);
        return (
            setupGetManagedSystemInfoQuery(call.pSelectRequest, call.sendSoapReq, call.processed));
    }
    if (m_agentTypeArrayIdx < m_agentTypeArray.getSize()) {
        ZEL_DETAIL("processing additional product types");
        char node[sizeof(agent_info::node)];
        zelrec::cut(node, zelrec::current().node);
        if (!zelrec::create()) {
            return endWithKey(call, "099E@S", 8);
        }
        zelrec::cut(m_currentAgentInfo->node, node);
        takeEntry(m_currentAgentInfo->agentCode, m_agentTypeArray, m_agentTypeArrayIdx++);
        ZEL_DETAIL("now processing agent product code [%s]", m_currentAgentInfo->agentCode);
        return (setupGetNodeHostnameQuery(call.pSelectRequest, call.sendSoapReq, call.processed));
    }
    if (m_currentVectorIdx >= m_AgentInfoVector.size()) {
        // Only a host that calls on with nothing outstanding gets here.
        ZEL_ERROR("no agent record left to walk");
        return endWithKey(call, "099E@S", 8);
    }
    return walkOn(call);
}

int afterManagedSystemInfo(const Call &call) {
    ZEL_STEP(call.trace);
    return processGetManagedSystemInfoQuery(call.soapResponse, call.pSelectRequest,
                                            call.sendSoapReq, call.processed);
}

int afterManagedOsInfo(const Call &call) {
    ZEL_STEP(call.trace);
    int rc = processGetManagedOSInfoQuery(call.soapResponse, call.pSelectRequest, call.sendSoapReq,
                                          call.processed, "022E");
    if (rc != 0) {
        if (zelreq::endsWith(call.pSelectRequest, "@S")) {
            // The key names the managed system whose operating-system agent is missing.
            zelreq::add(call.pSelectRequest, "@1@");
            zelreq::add(call.pSelectRequest, zelrec::current().msn);
        }
        return rc;
    }
    ZEL_DETAIL("pushing agent info [%s] onto vector", zelrec::current().msn);
    zelrec::setQueryKind(NO_QUERY);
    m_AgentInfoVector.push_back(m_currentAgentInfo);
    return nextLookup(call);
}

int afterNodeHostname(const Call &call) {
    ZEL_STEP(call.trace);
    int rc = processGetNodeHostnameQuery(call.soapResponse, call.pSelectRequest, call.sendSoapReq,
                                         call.processed, "004E");
    if (rc == 0) {
        setupGetAgentManagedSystemInfoQuery(call.pSelectRequest, call.sendSoapReq);
    }
    return rc;
}

// The records found are walked with the others once every type is looked up:
// no record's systems are asked before the walk, so that none is asked twice
// and none after a record asked before it was found to serve it.
int afterAgentManagedSystemInfo(const Call &call) {
    ZEL_STEP(call.trace);
    int rc = processGetAgentManagedSystemInfoQueryResponse(call.soapResponse, call.pSelectRequest,
                                                           call.sendSoapReq, call.processed);
    if (rc != 0) {
        return rc;
    }
    zelrec::setQueryKind(NO_QUERY);
    return nextLookup(call);
}

int startExecution(const Call &call);

// Whether the record's system is one that a record already asked serves: a
// system of that record's agent, which serves none of its own, so that the
// answer would name nothing. It then lists itself alone, as after such an
// answer.
bool servedByOneAsked(const Call &call, agent_info &rec) {
    ZEL_STEP(call.trace);
    auto server = m_systemServers.find(rec.msn);
    if (server == m_systemServers.end()) {
        return false;
    }
    ZEL_DETAIL("agent record [%s]: its systems are not asked, it is served by [%s]", rec.msn,
               server->second.c_str());
    zelrec::cut(rec.managedSystems, rec.msn);
    return true;
}

// The walk: the managed systems of each record of the vector in turn, one
// look-up per call, passing over the records already known to be served.
int walkOn(const Call &call) {
    ZEL_STEP(call.trace);
    while (m_currentVectorIdx < m_AgentInfoVector.size()) {
        agent_info *rec = m_AgentInfoVector[m_currentVectorIdx++];
        if (!servedByOneAsked(call, *rec)) {
            ZEL_DETAIL("getting systems managed by agent");
            m_currentAgentInfo = rec;
            setupGetSystemsManagedByAgent(call.pSelectRequest, call.sendSoapReq, rec->msn);
            return 0;
        }
    }
    ZEL_DETAIL("All agents processed and queued");
    return startExecution(call);
}

int afterSystemsManagedByAgent(const Call &call) {
    ZEL_STEP(call.trace);
    processGetSystemsManagedByAgent(call.soapResponse, call.pSelectRequest, call.sendSoapReq,
                                    call.processed);
    zelrec::setQueryKind(NO_QUERY);
    return walkOn(call);
}

// ---------------------------------------------------------------------------
// One action per agent

// The systems agent serves: as the answer to its managed-systems look-up
// named them, or else as its shown list names them after the agent's own
// name (into fromList). An entry at the end of a shown list that filled its
// field may have been cut and counts only when it is whole.
const std::vector<std::string> &servedBy(const agent_info &agent,
                                         std::vector<std::string> &fromList) {
    auto kept = m_servedSystems.find(&agent);
    if (kept != m_servedSystems.end() && kept->second.msn == agent.msn) {
        return kept->second.names;
    }
    fromList.clear();
    size_t own = std::strlen(agent.msn);
    const char *list = agent.managedSystems;
    size_t length = strnlen(list, sizeof agent.managedSystems);
    if (std::strncmp(list, agent.msn, own) != 0) {
        return fromList;
    }
    for (const char *at = std::strstr(list + own, ", "); at != nullptr;) {
        const char *entry = at + 2;
        const char *next = std::strstr(entry, ", ");
        if (next != nullptr) {
            fromList.emplace_back(entry, static_cast<size_t>(next - entry));
        } else if (length < sizeof agent.managedSystems - 1) {
            fromList.emplace_back(entry);
        }
        at = next;
    }
    return fromList;
}

// The records of the run that serve one system, in order, and the first of
// them not known to be dropped: records are dropped only as they are decided,
// in order, so the cursor only moves on.
struct Servers {
    std::vector<size_t> records;
    size_t next = 0;

    size_t firstRemaining(const std::vector<char> &dropped, size_t none) {
        while (next < records.size() && dropped[records[next]] != 0) {
            ++next;
        }
        return next < records.size() ? records[next] : none;
    }
};

// For each system, the records that serve it. A record that names itself does
// not serve itself.
std::unordered_map<std::string, Servers> serversOfEachSystem() {
    std::unordered_map<std::string, Servers> servers;
    std::vector<std::string> fromList;
    for (size_t j = 0; j < m_AgentInfoVector.size(); ++j) {
        const agent_info &rec = *m_AgentInfoVector[j];
        for (const std::string &name : servedBy(rec, fromList)) {
            if (name.empty() || name == rec.msn) {
                continue;
            }
            std::vector<size_t> &records = servers[name].records;
            if (records.empty() || records.back() != j) {
                records.push_back(j);
            }
        }
    }
    return servers;
}

// The agent that serves the record's system, as the managed-system road
// learnt it; null for an agent's own row and where nothing was learnt.
const std::string *servingAgentOf(const agent_info &rec) {
    auto found = m_servingAgents.find(&rec);
    if (found == m_servingAgents.end() || found->second.msn != rec.msn ||
        found->second.agent.empty()) {
        return nullptr;
    }
    return &found->second.agent;
}

// What is decided of one record: kept, or dropped for the record that stands
// for it (`by`).
struct Decision {
    enum Kind { Kept, NamedTwice, ServedByRecord, SameAgent } kind = Kept;
    size_t by = 0;
};

// Decides on each record in order: dropped when an earlier kept record has
// its name, another record not dropped serves its managed system, or an
// earlier kept record is of the agent that serves it (the agent's own record,
// or one of its systems), whichever of them comes first, as the trace says.
std::vector<Decision> decideRecords(const Call &call) {
    ZEL_STEP(call.trace);
    const size_t count = m_AgentInfoVector.size();
    std::unordered_map<std::string, Servers> servers = serversOfEachSystem();
    std::unordered_map<std::string, size_t> firstKept;
    std::unordered_map<std::string, size_t> firstKeptOfAgent;
    std::vector<char> dropped(count, 0);
    std::vector<Decision> decisions(count);
    auto earliest = [count](const std::unordered_map<std::string, size_t> &seen,
                            const std::string &key) {
        auto found = seen.find(key);
        return found != seen.end() ? found->second : count;
    };
    for (size_t i = 0; i < count; ++i) {
        const agent_info &rec = *m_AgentInfoVector[i];
        const std::string *agent = servingAgentOf(rec);
        size_t named = earliest(firstKept, rec.msn);
        auto found = servers.find(rec.msn);
        size_t server =
            found != servers.end() ? found->second.firstRemaining(dropped, count) : count;
        size_t sibling = agent != nullptr ? earliest(firstKeptOfAgent, *agent) : count;
        Decision &decision = decisions[i];
        if (named < count && named <= server && named <= sibling) {
            ZEL_DETAIL("agent record [%s] dropped: named twice", rec.msn);
            decision = {Decision::NamedTwice, named};
        } else if (server < count && server <= sibling) {
            ZEL_DETAIL("agent record [%s] dropped: served by [%s]", rec.msn,
                       m_AgentInfoVector[server]->msn);
            decision = {Decision::ServedByRecord, server};
        } else if (sibling < count) {
            const char *keeper = m_AgentInfoVector[sibling]->msn;
            if (*agent == keeper) {
                ZEL_DETAIL("agent record [%s] dropped: served by [%s]", rec.msn, keeper);
            } else {
                ZEL_DETAIL("agent record [%s] dropped: served by [%s], as [%s] is", rec.msn,
                           agent->c_str(), keeper);
            }
            decision = {Decision::SameAgent, sibling};
        } else {
            firstKept.emplace(rec.msn, i);
            // A kept record stands for its agent: the agent's own, or a system of it.
            firstKeptOfAgent.emplace(agent != nullptr ? *agent : std::string(rec.msn), i);
            continue;
        }
        dropped[i] = 1;
    }
    return decisions;
}

// The kept record that stands for the systems of its agent names, in its
// shown list, each system dropped for it that its list does not name yet.
void nameSystemsStoodFor(agent_info &keeper, const agent_info &dropped) {
    std::vector<std::string> fromList;
    for (const std::string &name : servedBy(keeper, fromList)) {
        if (name == dropped.msn) {
            return;
        }
    }
    zelrec::appendCut(keeper.managedSystems, ", ");
    zelrec::appendCut(keeper.managedSystems, dropped.msn);
}

// One action per agent and run: drops each record whose managed system
// another remaining record of the run serves, each record of a system whose
// agent an earlier kept record is of, and each repeated name, so that the
// question and the messages list every agent once and no agent is acted on
// twice. Records are decided in order, those before the one decided being
// the ones kept, so of two records that serve each other the later one stays
// and serves both. Distinct agents (two agents of one product on one host)
// all stay. The records are decided first and then dropped in one pass;
// false, with every record left, when there was no memory to decide.
bool keepOneRecordPerAgent(const Call &call) {
    ZEL_STEP(call.trace);
    const size_t count = m_AgentInfoVector.size();
    std::vector<Decision> decisions;
    try {
        decisions = decideRecords(call);
        for (size_t i = 0; i < count; ++i) {
            if (decisions[i].kind == Decision::SameAgent) {
                nameSystemsStoodFor(*m_AgentInfoVector[decisions[i].by], *m_AgentInfoVector[i]);
            }
        }
    } catch (const std::bad_alloc &) {
        ZEL_ERROR("no memory to find the records served by others");
        forgetWhatWasLearnt();
        return false;
    }
    forgetWhatWasLearnt();
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        agent_info *rec = m_AgentInfoVector[i];
        if (decisions[i].kind == Decision::Kept) {
            m_AgentInfoVector[kept++] = rec;
            continue;
        }
        if (m_currentAgentInfo == rec) {
            m_currentAgentInfo = nullptr;
        }
        delete rec;
    }
    m_AgentInfoVector.resize(kept);
    if (m_currentAgentInfo == nullptr && !m_AgentInfoVector.empty()) {
        m_currentAgentInfo = m_AgentInfoVector.back();
    }
    return true;
}

int executionStep(const Call &call);

// After the walk: one record per agent, then the execution phase.
int startExecution(const Call &call) {
    ZEL_STEP(call.trace);
    if (!keepOneRecordPerAgent(call)) {
        return endWithKey(call, "099E@S", 8);
    }
    m_currentVectorIdx = 0;
    zelrec::setQueryKind(GET_AGENT_INFO_FROM_ZELDPLY);
    return executionStep(call);
}

// ---------------------------------------------------------------------------
// Execution phase

int executionStep(const Call &call) {
    ZEL_STEP(call.trace);
    ZEL_DETAIL("checking for more agents to execute against");
    if (m_currentVectorIdx >= m_AgentInfoVector.size()) {
        ZEL_DETAIL("no more agents to execute against, exiting.");
        return endRun(call);
    }
    const char *literal = commandLiteral(call.command);
    if (m_currentVectorIdx == 0) {
        for (agent_info *rec : m_AgentInfoVector) {
            if (std::strstr(DEF_MGMTAGENTTYPES, rec->agentCode) != nullptr) {
                ZEL_ERROR(
                    "agent msn [%s] is an OS Agent (cannot be remotely "
                    "started/stopped/restarted)",
                    rec->msn);
                zelreq::put(call.pSelectRequest, "019E@S@2@");
                zelreq::add(call.pSelectRequest, rec->msn);
                zelreq::add(call.pSelectRequest, "@");
                zelreq::add(call.pSelectRequest, rec->agentCode);
                *call.processed = 'Y';
                return 9;
            }
        }
    }
    for (;;) {
        int answer = 1;
        if (m_currentVectorIdx == 0) {
            answer = confirmRequestExecution(call.pSelectRequest, literal,
                                             call.command == RESTART ? 0 : 1);
        }
        if (answer != 1) {
            return endRun(call);
        }
        m_currentAgentInfo = m_AgentInfoVector[m_currentVectorIdx++];
        if (setupRunAgentCommandQuery(call.pSelectRequest, call.sendSoapReq, literal)) {
            return 0;
        }
        ZEL_DETAIL("agent already started/stopped, continuing.");
        if (m_currentVectorIdx >= m_AgentInfoVector.size()) {
            ZEL_DETAIL("no more agents to execute against, exiting.");
            return endRun(call);
        }
    }
}

// ---------------------------------------------------------------------------
// Continuation call

int afterDeployment(const Call &call) {
    ZEL_STEP(call.trace);
    int rc = processRunAgentCommandQuery(call.soapResponse, call.pSelectRequest, call.sendSoapReq,
                                         call.processed);
    return rc != 0 ? rc : executionStep(call);
}

// The one switch: the response goes to the step of the outstanding query.
int continueRun(const Call &call) {
    ZEL_STEP(call.trace);
    if (call.statusCode != 0) {
        ZEL_ERROR("STATUS CODE RETURNED = %d", call.statusCode);
        return endWithKey(call, "099E@S", 8);
    }
    int rc = 0;
    switch (m_currentQueryType) {
        case NO_QUERY:
            // Only a host that calls on with nothing outstanding gets here.
            rc = nextLookup(call);
            break;
        case GET_MANAGED_SYSTEM_INFO:
            rc = afterManagedSystemInfo(call);
            break;
        case GET_MANAGED_OS_INFO:
            rc = afterManagedOsInfo(call);
            break;
        case GET_NODE_HOSTNAME:
            rc = afterNodeHostname(call);
            break;
        case GET_AGENT_MANAGED_SYSTEM_INFO:
            rc = afterAgentManagedSystemInfo(call);
            break;
        case GET_SYSTEMS_MANAGED_BY_AGENT:
            rc = afterSystemsManagedByAgent(call);
            break;
        case GET_AGENT_INFO_FROM_ZELDPLY:
            rc = afterDeployment(call);
            break;
        default:
            break;
    }
    if (rc != 0) {
        *call.processed = 'Y';
    }
    return rc;
}

// Reads RETVAL the way the standard text-to-integer conversion does, without
// its undefined behaviour on overflow.
long retvalNumber(const char *text) {
    return std::strtol(text, nullptr, 10);
}

}  // namespace

extern "C" {

int runAgentCommand(int argc, char *argv[], char **pSelectRequest, const char *soapResponse,
                    int statusCode, int *pContinuation, char *processed, char *sendSoapReq,
                    AgentCommand command, const char *usageFile) {
    ZEL_TRACED("runAgentCommand");
    zelreq::clear(pSelectRequest);
    m_usageFile = usageFile;
    Call call{argc,      argv,        pSelectRequest, soapResponse, statusCode,
              processed, sendSoapReq, command,        &zelTrace_};
    bool first =
        (pContinuation == nullptr || *pContinuation == 0) && m_currentQueryType == NO_QUERY;
    int result;
    try {
        result = first ? firstCall(call) : continueRun(call);
    } catch (const std::bad_alloc &) {
        // The string runtime, the option arrays and the record list throw when
        // memory runs out; that ends the run like any other failed step, and
        // nothing leaves the entry for a host that cannot take exceptions.
        ZEL_ERROR("out of memory; the command stops");
        result = endWithKey(call, "099E@S", 8);
    }
    ZEL_DETAIL("current request=[%d]", m_currentQueryType);
    ZEL_DETAIL("processed=[%c]", *processed);
    ZEL_DETAIL("sendSoapReq=[%c]", *sendSoapReq);
    if ((*pSelectRequest)[0] != '\0') {
        ZEL_DETAIL("pSelectRequest=[%s]", *pSelectRequest);
    }
    ZEL_RETURN(result);
}

// ---------------------------------------------------------------------------
// Confirmation

int confirmRequestExecution(char ** /*pSelectRequest*/, const char * /*commandLiteral*/,
                            int /*notRestart*/) {
    ZEL_TRACED("confirmRequestExecution");
    if (m_forceFlag != 0) {
        ZEL_RETURN(1);
    }
    std::string codes;
    std::string systems;
    for (size_t k = 0; k < m_AgentInfoVector.size(); ++k) {
        const agent_info *rec = m_AgentInfoVector[k];
        if (k > 0) {
            systems += ", ";
        }
        systems += rec->managedSystems;
        if (codes.find(rec->agentCode) == std::string::npos) {
            if (k > 0) {
                codes += ", ";
            }
            codes += rec->agentCode;
        }
    }
    displayTwoParamMessage(codes.c_str(), systems.c_str(), "006I", m_usageFile, false);
    int c = readLineAnswer();
    if (c == EOF) {
        ZEL_ERROR("end of input before an answer; nothing is done");
        displayOneParamMessage(codes.c_str(), "027W", m_usageFile, true);
        ZEL_RETURN(0);
    }
    ZEL_RETURN(c == 'N' || c == 'n' ? 0 : 1);
}

bool confirmCommandExection(const char *msgKey, const char *msgFile) {
    ZEL_TRACED("confirmCommandExection");
    int c = std::getchar();
    ZEL_DETAIL("Message key: [%s] Message File [%s]", msgKey, msgFile);
    while (c != EOF && !isYesOrNo(c)) {
        // Throw away the rest of the typed line, then ask again.
        if (c != '\n') {
            int rest = std::getchar();
            while (rest != EOF && rest != '\n') {
                rest = std::getchar();
            }
        }
        char text[2] = {static_cast<char>(c), '\0'};
        displayOneParamMessage(text, msgKey, msgFile, false);
        c = std::getchar();
    }
    if (c == EOF) {
        ZEL_ERROR("end of input before an answer; taken as no");
        zelTrace_.exitWith(__LINE__, 0);
        return false;
    }
    bool yes = c == 'Y' || c == 'y';
    zelTrace_.exitWith(__LINE__, yes ? 1 : 0);
    return yes;
}

// ---------------------------------------------------------------------------
// Deployment request and result

void createDeployTableQuery(char **pSelectRequest, const char *commandLiteral) {
    ZEL_TRACED("createDeployTableQuery");
    const agent_info &rec = zelrec::current();
    zelreq::put(pSelectRequest, "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE ");
    zelreq::add(pSelectRequest, "TARGETMSN = '");
    zelreq::addValue(pSelectRequest, rec.msn);
    zelreq::add(pSelectRequest, "' AND NODEID = '");
    zelreq::addValue(pSelectRequest, rec.node);
    zelreq::add(pSelectRequest, "' AND PRODUCT = '");
    zelreq::addValue(pSelectRequest, rec.agentCode);
    zelreq::add(pSelectRequest, "' AND COMMAND = ");
    zelreq::add(pSelectRequest, commandLiteral);
}

bool setupRunAgentCommandQuery(char **pSelectRequest, char *sendSoapReq,
                               const char *commandLiteral) {
    ZEL_TRACED("setupRunAgentCommandQuery");
    const agent_info &rec = zelrec::current();
    bool proceed = true;
    if (std::strcmp(commandLiteral, "'START'") == 0 && rec.online == 'Y') {
        ZEL_DETAIL("Agent [%s] is already started.", rec.msn);
        displayTwoParamMessage(rec.agentCode, rec.managedSystems, "014I", m_usageFile, true);
        proceed = false;
    } else if (std::strcmp(commandLiteral, "'STOP'") == 0 && rec.online == 'N') {
        ZEL_DETAIL("Agent [%s] is already stopped.", rec.msn);
        displayTwoParamMessage(rec.agentCode, rec.managedSystems, "014I", m_usageFile, true);
        proceed = false;
    }
    if (proceed) {
        displayOneParamMessage(rec.agentCode, "007I", m_usageFile, true);
        createDeployTableQuery(pSelectRequest, commandLiteral);
        ZEL_DETAIL("ZELDPLY QUERY = [%s]", *pSelectRequest);
        *sendSoapReq = 'Y';
    }
    zelrec::setQueryKind(GET_AGENT_INFO_FROM_ZELDPLY);
    zelTrace_.exitWith(__LINE__, proceed ? 1 : 0);
    return proceed;
}

int processRunAgentCommandQuery(const char *soapResponse, char **pSelectRequest,
                                char * /*sendSoapReq*/, char *processed) {
    ZEL_TRACED("processRunAgentCommandQuery");
    ZEL_DETAIL("GET_AGENT_INFO_FROM_ZELDPLY QUERY RESPONSE = [%s]", soapResponse);
    int rows = 0;
    char **values = nullptr;
    int parsed = parseSoapResponseIntoArray(soapResponse, &rows, 3, &values);
    int result = 0;
    if (parsed != 0) {
        ZEL_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", parsed);
        zelreq::put(pSelectRequest, "099E@S");
        *processed = 'Y';
        result = 8;
        values = nullptr;
        rows = 0;
    } else if (rows != 1) {
        ZEL_ERROR("parseSoapResponseIntoArray returned 0 rows");
        zelreq::put(pSelectRequest, "099E@S");
        *processed = 'Y';
        result = 8;
    } else if (std::strcmp(values[0], "0") == 0) {
        if (m_currentAgentInfo == nullptr) {
            ZEL_ERROR("Could not display success msg");
            ZEL_ERROR("agentCode addr [%d] node addr [%d] msn addr [%d]", 0, 0, 0);
            result = 9;
        } else {
            displayThreeParamMessage(m_currentAgentInfo->agentCode, m_currentAgentInfo->node,
                                     m_currentAgentInfo->managedSystems, "008I", m_usageFile, true);
        }
    } else {
        const agent_info &rec = zelrec::current();
        ZEL_ERROR("ZELDPLY error code = [%s]", values[0]);
        ZEL_ERROR("ZELDPLY msg id = [%s]", values[1]);
        ZEL_ERROR("ZELDPLY msg parms = [%s]", values[2]);
        if (retvalNumber(values[0]) == 19) {
            ZEL_ERROR("OS Agent [%s] that manages [%s] is not running", rec.node, values[2]);
            zelreq::put(pSelectRequest, "021E@S@2@");
            zelreq::add(pSelectRequest, values[2]);
            zelreq::add(pSelectRequest, "@");
            zelreq::add(pSelectRequest, rec.node);
            result = 9;
        } else {
            displayOneParamMessage(rec.agentCode, "009E", m_usageFile, true);
            displayDeploymentErrorMessage(values[1], values[2]);
            result = 7;
        }
    }
    deleteValuesArray(values, rows > 0 ? rows * 3 : 0);
    zelrec::setQueryKind(GET_AGENT_INFO_FROM_ZELDPLY);
    ZEL_RETURN(result);
}

// ---------------------------------------------------------------------------
// Multi-record agent lookup

int processGetAgentManagedSystemInfoQueryResponse(const char *soapResponse, char **pSelectRequest,
                                                  char * /*sendSoapReq*/, char *processed) {
    ZEL_TRACED("processGetAgentManagedSystemInfoQueryResponse");
    ZEL_DETAIL("SOAP RESPONSE = [%s]", soapResponse);
    if (m_currentAgentInfo == nullptr && !zelrec::create()) {
        ZEL_ERROR("no memory for an agent record");
        zelreq::put(pSelectRequest, "099E@S");
        *processed = 'Y';
        ZEL_RETURN(8);
    }
    agent_info &first = *m_currentAgentInfo;
    int rows = 0;
    char **values = nullptr;
    int parsed = parseSoapResponseIntoArray(soapResponse, &rows, 3, &values);
    if (parsed != 0 || rows <= 0) {
        ZEL_RETURN(
            zelresp::refuseNoAgent(zelTrace_, parsed, pSelectRequest, processed, first.agentCode));
    }
    // Every name is checked before any record is made, so a refused answer
    // leaves the records as they were.
    for (int r = 0; r < rows; ++r) {
        if (std::strlen(values[r * 3]) >= sizeof first.msn) {
            ZEL_ERROR("managed system name of agent [%s] is longer than %zu characters",
                      first.agentCode, sizeof first.msn - 1);
            deleteValuesArray(values, rows * 3);
            ZEL_RETURN(zelresp::refuseLongValue(pSelectRequest, processed, "NODE", "64"));
        }
    }
    int result = 0;
    for (int r = 0; r < rows; ++r) {
        if (r > 0) {
            agent_info *previous = m_currentAgentInfo;
            if (!zelrec::create()) {
                ZEL_ERROR("no memory for an agent record");
                zelreq::put(pSelectRequest, "099E@S");
                *processed = 'Y';
                result = 8;
                break;
            }
            zelrec::cut(m_currentAgentInfo->node, previous->node);
            zelrec::cut(m_currentAgentInfo->agentCode, previous->agentCode);
        }
        agent_info &rec = zelrec::current();
        zelrec::cut(rec.msn, values[r * 3]);
        rec.online = values[r * 3 + 1][0];
        zelrec::cut(rec.version, values[r * 3 + 2]);
        try {
            m_AgentInfoVector.push_back(m_currentAgentInfo);
        } catch (const std::bad_alloc &) {
            deleteValuesArray(values, rows * 3);  // out of memory ends the run: rows go first
            throw;
        }
        ZEL_DETAIL("current agent msn = [%s]", rec.msn);
    }
    deleteValuesArray(values, rows * 3);
    ZEL_RETURN(result);
}

}  // extern "C"
