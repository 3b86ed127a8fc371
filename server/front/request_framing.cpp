#include "request_framing.h"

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
    return true;
}

}  // namespace zelsim
