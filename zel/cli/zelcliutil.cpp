// Statement builders on the node-status table, the response processors other
// than the multi-record agent lookup, record initialisation, message display,
// command-line option helpers, string encryption wrappers and the auxiliary
// status checks.
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "zelcli.h"
#include "zelclirecord.h"
#include "zelclirequest.h"
#include "zelcliresponse.h"
#include "zelcry.h"
#include "zeltrace.h"

namespace {

const char *const kCatalogueOfComponent = "zel_ctrl_msg.xml";
// Bounds the params array of displayDeploymentErrorMessage, whose initialiser spells out five
// nulls; change both together.
const int kMaxComponentParams = 5;

// Asks the host for rows, starting from no rows and no array as it expects.
int parseRows(const char *soapResponse, int columns, int *rows, char ***values) {
    *rows = 0;
    *values = nullptr;
    // The values come back as one flat array, row after row: with 2 columns, the second row starts
    // at values[2]. The processors here that select several columns read the first row, so their
    // indices are plain column numbers.
    return parseSoapResponseIntoArray(soapResponse, rows, columns, values);
}

// The columns of GET_MANAGED_SYSTEM_INFO (PRODUCT, HOSTADDR, VXONLINE,
// VERSION, RESERVED, THRUNODE) and of GET_MANAGED_OS_INFO (NODE, THRUNODE).
const int kSystemColumns = 6;
// Both counts must match the SELECT lists that produce the answers. They are used for parsing and
// again for releasing, where rows * columns gives the number of strings to free.
const int kOsAgentColumns = 2;

// Keeps the THRUNODE of rec's system row until its host's operating-system
// agent is known. Without memory for it nothing is kept, and the record
// counts as an agent's own row: at worst its agent is acted on twice.
void keepThrunode(const agent_info &rec, const char *thrunode) {
    // Inserting into the map and copying the strings can each run out of memory; erasing by key
    // afterwards also removes a half-filled entry, and does nothing when the insertion itself
    // failed.
    try {
        serving_agent &serving = m_servingAgents[&rec];
        // The map is keyed by the record's address, which stays the same when the record is filled
        // for another system. The stored msn lets decideServingAgent recognise an entry left from
        // such an earlier use.
        serving.msn = rec.msn;
        serving.thrunode = thrunode;
        // An empty agent means that no other node is known to serve this system;
        // decideServingAgent fills it later if the answer about the host's agent shows one.
        serving.agent.clear();
    } catch (const std::bad_alloc &) {
        m_servingAgents.erase(&rec);
    }
}

// With the THRUNODE of the operating-system agent of rec's host (the node
// the host's agents are reached through): rec's system row reached through
// another node is a managed system, served by the agent of that node. When
// either is not known, the row counts as an agent's own: never are two
// agents taken for one.
void decideServingAgent(ZEL::TraceScope &zelTrace_, const agent_info &rec, const char *osThrunode) {
    auto kept = m_servingAgents.find(&rec);
    if (kept == m_servingAgents.end() || kept->second.msn != rec.msn) {
        return;
    }
    serving_agent &serving = kept->second;
    // With a kept THRUNODE of "A" and an osThrunode of "A" the row is the agent's own and agent
    // stays empty; with "B" kept against "A", the system is served by "B".
    if (serving.thrunode.empty() || *osThrunode == '\0' || serving.thrunode == osThrunode) {
        return;
    }
    try {
        serving.agent = serving.thrunode;
    } catch (const std::bad_alloc &) {
        // Dropping the whole entry puts the record back in the state of an agent's own row, the
        // same fallback keepThrunode uses.
        m_servingAgents.erase(kept);
        return;
    }
    ZEL_DETAIL("managed system [%s] is served by agent [%s]", rec.msn, serving.agent.c_str());
}

// Releases parsed rows; an answer without rows leaves nothing to release.
void releaseRows(char **values, int rows, int columns) {
    if (rows > 0) {
        deleteValuesArray(values, rows * columns);
    }
}

// Shows key from msgFile with count copies of params; the host never gets the
// caller's storage.
void displayCopies(const char *msgKey, const char *msgFile, bool complete, int count,
                   const char *const *params) {
    // Three slots are enough for the wrappers below, which pass a count of 1, 2 or 3; a message
    // with more parameters needs a larger array here.
    char *copies[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < count; ++i) {
        // A null parameter is shown as empty text, so its position in the message is still filled.
        const char *text = params[i] != nullptr ? params[i] : "";
        size_t length = std::strlen(text);
        copies[i] = static_cast<char *>(std::malloc(length + 1));
        if (copies[i] != nullptr) {
            std::memcpy(copies[i], text, length + 1);
        }
    }
    // The copies live just for the length of this call and are freed right after it.
    displayMsg(msgKey, copies, msgFile, 1, count, complete ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        std::free(copies[i]);
    }
}

// Searches argv from word 2 for the first word equal, ignoring case, to one of
// the option's forms; the last word is never taken as an option word. Returns
// its position, or 0 when none matches.
template <class Matches>
int findOption(int argc, char *argv[], Matches matches) {
    // Starting at 2 is what lets 0 stand for "not found". With argc 5, positions 2 and 3 are tried
    // and position 4 is left out. The first match wins, so a repeated option later on the line is
    // not looked at.
    for (int i = 2; i < argc - 1; ++i) {
        if (matches(argv[i])) {
            return i;
        }
    }
    return 0;
}

// Number of value words after position i: up to the next word beginning with '-'.
int countValues(int argc, char *argv[], int i) {
    int n = 0;
    // For the words -m a b -x with i at -m the count is 2. An empty word counts as a value, while
    // a value that itself begins with '-' ends the list.
    for (int j = i + 1; j < argc && argv[j][0] != '-'; ++j) {
        ++n;
    }
    return n;
}

// Runs one operation of the crypto library on a private copy of input. On
// success output takes the library's bytes up to the first NUL among them,
// copied into a zero-filled buffer with room to spare; on failure it keeps its
// text and "099E@S" goes into the message buffer. Traces in the caller's name.
// Either side may be a secret (the text to encrypt, the decrypted text): every
// copy made here is wiped before it is released.
template <class Operation>
int cryptString(ZEL::TraceScope &zelTrace_, const ZEL::String &input, ZEL::String &output,
                char **msgBuffer, const char *operationName, Operation operation) {
    ZEL::CharStar text = input.c_str();
    size_t length = std::strlen(text);
    // The length comes from strlen, so input is taken up to its first NUL; the extra byte holds
    // the terminator, which is copied too but not counted in the length given to the operation.
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        zelreq::put(msgBuffer, "099E@S");
        return 8;
    }
    std::memcpy(copy, static_cast<char *>(text), length + 1);
    char *out = nullptr;
    int outLength = 0;
    int result = 0;
    int rc = operation(copy, static_cast<int>(length), &out, &outLength);
    // A failing operation leaves output as it was. Its out pointer is not released here: CRY_Free
    // is called on the success path alone.
    if (rc != 0) {
        ZEL_ERROR("ERROR - %s returned [%d]", operationName, rc);
        zelreq::put(msgBuffer, "099E@S");
        result = 8;
    } else {
        // A zero or negative length counts as no bytes, which keeps the cast from turning it into
        // a huge size; the buffer is then 10 zero bytes and output becomes empty.
        size_t n = outLength > 0 ? static_cast<size_t>(outLength) : 0;
        char *buffer = static_cast<char *>(std::calloc(n + 10, 1));
        if (buffer == nullptr) {
            zelreq::put(msgBuffer, "099E@S");
            result = 8;
        } else {
            // The copy stops at n bytes even when the library's output has no NUL. What follows is
            // still zero from calloc, so buffer is a terminated string either way.
            for (size_t i = 0; i < n && out[i] != '\0'; ++i) {
                buffer[i] = out[i];
            }
            // The old text of output is wiped before assign replaces it, so that an earlier secret
            // is not left behind in its storage.
            output.wipe();
            output.assign(buffer);
            ZEL::wipe(buffer, n + 10);
            std::free(buffer);
        }
        // The bytes came from the crypto library and go back through its own release function, not
        // through free. This runs whether or not buffer could be allocated.
        CRY_Free(out);
    }
    // Both outcomes of the operation come through here, so the private copy is wiped, terminator
    // included, before its memory is released.
    ZEL::wipe(copy, length + 1);
    std::free(copy);
    return result;
}

}  // namespace

