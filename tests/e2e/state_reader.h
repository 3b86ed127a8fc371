// Reading a zelsim state file (--db) while the server runs: the audit of every
// command asked for, and the node-status rows.
#ifndef ZEL_E2E_STATE_READER_H
#define ZEL_E2E_STATE_READER_H

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zel_e2e {

struct AuditRow {
    std::string user;
    std::string target;
    std::string nodeId;
    std::string product;
    std::string command;
    int retval = -1;
    std::string msgId;

    bool operator==(const AuditRow &other) const;
};

// For assertion messages.
std::ostream &operator<<(std::ostream &out, const AuditRow &row);

// Audit rows in the order they were written. Throws when the file cannot be read.
std::vector<AuditRow> readAudit(const std::string &dbPath);

// When each audit row was written (UTC), in the order they were written.
std::vector<std::chrono::system_clock::time_point> readAuditTimes(const std::string &dbPath);

// NODE -> VXONLINE of every node-status row.
std::map<std::string, std::string> readOnlineStates(const std::string &dbPath);

// Every node-status row as one text (all columns), ordered by NODE: a snapshot
// to compare before and after a run.
std::vector<std::string> readNodeRows(const std::string &dbPath);

}  // namespace zel_e2e

#endif
