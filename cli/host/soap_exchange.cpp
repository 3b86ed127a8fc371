// One SOAP exchange with the configured server, and what counts as its failure.
#include <new>

#include "output.h"
#include "soap_answer.h"
#include "soap_parse.h"
#include "transport.h"
#include "xml_document.h"

namespace zelhost {
namespace {

std::shared_ptr<Transport> g_transport;

SoapOutcome failed(int status, const std::string &reason, const TransportReply &reply) {
    SoapOutcome outcome;
    outcome.status = status;
    outcome.reason = printable(reason);
    outcome.httpStatus = reply.httpStatus;
    outcome.mayHaveArrived = reply.mayHaveArrived;
    outcome.certificate = reply.certificate;
    return outcome;
}

// The faultstring when body is a soap:Fault, else empty.
std::string faultOf(const std::string &body) {
    XmlDoc doc;
    const XmlRead read = readXml(body.data(), body.size(), &doc);
    if (read == XmlRead::NoMemory) {
        throw std::bad_alloc();
    }
    if (read != XmlRead::Ok) {
        return std::string();
    }
    bool isFault = false;
    return soapFaultText(doc.get(), &isFault);
}

}  // namespace

void setTransport(std::shared_ptr<Transport> transport) {
    g_transport = std::move(transport);
}
std::shared_ptr<Transport> currentTransport() {
    return g_transport;
}

std::string answerTooLargeReason() {
    return "the answer is larger than " + std::to_string(kMaxAnswerBytes / (1024 * 1024)) +
           " MiB, the most zelcli takes";
}

SoapOutcome soapExchange(const std::string &envelope, bool once) {
    // The document of the last answer belongs to that answer alone.
    releaseAnswer();
    if (!g_transport) {
        TransportReply none;
        none.mayHaveArrived = false;
        return failed(ZELHOST_SEND_NO_SERVER, "no server is configured", none);
    }
    TransportReply reply = once ? g_transport->postOnce(envelope) : g_transport->post(envelope);
    if (reply.status != ZELHOST_SEND_OK) {
        return failed(reply.status, reply.reason, reply);
    }
    if (reply.body.size() > kMaxAnswerBytes) {
        return failed(ZELHOST_SEND_TOO_LARGE, answerTooLargeReason(), reply);
    }
    if (reply.httpStatus == 401) {
        return failed(
            ZELHOST_SEND_HTTP_STATUS,
            "server refused the user " + g_transport->user() + ": check --user and the password",
            reply);
    }
    if (reply.httpStatus == 503) {
        // zelsim's answer when it is short of memory or has too many clients.
        return failed(ZELHOST_SEND_HTTP_STATUS,
                      "the server is busy or short of memory (HTTP 503): try again later", reply);
    }
    if (reply.httpStatus != 200) {
        std::string reason = "HTTP status " + std::to_string(reply.httpStatus);
        std::string fault = faultOf(reply.body);
        if (!fault.empty()) {
            reason += ": " + fault;
        }
        return failed(ZELHOST_SEND_HTTP_STATUS, reason, reply);
    }
    std::string why;
    if (reply.body.find('\0') != std::string::npos) {
        return failed(ZELHOST_SEND_UNUSABLE, "the answer cannot be used: it holds a NUL byte",
                      reply);
    }
    XmlDoc doc;
    XmlRead read = readXml(reply.body.data(), reply.body.size(), &doc);
    if (read == XmlRead::NoMemory) {
        throw std::bad_alloc();  // the run's own rule for memory
    }
    if (read == XmlRead::Dtd) {
        return failed(ZELHOST_SEND_NOT_XML, "the answer carries a DTD, which is refused", reply);
    }
    if (read != XmlRead::Ok) {
        return failed(ZELHOST_SEND_NOT_XML, "the answer is not XML", reply);
    }
    // Nothing of an answer that is not where an answer is can be trusted.
    if (!answerReadable(reply.body, doc.get(), &why)) {
        return failed(ZELHOST_SEND_UNUSABLE, "the answer cannot be used: " + why, reply);
    }
    bool isFault = false;
    std::string fault = soapFaultText(doc.get(), &isFault);
    if (isFault) {
        return failed(ZELHOST_SEND_FAULT, "the server answered with a fault: " + fault, reply);
    }
    // Read once: the readers the plug-in and the host call on this answer
    // next use this document.
    keepAnswer(reply.body, std::move(doc));
    SoapOutcome outcome;
    outcome.body = std::move(reply.body);
    outcome.httpStatus = reply.httpStatus;
    return outcome;
}

}  // namespace zelhost
