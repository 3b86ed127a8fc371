// RETMSGPARM: a message's parameters as one text, separated by commas.
#ifndef ZELSIM_PARAM_TEXT_H
#define ZELSIM_PARAM_TEXT_H

#include <string>
#include <vector>

namespace zelsim {

// Joins parameters with commas. The reader splits at every comma and drops
// empty pieces, so a comma inside a value becomes ';' and an empty value "-":
// the parameters then keep their places.
std::string joinParams(const std::vector<std::string> &params);

}  // namespace zelsim

#endif
