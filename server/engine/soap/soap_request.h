// Reading a SOAP request: one soap:Envelope whose one soap:Body holds one
// operation, a Select carrying one SQL statement or an Authorize asking for one
// permission. Every element a SOAP 1.1 reader sees is checked to be in its
// place, so that no part of a request is left unread: a second Body, Header
// entries (the server acts on none), an element after the Body or beside the
// operation, text between them and processing instructions are refused. Parsed
// with libxml2 without network access, DTD loading or entity substitution; a
// document with a DTD is refused.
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
    // XML character entities decoded. After a refusal, the first statement or
    // permission found, if any.
    std::string text;
    // After a refusal, the fault code it goes out with: soap:Client, or
    // soap:MustUnderstand for a Header entry that must be understood.
    std::string faultCode = "soap:Client";
};

// False with *error a one-line reason when the envelope is not one of the two;
// every such refusal is one the audit keeps.
// Throws std::bad_alloc when libxml2 runs out of memory reading it.
bool parseSoapRequest(const std::string &envelope, SoapRequest *request, std::string *error);

}  // namespace zelsim

#endif
