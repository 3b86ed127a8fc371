// The answer the host gives itself to a deployment statement in a plan: one
// row of success (RETVAL 0), so that the plug-in goes on to the next agent
// without anything being sent.
#ifndef ZELHOST_PLAN_ANSWER_H
#define ZELHOST_PLAN_ANSWER_H

#include <string>

namespace zelhost {

// A SelectResponse with one row holding the statement's select list: RETVAL
// "0", every other column empty. False (and *why) when the select list is not
// plain column names.
bool planAnswer(const std::string &sql, std::string *body, std::string *why);

}  // namespace zelhost

#endif
