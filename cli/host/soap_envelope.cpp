// The SOAP envelopes the host sends.
#include "transport.h"

namespace zelhost {
namespace {

// The declaration promises UTF-8 and body is inserted byte for byte, so it has to be UTF-8 and
// well-formed markup already.
std::string envelope(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
           "  <soap:Body>\n"
           "    " +
           body +
           "\n"
           "  </soap:Body>\n"
           "</soap:Envelope>\n";
}

}  // namespace

// The statement is not escaped here: it has to arrive as XML text, since a bare ampersand or
// less-than sign would break the envelope.
std::string selectEnvelope(const std::string &statement) {
    return envelope("<zel:Select xmlns:zel=\"urn:zel:query:1\"><zel:sql>" + statement +
                    "</zel:sql></zel:Select>");
}

std::string authorizeEnvelope(const std::string &permission) {
    return envelope("<zel:Authorize xmlns:zel=\"urn:zel:query:1\"><zel:permission>" + permission +
                    "</zel:permission></zel:Authorize>");
}

}  // namespace zelhost
