// Local agent control: starts, stops and restarts the agents installed under
// the installation home $TOLVENHOME on this machine.
#ifndef ZEL_ZELAGENTCTL_H
#define ZEL_ZELAGENTCTL_H

#include "zelstring.h"

#define ZELAGENTCTL_API __attribute__((visibility("default")))

typedef int TASK_RC;
struct TaskQueueElem; /* never dereferenced */

extern "C" ZELAGENTCTL_API int Initialize_Tolven_Home(void);

ZELAGENTCTL_API TASK_RC startAgent(const ZEL::String &code, const ZEL::String &instance,
                                   TaskQueueElem *queue);
ZELAGENTCTL_API TASK_RC stopAgent(const ZEL::String &code, const ZEL::String &instance,
                                  TaskQueueElem *queue);
ZELAGENTCTL_API TASK_RC restartAgent(const ZEL::String &code, const ZEL::String &instance,
                                     TaskQueueElem *queue);

#endif
