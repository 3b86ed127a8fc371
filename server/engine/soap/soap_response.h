// Writing SOAP responses with libxml2's tree API, so that every text is
// escaped by the library:
//
//   <soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">
//     <soap:Body>
//       <zel:SelectResponse xmlns:zel="urn:zel:query:1">
//         <zel:Row><NODE>web01:LZ</NODE><VXONLINE>Y</VXONLINE></zel:Row>
//       </zel:SelectResponse>
//     </soap:Body>
//   </soap:Envelope>
//
// Column elements carry no namespace. A NULL value is an empty element.
#ifndef ZELSIM_SOAP_RESPONSE_H
#define ZELSIM_SOAP_RESPONSE_H

#include <string>

#include "engine/site/site.h"
#include "engine/statements/select_executor.h"

namespace zelsim {

// A SelectResponse with one zel:Row per row. A column named HOSTADDR goes out
// in the site's form: text (its "<NM>" markers escaped) or, when the value
// carries a marker pair, text with a real NM child element. False with *error
// when a column name is no XML name or a value is not XML text. The writers
// throw std::bad_alloc when libxml2 runs out of memory: no answer goes out
// short.
bool writeSelectResponse(const QueryResult &result, HostaddrForm form, std::string *body,
                         std::string *error);

// <zel:AuthorizeResponse><zel:allowed>true|false</zel:allowed></zel:AuthorizeResponse>
std::string writeAuthorizeResponse(bool allowed);

// A soap:Fault; faultCode is "soap:Client" or "soap:Server".
std::string writeFault(const std::string &faultCode, const std::string &faultString);

// Whether text is UTF-8 made only of characters XML 1.0 allows.
bool isXmlText(const std::string &text);

}  // namespace zelsim

#endif
