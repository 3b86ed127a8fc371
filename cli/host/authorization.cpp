// getUserAuthorization: the Authorize operation for agent-control, cached for
// the run. An answer that cannot be had counts as "not allowed" for the
// plug-in; the host then ends the run with a status of its own that says why.
#include "authorization.h"

#include <new>

#include "memory_probe.h"
#include "output.h"
#include "request_failure.h"
#include "soap_answer.h"
#include "transport.h"
#include "xml_document.h"
#include "zelhost.h"
#include "zelhost_exit.h"

namespace zelhost {

const char kAgentControlPermission[] = "agent-control";

namespace {

int g_cached = -1;  // -1: not asked yet
int g_failure = 0;  // the run's ending when the permission could not be had

// 1 allowed, 0 not allowed; -1 with *why when the answer is unusable.
int readAnswer(const std::string &body, std::string *why) {
    XmlDoc doc;
    const XmlRead read = readXml(body.data(), body.size(), &doc);
    if (read == XmlRead::NoMemory) {
        throw std::bad_alloc();
    }
    if (read != XmlRead::Ok) {
        *why = "the answer is not XML";
        return -1;
    }
    std::string ignored;
    xmlNode *response = answerContent(doc.get(), &ignored);
    xmlNode *allowed = nullptr;
    if (isElement(response, kZelNamespace, "AuthorizeResponse")) {
        for (xmlNode *child = response->children; child != nullptr && allowed == nullptr;
             child = child->next) {
            allowed = isElement(child, kZelNamespace, "allowed") ? child : nullptr;
        }
    }
    if (allowed == nullptr) {
        *why = "the answer holds no zel:AuthorizeResponse/zel:allowed";
        return -1;
    }
    std::string value = textContent(allowed);
    size_t first = value.find_first_not_of(" \t\r\n");
    size_t last = value.find_last_not_of(" \t\r\n");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    if (value == "true") {
        return 1;
    }
    if (value == "false") {
        return 0;
    }
    *why = "the answer '" + printable(value) + "' is neither true nor false";
    return -1;
}

int askServer() {
    SoapOutcome outcome = soapExchange(authorizeEnvelope(kAgentControlPermission));
    std::string why = outcome.reason;
    int allowed = outcome.status == ZELHOST_SEND_OK ? readAnswer(outcome.body, &why) : -1;
    if (allowed >= 0) {
        return allowed;
    }
    auto transport = currentTransport();
    const std::string server = transport ? transport->address() : std::string("(none)");
    outcome.reason = why;
    g_failure =
        reportFailedRequest(outcome, "cannot check the permission " +
                                         std::string(kAgentControlPermission) + " at " + server);
    return 0;
}

}  // namespace

void resetAuthorization() {
    g_cached = -1;
    g_failure = 0;
}

int authorizationFailure() {
    return g_failure;
}

}  // namespace zelhost

extern "C" int getUserAuthorization(void) {
    if (zelhost::g_cached < 0) {
        try {
            zelhost::g_cached = zelhost::askServer();
        } catch (const std::bad_alloc &) {
            // Not allowed, and not kept: the run ends as out of memory.
            zelhost::noteServiceOutOfMemory();
            return 0;
        }
    }
    return zelhost::g_cached;
}