namespace zelresp {

int refuseLongValue(char **pSelectRequest, char *processed, const char *column,
                    const char *maxChars) {
    // put replaces whatever statement or key the buffer held, and the adds complete the key:
    // column "HOSTADDR" and maxChars "32" give "026E@S@2@HOSTADDR@32".
    zelreq::put(pSelectRequest, "026E@S@2@");
    zelreq::add(pSelectRequest, column);
    zelreq::add(pSelectRequest, "@");
    zelreq::add(pSelectRequest, maxChars);
    *processed = 'Y';
    return 8;
}

int keepHostName(ZEL::TraceScope &zelTrace_, agent_info &rec, char *host, const char *kind,
                 const char *name, char **pSelectRequest, char *processed) {
    // Ownership of host ends here whatever the outcome: fit either copies it whole or leaves
    // rec.hostname alone, and host is then freed. It must not be read after that, which is why the
    // trace below names the owner and the limit instead of the host name.
    const bool fits = zelrec::fit(rec.hostname, host);
    std::free(host);
    if (!fits) {
        ZEL_ERROR("host name of %s[%s] is longer than %zu characters", kind, name,
                  sizeof rec.hostname - 1);
        // The trace takes its limit from the field, but the message's limit is literal text, so a
        // change to the width of hostname has to be carried over here by hand.
        return refuseLongValue(pSelectRequest, processed, "HOSTADDR", "32");
    }
    return 0;
}

int refuseNoAgent(ZEL::TraceScope &zelTrace_, int parsed, char **pSelectRequest, char *processed,
                  const char *agentCode) {
    // An answer that parsed well but held no rows arrives with parsed 0 and gets just the second
    // trace line; the key and the return value are the same for both cases.
    if (parsed != 0) {
        ZEL_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", parsed);
    }
    ZEL_ERROR("NO AGENT RETURNED");
    zelreq::putHintKey(pSelectRequest, "013E@S@2@", agentCode);
    *processed = 'Y';
    return 9;
}

}  // namespace zelresp

