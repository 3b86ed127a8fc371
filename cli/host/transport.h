// How a SOAP envelope reaches the monitoring server and how its answer is
// judged. The transport itself (HTTP, or the embedded demo server) is set by
// the program; the run loop and the authorisation check use soapExchange.
#ifndef ZELHOST_TRANSPORT_H
#define ZELHOST_TRANSPORT_H

#include <cstddef>
#include <memory>
#include <string>

#include "zelhost_rc.h"

namespace zelhost {

// The largest answer zelcli takes: 16 MiB. The largest table the command
// asks for, the node-status rows of an agent managing 10,000 systems, is about
// 10,000 rows of a few hundred bytes; an answer four times that size is not
// one the command can use, and it is refused rather than kept in memory.
constexpr size_t kMaxAnswerBytes = 16u * 1024u * 1024u;

// The reason given for an answer over kMaxAnswerBytes.
std::string answerTooLargeReason();

// Why a TLS connection was refused over the server's certificate.
enum class CertificateRefusal {
    None,
    Untrusted,       // its chain does not lead to a trusted CA (or it expired, ...)
    WrongName,       // trusted, but it does not name the host of the server URL
    CaFileUnusable,  // the CA file given cannot be read as certificates
};

// What a transport got back. status is ZELHOST_SEND_OK when an HTTP answer
// (of any status) arrived, else ZELHOST_SEND_NO_CONNECTION,
// ZELHOST_SEND_TIMEOUT, ZELHOST_SEND_TOO_LARGE, or ZELHOST_SEND_UNUSABLE (an
// answer whose length is ambiguous) with a reason.
struct TransportReply {
    int status = ZELHOST_SEND_OK;
    long httpStatus = 0;
    std::string body;
    std::string reason;
    // False only when the request certainly never reached the server (no
    // connection could be made); after a failure with true, the server may
    // have received and carried out the request.
    bool mayHaveArrived = true;
    CertificateRefusal certificate = CertificateRefusal::None;
};

class Transport {
  public:
    virtual ~Transport() = default;
    virtual TransportReply post(const std::string &envelope) = 0;
    // As post, for a request that must never reach the server twice (a
    // deployment): a transport that could repeat a request on its own, such
    // as a retry on a new connection, must not repeat this one.
    virtual TransportReply postOnce(const std::string &envelope) { return post(envelope); }
    // A transport of its own for another thread: the same server, the same
    // user (a libcurl handle is never shared between threads). Null when this
    // one cannot make one.
    virtual std::shared_ptr<Transport> another() const { return nullptr; }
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
    long httpStatus = 0;                                        // when an HTTP answer arrived
    bool mayHaveArrived = true;                                 // as in TransportReply
    CertificateRefusal certificate = CertificateRefusal::None;  // as in TransportReply
};

// Sends envelope with the current transport and judges the answer: HTTP
// status 200 with an XML body of at most kMaxAnswerBytes that is an answer
// the host reads (soap_answer.h) and not a soap:Fault is success. once: the request must not be
// repeated by the transport (Transport::postOnce).
SoapOutcome soapExchange(const std::string &envelope, bool once = false);

// As soapExchange, on the transport given, from any thread: the answer is
// judged the same way but not kept for the plug-in's readers.
SoapOutcome exchangeOn(Transport &transport, const std::string &envelope, bool once);

// The request envelopes. statement is inserted unchanged: it is XML character
// data already.
std::string selectEnvelope(const std::string &statement);
std::string authorizeEnvelope(const std::string &permission);

}  // namespace zelhost

#endif
