// The scripted test host: defines the CLI host services in the test program,
// answers them from a script, records everything the plug-in shows or traces,
// and loads the real librestartagent.so. The plug-in's module state is never
// reset, so every run happens in a fresh child process; the parent gets back a
// transcript and makes its assertions on it.
#ifndef ZELTEST_SCRIPTED_HOST_H
#define ZELTEST_SCRIPTED_HOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zeltest {

using Rows = std::vector<std::vector<std::string>>;

// What parseSoapResponseIntoArray answers for one response text.
struct ParseAnswer {
    int rc = 0;  // non-zero: the parser failed (rows then not handed out)
    Rows rows;   // each row must have the column count the plug-in asks for
};

// What parseChildValueFromSoapResponse answers for one response text.
struct ChildAnswer {
    int rc = 0;            // non-zero: the parser failed
    bool present = false;  // false: no NM child (the pointer stays null)
    std::string value;     // the child's text when present
};

// One call of a host service made to fail: the index-th call (from 1) of the
// named service during the run. The services and how each fails:
//   parseSoapResponseIntoArray, parseChildValueFromSoapResponse  rc 1, nothing handed out
//   getUserAuthorization                                         0 (not granted)
//   displayMsg, displayCliXmlMsg, vOutputResourceData            -1 (nothing shown)
//   requestStatus    the reply to the index-th statement comes with status 500
//   stdin            the read returns end of input with EIO (programs that link
//                    zeltesthost_faults)
//   allocation       the index-th allocation the plug-in makes while its entry
//                    runs fails: malloc and calloc return null, new throws
//                    std::bad_alloc (programs that link zeltesthost_faults)
// An empty service injects nothing. Every run counts the calls of each of
// these services in Transcript::serviceCalls, so a clean run tells how many
// indexes there are to try.
struct Fault {
    std::string service;
    unsigned index = 0;
};

// The host's answer to one statement the plug-in leaves: the text handed to the
// next call as soapResponse and the request's status code.
struct Reply {
    std::string response;
    int status = 0;
};

struct Script {
    int authorization = 1;                     // what getUserAuthorization returns
    std::map<std::string, ParseAnswer> parse;  // by response text; missing: rc 1
    std::map<std::string, ChildAnswer> child;  // by response text; missing: rc 0, no child
    std::vector<Reply> replies;                // one per statement sent, in order
    std::string stdinText;                     // standard input of the run
    unsigned traceFlags = 0xC1;                // ZEL_TRACE for the run
    std::map<std::string, std::string> env;    // further settings (TOLVENHOME, ...)
    // Scripted local agent control, used when scriptAgentControl is true: the
    // test host then defines Initialize_Tolven_Home, startAgent, stopAgent and
    // restartAgent itself and records their calls as messages with service
    // "startAgent" etc. and the code as the one parameter.
    bool scriptAgentControl = false;
    int tolvenHome = 1;                 // Initialize_Tolven_Home's result
    std::vector<int> tolvenHomeCalls;   // its results call by call; then tolvenHome
    std::map<std::string, int> taskRc;  // code (lower case) -> TASK_RC; missing: 0
    // What the host's request buffer holds before the first call (the rest of
    // the buffer is filled with '#' behind the terminator, so that a text the
    // plug-in leaves without a terminator shows).
    std::string initialBuffer;
    Fault fault;                // the one host service call that fails (none by default)
    unsigned callLimit = 1000;  // calls of the entry before the run counts as looping
    int timeoutSeconds = 20;    // the child is killed after this long
};

// One service call the plug-in made to show something (or to act locally).
struct Message {
    std::string service;  // "displayMsg", "displayCliXmlMsg", "vOutputResourceData", ...
    std::string key;      // message key (empty for vOutputResourceData)
    std::vector<std::string>
        params;               // parameter texts, in order (the text for vOutputResourceData)
    std::string file;         // message file name
    std::vector<int> ints;    // the integer arguments, in order
    bool paramsNull = false;  // the parameter array pointer was null
    // vOutputResourceData: the entry of the blank-text array; startAgent,
    // stopAgent, restartAgent: the instance name.
    std::vector<std::string> extra;
    // displayMsg, displayCliXmlMsg: the parameter array, then each parameter;
    // vOutputResourceData: the text array, its entry, the blank array, its
    // entry; startAgent, stopAgent, restartAgent: the task queue pointer.
    std::vector<std::uintptr_t> addresses;
};

