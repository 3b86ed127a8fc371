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
// RETMSGID "REFUSED", the reason and the statement in RETMSGPARM, and the
// inputs empty.
#ifndef ZELSIM_AUDIT_LOG_H
#define ZELSIM_AUDIT_LOG_H

#include <sqlite3.h>

#include <string>
#include <vector>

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

// Creates VXSRV.AUDIT when it does not exist yet.
bool createAuditTable(sqlite3 *db, std::string *error);

// Appends one entry (its id and time are set here).
bool appendAudit(sqlite3 *db, const AuditEntry &entry, std::string *error);

// Reads the audit of a state file, oldest first, opening it read-only.
bool readAuditFile(const std::string &dbPath, std::vector<AuditEntry> *entries, std::string *error);

}  // namespace zelsim

#endif
