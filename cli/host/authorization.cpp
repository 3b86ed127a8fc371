// getUserAuthorization: the Authorize operation for agent-control, cached for
// the run. An answer that cannot be had counts as "not allowed".
#include "authorization.h"

#include "output.h"
#include "transport.h"
#include "xml_document.h"
#include "zelhost.h"

namespace zelhost {

const char kAgentControlPermission[] = "agent-control";

namespace {

int g_cached = -1;  // -1: not asked yet

// 1 allowed, 0 not allowed; -1 with *why when the answer is unusable.
int readAnswer(const std::string &body, std::string *why) {
    XmlDoc doc;
    if (readXml(body.data(), body.size(), &doc) != XmlRead::Ok) {
        *why = "the answer is not XML";
        return -1;
    }
    xmlNode *response =
        findElement(xmlDocGetRootElement(doc.get()), kZelNamespace, "AuthorizeResponse");
    xmlNode *allowed = response ? findElement(response, kZelNamespace, "allowed") : nullptr;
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
    std::string where = transport ? " at " + transport->address() : std::string();
    hostError("cannot check the permission " + std::string(kAgentControlPermission) + where + ": " +
              why + "; acting as not allowed");
    return 0;
}

}  // namespace

void resetAuthorization() {
    g_cached = -1;
}

}  // namespace zelhost

extern "C" int getUserAuthorization(void) {
    if (zelhost::g_cached < 0) {
        zelhost::g_cached = zelhost::askServer();
    }
    return zelhost::g_cached;
}