extern "C" {

// Empties the current record's text fields by setting their first byte and marks it offline;
// without a current record it does nothing. The maps keyed by the record's address are left as
// they are, so their stored msn has to be compared before an entry is used.
void initAgentInfoStruct(void) {
    ZEL_TRACED("initAgentInfoStruct");
    if (m_currentAgentInfo == nullptr) {
        return;
    }
    agent_info &rec = *m_currentAgentInfo;
    rec.msn[0] = '\0';
    rec.node[0] = '\0';
    rec.hostname[0] = '\0';
    rec.hostaddr[0] = '\0';
    rec.version[0] = '\0';
    rec.managedSystems[0] = '\0';
    rec.agentCode[0] = '\0';
    rec.online = 'N';
}

// ---------------------------------------------------------------------------
// Statements on the node-status table

void appendProductTypesQuery(const char *productList, char **pSelectRequest) {
    // Turns a comma-separated list into one bracketed condition: "AA,,BB" appends " AND (PRODUCT =
    // 'AA' OR PRODUCT = 'BB')". It starts with AND, so the buffer must already hold a WHERE
    // condition. A null list, or one made of nothing but commas, appends nothing.
    ZEL_TRACED("appendProductTypesQuery");
    std::string list(productList != nullptr ? productList : "");
    bool first = true;
    size_t at = 0;
    // For "AA" the first pass finds no comma, takes 2 as the end and moves at to 3, past the size,
    // which ends the loop. at can equal the size after a trailing comma; that pass finds an empty
    // piece.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        // Empty pieces are skipped, since PRODUCT = '' would be a condition nobody listed. first
        // is cleared on a real piece only, so leading commas do not lose the opening bracket.
        if (comma > at) {
            zelreq::add(pSelectRequest, first ? " AND (PRODUCT = '" : " OR PRODUCT = '");
            zelreq::addValue(pSelectRequest, list.substr(at, comma - at).c_str());
            zelreq::add(pSelectRequest, "'");
            first = false;
        }
        at = comma + 1;
    }
    // first still being true means no bracket was opened, so none may be closed.
    if (!first) {
        zelreq::add(pSelectRequest, ")");
    }
}

// Asks for the host address of the node in the current record, so rec.node must be filled
// beforehand, as processGetManagedOSInfoQuery does. Returns 0 with the statement ready to send, or
// 2 with "001E@S" in the buffer when the user is not authorised.
int setupGetNodeHostnameQuery(char **pSelectRequest, char *sendSoapReq, char *processed) {
    ZEL_TRACED("setupGetNodeHostnameQuery");
    int result = 0;
    // The low byte of the authorisation value alone decides: 0x100 counts as not authorised, 0x101
    // as authorised.
    if ((getUserAuthorization() & 0xff) != 0) {
        zelreq::put(pSelectRequest, "SELECT HOSTADDR FROM VXSRV.INODESTS");
        zelreq::add(pSelectRequest, " WHERE NODE='");
        zelreq::addValue(pSelectRequest, zelrec::current().node);
        zelreq::add(pSelectRequest, "'");
        appendProductTypesQuery(DEF_MGMTAGENTTYPES, pSelectRequest);
        // The kind is changed on the authorised path alone; a refusal leaves the earlier
        // outstanding kind in place.
        zelrec::setQueryKind(GET_NODE_HOSTNAME);
        *sendSoapReq = 'Y';
    } else {
        zelreq::put(pSelectRequest, "001E@S");
        *processed = 'Y';
        result = 2;
    }
    ZEL_DETAIL("GET_NODE_HOSTNAME QUERY = [%s]", *pSelectRequest);
    ZEL_RETURN(result);
}

int setupGetManagedSystemInfoQuery(char **pSelectRequest, char *sendSoapReq, char *processed) {
    ZEL_TRACED("setupGetManagedSystemInfoQuery");
    int result = 0;
    if ((getUserAuthorization() & 0xff) != 0) {
        // The column order is a contract with processGetManagedSystemInfoQuery, which reads the
        // values by position: 0 for PRODUCT, 1 for HOSTADDR, 2 for VXONLINE, 3 for VERSION and 5
        // for THRUNODE. A column added or moved here changes those indices and kSystemColumns.
        zelreq::put(pSelectRequest,
                    "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM "
                    "VXSRV.INODESTS");
        zelreq::add(pSelectRequest, " WHERE NODE='");
        zelreq::addValue(pSelectRequest, zelrec::current().msn);
        zelreq::add(pSelectRequest, "'");
        zelrec::setQueryKind(GET_MANAGED_SYSTEM_INFO);
    } else {
        zelreq::put(pSelectRequest, "001E@S");
        *processed = 'Y';
        result = 2;
    }
    *sendSoapReq = 'Y';
    ZEL_RETURN(result);
}

// Looks for the agent with the record's product code on the record's host, so agentCode and
// hostname must both be set first. The answer goes to processGetAgentManagedSystemInfoQuery, which
// expects the three columns in this order.
void setupGetAgentManagedSystemInfoQuery(char **pSelectRequest, char *sendSoapReq) {
    ZEL_TRACED("setupGetAgentManagedSystemInfoQuery");
    agent_info &rec = zelrec::current();
    ZEL::String product(rec.agentCode);
    // The upper-casing works on a copy; rec.agentCode keeps the spelling it was given and is shown
    // that way in a refusal.
    product.toUpper();
    ZEL::CharStar productText = product.c_str();
    // The angle brackets are written as entities because put and add copy text as it stands.
    // Having the NM tags on both sides makes the match exact: for host web1 the pattern is
    // *<NM>web1</NM>*, which does not match an address holding web10.
    zelreq::put(pSelectRequest,
                "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
                "'*&lt;NM&gt;");
    zelreq::addValue(pSelectRequest, rec.hostname);
    zelreq::add(pSelectRequest, "&lt;/NM&gt;*'");
    zelreq::add(pSelectRequest, " AND PRODUCT = '");
    zelreq::addValue(pSelectRequest, productText);
    zelreq::add(pSelectRequest, "'");
    zelrec::setQueryKind(GET_AGENT_MANAGED_SYSTEM_INFO);
    ZEL_DETAIL("GET_AGENT_MANAGED_SYSTEM_INFO QUERY = [%s]", *pSelectRequest);
    *sendSoapReq = 'Y';
}

