// HTTP/1.1 read by http-parser, as a proxy or a client other than ours would
// read it: the reference the HTTP targets compare zelsim's and zelcli's
// readings with.
#ifndef ZEL_FUZZ_STRICT_HTTP_H
#define ZEL_FUZZ_STRICT_HTTP_H

#include <string>
#include <utility>
#include <vector>

namespace zelfuzz {

struct HttpMessage {
    std::string method;                                        // requests
    std::string target;                                        // requests, up to any fragment
    int status = 0;                                            // responses
    std::string body;                                          // after chunks are taken apart
    std::vector<std::pair<std::string, std::string>> headers;  // as they came
};

struct HttpReading {
    std::vector<HttpMessage> messages;  // whole ones, in order (no 1xx answer)
    HttpMessage last;                   // the last one begun, whole or not (its head as read)
    bool refused = false;  // the reader stopped at bytes it does not take, or inside a message
};

// The requests in bytes.
HttpReading readRequests(const std::string &bytes);

// The responses in bytes; answersHead[i] says that the i-th answers a HEAD
// (and has no body, whatever its length says).
HttpReading readResponses(const std::string &bytes, const std::vector<bool> &answersHead = {});

}  // namespace zelfuzz

#endif
