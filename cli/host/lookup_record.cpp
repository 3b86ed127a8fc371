// The look-ups of a pass and their answers.
#include "lookup_record.h"

namespace zelhost {

void LookupRecord::add(const std::string &statement, const SoapOutcome &outcome) {
    answers_.emplace(statement, outcome);
}

const SoapOutcome *LookupRecord::find(const std::string &statement) const {
    auto found = answers_.find(statement);
    return found == answers_.end() ? nullptr : &found->second;
}

}  // namespace zelhost
