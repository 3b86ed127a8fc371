// Whether a request's length is stated once and plainly. Two different
// Content-Length values, a length that is not a plain number, a length
// beside Transfer-Encoding, or chunks (which readers take apart differently)
// could be read one way here and another way by a proxy in front: such a
// request is refused before its body is read.
#ifndef ZELSIM_REQUEST_FRAMING_H
#define ZELSIM_REQUEST_FRAMING_H

#include <httplib.h>

#include <string>

namespace zelsim {

// False with *why (one line for the client) when the framing is unsound.
bool soundFraming(const httplib::Request &request, std::string *why);

// Sets server to refuse, before its body is read, a request whose framing is
// unsound, or whose head has a line of another form than HTTP/1.1 gives it
// (ConnectionStream::headHasMalformedLine), with 400, the reason, and the
// connection closed; to take bodies of
// at most maxBody bytes, and to end the connection after every error answer
// but those of POST /soap (401, 500, 503), which come after the whole request.
void guardFraming(httplib::Server &server, size_t maxBody);

}  // namespace zelsim

#endif
