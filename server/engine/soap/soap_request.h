// Reading a SOAP request: a Select carrying one SQL statement, or an
// Authorize asking for one permission. Parsed with libxml2 without network
// access, DTD loading or entity substitution; a document with a DTD is refused.
#ifndef ZELSIM_SOAP_REQUEST_H
#define ZELSIM_SOAP_REQUEST_H

#include <string>

namespace zelsim {

inline const char kSoapEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline const char kZelQueryNs[] = "urn:zel:query:1";

struct SoapRequest {
    enum class Kind { Select, Authorize };
    Kind kind = Kind::Select;
    // The statement of a Select, or the permission of an Authorize, with the
    // XML character entities decoded.
    std::string text;
    // Set with a refusal that the audit keeps: a body carrying more than one
    // operation, or a Select carrying more than one statement (text then holds
    // the first).
    bool refusalToAudit = false;
};

// False with *error a one-line reason when the envelope is not one of the two.
// Throws std::bad_alloc when libxml2 runs out of memory reading it.
bool parseSoapRequest(const std::string &envelope, SoapRequest *request, std::string *error);

}  // namespace zelsim

#endif
