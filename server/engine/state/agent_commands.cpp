/*
 * Decides whether a start, stop or restart may be carried out, stores the agent's new online
 * state, and leaves an audit row or a refusal count. attach() has to come first, since the
 * commands run on its connection; beginStatement() then sets the acting user and clears what the
 * previous statement left. run() takes the outcome of decide() through the update, keepTimes() and
 * the audit, while auditRefusal() records a request by its reason and digest alone. Both count
 * refusals in the shared ledger, and writeRefusalCounts() moves those counts to the database
 * outside other transactions.
 */
#include "agent_commands.h"

#include <strings.h>

#include "audit_digest.h"
#include "audit_log.h"
#include "ctrl_messages.h"
#include "engine/site/node_rows.h"
#include "engine/sqlite_util.h"
#include "param_text.h"

namespace zelsim {

namespace {

CommandOutcome outcomeOf(const CtrlResult &result, const std::vector<std::string> &params) {
    return {result.retval, result.msgId, joinParams(params)};
}

// Whether the command was tried: carried out, or failed by the agent. Any
// other outcome refused it before anything was done.
bool tried(const CommandOutcome &outcome) {
    return outcome.retval == kCommandDone.retval || outcome.retval == kCommandFailed.retval;
}

// Returns -1 when no row can be read. stateFileFull() can tell that from a real answer because
// page counts and page sizes are not negative.
long long pragmaValue(sqlite3 *db, const char *sql) {
    Statement read(db, sql);
    return read.step() == SQLITE_ROW ? sqlite3_column_int64(read.get(), 0) : -1;
}

// False when either address yields no host, so two unreadable addresses do not count as the same
// host. Case is ignored, as in host names.
bool sameHost(const std::string &hostaddrA, const std::string &hostaddrB) {
    std::string a;
    std::string b;
    return hostFromHostaddr(hostaddrA, &a) && hostFromHostaddr(hostaddrB, &b) &&
           strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// The first check that fails gives the outcome, in the order permission, command, target, node,
// shared host, node online. Nothing is written here. *newState may be set although a later check
// refuses, so it counts only with retval 0. A failed read returns an empty outcome, whose retval
// is 0 as well, so the caller must look at *error before retval.
CommandOutcome CommandRunner::decide(const CommandRequest &request, std::string *newState,
                                     std::string *error) {
    const User *user = site_.findUser(user_);
    if (!user || !user->permissions.count(kAgentControlPermission)) {
        return outcomeOf(kNotPermitted, {user_});
    }
    if (request.command == "START" || request.command == "RESTART") {
        // An agent that never comes back stays offline.
        *newState = site_.timesOf(request.target).comesBack ? "Y" : "N";
    } else if (request.command == "STOP") {
        *newState = "N";
    } else {
        return outcomeOf(kUnknownCommand, {request.command});
    }

    Statement target(db_, "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE = ?1 AND PRODUCT = ?2");
    target.bind(1, request.target).bind(2, request.product);
    const int targetStep = target.step();
    if (targetStep != SQLITE_ROW && targetStep != SQLITE_DONE) {
        *error = "cannot read the node-status table: " + target.error();
        return {};
    }
    if (targetStep == SQLITE_DONE) {
        return outcomeOf(kTargetUnknown, {request.target, request.product});
    }
    const std::string targetHostaddr = target.text(0);
    if (isOsAgentProduct(request.product)) {
        return outcomeOf(kTargetIsOsAgent, {request.target});
    }

    Statement os(db_, "SELECT PRODUCT, HOSTADDR, VXONLINE FROM VXSRV.INODESTS WHERE NODE = ?1");
    os.bind(1, request.node);
    const int osStep = os.step();
    if (osStep != SQLITE_ROW && osStep != SQLITE_DONE) {
        *error = "cannot read the node-status table: " + os.error();
        return {};
    }
    if (osStep == SQLITE_DONE) {
        return outcomeOf(kNodeUnknown, {request.node});
    }
    const std::string osProduct = os.text(0);
    if (!isOsAgentProduct(osProduct)) {
        return outcomeOf(kNodeNotOsAgent, {request.node, osProduct});
    }
    if (!sameHost(targetHostaddr, os.text(1))) {
        return outcomeOf(kNotOnNodeHost, {request.target, request.node});
    }
    // Only the first character counts. An empty value compares as different from "Y", so the agent
    // is taken as not running.
    if (os.text(2).compare(0, 1, "Y") != 0) {
        // The whole parameter text names the node: the reader does not split it.
        return {kOsAgentNotRunning.retval, kOsAgentNotRunning.msgId, request.node};
    }

    // Failures are marked per target and command: with only START marked for a target, its START
    // fails while its STOP is still carried out.
    auto marked = site_.failures.find(request.target);
    if (marked != site_.failures.end() && marked->second.count(request.command)) {
        std::string host;
        hostFromHostaddr(targetHostaddr, &host);
        return outcomeOf(kCommandFailed, {request.command, request.target, host});
    }
    return outcomeOf(kCommandDone, {request.command, request.target});
}

void CommandRunner::attach(sqlite3 *db) {
    db_ = db;
    // SQLite keeps this raw pointer, so the runner must stay at its address and live for as long
    // as the hook is set.
    sqlite3_rollback_hook(db, &CommandRunner::rolledBack, this);
}

void CommandRunner::beginStatement(const std::string &user) {
    user_ = user;
    commandsInStatement_ = 0;
    refusedForm_ = false;
    inputs_ = {};
    answerDue_.reset();
    // A transaction still open (its rollback failed) undoes its change when
    // it is rolled back at last.
    if (!db_ || sqlite3_get_autocommit(db_)) {
        // Dropped before the refusal counts are written: a ROLLBACK there runs rolledBack(), which
        // would otherwise undo the downtime change of a statement already committed.
        change_.reset();
    }
    writeRefusalCounts(false);
}

void CommandRunner::writeRefusalCounts(bool all) {
    // Never inside another transaction: its rollback would undo them.
    if (!db_ || !sqlite3_get_autocommit(db_)) {
        return;
    }
    // Taking the counts removes them from the ledger, so a failure further down has to give them
    // back or they are lost.
    const std::vector<RefusalTally> due = refusals_.takeDue(all);
    if (due.empty()) {
        return;
    }
    StatementGuard::Lift lift(guard_);
    std::string error;
    // Takes the write lock at once. One transaction covers all users: if the third of five cannot
    // be written, the first two are rolled back as well, and the whole list can be given back
    // without counting anyone twice.
    bool written = execSql(db_, "BEGIN IMMEDIATE", &error);
    for (size_t i = 0; written && i < due.size(); ++i) {
        written = addRefusalCounts(db_, due[i], &error);
    }
    written = written && execSql(db_, "COMMIT", &error);
    if (!written) {
        // A BEGIN that failed leaves no transaction to roll back, but a COMMIT that failed because
        // the database is busy leaves it open.
        if (!sqlite3_get_autocommit(db_)) {
            execSql(db_, "ROLLBACK", &error);
        }
        refusals_.giveBack(due);
    }
}

// Called from within SQLite's C code, so no exception may leave it and it must not use the
// connection. The change is dropped after the undo so that a later rollback cannot undo it again,
// and the due time goes too, as the command no longer stands.
void CommandRunner::rolledBack(void *self) noexcept {
    auto *runner = static_cast<CommandRunner *>(self);
    try {
        if (runner->change_ && runner->downtimes_) {
            runner->downtimes_->undo(*runner->change_);
        }
    } catch (...) {
        // A lock that cannot be taken: the agent shows offline until its time is over.
    }
    runner->change_.reset();
    runner->answerDue_.reset();
}

// A carried-out START or RESTART holds the target offline until its restart
// time after the answer; a STOP, or an agent that does not come back, shows
// the stored state at once. A command that reached the agent (carried out,
// or failed as marked) is answered after its command time.
void CommandRunner::keepTimes(const CommandRequest &request, const CommandOutcome &outcome) {
    if (!downtimes_) {
        return;
    }
    const NodeTimes times = site_.timesOf(request.target);
    const SiteClock::TimePoint now = downtimes_->clock().now();
    if (outcome.retval == kCommandDone.retval) {
        const bool starts = request.command != "STOP";
        // With a command time of 2 s and a restart time of 30 s, the target is held offline until
        // 32 s from now. When both are zero, back equals now and there is nothing to hold, so
        // end() is called as for a STOP.
        const auto back = now + times.command + times.restart;
        change_ = starts && times.comesBack && back > now
                      ? downtimes_->holdOffline(request.target, back)
                      : downtimes_->end(request.target);
    }
    if ((outcome.retval == kCommandDone.retval || outcome.retval == kCommandFailed.retval) &&
        times.command.count() > 0) {
        answerDue_ = now + times.command;
    }
}

// *error must be empty on entry, since any text in it after decide() counts as a failure. No
// transaction is opened here: when this returns false, the update or the downtime change may
// already be made, and the caller's rollback has to undo them, the latter through rolledBack().
bool CommandRunner::run(const CommandRequest &request, CommandOutcome *outcome,
                        std::string *error) {
    StatementGuard::Lift lift(guard_);
    std::string newState;
    *outcome = decide(request, &newState, error);
    if (!error->empty()) {
        return false;
    }
    if (outcome->retval == 0) {
        // The final state is stored at once: a RESTART of an agent that comes back writes "Y"
        // here, and the time it shows offline comes from keepTimes(), not from this table.
        Statement update(
            db_, "UPDATE VXSRV.INODESTS SET VXONLINE = ?1 WHERE NODE = ?2 AND PRODUCT = ?3");
        update.bind(1, newState).bind(2, request.target).bind(3, request.product);
        if (update.step() != SQLITE_DONE) {
            *error = "cannot record the agent's new state: " + update.error();
            return false;
        }
    }
    keepTimes(request, *outcome);
    AuditEntry entry;
    entry.user = user_;
    entry.retval = outcome->retval;
    entry.msgId = outcome->msgId;
    if (tried(*outcome)) {
        // The inputs named rows of the site: they are as long as its names.
        entry.target = request.target;
        entry.node = request.node;
        entry.product = request.product;
        entry.command = request.command;
        entry.msgParm = outcome->msgParm;
        return appendAudit(db_, entry, error);
    }
    bool audit = false;
    if (!noteRefusal(&audit, error)) {
        return false;
    }
    if (!audit) {
        return true;
    }
    // A refused command's inputs can be any text of any length, so each is bounded: 128 bytes stay
    // as sent, 129 become a digest.
    entry.target = boundedText(request.target);
    entry.node = boundedText(request.node);
    entry.product = boundedText(request.product);
    entry.command = boundedText(request.command);
    entry.msgParm = boundedText(outcome->msgParm);
    return appendAudit(db_, entry, error);
}

// Also returns true when the size cannot be read, so the caller must check *error first. 25600
// pages of 4096 bytes make 104857600 bytes; a file exactly at the bound already counts as full.
bool CommandRunner::stateFileFull(std::string *error) {
    const long long pages = pragmaValue(db_, "PRAGMA VXSRV.page_count");
    const long long pageSize = pragmaValue(db_, "PRAGMA VXSRV.page_size");
    if (pages < 0 || pageSize < 0) {
        *error = std::string("cannot read the state file's size: ") + sqlite3_errmsg(db_);
        return true;
    }
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize) >=
           refusals_.limits().stateFileBytes;
}

// A full file does not skip the ledger: note() is still called, and is only told that there is no
// room for a row.
bool CommandRunner::noteRefusal(bool *audit, std::string *error) {
    const bool full = stateFileFull(error);
    if (!error->empty()) {
        return false;
    }
    *audit = refusals_.note(user_, !full);
    return true;
}

bool CommandRunner::auditRefusal(const std::string &reason, const std::string &statement,
                                 std::string *error) {
    StatementGuard::Lift lift(guard_);
    bool audit = false;
    if (!noteRefusal(&audit, error)) {
        return false;
    }
    if (!audit) {
        return true;
    }
    AuditEntry entry;
    entry.user = user_;
    entry.retval = kRefusedRetval;
    entry.msgId = kRefusedMsgId;
    // Both parts are bounded, so the row does not grow with the statement.
    entry.msgParm = boundedReason(reason) + " | statement: " + statementDigest(statement);
    return appendAudit(db_, entry, error);
}

}  // namespace zelsim
