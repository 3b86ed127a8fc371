/*
 * Checks how a request states the length of its body and refuses it before routing when the
 * statement is unsound or the length too large. The handler set by guardFraming first calls
 * unsoundFraming, then compares the length with maxBody, and answers with the resulting status and
 * the text in why. The order matters: the header is converted to a number only after its form was
 * checked.
 */
#include "request_framing.h"

#include "front_server.h"

namespace zelsim {

int unsoundFraming(const httplib::Request &request, std::string *why) {
    const auto lengths = request.headers.equal_range("Content-Length");
    std::string length;
    for (auto it = lengths.first; it != lengths.second; ++it) {
        const std::string &value = it->second;
        // At most 18 digits stay below 2^63, so the later conversion to uint64_t cannot overflow.
        // The digit test also refuses a sign, a blank or a list such as "5, 5".
        if (value.empty() || value.size() > 18 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            *why = "Content-Length must be a plain number of bytes";
            return 400;
        }
        // Repeats are compared as text: "5" given twice passes, "5" and "05" do not.
        if (!length.empty() && value != length) {
            *why = "the request gives two different Content-Length values";
            return 400;
        }
        length = value;
    }
    const size_t encodings = request.headers.count("Transfer-Encoding");
    if (!length.empty() && encodings > 0) {
        *why = "the request gives both Content-Length and Transfer-Encoding";
        return 400;
    }
    // Readers differ on chunks (a bad line end after one, an extension, a
    // coding before "chunked"): a body is framed by its length alone.
    if (encodings > 0) {
        *why = "give the body's length with Content-Length; Transfer-Encoding is not taken";
        return 400;
    }
    if (request.method == "POST" && length.empty()) {
        *why = "a POST must give its Content-Length";
        return 411;
    }
    return 0;
}

void guardFraming(httplib::Server &server, size_t maxBody) {
    server.set_payload_max_length(maxBody);
    // The server keeps one pre-routing handler, so setting another one later would drop these
    // checks.
    server.set_pre_routing_handler(
        [maxBody](const httplib::Request &request, httplib::Response &response) {
            std::string why;
            int status = unsoundFraming(request, &why);
            if (status == 0 && request.get_header_value<uint64_t>("Content-Length") > maxBody) {
                // Refused before the body is read, and the body is never read.
                status = 413;
                // A maxBody of 8388608 is told as "8 MiB", one of 1500000 as "1500000 bytes".
                why = "the request's body is larger than the server reads (" +
                      (maxBody % (1 << 20) == 0 ? std::to_string(maxBody >> 20) + " MiB"
                                                : std::to_string(maxBody) + " bytes") +
                      ")";
            }
            if (status == 0) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            // Body bytes left unread on the connection would otherwise be taken for the next
            // request.
            closeAfterReply();
            response.status = status;
            response.set_content(why + "\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        });
}

}  // namespace zelsim