// Selects the systems reached through thruNode. One column is asked for, so each value of the
// answer is a row of its own for processGetSystemsManagedByAgent. A null thruNode searches for an
// empty THRUNODE, as addValue appends nothing for it.
void setupGetSystemsManagedByAgent(char **pSelectRequest, char *sendSoapReq, const char *thruNode) {
    ZEL_TRACED("setupGetSystemsManagedByAgent");
    zelreq::put(pSelectRequest, "SELECT NODE FROM VXSRV.INODESTS");
    zelreq::add(pSelectRequest, " WHERE THRUNODE='");
    zelreq::addValue(pSelectRequest, thruNode);
    zelreq::add(pSelectRequest, "'");
    zelrec::setQueryKind(GET_SYSTEMS_MANAGED_BY_AGENT);
    *sendSoapReq = 'Y';
}

// ---------------------------------------------------------------------------
// Responses

int deleteValuesArray(char **values, int count) {
    // Frees the strings and then the array that holds them, so all of them must come from malloc.
    // count is the number of strings, not of rows: 2 rows of 6 columns need 12. A null array is
    // accepted, and so are null entries. The result is 0 in each case.
    ZEL_TRACED("deleteValuesArray");
    ZEL_DETAIL("arraySize [%d] elements", count);
    if (values == nullptr) {
        ZEL_RETURN(0);
    }
    for (int i = 0; i < count; ++i) {
        if (values[i] != nullptr) {
            std::free(values[i]);
            values[i] = nullptr;
        }
    }
    ZEL_DETAIL("freed [%d] elements", count);
    std::free(values);
    ZEL_DETAIL("array ptr freed");
    ZEL_RETURN(0);
}

// Cuts the host name out of the NM element of an address and hands it over as a malloc copy that
// the caller frees. When there is no such element, or no memory for the copy, *hostname is not
// written, so callers set it to null first and test it; the return value is 0 either way.
int getHostnameFromHostaddrResponse(const char *hostaddr, char **hostname) {
    ZEL_TRACED("getHostnameFromHostaddrResponse");
    ZEL_DETAIL("hostaddr string = [%s]", hostaddr);
    ZEL::String address(hostaddr);
    unsigned open = address.find("<NM>", 0);
    unsigned close = address.find("</NM>", 0);
    // The casts make a position with the top bit set count as not found. The last test keeps close
    // - open - 4 from wrapping round below zero, as it is unsigned. For "<NM>host1</NM>", open is
    // 0 and close is 9, so 5 characters are taken from position 4.
    if (static_cast<int>(open) >= 0 && static_cast<int>(close) >= 0 && close > open &&
        close >= open + 4) {
        ZEL::String name = address.substr(open + 4, close - open - 4);
        ZEL::CharStar text = name.c_str();
        size_t length = std::strlen(text);
        char *copy = static_cast<char *>(std::malloc(length + 1));
        if (copy != nullptr) {
            std::memcpy(copy, static_cast<char *>(text), length + 1);
            *hostname = copy;
            // The record gets a copy cut to its width, while *hostname carries the whole name. The
            // processors here pass that whole name to keepHostName, which decides whether it is
            // accepted.
            zelrec::cut(zelrec::current().hostname, text);
            ZEL_DETAIL("Hostname = [%s]", static_cast<char *>(text));
        }
    }
    ZEL_RETURN(0);
}

// Takes the host name from the answer in two steps: the NM child of HOSTADDR first, then, if that
// gives none, the text of the first row. Returns 0 when the name was kept, 9 when the first parser
// failed, and 8 when no name was found or it was too long.
int processGetNodeHostnameQuery(const char *soapResponse, char **pSelectRequest,
                                char * /*sendSoapReq*/, char *processed, const char *msgKey) {
    ZEL_TRACED("processGetNodeHostnameQuery");
    ZEL_DETAIL("GET_NODE_HOSTNAME QUERY RESPONSE = [%s]", soapResponse);
    agent_info &rec = zelrec::current();
    char *host = nullptr;
    int rc = parseChildValueFromSoapResponse("HOSTADDR", "NM", soapResponse, &host);
    if (rc != 0) {
        ZEL_ERROR("parseChildValueFromSoapResponse failed, rc=%d", rc);
        std::free(host);
        // With msgKey "005E" and node "n1" the buffer becomes "005E@S@2@n1@HP". The temporary
        // string lives until the end of this statement, so its c_str() stays valid for the whole
        // call. A null msgKey is taken as empty, since std::string must not be built from null.
        zelreq::putHintKey(pSelectRequest,
                           (std::string(msgKey != nullptr ? msgKey : "") + "@S@2@").c_str(),
                           rec.node);
        *processed = 'Y';
        ZEL_RETURN(9);
    }
    // Finding no child is not yet an error. The failures inside this fallback are traced and leave
    // host null, so they all reach the common ending at the bottom.
    if (host == nullptr) {
        int rows = 0;
        char **values = nullptr;
        int parsed = parseRows(soapResponse, 1, &rows, &values);
        if (parsed != 0) {
            ZEL_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", parsed);
        } else {
            if (rows <= 0) {
                ZEL_ERROR("parseSoapResponseIntoArray returned 0 rows");
            } else {
                try {
                    getHostnameFromHostaddrResponse(values[0], &host);
                } catch (const std::bad_alloc &) {
                    releaseRows(values, rows, 1);  // out of memory ends the run: rows go first
                    throw;
                }
                if (host == nullptr) {
                    ZEL_ERROR("parsed host name returned NULL");
                    *processed = 'Y';
                }
            }
            // host is a copy of its own by now, so the rows can go before it is used.
            releaseRows(values, rows, 1);
        }
    }
    if (host != nullptr) {
        // keepHostName frees host, so nothing after this point may free or read it.
        ZEL_RETURN(zelresp::keepHostName(zelTrace_, rec, host, "node ", rec.node, pSelectRequest,
                                         processed));
    }
    ZEL_DETAIL("hostname returned NULL");
    zelreq::putHintKey(pSelectRequest,
                       (std::string(msgKey != nullptr ? msgKey : "") + "@S@2@").c_str(), rec.node);
    *processed = 'Y';
    ZEL_RETURN(8);
}

