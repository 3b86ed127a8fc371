/*
 * Runs a byte string through http-parser and gathers what its callbacks report into an
 * HttpReading. The callbacks share a Reader reached through parser->data: the message being read
 * grows in current, and onComplete copies it into the reading once it is whole. After the bytes, a
 * call with length 0 tells the parser that the input has ended, which completes a response whose
 * body runs to the end and turns a message cut short into a refusal.
 */
#include "strict_http.h"

#include <http_parser.h>

#include <algorithm>

namespace zelfuzz {

namespace {

// State of one readHttp call. current keeps a finished message until the next onBegin clears it,
// so last can be taken from it at the end.
struct Reader {
    HttpReading reading;
    HttpMessage current;
    std::vector<bool> answersHead;
};

Reader &readerOf(http_parser *parser) {
    return *static_cast<Reader *>(parser->data);
}

int onBegin(http_parser *parser) {
    readerOf(parser).current = HttpMessage();
    return 0;
}

int onUrl(http_parser *parser, const char *at, size_t length) {
    readerOf(parser).current.target.append(at, length);
    return 0;
}

int onHeaderField(http_parser *parser, const char *at, size_t length) {
    auto &headers = readerOf(parser).current.headers;
    if (headers.empty() || !headers.back().second.empty()) {
        headers.emplace_back();
    }
    headers.back().first.append(at, length);
    return 0;
}

int onHeaderValue(http_parser *parser, const char *at, size_t length) {
    auto &headers = readerOf(parser).current.headers;
    if (headers.empty()) {
        headers.emplace_back();
    }
    headers.back().second.append(at, length);
    return 0;
}

int onBody(http_parser *parser, const char *at, size_t length) {
    // A chunked body arrives in one or more calls per chunk, so the pieces are joined here.
    readerOf(parser).current.body.append(at, length);
    return 0;
}

int onHeadersComplete(http_parser *parser) {
    Reader &reader = readerOf(parser);
    // Interim 1xx answers are not pushed, so the number of stored messages is the index of the
    // answer now being read: after a 100 and before its 200 it is still 0.
    const size_t index = reader.reading.messages.size();
    // 1: the message has no body.
    return parser->type == HTTP_RESPONSE && parser->status_code >= 200 &&
                   index < reader.answersHead.size() && reader.answersHead[index]
               ? 1
               : 0;
}

int onComplete(http_parser *parser) {
    Reader &reader = readerOf(parser);
    HttpMessage &message = reader.current;
    if (parser->type == HTTP_RESPONSE) {
        if (parser->status_code < 200) {
            return 0;  // 100 Continue and the like come before the answer
        }
        message.status = parser->status_code;
    } else {
        message.method = http_method_str(static_cast<http_method>(parser->method));
        // A fragment is the client's own; a server's target stops before it.
        message.target.resize(std::min(message.target.find('#'), message.target.size()));
    }
    // Copied rather than moved, because readHttp still reads current for last.
    reader.reading.messages.push_back(message);
    return 0;
}

HttpReading readHttp(const std::string &bytes, http_parser_type type,
                     const std::vector<bool> &answersHead) {
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_message_begin = onBegin;
    settings.on_url = onUrl;
    settings.on_header_field = onHeaderField;
    settings.on_header_value = onHeaderValue;
    settings.on_body = onBody;
    settings.on_headers_complete = onHeadersComplete;
    settings.on_message_complete = onComplete;
    Reader reader;
    reader.answersHead = answersHead;
    http_parser parser;
    http_parser_init(&parser, type);
    parser.data = &reader;
    const size_t read = http_parser_execute(&parser, &settings, bytes.data(), bytes.size());
    // An upgrade counts as refused too: the parser stops there and leaves the bytes after it to
    // another protocol.
    if (HTTP_PARSER_ERRNO(&parser) != HPE_OK || parser.upgrade || read != bytes.size()) {
        reader.reading.refused = true;
    } else {
        http_parser_execute(&parser, &settings, nullptr, 0);  // the end of the bytes
        reader.reading.refused = HTTP_PARSER_ERRNO(&parser) != HPE_OK;
    }
    reader.reading.last = reader.current;
    return reader.reading;
}

}  // namespace

HttpReading readRequests(const std::string &bytes) {
    return readHttp(bytes, HTTP_REQUEST, {});
}

HttpReading readResponses(const std::string &bytes, const std::vector<bool> &answersHead) {
    return readHttp(bytes, HTTP_RESPONSE, answersHead);
}

}  // namespace zelfuzz
