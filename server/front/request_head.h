// The bounds of a request's head (its line and header lines), kept while
// the bytes are read and before the HTTP library holds them: the request
// line's length, each header line's, the number of header lines and their
// bytes together, and
// line ends that are CRLF and nothing else. A request beyond a bound is
// refused once it passes it (414, 431, 400), so that no head costs more
// memory than the bounds, however many lines a client sends; a bare LF or
// CR could end a line here and not in a proxy in front, so it is refused too,
// and so is a line the library would skip where other readers take it for a
// header (a header line without ':', a control character in a line:
// http_head_line.h).
#ifndef ZELSIM_REQUEST_HEAD_H
#define ZELSIM_REQUEST_HEAD_H

#include <cstddef>
#include <string>

namespace zelsim {

struct HeadLimits {
    size_t requestLineBytes = 8192;  // without its CRLF
    size_t headerLineBytes = 8192;   // one header line, without its CRLF
    size_t headerBytes = 65536;      // every header line, CRLFs included
    size_t headerCount = 100;
};

enum class HeadFault {
    None,
    RequestLineTooLong,  // 414
    HeadersTooLarge,     // 431: a line longer than headerLineBytes, or more than headerBytes
    TooManyHeaders,      // 431: more lines than headerCount
    BadLineEnd,          // 400: LF without CR before it, or CR without LF after it
    BadLine,             // 400: a control character in a line, or a header line not NAME: VALUE
};

// Follows the head of one request as its bytes are handed to the reader.
class RequestHead {
  public:
    explicit RequestHead(const HeadLimits &limits = HeadLimits()) : limits_(limits) {}

    // Starts over, for the next request of a connection.
    void reset();

    // Takes bytes about to be handed out. Returns how many of them are head
    // bytes (the rest, once the blank line ending the head was seen, are the
    // body's); when they break a bound, fault() says which, and none of them
    // may be handed out.
    size_t take(const char *data, size_t size);

    bool complete() const { return complete_; }
    HeadFault fault() const { return fault_; }

  private:
    HeadLimits limits_;
    size_t lineBytes_ = 0;    // of the line being read, without its line end
    size_t lines_ = 0;        // lines ended so far, the request line included
    size_t headerBytes_ = 0;  // bytes after the request line
    std::string line_;        // the line being read (within the line bounds)
    bool afterCr_ = false;
    bool complete_ = false;
    HeadFault fault_ = HeadFault::None;
};

}  // namespace zelsim

#endif
