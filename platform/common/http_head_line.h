// The form of a line in the head of an HTTP/1.1 message, as both ends check
// it: zelsim on the requests it reads, zelcli on the answers. A line of
// another form is one that HTTP readers take differently (one skips it,
// another takes it for a header or for the end of the head), so that they
// would not agree on where the body starts.
#ifndef ZEL_COMMON_HTTP_HEAD_LINE_H
#define ZEL_COMMON_HTTP_HEAD_LINE_H

#include <string_view>

namespace zelcommon {

// Whether line (up to and without its LF) ends in CR and holds no other
// control character than tab; a header line (not the head's first) must
// also be NAME: VALUE, a name without blanks before ':'. The empty line
// (CR alone) that ends the head is well formed.
bool isHttpHeadLine(std::string_view line, bool firstLine);

}  // namespace zelcommon

#endif
