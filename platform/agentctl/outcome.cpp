/*
 * Turns an errno value into readable text for failure reasons.
 */
#include "outcome.h"

#include <cstring>

namespace zelagentctl {

std::string errorText(int error) {
    return std::strerror(error);
}

}  // namespace zelagentctl
