#include "request_head.h"

#include "http_head_line.h"

namespace zelsim {

void RequestHead::reset() {
    lineBytes_ = 0;
    lines_ = 0;
    headerBytes_ = 0;
    line_.clear();
    afterCr_ = false;
    complete_ = false;
    fault_ = HeadFault::None;
}

size_t RequestHead::take(const char *data, size_t size) {
    size_t taken = 0;
    while (taken < size && !complete_ && fault_ == HeadFault::None) {
        const char c = data[taken++];
        if (lines_ > 0) {
            ++headerBytes_;
        }
        if (afterCr_ != (c == '\n')) {
            fault_ = HeadFault::BadLineEnd;
        } else if (c == '\n') {
            afterCr_ = false;
            // A line of its own CRLF ends the head (before the request line
            // too: the library then refuses the request as having no line).
            complete_ = lineBytes_ == 0;
            line_ += '\r';
            // The request line's parts are parted by spaces alone: a tab
            // is read by some as a part of the target.
            if (!complete_ && (!zelcommon::isHttpHeadLine(line_, lines_ == 0) ||
                               (lines_ == 0 && line_.find('\t') != std::string::npos))) {
                fault_ = HeadFault::BadLine;
            }
            line_.clear();
            ++lines_;
            lineBytes_ = 0;
        } else if (c == '\r') {
            afterCr_ = true;
        } else {
            line_ += c;  // at most a line's bound: past it the head is refused
            if (lines_ == 0 && ++lineBytes_ > limits_.requestLineBytes) {
                fault_ = HeadFault::RequestLineTooLong;
            } else if (lines_ > 0 && ++lineBytes_ > limits_.headerLineBytes) {
                fault_ = HeadFault::HeadersTooLarge;
            }
        }
        if (fault_ == HeadFault::None && !complete_ && lines_ > limits_.headerCount + 1) {
            fault_ = HeadFault::TooManyHeaders;
        } else if (fault_ == HeadFault::None && headerBytes_ > limits_.headerBytes) {
            fault_ = HeadFault::HeadersTooLarge;
        }
    }
    return taken;
}

}  // namespace zelsim
