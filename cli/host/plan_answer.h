// The answer the host gives itself to a deployment statement in a plan: one
// row of success (RETVAL 0), so that the plug-in goes on to the next agent
// without anything being sent.
#ifndef ZELHOST_PLAN_ANSWER_H
#define ZELHOST_PLAN_ANSWER_H

#include <string>

#include "deployment_statement.h"

namespace zelhost {

// A SelectResponse with one row holding the deployment's select list: RETVAL
// "0", every other column empty. False (and *why) when a column's name is no
// plain name (letters, digits and '_'), which an answer could not carry.
bool planAnswer(const DeploymentTarget &target, std::string *body, std::string *why);

}  // namespace zelhost

#endif
