// A route a drive of the plug-in takes for each statement the plug-in leaves
// and each message it shows: the passes of a run (the single drive, the walk
// of a batch, its replays) differ only in where answers come from and what
// is shown. Without a route every statement is sent and every message shown.
#ifndef ZELHOST_STATEMENT_ROUTE_H
#define ZELHOST_STATEMENT_ROUTE_H

#include <string>
#include <vector>

#include "deployment_statement.h"
#include "target_outcome.h"
#include "transport.h"

namespace zelhost {

class StatementRoute {
  public:
    enum class Way {
        Send,            // sent to the server as usual
        Answered,        // answered by the route with what the server said: nothing is sent
        AnsweredAsPlan,  // a deployment answered as a plan answers it: nothing was sent for it
        Stop,            // the drive ends here: nothing is sent, the plug-in is not called again
    };
    virtual ~StatementRoute() = default;

    // What statement is, when the route knows it already (a pass of a run
    // gets the statements an earlier pass classified): true with *kind set;
    // false, and it is classified as any statement is.
    virtual bool classified(const std::string & /*statement*/, StatementClass * /*kind*/) {
        return false;
    }

    // Where statement goes: deployment is its target when it is a deployment
    // statement, else null. Answered, AnsweredAsPlan: *outcome is its answer,
    // and for a deployment Answered *back what the host saw of its agent
    // afterwards (--wait).
    virtual Way route(const std::string &statement, const DeploymentTarget *deployment,
                      SoapOutcome *outcome, TargetRecord *back) = 0;
    // A statement that was sent, and what came back.
    virtual void exchanged(const std::string & /*statement*/, const SoapOutcome & /*outcome*/) {}
    // A message of the plug-in, before anything else sees it; false: not shown.
    virtual bool message(const std::string & /*key*/, const std::vector<std::string> & /*params*/,
                         const std::string & /*file*/) {
        return true;
    }
    // The plug-in ended its run: true when the route takes over the ending
    // (the host's own ending, not the plug-in's result and key, is shown).
    virtual bool takesOverEnd(int /*result*/, const std::string & /*text*/) { return false; }
};

}  // namespace zelhost

#endif
