#include "request_framing.h"

#include "connection_stream.h"
#include "front_server.h"

namespace zelsim {

bool soundFraming(const httplib::Request &request, std::string *why) {
    const auto lengths = request.headers.equal_range("Content-Length");
    std::string length;
    for (auto it = lengths.first; it != lengths.second; ++it) {
        const std::string &value = it->second;
        if (value.empty() || value.size() > 18 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            *why = "Content-Length must be a plain number of bytes";
            return false;
        }
        if (!length.empty() && value != length) {
            *why = "the request gives two different Content-Length values";
            return false;
        }
        length = value;
    }
    if (!length.empty() && request.has_header("Transfer-Encoding")) {
        *why = "the request gives both Content-Length and Transfer-Encoding";
        return false;
    }
    // Readers differ on chunks (a bad line end after one, an extension, a
    // coding before "chunked"): a body is framed by its length alone.
    if (request.has_header("Transfer-Encoding")) {
        *why = "give the body's length with Content-Length; Transfer-Encoding is not taken";
        return false;
    }
    return true;
}

void guardFraming(httplib::Server &server, size_t maxBody) {
    server.set_payload_max_length(maxBody);
    // Only the answers of POST /soap come after its whole request was read:
    // any other error answer (a request or header line the library could not
    // read, a body over the limit, a body left unread by another path or
    // method) ends the connection, so that its unread bytes are never taken
    // for a request of their own.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &request, httplib::Response &response) {
            const bool soapAnswer =
                request.method == "POST" && request.path == "/soap" &&
                (response.status == 401 || response.status == 500 || response.status == 503);
            if (!soapAnswer) {
                closeAfterReply();
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }));
    server.set_pre_routing_handler(
        [](const httplib::Request &request, httplib::Response &response) {
            std::string why;
            if (ConnectionStream::headHasMalformedLine()) {
                why =
                    "a line of the request's head is not NAME: VALUE ending in CR LF "
                    "(without other control characters)";
            } else if (soundFraming(request, &why)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            closeAfterReply();
            response.status = 400;
            response.set_content(why + "\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        });
}

}  // namespace zelsim