// First step of a chain: fills the record from the system's row, then writes the query for the
// operating-system agent of the same host over the request buffer, to be answered in
// processGetManagedOSInfoQuery. Returns 0 when that query is ready, 9 when the system was not
// found, and 8 when a value was refused or no host name was found.
int processGetManagedSystemInfoQuery(const char *soapResponse, char **pSelectRequest,
                                     char *sendSoapReq, char *processed) {
    ZEL_TRACED("processGetManagedSystemInfoQuery");
    ZEL_DETAIL("GET_MANAGED_SYSTEM_INFO QUERY RESPONSE = [%s]", soapResponse);
    agent_info &rec = zelrec::current();
    int rows = 0;
    char **values = nullptr;
    int parsed = parseRows(soapResponse, kSystemColumns, &rows, &values);
    if (parsed != 0) {
        ZEL_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", parsed);
        zelreq::putHintKey(pSelectRequest, "005E@S@2@", rec.msn);
        *processed = 'Y';
        ZEL_RETURN(9);
    }
    if (rows <= 0) {
        ZEL_ERROR("parseSoapResponseIntoArray returned 0 rows");
        zelreq::putHintKey(pSelectRequest, "005E@S@2@", rec.msn);
        *processed = 'Y';
        ZEL_RETURN(9);
    }
    int result = 0;
    // The product code goes into later statements as a search value, so it must fit whole. Testing
    // it before the other fields means that a refusal leaves the rest of the record unchanged.
    if (!zelrec::fit(rec.agentCode, values[0])) {
        ZEL_ERROR("product code of [%s] is longer than %zu characters", rec.msn,
                  sizeof rec.agentCode - 1);
        result = zelresp::refuseLongValue(pSelectRequest, processed, "PRODUCT", "32");
    } else {
        // Just the first character of VXONLINE is kept; an empty value stores a NUL, which is not
        // 'Y'.
        rec.online = values[2][0];
        zelrec::cut(rec.version, values[3]);
        // Kept now because the comparison has to wait for the next answer, and this row is
        // released before that one arrives.
        keepThrunode(rec, values[5]);
        char *host = nullptr;
        // The return code is not needed: whatever went wrong, a null host leads to the second
        // attempt on the HOSTADDR column.
        parseChildValueFromSoapResponse("HOSTADDR", "NM", soapResponse, &host);
        if (host == nullptr) {
            try {
                getHostnameFromHostaddrResponse(values[1], &host);
            } catch (const std::bad_alloc &) {
                // out of memory ends the run: rows go first
                releaseRows(values, rows, kSystemColumns);
                throw;
            }
        }
        if (host != nullptr) {
            result =
                zelresp::keepHostName(zelTrace_, rec, host, "", rec.msn, pSelectRequest, processed);
            // The next statement searches by rec.hostname, so it is built only once the whole name
            // is in the record. After a refusal the buffer already holds the message key, which
            // must not be overwritten.
            if (result == 0) {
                zelreq::put(pSelectRequest,
                            "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
                            "'*&lt;NM&gt;");
                zelreq::addValue(pSelectRequest, rec.hostname);
                zelreq::add(pSelectRequest, "&lt;/NM&gt;*'");
                appendProductTypesQuery(DEF_MGMTAGENTTYPES, pSelectRequest);
                zelrec::setQueryKind(GET_MANAGED_OS_INFO);
                *sendSoapReq = 'Y';
                ZEL_DETAIL("GET_MANAGED_OS_INFO QUERY = [%s]", *pSelectRequest);
            }
        } else {
            ZEL_DETAIL("hostname returned NULL");
            zelreq::put(pSelectRequest, "099E@S");
            *processed = 'Y';
            result = 8;
        }
    }
    // Success and refusals meet here to release the rows; the two early returns above happen
    // before there are rows to release.
    releaseRows(values, rows, kSystemColumns);
    ZEL_RETURN(result);
}

