// The look-ups one pass of a run sent and what came back, so that a later
// pass of the same run (the rest of a batch for the recap, the replay of a
// batch sent by many senders) gets the same answers without asking the
// server again. The plug-in sends only look-ups before its first command, so
// the same statement gets the same answer within a run.
#ifndef ZELHOST_LOOKUP_RECORD_H
#define ZELHOST_LOOKUP_RECORD_H

#include <string>
#include <unordered_map>

#include "transport.h"

namespace zelhost {

class LookupRecord {
  public:
    // The first answer to a statement is kept.
    void add(const std::string &statement, const SoapOutcome &outcome);
    // The answer kept for statement, or null.
    const SoapOutcome *find(const std::string &statement) const;
    size_t size() const { return answers_.size(); }

  private:
    std::unordered_map<std::string, SoapOutcome> answers_;
};

}  // namespace zelhost

#endif
