// Whether a request's length is stated once and plainly. Two different
// Content-Length values, a length that is not a plain number, or a length
// beside Transfer-Encoding could be read one way here and another way by a
// proxy in front: such a request is refused before its body is read.
#ifndef ZELSIM_REQUEST_FRAMING_H
#define ZELSIM_REQUEST_FRAMING_H

#include <httplib.h>

#include <string>

namespace zelsim {

// False with *why (one line for the client) when the framing is unsound.
bool soundFraming(const httplib::Request &request, std::string *why);

}  // namespace zelsim

#endif
