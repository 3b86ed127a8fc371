// How a SOAP envelope reaches the monitoring server and how its answer is
// judged. The transport itself (HTTP, or the embedded demo server) is set by
// the program; the run loop and the authorisation check use soapExchange.
#ifndef ZELHOST_TRANSPORT_H
#define ZELHOST_TRANSPORT_H

#include <memory>
#include <string>

#include "zelhost_rc.h"

namespace zelhost {

// What a transport got back. status is ZELHOST_SEND_OK when an HTTP answer
// (of any status) arrived, else ZELHOST_SEND_NO_CONNECTION or
// ZELHOST_SEND_TIMEOUT with a reason.
struct TransportReply {
    int status = ZELHOST_SEND_OK;
    long httpStatus = 0;
    std::string body;
    std::string reason;
};

class Transport {
  public:
    virtual ~Transport() = default;
    virtual TransportReply post(const std::string &envelope) = 0;
    // For messages: the server URL, or a description of the embedded server.
    virtual std::string address() const = 0;
    // The user the requests run as (never the password).
    virtual std::string user() const = 0;
};

void setTransport(std::shared_ptr<Transport> transport);
std::shared_ptr<Transport> currentTransport();

// An exchange as the plug-in sees it: status 0 and the answer, or a non-zero
// ZELHOST_SEND_* status and a one-line reason.
struct SoapOutcome {
    int status = ZELHOST_SEND_OK;
    std::string body;
    std::string reason;
};

// Sends envelope with the current transport and judges the answer: HTTP
// status 200 with an XML body that is not a soap:Fault is success.
SoapOutcome soapExchange(const std::string &envelope);

// The request envelopes. statement is inserted unchanged: it is XML character
// data already.
std::string selectEnvelope(const std::string &statement);
std::string authorizeEnvelope(const std::string &permission);

}  // namespace zelhost

#endif