// One call of a SOAP parsing service.
struct ParseCall {
    std::string service;  // "parseSoapResponseIntoArray" or "parseChildValueFromSoapResponse"
    std::string response;
    bool responseNull = false;
    int columnCount = 0;  // parseSoapResponseIntoArray only
    std::string element;  // parseChildValueFromSoapResponse only
    std::string child;
    int rc = 0;    // what the host answered
    int rows = 0;  // rows handed out (parseSoapResponseIntoArray)
};

// One entry of a mounted contents block, as the host found it.
struct MountEntry {
    std::string name;         // text up to the first NUL of the 36-byte field
    bool zeroPadded = false;  // every byte after the name in the field is zero
    std::uintptr_t function = 0;
};

// One call of gobcnmnt.
struct Mount {
    std::uintptr_t block = 0;  // the address handed over
    int flags = 0;
    std::string name;         // text up to the first NUL of the 256-byte field
    bool zeroPadded = false;  // every byte after the name in the field is zero
    int count = 0;
    std::uintptr_t entries = 0;
    std::vector<MountEntry> entryList;  // read when count is 1 to 16 and entries set
};

// The state after one call of the plug-in's entry.
struct Call {
    int result = 0;
    std::string buffer;  // request buffer after the call
    char processed = 0;  // flag values after the call (the host sets 'N' before each)
    char sendSoapReq = 0;
};

struct Transcript {
    std::vector<Call> calls;
    std::vector<std::string> statements;  // SELECTs handed to the "server", in order
    std::vector<Message> messages;        // in the order they were made
    std::vector<std::string> trace;       // trace lines: the text after "file:line "
    std::vector<std::string> traceRaw;    // whole trace lines
    std::string stdoutText;               // what the plug-in wrote on standard output
    int authorizationCalls = 0;
    bool repliesExhausted = false;  // the plug-in sent more statements than the script answers
    std::string failure;            // non-empty when the child died, threw or timed out
    std::map<std::string, std::string> notes;  // values noted by a probe (runProbe)
    std::vector<void *> freedBlocks;           // unused by default; reserved
    std::vector<ParseCall> parseCalls;         // every call of the two parsing services
    std::vector<Mount> mounts;                 // every call of gobcnmnt
    // Calls of each fallible service made during the run (see Fault), by name;
    // a service never called has no entry.
    std::map<std::string, unsigned> serviceCalls;
    bool faultInjected = false;  // the script's fault was reached and made to fail

    int result() const { return calls.empty() ? -1 : calls.back().result; }
    std::string finalBuffer() const { return calls.empty() ? "" : calls.back().buffer; }
    // Messages of one service ("displayMsg" by default), keys only, in order.
    std::vector<std::string> keys(const std::string &service = "displayMsg") const;
    bool traced(const std::string &text) const;  // some trace line's text equals text
    // Messages of one service, in order.
    std::vector<Message> messagesOf(const std::string &service) const;
    // Index of the first trace line whose text equals text, or -1.
    int traceIndex(const std::string &text) const;
    // The whole run in readable form, for assertion messages.
    std::string describe() const;
};

// Path of the plug-in under test (librestartagent.so of this build).
std::string pluginPath();

// Which entry a run drives.
enum class Entry { RestartAgent, RunAgentCommand };

// Runs one whole command run in a fresh process: loads the plug-in, calls
// cnt1entd, finds "restartagent" in the mounted contents (or runAgentCommand
// by name), and drives it by the host call contract: words are argv from word 2
// on (word 0 "zelcli" and word 1 the command are added), each SELECT is
// recorded and answered by the next Reply.
Transcript runCommand(const std::vector<std::string> &words, const Script &script,
                      Entry entry = Entry::RestartAgent, int command = 2,
                      const std::string &usageFile = "tevrestartagentErr.xml");

// Gives probes access to the loaded plug-in inside the child process.
class Probe {
  public:
    virtual ~Probe() = default;
    // Address of an exported symbol of the plug-in (function or variable); the
    // child fails the run when it is missing.
    virtual void *symbol(const char *name) = 0;
    template <class T>
    T sym(const char *name) {
        return reinterpret_cast<T>(symbol(name));
    }
    // The host's request buffer: ZEL_REQUEST_CAPACITY bytes with a guard page
    // right behind it. Returns the address of the host's buffer pointer.
    virtual char **request() = 0;
    // Records a value for the parent's assertions.
    virtual void note(const std::string &name, const std::string &value) = 0;
};

// Runs body in a fresh process with the plug-in loaded and the script's host
// services; body calls exported functions directly and notes what it finds.
Transcript runProbe(const Script &script, const std::function<void(Probe &)> &body);

}  // namespace zeltest

#endif