// Second step of the chain: stores the node of the host's operating-system agent and settles
// whether the record's system is served by another agent. Besides 0, it returns 8 for a failed
// parse or a node name that is too long, and 6 when no agent was returned.
int processGetManagedOSInfoQuery(const char *soapResponse, char **pSelectRequest,
                                 char * /*sendSoapReq*/, char *processed, const char *msgKey) {
    ZEL_TRACED("processGetManagedOSInfoQuery");
    ZEL_DETAIL("SOAP RESPONSE = [%s]", soapResponse);
    agent_info &rec = zelrec::current();
    int rows = 0;
    char **values = nullptr;
    int parsed = parseRows(soapResponse, kOsAgentColumns, &rows, &values);
    // Code 5 from the parser does not stop the processing. If rows came with it, the node is
    // stored and 5 is returned; if none came, the check below returns 6.
    if (parsed != 0 && parsed != 5) {
        ZEL_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", parsed);
        zelreq::put(pSelectRequest, "099E@S");
        *processed = 'Y';
        ZEL_RETURN(8);
    }
    if (rows <= 0) {
        ZEL_ERROR("NO OS AGENT RETURNED");
        zelreq::put(pSelectRequest, msgKey);
        zelreq::add(pSelectRequest, "@S");
        *processed = 'Y';
        ZEL_RETURN(6);
    }
    int result = parsed;
    // The node becomes the search value in setupGetNodeHostnameQuery, so a cut name is not
    // acceptable.
    if (!zelrec::fit(rec.node, values[0])) {
        ZEL_ERROR("node of the operating-system agent of [%s] is longer than %zu characters",
                  rec.msn, sizeof rec.node - 1);
        result = zelresp::refuseLongValue(pSelectRequest, processed, "NODE", "64");
    } else {
        // Relies on processGetManagedSystemInfoQuery having kept the system's THRUNODE for this
        // same record; without that entry it changes nothing.
        decideServingAgent(zelTrace_, rec, values[1]);
    }
    releaseRows(values, rows, kOsAgentColumns);
    ZEL_RETURN(result);
}

namespace {

// Keeps, whole, the systems an answer names for rec (none when rows is 0).
// Without memory for them the entry is dropped, and the record's shown list
// is read in its stead.
void recordServedSystems(const agent_info &rec, char **values, int rows) {
    ZEL_TRACED_LINES("recordServedSystems");
    try {
        // operator[] creates the entry or finds the one from an earlier query. Its names are
        // cleared first, so a repeated query replaces the list instead of growing it.
        served_systems &served = m_servedSystems[&rec];
        served.msn = rec.msn;
        served.names.clear();
        for (int r = 0; r < rows; ++r) {
            // The names are stored at full length here, whereas rec.managedSystems may be cut at
            // its width.
            served.names.emplace_back(values[r]);
            // A record that names itself does not serve itself.
            if (served.names.back() != rec.msn) {
                m_systemServers.emplace(values[r], rec.msn);
            }
        }
    } catch (const std::bad_alloc &) {
        ZEL_ERROR("no memory to keep the systems [%s] serves; its shown list is used", rec.msn);
        // Removing the entry keeps a partly filled list from being taken for the complete one.
        m_servedSystems.erase(&rec);
    }
}

}  // namespace

// Builds the record's shown list, starting with its own name: msn "a" and rows "b" and "c" give
// "a, b, c". The names are also kept whole through recordServedSystems. The return value is 0 even
// when the parse fails, since an agent without further systems is a normal case.
int processGetSystemsManagedByAgent(const char *soapResponse, char ** /*pSelectRequest*/,
                                    char * /*sendSoapReq*/, char * /*processed*/) {
    ZEL_TRACED("processGetSystemsManagedByAgent");
    agent_info &rec = zelrec::current();
    ZEL_DETAIL("GET_SYSTEMS_MANAGED_BY_AGENT QUERY RESPONSE = [%s]", soapResponse);
    ZEL_DETAIL("msn = [%s]", rec.msn);
    // cut overwrites the field, which drops the list of an earlier query before the new names are
    // appended.
    zelrec::cut(rec.managedSystems, rec.msn);
    ZEL_DETAIL("appending managed system [%s]", rec.msn);
    int rows = 0;
    char **values = nullptr;
    int parsed = parseRows(soapResponse, 1, &rows, &values);
    if (parsed == 0) {
        for (int r = 0; r < rows; ++r) {
            ZEL_DETAIL("appending managed system [%s]", values[r]);
            zelrec::appendCut(rec.managedSystems, ", ");
            zelrec::appendCut(rec.managedSystems, values[r]);
        }
        recordServedSystems(rec, values, rows);
        if (rows <= 0) {
            ZEL_DETAIL("No managed systems returned for [%s]", rec.msn);
        } else {
            ZEL_DETAIL("managed system list for [%s] = [%s]", rec.msn, rec.managedSystems);
        }
        releaseRows(values, rows, 1);
    } else {
        ZEL_DETAIL("parseSoapResponseIntoArray failed, retCode = [%d]", parsed);
        ZEL_DETAIL("No managed systems returned for [%s]", rec.msn);
        // An empty entry is recorded on failure too, so that names kept from an earlier answer do
        // not outlive it.
        recordServedSystems(rec, nullptr, 0);
    }
    ZEL_RETURN(0);
}

// ---------------------------------------------------------------------------
// Auxiliary status checks

