// Fuzzes the host's reading of server answers, the bytes that arrive from the
// network: the exchange's judgement of an answer (as from a server that sent
// the input with HTTP 200), and the readers the plug-in calls on it, the rows
// of a SelectResponse and the NM child of HOSTADDR, on the answer the
// exchange kept and on the input's text read afresh.
//
// Input: the answer's bytes as they stand, or, after a first byte 0x01, an
// answer assembled from the pieces the following bytes pick (soap_pieces.h):
// whole envelopes with rows, host addresses, headers and faults in every
// place, which libFuzzer does not reach byte by byte. Both go through the
// same comparison.
//
// Oracle: a strict reader, XPath over the same bytes read by libxml2, which
// takes an answer only when it is one SOAP envelope (an optional Header
// without entries that must be understood, one Body holding one element), has
// no NUL byte and no processing instruction, and carries rows (zel:Row),
// their SelectResponse and HOSTADDR values nowhere but in their places in the
// Body. The host reads the same rows (their count, their widths, every value
// without child elements), the same host name, the same fault, or refuses;
// it never reads what the strict reader would not. What the readers hand out
// is a string each, released with free.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "soap_parse.h"
#include "soap_pieces.h"
#include "tally.h"
#include "transport.h"
#include "zelhost.h"
#include "zelhost_rc.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "reader contract broken: %s\n", what.c_str());
    std::abort();
}

const char kAnswer[] = "/soap:Envelope/soap:Body/*";
const char kSelect[] = "/soap:Envelope/soap:Body/zel:SelectResponse";
const char kRows[] = "/soap:Envelope/soap:Body/zel:SelectResponse/zel:Row";

// The answer as the strict reader takes it.
struct Strict {
    bool taken = false;  // an answer the host may read
    bool fault = false;
    bool select = false;
    std::vector<std::vector<std::string>> rows;  // a value with child elements is "\x01"
    bool hasHost = false;
    std::string host;
};

class XPath {
  public:
    explicit XPath(xmlDocPtr doc) : context_(xmlXPathNewContext(doc)) {
        xmlXPathRegisterNs(
            context_, reinterpret_cast<const xmlChar *>("soap"),
            reinterpret_cast<const xmlChar *>("http://schemas.xmlsoap.org/soap/envelope/"));
        xmlXPathRegisterNs(context_, reinterpret_cast<const xmlChar *>("zel"),
                           reinterpret_cast<const xmlChar *>("urn:zel:query:1"));
    }
    ~XPath() { xmlXPathFreeContext(context_); }
    XPath(const XPath &) = delete;
    XPath &operator=(const XPath &) = delete;

    double count(const std::string &path) {
        xmlXPathObjectPtr result = evaluate("count(" + path + ")");
        const double value = result->floatval;
        xmlXPathFreeObject(result);
        return value;
    }
    std::string string(const std::string &path) {
        xmlXPathObjectPtr result = evaluate("string(" + path + ")");
        std::string value =
            result->stringval ? reinterpret_cast<const char *>(result->stringval) : "";
        xmlXPathFreeObject(result);
        return value;
    }

  private:
    xmlXPathObjectPtr evaluate(const std::string &expression) {
        xmlXPathObjectPtr result =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression.c_str()), context_);
        if (!result) {
            broken("an XPath expression of the harness does not evaluate: " + expression);
        }
        return result;
    }
    xmlXPathContextPtr context_;
};

Strict strictly(const std::string &bytes) {
    Strict strict;
    if (bytes.empty() || bytes.find('\0') != std::string::npos) {
        return strict;
    }
    xmlDocPtr doc =
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "answer.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc || doc->intSubset || doc->extSubset) {
        xmlFreeDoc(doc);
        return strict;
    }
    {
        XPath x(doc);
        const double header = x.count("/soap:Envelope/soap:Header");
        const std::string hostaddr = "*[local-name() = 'HOSTADDR']";
        strict.taken = x.count("/soap:Envelope") == 1 && header <= 1 &&
                       x.count("/soap:Envelope/*") == header + 1 &&
                       x.count("/soap:Envelope/soap:Body") == 1 &&
                       x.count("/soap:Envelope/soap:Body/preceding-sibling::*") == header &&
                       x.count(kAnswer) == 1 && x.count("//processing-instruction()") == 0 &&
                       x.count("/soap:Envelope/soap:Header/*[@soap:mustUnderstand = '1']") == 0 &&
                       x.count(
                           "/soap:Envelope/text()[normalize-space()] | "
                           "/soap:Envelope/soap:Body/text()[normalize-space()]") == 0 &&
                       x.count("//zel:SelectResponse | //zel:AuthorizeResponse | //soap:Fault") ==
                           x.count(std::string(kAnswer) +
                                   "[self::zel:SelectResponse or self::zel:AuthorizeResponse or "
                                   "self::soap:Fault]") &&
                       x.count("//zel:Row") == x.count(kRows) &&
                       x.count("//zel:allowed") ==
                           x.count("/soap:Envelope/soap:Body/zel:AuthorizeResponse/zel:allowed") &&
                       x.count("//" + hostaddr) == x.count(std::string(kRows) + "/" + hostaddr) &&
                       x.count(std::string(kSelect) + "/*") == x.count(kRows) &&
                       x.count(std::string(kSelect) + "/text()[normalize-space()] | " + kRows +
                               "/text()[normalize-space()]") == 0;
        strict.fault = strict.taken && x.count("/soap:Envelope/soap:Body/soap:Fault") == 1;
        strict.select = strict.taken && x.count(kSelect) == 1;
        const int rows = strict.select ? static_cast<int>(x.count(kRows)) : 0;
        for (int r = 1; r <= rows; ++r) {
            const std::string row = std::string(kRows) + "[" + std::to_string(r) + "]";
            std::vector<std::string> values;
            const int cells = static_cast<int>(x.count(row + "/*"));
            for (int c = 1; c <= cells; ++c) {
                const std::string cell = row + "/*[" + std::to_string(c) + "]";
                values.push_back(x.count(cell + "/*") > 0 ? "\x01" : x.string(cell));
            }
            strict.rows.push_back(values);
        }
        const std::string withHost =
            "(" + std::string(kRows) + "/" + hostaddr + "[*[local-name() = 'NM']])[1]";
        strict.hasHost = strict.select && x.count(withHost) == 1;
        strict.host = strict.hasHost ? x.string(withHost + "/*[local-name() = 'NM'][1]") : "";
    }
    xmlFreeDoc(doc);
    return strict;
}

