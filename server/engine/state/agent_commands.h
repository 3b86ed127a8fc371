// Carrying out a start, stop or restart asked for through ZEL.ZELDPLY: the
// checks a monitoring server makes, the agent's new online state, the audit,
// and the site's times: when the answer is due, and how long a started agent
// is shown offline (downtimes.h).
#ifndef ZELSIM_AGENT_COMMANDS_H
#define ZELSIM_AGENT_COMMANDS_H

#include <sqlite3.h>

#include <array>
#include <optional>
#include <string>

#include "downtimes.h"
#include "engine/site/site.h"
#include "engine/statements/statement_guard.h"
#include "refusal_ledger.h"

namespace zelsim {

struct CommandRequest {
    std::string target;   // TARGETMSN: the node of the agent to act on
    std::string node;     // NODEID: the operating-system agent that carries it out
    std::string product;  // PRODUCT of the target
    std::string command;  // COMMAND: START, STOP or RESTART
};

struct CommandOutcome {
    int retval = 0;
    std::string msgId;
    std::string msgParm;
};

class CommandRunner {
  public:
    // downtimes: null when the site's times are not kept (answers at once,
    // rows as stored).
    CommandRunner(const Site &site, StatementGuard &guard, RefusalLedger &refusals,
                  Downtimes *downtimes = nullptr)
        : site_(site), guard_(guard), refusals_(refusals), downtimes_(downtimes) {}

    // The connection the commands are carried out on. What a command changed
    // of the downtimes is undone when its transaction is rolled back.
    void attach(sqlite3 *db);

    // Called before each client statement: who is acting, and a fresh count.
    // Writes the refusal counts that are due first.
    void beginStatement(const std::string &user);

    // Writes the refusal counts that are due (all of them when all), in a
    // transaction of their own; counts that cannot be written stay due.
    void writeRefusalCounts(bool all);

    // When the answer of the statement's command is due: the command's time
    // after it was carried out (or failed as the site marks), none when it is
    // due at once. Read after the statement was committed.
    std::optional<SiteClock::TimePoint> answerDue() const { return answerDue_; }

    // The four inputs of ZEL.ZELDPLY as the running statement fixes them
    // (TARGETMSN, NODEID, PRODUCT, COMMAND), each written as an SQL literal;
    // set by the table when it finds them, empty until then.
    using DeployInputs = std::array<std::string, 4>;
    void noteInputs(const DeployInputs &literals) { inputs_ = literals; }
    const DeployInputs &inputs() const { return inputs_; }

    // Marks the running statement as one that uses ZEL.ZELDPLY in a form the
    // server does not serve: it is refused, and the refusal is audited.
    void noteRefusedForm() { refusedForm_ = true; }
    bool refusedForm() const { return refusedForm_; }

    // Audits a refused request of the acting user, in a transaction of its
    // own: counted, and (within the user's rate and the state file's bound) a
    // row with RETVAL -1, RETMSGID "REFUSED", RETMSGPARM the reason and a
    // digest of the statement.
    bool auditRefusal(const std::string &reason, const std::string &statement, std::string *error);

    // Counts a command of the running statement; false once it is more than one.
    bool admitCommand() { return ++commandsInStatement_ == 1; }

    // Checks and carries out the command, and audits it. False (with *error)
    // only when the server's own state could not be read or written; a refused
    // or failed command is an outcome with a non-zero retval. A command
    // carried out or failed by its agent is always a row; one refused by the
    // checks is a refusal: counted, and a row (its long inputs as digests)
    // within the user's rate and the state file's bound.
    bool run(const CommandRequest &request, CommandOutcome *outcome, std::string *error);

  private:
    CommandOutcome decide(const CommandRequest &request, std::string *newState, std::string *error);
    void keepTimes(const CommandRequest &request, const CommandOutcome &outcome);
    static void rolledBack(void *self) noexcept;
    // Counts a refusal of the acting user's; *audit: whether it may also be a row.
    bool noteRefusal(bool *audit, std::string *error);
    bool stateFileFull(std::string *error);

    const Site &site_;
    StatementGuard &guard_;
    RefusalLedger &refusals_;
    Downtimes *downtimes_;
    sqlite3 *db_ = nullptr;
    std::optional<Downtimes::Change> change_;  // of the running statement's transaction
    std::optional<SiteClock::TimePoint> answerDue_;
    std::string user_;
    int commandsInStatement_ = 0;
    bool refusedForm_ = false;
    DeployInputs inputs_;
};

}  // namespace zelsim

#endif
