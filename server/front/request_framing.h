// Whether a request's length is stated once and plainly. Two different
// Content-Length values, a length that is not a plain number, or any
// Transfer-Encoding (chunks, which readers take apart differently, beside a
// length or alone) could be read one way here and another way by a proxy in
// front: such a request is refused (400) before its body is read. A POST
// that states no length at all is refused too (411): its body would only
// end with the connection.
#ifndef ZELSIM_REQUEST_FRAMING_H
#define ZELSIM_REQUEST_FRAMING_H

#include <httplib.h>

#include <string>

namespace zelsim {

// 0 when the framing is sound; otherwise the status to answer, with *why
// (one line for the client).
int unsoundFraming(const httplib::Request &request, std::string *why);

// Sets server to take bodies of at most maxBody bytes and to answer a request
// whose framing is unsound (unsoundFraming), or whose stated length is over
// maxBody (413), before its body is read, closing the connection after.
void guardFraming(httplib::Server &server, size_t maxBody);

}  // namespace zelsim

#endif
