// The simulated monitoring server's engine: a site loaded into SQLite, SOAP
// requests answered against it. `zelsim serve` puts it behind HTTP; zelcli's
// embedded mode calls it in process.
#ifndef ZELSIM_ENGINE_H
#define ZELSIM_ENGINE_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace zelsim {

// What one SOAP request gets back: the HTTP status and the XML body (a
// SelectResponse, an AuthorizeResponse or a soap:Fault).
struct SoapReply {
    int httpStatus = 200;
    std::string body;
};

// What one client statement may cost before it is stopped with a fault.
struct EngineLimits {
    // From the start of the statement to its answer written.
    std::chrono::milliseconds statementTime{3000};
    // Bytes of the answer's rows as XML (values, their elements, escapes).
    size_t answerBytes = 16u << 20;
    // Most memory SQLite may hold in this process (sqlite3_hard_heap_limit64,
    // set for the whole process when the engine opens). Sorts and temporary
    // tables are kept in that memory, not in temporary files, so that no
    // statement writes more than this anywhere.
    size_t sqliteMemoryBytes = 256u << 20;
    // Refusals (of a statement's form, or of a command by its checks) each
    // user may add to the audit as rows a minute, after a burst of as many;
    // the others are only counted.
    size_t refusalsAuditedPerMinute = 60;
    // The state file's bound: past it refusals are only counted, never rows.
    // Commands carried out (or failed by their agent) are rows whatever the size.
    size_t stateFileBytes = 256u << 20;
};

class SiteClock;

// The site's times: what a node takes when the site file does not say
// (zelsim serve --command-seconds and --restart-seconds), and the clock
// they run on.
struct EngineTiming {
    // From carrying a command out to its answer (0 to 3600 s).
    std::chrono::milliseconds commandTime{0};
    // From the answer of a START or RESTART to the agent's row online again.
    std::chrono::milliseconds restartTime{0};
    // Null: the machine's steady clock. A test gives one that it moves.
    std::shared_ptr<SiteClock> clock;
};

class Engine {
  public:
    // Loads the site file into a fresh state, or opens the state kept in
    // dbPath when it is not empty (loading the site into it the first time).
    // Returns null and sets *error to a one-line reason on failure.
    static std::unique_ptr<Engine> open(const std::string &sitePath, const std::string &dbPath,
                                        std::string *error);
    static std::unique_ptr<Engine> open(const std::string &sitePath, const std::string &dbPath,
                                        const EngineLimits &limits, std::string *error);
    static std::unique_ptr<Engine> open(const std::string &sitePath, const std::string &dbPath,
                                        const EngineLimits &limits, const EngineTiming &timing,
                                        std::string *error);
    virtual ~Engine() = default;

    // True when the site has this user and the password matches its hash.
    virtual bool authenticate(const std::string &user, const std::string &password) = 0;

    // The site's first user: the one the embedded mode acts as.
    virtual std::string firstUser() const = 0;

    // Answers one SOAP envelope (Select or Authorize) sent by an authenticated
    // user. Safe to call from many threads at once. Never throws: a failure
    // (out of memory included) is a soap:Fault, and then nothing was changed.
    virtual SoapReply handle(const std::string &user, const std::string &envelope) = 0;

    // A command with a command time is carried out and kept at once; its
    // answer is held until the time is over, on the caller's thread, holding
    // none of the engine's connections to the state. How many are held now:
    virtual size_t heldAnswers() const { return 0; }
    // Ends every hold at once, and every later one (a server that stops
    // sends what it holds rather than leave its callers waiting).
    virtual void releaseHeldAnswers() {}
};

}  // namespace zelsim

#endif
