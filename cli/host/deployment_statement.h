// Recognising a deployment statement (a SELECT of ZEL.ZELDPLY, which carries
// out a command on the server) and the target it names, for the messages the
// host writes when the deployment's outcome cannot be known.
#ifndef ZELHOST_DEPLOYMENT_STATEMENT_H
#define ZELHOST_DEPLOYMENT_STATEMENT_H

#include <string>

namespace zelhost {

struct DeploymentTarget {
    std::string managedSystem;  // TARGETMSN
    std::string node;           // NODEID
    std::string product;        // PRODUCT: the agent type
    std::string command;        // COMMAND: RESTART, START or STOP
    int columns = 0;            // how many columns it selects
};

// True when statement (as sent: XML character data) selects from ZEL.ZELDPLY.
// *target then holds the literals the statement fixes with "NAME = '...'"
// (an input it does not fix that way is left empty).
bool readDeploymentStatement(const std::string &statement, DeploymentTarget *target);
// As readDeploymentStatement, for the statement's SQL already decoded.
bool readDeploymentSql(const std::string &sql, DeploymentTarget *target);

// The statement's SQL text with its character references resolved; false
// when it is no well-formed XML text.
bool decodeStatement(const std::string &statement, std::string *sql);

// The string literal sql fixes with "NAME = '...'" (name in capitals, a whole
// word, blanks around '=' optional, '' read as one quote); empty when none.
std::string fixedLiteral(const std::string &sql, const std::string &name);

// The statement's SQL text in capitals (ASCII letters only).
std::string upperSql(std::string sql);

}  // namespace zelhost

#endif
