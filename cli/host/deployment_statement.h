// Recognising a deployment statement (a SELECT of ZEL.ZELDPLY, which carries
// out a command on the server) and the target it names. The host sends a
// deployment once and watches what comes of it; a plan answers it itself.
#ifndef ZELHOST_DEPLOYMENT_STATEMENT_H
#define ZELHOST_DEPLOYMENT_STATEMENT_H

#include <string>
#include <vector>

namespace zelhost {

struct DeploymentTarget {
    std::string managedSystem;         // TARGETMSN
    std::string node;                  // NODEID
    std::string product;               // PRODUCT: the agent type
    std::string command;               // COMMAND: RESTART, START or STOP
    std::vector<std::string> columns;  // the names of the columns it selects, in order
};

enum class StatementKind {
    NotDeployment,   // it does not use ZEL.ZELDPLY at all
    Deployment,      // one SELECT of ZEL.ZELDPLY alone, its four inputs fixed
    Unclassifiable,  // anything else: it must not be sent
};

struct StatementClass {
    StatementKind kind = StatementKind::Unclassifiable;
    DeploymentTarget target;  // Deployment: the values it fixes and its select list
    std::string why;          // Unclassifiable: why, in a few words
};

// What sql (the statement's SQL text, character references resolved) is, as
// SQLite itself reads it against tables of the server's names (VXSRV.INODESTS,
// ZEL.ZELDPLY with its inputs TARGETMSN, NODEID, PRODUCT and COMMAND): so
// case, blanks, comments and quoted names make no difference.
//
//   NotDeployment   exactly one read-only statement that SQLite can prepare,
//                   in which ZEL.ZELDPLY takes no part;
//   Deployment      the documented form, judged as the server judges it:
//                   exactly one SELECT of ZEL.ZELDPLY alone answering only
//                   its columns RETVAL, RETMSGID and RETMSGPARM (each as it
//                   is named), each input fixed once with '=' to a text (or
//                   integer) literal, and nothing else: its program is that
//                   of the documented statement with those literals, so no
//                   other condition, limit, order, grouping or DISTINCT;
//   Unclassifiable  everything else: not SQL, more or less than one
//                   statement, not read-only, names SQLite cannot resolve, or
//                   ZEL.ZELDPLY used in any other form.
//
// Nothing is run: the statement is only prepared. Throws std::bad_alloc when
// memory runs out. Safe to call from several threads.
StatementClass classifyStatement(const std::string &sql);

// The statement's SQL text with its character references resolved; false
// when it is no well-formed XML text.
bool decodeStatement(const std::string &statement, std::string *sql);

// The string literal sql fixes with "NAME = '...'" (name in capitals, a whole
// word, blanks around '=' optional, '' read as one quote); empty when none.
// For the progress line only: it names, it decides nothing.
std::string fixedLiteral(const std::string &sql, const std::string &name);

// The statement's SQL text in capitals (ASCII letters only).
std::string upperSql(std::string sql);

}  // namespace zelhost

#endif