// The readers on text, against the strict reading of the same text.
void checkReaders(const char *text, const Strict &strict, const char *how) {
    const std::string where = std::string(" (") + how + ")";
    for (int columns : {1, 3, 5}) {
        int rows = -1;
        char **values = nullptr;
        const int rc = parseSoapResponseIntoArray(text, &rows, columns, &values);
        if (rc != 0) {
            if (values != nullptr || rows != 0) {
                broken("a refusal that hands out rows" + where);
            }
            if (rc == ZELHOST_PARSE_FAULT && !strict.fault) {
                broken("read a fault where the strict reader reads none" + where);
            }
            continue;
        }
        if (!strict.select || strict.fault) {
            broken("read rows from an answer the strict reader does not take" + where);
        }
        if (static_cast<size_t>(rows) != strict.rows.size() || (rows > 0 && values == nullptr)) {
            broken("read " + std::to_string(rows) + " rows where the answer holds " +
                   std::to_string(strict.rows.size()) + where);
        }
        for (int r = 0; r < rows; ++r) {
            const std::vector<std::string> &row = strict.rows[static_cast<size_t>(r)];
            if (row.size() != static_cast<size_t>(columns)) {
                broken("read a row of " + std::to_string(row.size()) + " values as one of " +
                       std::to_string(columns) + where);
            }
            for (int c = 0; c < columns; ++c) {
                char *value = values[r * columns + c];
                if (value == nullptr) {
                    broken("a counted entry is not a string" + where);
                }
                if (row[static_cast<size_t>(c)] != "\x01" && row[static_cast<size_t>(c)] != value) {
                    broken("read another value than the answer holds" + where);
                }
                std::free(value);
            }
        }
        std::free(values);
    }
    char *host = nullptr;
    const int rc = parseChildValueFromSoapResponse("HOSTADDR", "NM", text, &host);
    if (rc == 0 && strict.taken && !strict.fault) {
        if ((host != nullptr) != strict.hasHost || (host != nullptr && strict.host != host)) {
            broken("read another host name than the answer's first HOSTADDR holds" + where);
        }
    } else if (rc == 0 && host != nullptr) {
        broken("read a host name from an answer the strict reader does not take" + where);
    }
    std::free(host);
}

// A server that answers every request with the input, HTTP 200.
class Replaying : public zelhost::Transport {
  public:
    std::string body;
    zelhost::TransportReply post(const std::string &) override {
        zelhost::TransportReply reply;
        reply.httpStatus = 200;
        reply.body = body;
        return reply;
    }
    std::string address() const override { return "the fuzzed server"; }
    std::string user() const override { return "fuzz"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::shared_ptr<Replaying> server = [] {
        auto made = std::make_shared<Replaying>();
        zelhost::setTransport(made);
        zelhost::setOutputMuted(true);  // the readers' lines on what they refuse
        return made;
    }();
    const bool assembled = size > 0 && data[0] == 0x01;
    const std::string bytes = assembled ? zelfuzz::soapFromPieces(data + 1, size - 1)
                                        : std::string(reinterpret_cast<const char *>(data), size);
    const Strict strict = strictly(bytes);
    const char *form = assembled ? "assembled" : "raw";
    zelfuzz::tally(form, "inputs");
    if (strict.taken) {
        zelfuzz::tally(form, strict.fault ? "answers: faults" : "answers: taken");
    }
    if (!strict.rows.empty()) {
        zelfuzz::tally(form, "answers: with rows");
    }
    if (strict.hasHost) {
        zelfuzz::tally(form, "answers: with a HOSTADDR NM");
    }

    server->body = bytes;
    const zelhost::SoapOutcome outcome = zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
    if (outcome.status == ZELHOST_SEND_OK) {
        if (!strict.taken || strict.fault) {
            broken("the exchange took an answer the strict reader does not");
        }
        checkReaders(outcome.body.c_str(), strict, "the kept answer");
    } else if (outcome.status == ZELHOST_SEND_FAULT && !strict.fault) {
        broken("the exchange read a fault where the strict reader reads none");
    }
    zelhost::releaseAnswer();

    // What a reader called with the text itself sees: up to its first NUL.
    const std::string text = bytes.substr(0, bytes.find('\0'));
    checkReaders(text.c_str(), strictly(text), "the text read afresh");
    return 0;
}
