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
    std::string command;        // COMMAND: RESTART, START or STOP
    int columns = 0;            // how many columns it selects
};

// True when statement (as sent: XML character data) selects from ZEL.ZELDPLY.
// *target then holds the literals the statement fixes with "NAME = '...'"
// (an input it does not fix that way is left empty).
bool readDeploymentStatement(const std::string &statement, DeploymentTarget *target);

}  // namespace zelhost

#endif
