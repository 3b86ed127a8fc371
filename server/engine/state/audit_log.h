// The audit of deployment commands: one row per command a client asked for,
// with its outcome, in the table AUDIT beside the node-status table (so in the
// state file given with --db, where it outlives the server).
//
//   AUDIT(ID INTEGER PRIMARY KEY, TIME TEXT, USERNAME TEXT, TARGETMSN TEXT,
//         NODEID TEXT, PRODUCT TEXT, COMMAND TEXT, RETVAL INTEGER,
//         RETMSGID TEXT, RETMSGPARM TEXT)
//
// TIME is UTC, ISO 8601 with milliseconds ("2026-12-22T16:40:01.123Z").
// A request refused for its form (ZEL.ZELDPLY used otherwise than as
// documented, more than one statement in a request) is a row with RETVAL -1,
// RETMSGID "REFUSED", the reason and a digest of the statement in
// RETMSGPARM, and the inputs empty.
//
// Every refusal (of its form, or of the command by its checks) is counted
// per user in
//
//   REFUSALS(USERNAME TEXT PRIMARY KEY, REFUSED INTEGER, UNAUDITED INTEGER,
//            LAST TEXT)
//
// REFUSED all of them, UNAUDITED those that are not a row of AUDIT (past the
// user's rate or the state file's bound), LAST when the counts were last
// added to (they are added at most once a second: refusal_ledger.h).
#ifndef ZELSIM_AUDIT_LOG_H
#define ZELSIM_AUDIT_LOG_H

#include <sqlite3.h>

#include <functional>
#include <string>

#include "refusal_ledger.h"

namespace zelsim {

inline constexpr int kRefusedRetval = -1;
inline constexpr char kRefusedMsgId[] = "REFUSED";

struct AuditEntry {
    long long id = 0;
    std::string time;
    std::string user;
    std::string target;
    std::string node;
    std::string product;
    std::string command;
    int retval = 0;
    std::string msgId;
    std::string msgParm;
};

struct RefusalCount {
    std::string user;
    long long refused = 0;
    long long unaudited = 0;
    std::string last;
};

// Creates VXSRV.AUDIT and VXSRV.REFUSALS when they do not exist yet.
bool createAuditTable(sqlite3 *db, std::string *error);

// Appends one entry (its id and time are set here).
bool appendAudit(sqlite3 *db, const AuditEntry &entry, std::string *error);

// Adds a user's refusals to their counts.
bool addRefusalCounts(sqlite3 *db, const RefusalTally &tally, std::string *error);

// Reads the audit of a state file, oldest first, opening it read-only, one
// entry at a time (memory does not grow with the audit): each is handed to
// take, which may stop the reading by returning false.
bool readAuditFile(const std::string &dbPath, const std::function<bool(const AuditEntry &)> &take,
                   std::string *error);

// Reads the refusal counts of a state file, by user.
bool readRefusalCounts(const std::string &dbPath,
                       const std::function<bool(const RefusalCount &)> &take, std::string *error);

}  // namespace zelsim

#endif
