// Fuzzes zelsim's reader of SOAP requests, the text a client sends. The input
// is read twice: as a whole envelope, and as the statement text a host puts
// into its Select envelope (escaped as the plug-in escapes it).
//
// Checks: a refusal has a one-line reason; a request the reader takes holds,
// counted with XPath over the same document, exactly one Envelope, one Body
// and in it one operation, one statement or permission anywhere in the
// document and the very text the reader took, and nothing else a SOAP reader
// sees (no header entry, no other part, no text between the parts, no
// processing instruction); a request refused as one that must be understood
// has such a header entry; a Select the host built reads back as the very
// statement it carried, and so does a statement taken from any request when
// a host sends it again.
//
// Input: the request's bytes as they stand, or, after a first byte 0x01, a
// request assembled from the pieces the following bytes pick (soap_pieces.h):
// whole envelopes, with headers, second Bodies, operations in and out of
// place, which libFuzzer does not reach byte by byte. Both are read and
// checked alike.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/soap/soap_request.h"
#include "soap_pieces.h"
#include "tally.h"
#include "transport.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "request reader contract broken: %s\n", what);
    std::abort();
}

// The request as XPath counts it.
class Counted {
  public:
    explicit Counted(const std::string &text) {
        doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "request.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (doc_) {
            context_ = xmlXPathNewContext(doc_);
            xmlXPathRegisterNs(context_, reinterpret_cast<const xmlChar *>("soap"),
                               reinterpret_cast<const xmlChar *>(zelsim::kSoapEnvelopeNs));
            xmlXPathRegisterNs(context_, reinterpret_cast<const xmlChar *>("zel"),
                               reinterpret_cast<const xmlChar *>(zelsim::kZelQueryNs));
        }
    }
    ~Counted() {
        xmlXPathFreeContext(context_);
        xmlFreeDoc(doc_);
    }
    Counted(const Counted &) = delete;
    Counted &operator=(const Counted &) = delete;

    bool read() const { return doc_ && context_ && !doc_->intSubset; }

    double count(const char *path) const { return number("count(" + std::string(path) + ")"); }

    std::string string(const char *path) const {
        xmlXPathObjectPtr result = evaluate("string(" + std::string(path) + ")");
        std::string value =
            result && result->stringval ? reinterpret_cast<const char *>(result->stringval) : "";
        xmlXPathFreeObject(result);
        return value;
    }

  private:
    xmlXPathObjectPtr evaluate(const std::string &expression) const {
        xmlXPathObjectPtr result =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression.c_str()), context_);
        if (!result) {
            broken("an XPath expression of the harness does not evaluate");
        }
        return result;
    }
    double number(const std::string &expression) const {
        xmlXPathObjectPtr result = evaluate(expression);
        const double value = result->floatval;
        xmlXPathFreeObject(result);
        return value;
    }

    xmlDocPtr doc_ = nullptr;
    xmlXPathContextPtr context_ = nullptr;
};

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A statement taken from any client's envelope, sent again in the envelope a
// host builds, is taken as the same statement. Its own step, so that a whole
// Select the reader took is ground of its own for the fuzzer, apart from the
// host-built Select every input is also read as.
void checkResent(const std::string &statement) {
    // XML reads a CR as LF; a statement that holds one (from &#13;) is not
    // compared.
    if (statement.find('\r') != std::string::npos) {
        return;
    }
    zelsim::SoapRequest again;
    std::string error;
    if (!zelsim::parseSoapRequest(zelhost::selectEnvelope(escaped(statement)), &again, &error) ||
        again.kind != zelsim::SoapRequest::Kind::Select || again.text != statement) {
        broken("a statement taken from a request did not read back when sent again");
    }
}

