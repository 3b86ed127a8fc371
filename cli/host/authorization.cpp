// getUserAuthorization: the Authorize operation for agent-control, cached for
// the run. An answer that cannot be had counts as "not allowed" for the
// plug-in; the host then ends the run with a status of its own that says why.
#include "authorization.h"

#include <new>

#include "output.h"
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

// The command's own result for a request whose answer could not be used.
constexpr int kRequestFailedResult = 8;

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

bool failedAtTheTransport(const SoapOutcome &outcome) {
    return outcome.status == ZELHOST_SEND_NO_CONNECTION || outcome.status == ZELHOST_SEND_TIMEOUT ||
           outcome.status == ZELHOST_SEND_NO_SERVER;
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
    if (outcome.certificate == CertificateRefusal::Untrusted ||
        outcome.certificate == CertificateRefusal::WrongName) {
        g_failure = outcome.certificate == CertificateRefusal::Untrusted ? ZELCLI_EXIT_NOT_TRUSTED
                                                                         : ZELCLI_EXIT_WRONG_NAME;
        hostError("refusing the server " + server + ": " + why);
    } else if (outcome.certificate == CertificateRefusal::CaFileUnusable) {
        g_failure = ZELCLI_EXIT_CONFIG;
        hostError(why);
    } else if (failedAtTheTransport(outcome)) {
        g_failure = ZELCLI_EXIT_UNREACHABLE;
        hostError("cannot reach the server " + server + ": " + why);
    } else if (outcome.httpStatus == 401) {
        g_failure = ZELCLI_EXIT_LOGIN_REFUSED;
        hostError("the server " + server + " refused the login of user " +
                  printable(transport ? transport->user() : std::string()) +
                  ": check --user and the password");
    } else if (outcome.httpStatus == 503) {
        g_failure = ZELCLI_EXIT_SERVER_BUSY;
        hostError("the server " + server +
                  " is busy or short of memory (HTTP 503) and could not check the login: nothing "
                  "was done; try again later");
    } else {
        g_failure = kRequestFailedResult;
        hostError("cannot check the permission " + std::string(kAgentControlPermission) + " at " +
                  server + ": " + why);
    }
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
        zelhost::g_cached = zelhost::askServer();
    }
    return zelhost::g_cached;
}
