// The routes of the single drive (one command at a time): the run itself,
// which keeps its look-ups and stops at an interrupt or a closed standard
// output, and the muted plan that then lists the rest of its batch from
// those look-ups, without asking the server again.
#ifndef ZELHOST_SERIAL_ROUTE_H
#define ZELHOST_SERIAL_ROUTE_H

#include <string>

#include "lookup_record.h"
#include "statement_route.h"

namespace zelhost {

// Whether the next command is sent is decided when the plug-in says it sends
// it (its "sending" message): once a stop cause came, that message is not
// shown and the command not sent; the drive ends there. A look-up is not sent
// either once a stop cause came.
class SerialRoute : public StatementRoute {
  public:
    explicit SerialRoute(std::string commandFile) : commandFile_(std::move(commandFile)) {}
    Way route(const std::string &statement, const DeploymentTarget *deployment,
              SoapOutcome *outcome, TargetRecord *back) override;
    void exchanged(const std::string &statement, const SoapOutcome &outcome) override;
    bool message(const std::string &key, const std::vector<std::string> &params,
                 const std::string &file) override;
    bool takesOverEnd(int result, const std::string &text) override;
    const LookupRecord &lookups() const { return lookups_; }

  private:
    std::string commandFile_;
    LookupRecord lookups_;
    bool decided_ = false;  // the next command's fate was decided at its message
    bool send_ = true;
};

// Look-ups from a record (sent as usual when the record lacks one).
class RecordedLookups : public StatementRoute {
  public:
    explicit RecordedLookups(const LookupRecord &record) : record_(record) {}
    Way route(const std::string &statement, const DeploymentTarget *deployment,
              SoapOutcome *outcome, TargetRecord *back) override;

  private:
    const LookupRecord &record_;
};

// Whether the question was being asked when an interrupt came: the plug-in
// then found the end of its input; the run ends as interrupted, not as a
// question left unanswered.
bool interruptedAtQuestion();

// Whether a stop cause keeps the plug-in's message from being shown: the
// plug-in's "no answer" after an interrupt took its input away.
bool mutedAtStop(const std::string &key);

}  // namespace zelhost

#endif