// What a taken request must be, counted over the whole document.
void checkTaken(const std::string &text, const zelsim::SoapRequest &request) {
    const Counted counted(text);
    if (!counted.read()) {
        broken("took a request that XML refuses or that has a DTD");
    }
    const char *op =
        request.kind == zelsim::SoapRequest::Kind::Select ? "zel:Select" : "zel:Authorize";
    const char *value =
        request.kind == zelsim::SoapRequest::Kind::Select ? "zel:sql" : "zel:permission";
    const std::string inBody = std::string("/soap:Envelope/soap:Body/") + op + "/" + value;
    const bool one =
        counted.count("/soap:Envelope") == 1 && counted.count("//soap:Body") == 1 &&
        counted.count("//soap:Header") <= 1 && counted.count("//soap:Header/*") == 0 &&
        counted.count("/soap:Envelope/*") == 1 + counted.count("/soap:Envelope/soap:Header") &&
        counted.count("/soap:Envelope/soap:Body/*") == 1 &&
        counted.count("//zel:Select | //zel:Authorize") == 1 &&
        counted.count("//zel:sql | //zel:permission") == 1 && counted.count(inBody.c_str()) == 1 &&
        counted.count("/soap:Envelope/soap:Body/*/*") == 1 &&
        counted.count("//zel:sql/* | //zel:permission/*") == 0 &&
        counted.count("//processing-instruction()") == 0 &&
        counted.count(
            "/soap:Envelope/text()[normalize-space()] | "
            "/soap:Envelope/*/text()[normalize-space()] | "
            "/soap:Envelope/soap:Body/*/text()[normalize-space()]") == 0;
    if (!one) {
        broken("took a request that holds more or other than one operation");
    }
    if (counted.string(inBody.c_str()) != request.text) {
        broken("took another text than the request's statement or permission");
    }
    if (request.kind == zelsim::SoapRequest::Kind::Select) {
        checkResent(request.text);
    }
}

void checkRefusal(const std::string &error) {
    if (error.empty() || error.find('\n') != std::string::npos) {
        broken("a refusal without a one-line reason");
    }
}

// What the input reached, as XPath counts it, for a replay's tally.
void tallied(const char *form, const std::string &text, bool taken) {
    zelfuzz::tally(form, "inputs");
    if (!zelfuzz::tallying()) {
        return;
    }
    const Counted counted(text);
    if (!counted.read()) {
        return;
    }
    if (counted.count("/soap:Envelope/soap:Body/zel:Select/zel:sql") > 0) {
        zelfuzz::tally(form, "envelopes: with a Select");
    }
    if (counted.count("/soap:Envelope/soap:Body/zel:Authorize/zel:permission") > 0) {
        zelfuzz::tally(form, "envelopes: with an Authorize");
    }
    if (counted.count("/soap:Envelope/soap:Body") > 1) {
        zelfuzz::tally(form, "envelopes: with a second Body");
    }
    if (counted.count("/soap:Envelope/soap:Header/*") > 0) {
        zelfuzz::tally(form, "envelopes: with a header entry");
    }
    if (taken) {
        zelfuzz::tally(form, "requests taken");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const bool assembled = size > 0 && data[0] == 0x01;
    const std::string text = assembled ? zelfuzz::soapFromPieces(data + 1, size - 1)
                                       : std::string(reinterpret_cast<const char *>(data), size);
    zelsim::SoapRequest request;
    std::string error;
    const bool taken = zelsim::parseSoapRequest(text, &request, &error);
    tallied(assembled ? "assembled" : "raw", text, taken);
    if (!taken) {
        checkRefusal(error);
        if (request.faultCode == "soap:MustUnderstand" &&
            Counted(text).count("/soap:Envelope/soap:Header/*[@soap:mustUnderstand = '1']") == 0) {
            broken("refused as a header entry that must be understood, without one");
        }
    } else if (!error.empty()) {
        broken("a reason given with success");
    } else {
        checkTaken(text, request);
    }

    // XML reads a line end of CR LF or CR as LF; leave those out of the
    // comparison rather than model it.
    if (text.find('\r') != std::string::npos) {
        return 0;
    }
    zelsim::SoapRequest sent;
    error.clear();
    if (!zelsim::parseSoapRequest(zelhost::selectEnvelope(escaped(text)), &sent, &error)) {
        // Text XML cannot carry (bytes that are not UTF-8, control characters).
        checkRefusal(error);
        return 0;
    }
    if (sent.kind != zelsim::SoapRequest::Kind::Select || sent.text != text) {
        broken("a statement did not read back as sent");
    }
    return 0;
}
