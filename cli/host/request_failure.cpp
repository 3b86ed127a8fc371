// The status and line of a failed request.
#include "request_failure.h"

#include "output.h"
#include "zelhost_exit.h"
#include "zelhost_rc.h"

namespace zelhost {
namespace {

bool failedAtTheTransport(const SoapOutcome &outcome) {
    return outcome.status == ZELHOST_SEND_NO_CONNECTION || outcome.status == ZELHOST_SEND_TIMEOUT ||
           outcome.status == ZELHOST_SEND_NO_SERVER;
}

}  // namespace

int reportFailedRequest(const SoapOutcome &outcome, const std::string &otherwise) {
    // There may be no current transport; the server then shows as "(none)" and the user as an
    // empty string.
    auto transport = currentTransport();
    const std::string server = transport ? transport->address() : std::string("(none)");
    const std::string &why = outcome.reason;
    // The certificate is looked at before the transport status, so a refusal that also carries a
    // failed status is not reported as an unreachable server.
    if (outcome.certificate == CertificateRefusal::Untrusted ||
        outcome.certificate == CertificateRefusal::WrongName) {
        hostError("refusing the server " + server + ": " + why);
        return outcome.certificate == CertificateRefusal::Untrusted ? ZELCLI_EXIT_NOT_TRUSTED
                                                                    : ZELCLI_EXIT_WRONG_NAME;
    }
    // The reason stands alone, without the server's address, because the cause is the CA file.
    if (outcome.certificate == CertificateRefusal::CaFileUnusable) {
        hostError(why);
        return ZELCLI_EXIT_CONFIG;
    }
    if (failedAtTheTransport(outcome)) {
        hostError("cannot reach the server " + server + ": " + why);
        return ZELCLI_EXIT_UNREACHABLE;
    }
    // The HTTP status counts only once certificate and transport causes are ruled out. The 401 and
    // 503 lines give their own advice and leave out the outcome's reason.
    if (outcome.httpStatus == 401) {
        hostError("the server " + server + " refused the login of user " +
                  printable(transport ? transport->user() : std::string()) +
                  ": check --user and the password");
        return ZELCLI_EXIT_LOGIN_REFUSED;
    }
    if (outcome.httpStatus == 503) {
        hostError("the server " + server +
                  " is busy or short of memory (HTTP 503) and could not check the login: nothing "
                  "was done; try again later");
        return ZELCLI_EXIT_SERVER_BUSY;
    }
    // What is left, such as another HTTP status, gets the caller's wording followed by the reason.
    hostError(otherwise + ": " + why);
    return kRequestFailedResult;
}

}  // namespace zelhost