int isManagedSystemOnline(const char *soapResponse, int *online, int columnCount, int columnIndex) {
    // Keeps two results apart: the return value says whether the status could be read (0 or 8),
    // and *online holds the status, which stays 0 on failure. A caller that looks at *online alone
    // cannot tell an offline system from an unreadable answer. The index counts from 0 and refers
    // to the first row.
    ZEL_TRACED("isManagedSystemOnline");
    ZEL_DETAIL("SOAP RESPONSE = [%s]", soapResponse);
    *online = 0;
    int rows = 0;
    char **values = nullptr;
    // columnCount must be the number of columns the query selected, as it also sets how many
    // strings are released.
    int parsed = parseRows(soapResponse, columnCount, &rows, &values);
    if (parsed != 0) {
        ZEL_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", parsed);
        ZEL_RETURN(8);
    }
    if (rows <= 0) {
        ZEL_ERROR("NO SYSTEMS RETURNED");
        ZEL_RETURN(8);
    }
    int result = 0;
    // A column outside the row would be read past the row's entries.
    if (columnIndex < 0 || columnIndex >= columnCount) {
        ZEL_ERROR("online column [%d] is not one of the [%d] columns", columnIndex, columnCount);
        result = 8;
    } else {
        *online = values[columnIndex][0] == 'Y' ? 1 : 0;
    }
    releaseRows(values, rows, columnCount);
    ZEL_RETURN(result);
}

// Fills msn, online and version from the first row; further rows are ignored. Returns 0, 9 when no
// agent was found, or 8 when the name does not fit.
int processGetAgentManagedSystemInfoQuery(const char *soapResponse, char **pSelectRequest,
                                          char * /*sendSoapReq*/, char *processed) {
    ZEL_TRACED("processGetAgentManagedSystemInfoQuery");
    ZEL_DETAIL("SOAP RESPONSE = [%s]", soapResponse);
    agent_info &rec = zelrec::current();
    int rows = 0;
    char **values = nullptr;
    int parsed = parseRows(soapResponse, 3, &rows, &values);
    if (parsed != 0 || rows <= 0) {
        ZEL_RETURN(
            zelresp::refuseNoAgent(zelTrace_, parsed, pSelectRequest, processed, rec.agentCode));
    }
    int result = 0;
    // The name is tested before the other two fields are written, so a refused row does not leave
    // its status and version beside another system's name.
    if (!zelrec::fit(rec.msn, values[0])) {
        ZEL_ERROR("managed system name of agent [%s] is longer than %zu characters", rec.agentCode,
                  sizeof rec.msn - 1);
        result = zelresp::refuseLongValue(pSelectRequest, processed, "NODE", "64");
    } else {
        rec.online = values[1][0];
        zelrec::cut(rec.version, values[2]);
    }
    releaseRows(values, rows, 3);
    ZEL_RETURN(result);
}

// Returns 1 when the answer has at least one row. A failed parse gives 0, the same as no rows, and
// differs from it only in the trace. The query behind the answer must select a single column.
int doesEntityExist(const char *soapResponse) {
    ZEL_TRACED("doesEntityExist");
    ZEL_DETAIL("RESPONSE = [%s]", soapResponse);
    int rows = 0;
    char **values = nullptr;
    int parsed = parseRows(soapResponse, 1, &rows, &values);
    int result = 0;
    if (parsed == 0) {
        result = rows > 0 ? 1 : 0;
        releaseRows(values, rows, 1);
    } else {
        ZEL_ERROR("parseSoapResponseIntoArray failed!");
    }
    ZEL_DETAIL("freeing memory allocated for value array");
    ZEL_RETURN(result);
}

// ---------------------------------------------------------------------------
// Messages

void displayOneParamMessage(const char *param1, const char *msgKey, const char *msgFile,
                            bool complete) {
    ZEL_TRACED("displayOneParamMessage");
    const char *params[] = {param1};
    // The count has to equal the number of entries in params, as displayCopies reads that many.
    displayCopies(msgKey, msgFile, complete, 1, params);
}

void displayTwoParamMessage(const char *param1, const char *param2, const char *msgKey,
                            const char *msgFile, bool complete) {
    ZEL_TRACED("displayTwoParamMessage");
    const char *params[] = {param1, param2};
    displayCopies(msgKey, msgFile, complete, 2, params);
}

void displayThreeParamMessage(const char *param1, const char *param2, const char *param3,
                              const char *msgKey, const char *msgFile, bool complete) {
    ZEL_TRACED("displayThreeParamMessage");
    const char *params[] = {param1, param2, param3};
    displayCopies(msgKey, msgFile, complete, 3, params);
}

// Hands the host two one-element arrays, the text and a single blank. Arrays and strings are
// allocated separately with malloc because deleteValuesArray frees both levels.
void displayUnindentedMessage(const char *text, int value) {
    ZEL_TRACED("displayUnindentedMessage");
    char **texts = static_cast<char **>(std::malloc(sizeof(char *)));
    char **blanks = static_cast<char **>(std::malloc(sizeof(char *)));
    // If just one of the two arrays was allocated, it is released here; free accepts the null one.
    // Nothing is displayed in that case.
    if (texts == nullptr || blanks == nullptr) {
        std::free(texts);
        std::free(blanks);
        return;
    }
    const char *source = text != nullptr ? text : "";
    size_t length = std::strlen(source);
    texts[0] = static_cast<char *>(std::malloc(length + 1));
    if (texts[0] != nullptr) {
        std::memcpy(texts[0], source, length + 1);
    }
    blanks[0] = static_cast<char *>(std::malloc(2));
    if (blanks[0] != nullptr) {
        blanks[0][0] = ' ';
        blanks[0][1] = '\0';
    }
    vOutputResourceData(texts, value, 1, 1, blanks, 0);
    deleteValuesArray(texts, 1);
    deleteValuesArray(blanks, 1);
}

