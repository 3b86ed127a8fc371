// Where the host reads a server's answer, and the only place it reads: the
// one element of the soap:Body of a SOAP 1.1 envelope (a zel:SelectResponse,
// a zel:AuthorizeResponse or a soap:Fault). Rows are the zel:Row children of
// that SelectResponse, values their child elements. Whatever the rest of the
// document holds is never taken for part of the answer; an answer that puts
// rows, values or host addresses anywhere else (a SOAP Header, after the
// Body), that is no envelope, or whose bytes hold a NUL is not read at all:
// only a misbehaving server or something between sends such an answer, and
// nothing of it can be trusted.
#ifndef ZELHOST_SOAP_ANSWER_H
#define ZELHOST_SOAP_ANSWER_H

#include <libxml/tree.h>

#include <string>

namespace zelhost {

// The one element of doc's soap:Body: null, with *why saying in a few words
// what is wrong, when doc is not an envelope of an optional soap:Header and
// one soap:Body holding one element, and nothing else.
xmlNode *answerContent(xmlDoc *doc, std::string *why);

// Whether bytes, read into doc, are an answer the host may read: no NUL byte,
// an envelope as answerContent takes it, no header entry that must be
// understood, no processing instruction, and the elements of an answer
// (SelectResponse, Row, AuthorizeResponse, allowed, HOSTADDR) nowhere but in
// their places in the Body. False with *why.
bool answerReadable(const std::string &bytes, xmlDoc *doc, std::string *why);

// The faultstring when doc's answer is a soap:Fault, else empty with
// *isFault false.
std::string soapFaultText(xmlDoc *doc, bool *isFault);

}  // namespace zelhost

#endif
