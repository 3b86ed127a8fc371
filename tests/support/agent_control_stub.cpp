// Local agent control as the scripted host sees it. The test program defines
// Initialize_Tolven_Home, startAgent, stopAgent and restartAgent with the same
// names as libzelagentctl; the program comes first in symbol lookup, so the
// plug-in calls these. With a script that asks for it they answer from the
// script and record each call; otherwise they hand the call to the real library.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "child_state.h"
#include "fault_plan.h"
#include "zelagentctl.h"

namespace {

using zeltest::detail::childState;
using zeltest::detail::currentScript;

using TaskFunction = TASK_RC (*)(const ZEL::String &, const ZEL::String &, TaskQueueElem *);
using HomeFunction = int (*)(void);

// The real library is loaded as a dependency of the plug-in; look the symbol up
// in it by its file name, falling back to the next definition in lookup order.
void *realSymbol(const char *mangled) {
    void *library = dlopen("libzelagentctl.so", RTLD_NOW | RTLD_NOLOAD);
    void *found = nullptr;
    if (library != nullptr) {
        found = dlsym(library, mangled);
        dlclose(library);
    }
    if (found == nullptr) {
        found = dlsym(RTLD_NEXT, mangled);
    }
    return found;
}

std::string textOf(const ZEL::String &value) {
    ZEL::CharStar holder = value.c_str();
    const char *p = holder;
    return p != nullptr ? std::string(p) : std::string();
}

TASK_RC scriptedTask(const char *service, const ZEL::String &code, const ZEL::String &instance,
                     TaskQueueElem *queue) {
    zeltest::detail::HostServiceScope host;
    const zeltest::Script &script = currentScript();
    zeltest::Message m;
    m.service = service;
    m.params.push_back(textOf(code));
    m.extra.push_back(textOf(instance));
    m.addresses.push_back(zeltest::detail::hideAddress(queue));
    auto found = script.taskRc.find(m.params[0]);
    TASK_RC rc = found != script.taskRc.end() ? found->second : 0;
    m.ints.push_back(rc);
    childState().transcript.messages.push_back(m);
    return rc;
}

TASK_RC forwardTask(const char *service, const char *mangled, const ZEL::String &code,
                    const ZEL::String &instance, TaskQueueElem *queue) {
    auto real = reinterpret_cast<TaskFunction>(realSymbol(mangled));
    if (real == nullptr) {
        childState().transcript.failure += std::string("no real ") + service + "; ";
        return -1;
    }
    return real(code, instance, queue);
}

}  // namespace

extern "C" int Initialize_Tolven_Home(void) {
    const zeltest::Script &script = currentScript();
    if (!script.scriptAgentControl) {
        // The real library is the plug-in's own: what it allocates counts as the plug-in's.
        auto real = reinterpret_cast<HomeFunction>(realSymbol("Initialize_Tolven_Home"));
        if (real == nullptr) {
            childState().transcript.failure += "no real Initialize_Tolven_Home; ";
            return 0;
        }
        return real();
    }
    zeltest::detail::HostServiceScope host;
    size_t earlier = 0;
    for (const zeltest::Message &seen : childState().transcript.messages) {
        earlier += seen.service == "Initialize_Tolven_Home" ? 1 : 0;
    }
    int home = earlier < script.tolvenHomeCalls.size() ? script.tolvenHomeCalls[earlier]
                                                       : script.tolvenHome;
    zeltest::Message m;
    m.service = "Initialize_Tolven_Home";
    m.ints.push_back(home);
    childState().transcript.messages.push_back(m);
    return home;
}

TASK_RC startAgent(const ZEL::String &code, const ZEL::String &instance, TaskQueueElem *queue) {
    if (!currentScript().scriptAgentControl) {
        return forwardTask("startAgent", "_Z10startAgentRKN3ZEL6StringES2_P13TaskQueueElem", code,
                           instance, queue);
    }
    return scriptedTask("startAgent", code, instance, queue);
}

TASK_RC stopAgent(const ZEL::String &code, const ZEL::String &instance, TaskQueueElem *queue) {
    if (!currentScript().scriptAgentControl) {
        return forwardTask("stopAgent", "_Z9stopAgentRKN3ZEL6StringES2_P13TaskQueueElem", code,
                           instance, queue);
    }
    return scriptedTask("stopAgent", code, instance, queue);
}

TASK_RC restartAgent(const ZEL::String &code, const ZEL::String &instance, TaskQueueElem *queue) {
    if (!currentScript().scriptAgentControl) {
        return forwardTask("restartAgent", "_Z12restartAgentRKN3ZEL6StringES2_P13TaskQueueElem",
                           code, instance, queue);
    }
    return scriptedTask("restartAgent", code, instance, queue);
}