// Splits paramText at PARAM_SEP into at most five parameters and shows the message with them.
// strtok_r writes NULs into paramText, so it must be writable and is not whole afterwards.
// Neighbouring separators count as one, so an empty parameter cannot be passed and those after it
// move up.
void displayDeploymentErrorMessage(const char *msgKey, char *paramText) {
    ZEL_TRACED("displayDeploymentErrorMessage");
    char *params[kMaxComponentParams] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    int count = 0;
    char *rest = nullptr;
    char *piece = paramText != nullptr ? strtok_r(paramText, PARAM_SEP, &rest) : nullptr;
    while (piece != nullptr && count < kMaxComponentParams) {
        size_t length = std::strlen(piece);
        params[count] = static_cast<char *>(std::malloc(length + 1));
        // Without memory for a piece, the message is still shown with the parameters collected so
        // far.
        if (params[count] == nullptr) {
            break;
        }
        std::memcpy(params[count], piece, length + 1);
        ZEL_DETAIL("param %d = [%s]", count + 1, params[count]);
        ++count;
        // After the fifth parameter no further piece is cut off; whatever is left in paramText is
        // not shown.
        if (count < kMaxComponentParams) {
            piece = strtok_r(nullptr, PARAM_SEP, &rest);
        }
    }
    // With no parameters the host gets a null array and a count of 0. The slots up to count are
    // the filled ones, and the loop below frees exactly those.
    displayCliXmlMsg(msgKey, count > 0 ? params : nullptr, kCatalogueOfComponent, count);
    for (int i = 0; i < count; ++i) {
        std::free(params[i]);
    }
}

// ---------------------------------------------------------------------------
// Command-line options

void getCmdLineArgsArray(int argc, char *argv[], ZEL::Array<ZEL::String> &optionNames,
                         ZEL::Array<ZEL::String> &optionValues, bool upperCase) {
    // optionNames holds the alternative spellings of one option, not several options. The values
    // of its first occurrence are appended, so entries already in optionValues stay in front of
    // them.
    int at = findOption(argc, argv, [&optionNames](const char *word) {
        for (unsigned f = 0; f < optionNames.getSize(); ++f) {
            ZEL::CharStar form = optionNames[f].c_str();
            if (strcasecmp(word, form) == 0) {
                return true;
            }
        }
        return false;
    });
    if (at == 0) {
        return;
    }
    int n = countValues(argc, argv, at);
    // k starts at 1 because argv[at] is the option word itself. Each value is copied before it is
    // upper-cased, which leaves argv unchanged.
    for (int k = 1; k <= n; ++k) {
        ZEL::String value(argv[at + k]);
        if (upperCase) {
            value.toUpper();
        }
        optionValues.append(value);
    }
}

void getCmdLineArgs(int argc, char *argv[], char **optionNames, int optionCount, char ***values,
                    int *valueCount) {
    *valueCount = 0;
    // Without a match *values is not written and just the count is 0, so the caller must test the
    // count before using the array.
    int at = findOption(argc, argv, [optionNames, optionCount](const char *word) {
        for (int f = 0; f < optionCount; ++f) {
            if (strcasecmp(word, optionNames[f]) == 0) {
                return true;
            }
        }
        return false;
    });
    if (at == 0) {
        return;
    }
    int n = countValues(argc, argv, at);
    // The caller frees this array but not its entries, which point into argv; deleteValuesArray
    // must therefore not be used on it.
    char **found = static_cast<char **>(std::malloc(sizeof(char *) * static_cast<size_t>(n)));
    // An option without values gives n = 0, and malloc(0) may return null. That is no failure, so
    // null counts as one only when n is above 0.
    if (found == nullptr && n > 0) {
        return;
    }
    for (int k = 0; k < n; ++k) {
        found[k] = argv[at + 1 + k];
    }
    *values = found;
    *valueCount = n;
}

// ---------------------------------------------------------------------------
// String encryption

int encryptString(const ZEL::String &input, ZEL::String &output, char **msgBuffer) {
    ZEL_TRACED("encryptString");
    // The key-selection text is a setting; it names a key, it is not one.
    const char *selection = std::getenv("ZEL_CRYPTO_KEY");
    // An unset variable is replaced by empty text so that the library is not handed a null
    // pointer.
    if (selection == nullptr) {
        selection = "";
    }
    // CRY_Encrypt takes two arguments more than the four cryptString passes, so the lambda
    // supplies them from selection. CRY_Decrypt has the four-argument form already and is passed
    // directly in decryptString.
    ZEL_RETURN(cryptString(zelTrace_, input, output, msgBuffer, "CRY_Encrypt",
                           [selection](char *in, int length, char **out, int *outLength) {
                               return CRY_Encrypt(in, length, out, outLength, selection, selection);
                           }));
}

int decryptString(const ZEL::String &input, ZEL::String &output, char **msgBuffer) {
    ZEL_TRACED("decryptString");
    // Returns 0 with the plain text in output, or 8 with "099E@S" in the message buffer. The plain
    // text ends at the first NUL the library delivers, so this suits text and not binary data.
    ZEL_RETURN(cryptString(zelTrace_, input, output, msgBuffer, "CRY_Decrypt", CRY_Decrypt));
}

}  // extern "C"
