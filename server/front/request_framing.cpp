#include "request_framing.h"

#include <strings.h>

namespace zelsim {

int unsoundFraming(const httplib::Request &request, std::string *why) {
    const auto lengths = request.headers.equal_range("Content-Length");
    std::string length;
    for (auto it = lengths.first; it != lengths.second; ++it) {
        const std::string &value = it->second;
        if (value.empty() || value.size() > 18 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            *why = "Content-Length must be a plain number of bytes";
            return 400;
        }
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
    if (encodings > 1) {
        *why = "the request gives Transfer-Encoding more than once";
        return 400;
    }
    if (encodings == 1 &&
        strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0) {
        *why = "the only Transfer-Encoding read is chunked";
        return 400;
    }
    if (request.method == "POST" && length.empty() && encodings == 0) {
        *why = "a POST must give its Content-Length (or be sent chunked)";
        return 411;
    }
    return 0;
}

}  // namespace zelsim
