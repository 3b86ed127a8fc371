// Carrying out a start, stop or restart asked for through ZEL.ZELDPLY: the
// checks a monitoring server makes, the agent's new online state, the audit.
#ifndef ZELSIM_AGENT_COMMANDS_H
#define ZELSIM_AGENT_COMMANDS_H

#include <sqlite3.h>

#include <array>
#include <string>

#include "engine/site/site.h"
#include "engine/statements/statement_guard.h"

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
    CommandRunner(const Site &site, StatementGuard &guard) : site_(site), guard_(guard) {}

    void attach(sqlite3 *db) { db_ = db; }

    // Called before each client statement: who is acting, and a fresh count.
    void beginStatement(const std::string &user) {
        user_ = user;
        commandsInStatement_ = 0;
        refusedForm_ = false;
        inputs_ = {};
    }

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
    // own: RETVAL -1, RETMSGID "REFUSED", RETMSGPARM the reason and the start
    // of the statement.
    bool auditRefusal(const std::string &reason, const std::string &statement, std::string *error);

    // Counts a command of the running statement; false once it is more than one.
    bool admitCommand() { return ++commandsInStatement_ == 1; }

    // Checks and carries out the command, and audits it. False (with *error)
    // only when the server's own state could not be read or written; a refused
    // or failed command is an outcome with a non-zero retval.
    bool run(const CommandRequest &request, CommandOutcome *outcome, std::string *error);

  private:
    CommandOutcome decide(const CommandRequest &request, std::string *newState, std::string *error);

    const Site &site_;
    StatementGuard &guard_;
    sqlite3 *db_ = nullptr;
    std::string user_;
    int commandsInStatement_ = 0;
    bool refusedForm_ = false;
    DeployInputs inputs_;
};

}  // namespace zelsim

#endif
