/*
 * Builds one text from a list of parameters: {"a,b", "", "c"} gives a;b,-,c and an empty list
 * gives an empty text.
 */
#include "param_text.h"

namespace zelsim {

std::string joinParams(const std::vector<std::string> &params) {
    std::string joined;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0) {
            joined += ',';
        }
        if (params[i].empty()) {
            joined += '-';
            continue;
        }
        for (char c : params[i]) {
            joined += c == ',' ? ';' : c;
        }
    }
    return joined;
}

}  // namespace zelsim
