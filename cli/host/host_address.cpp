// The host name of an address.
#include "host_address.h"

namespace zelhost {

std::string hostNameIn(const std::string &text) {
    const size_t open = text.find("<NM>");
    const size_t close = open == std::string::npos ? open : text.find("</NM>", open);
    return close == std::string::npos ? std::string() : text.substr(open + 4, close - open - 4);
}

}  // namespace zelhost
