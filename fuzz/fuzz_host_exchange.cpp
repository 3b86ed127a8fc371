// Fuzzes zelcli's exchange with the server: an envelope posted by the real
// HTTP transport (libcurl) to a server on loopback that answers with the
// input's bytes (status line, headers, body), judged by soapExchange into the
// outcome the plug-in and the run loop act on. The first byte says whether
// the request must not be sent twice (a deployment) and is not sent. After
// it, a second exchange, which the server answers with an answer of its own.
// Checks:
// - whenever those bytes are one whole HTTP response to a strict reader
//   (http-parser) and the transport took them (it refuses a head of another
//   form than HTTP's, which that reader may take), the outcome is the one the
//   same status and body give when handed over directly (status, reason,
//   body), with that HTTP status;
// - an answer that gives two different lengths, or a length and chunks, is
//   not taken;
// - every failure is one printable line, never holds the password, and says
//   the request may have arrived (the server read it whole);
// - the second exchange is that answer, or fails: nothing of the first
//   answer is ever taken for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "strict_http.h"
#include "transport.h"
#include "transport_http.h"
#include "zelhost_rc.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "exchange contract broken: %s\n", what.c_str());
    std::abort();
}

// Made afresh for each process: the input cannot spell it, so a reason
// holding it got it from the transport.
const std::string kPassword = [] {
    std::random_device random;
    return "pw" + std::to_string(random()) + std::to_string(random());
}();
const char kUser[] = "fuzz-user";

const std::string kSecondBody =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<zel:SelectResponse xmlns:zel=\"urn:zel:query:1\"><zel:Row><NODE>second</NODE></zel:Row>"
    "</zel:SelectResponse></soap:Body></soap:Envelope>";
const std::string kSecondAnswer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                  std::to_string(kSecondBody.size()) +
                                  "\r\nConnection: close\r\n\r\n" + kSecondBody;

std::mutex g_lock;
std::string g_answer;      // what the server sends to the first request
bool g_firstDone = false;  // the first request was answered
bool g_firstRead = false;  // the first request arrived whole

// Reads one whole request from fd; false when the connection ends first.
bool readRequest(int fd) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const zelfuzz::HttpReading reading = zelfuzz::readRequests(bytes);
        if (!reading.messages.empty()) {
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) {
            return false;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

void sendAll(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// Each connection: one request, answered with the input's bytes (the first
// of a run) or the second answer, then closed.
void serve(int listener) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (readRequest(fd)) {
            std::string answer;
            {
                std::lock_guard<std::mutex> hold(g_lock);
                answer = g_firstDone ? kSecondAnswer : g_answer;
                g_firstRead = g_firstRead || !g_firstDone;
                g_firstDone = true;
            }
            sendAll(fd, answer);
        }
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}

std::shared_ptr<zelhost::Transport> httpTransport() {
    static const std::shared_ptr<zelhost::Transport> transport = [] {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            broken("cannot listen on loopback");
        }
        std::thread(serve, listener).detach();
        zelhost::HttpSettings settings;
        std::string why;
        if (!zelhost::normaliseServerUrl(
                "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/soap",
                &settings.server, &why)) {
            broken("the server URL is refused: " + why);
        }
        settings.user = kUser;
        settings.password = kPassword;
        settings.timeoutSeconds = 10;
        return zelhost::makeHttpTransport(settings);
    }();
    return transport;
}

// The same status and body, handed over without HTTP.
class DirectTransport : public zelhost::Transport {
  public:
    DirectTransport(long status, std::string body) : status_(status), body_(std::move(body)) {}
    zelhost::TransportReply post(const std::string &) override {
        zelhost::TransportReply reply;
        reply.httpStatus = status_;
        reply.body = body_;
        return reply;
    }
    std::string address() const override { return "direct"; }
    std::string user() const override { return kUser; }

  private:
    long status_;
    std::string body_;
};

// Whether text holds needle, compared byte by byte: a library compare would
// let libFuzzer learn the password and put it into the answer.
bool holds(const std::string &text, const std::string &needle) {
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        size_t same = 0;
        while (same < needle.size() && text[at + same] == needle[same]) {
            ++same;
        }
        if (same == needle.size()) {
            return true;
        }
    }
    return false;
}

// Whether the head gives two different lengths, or a length and chunks.
bool ambiguousLength(const zelfuzz::HttpMessage &message) {
    std::vector<std::string> lengths;
    bool transferEncoding = false;
    for (const auto &[name, value] : message.headers) {
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            lengths.push_back(value);
        }
        transferEncoding = transferEncoding || strcasecmp(name.c_str(), "Transfer-Encoding") == 0;
    }
    for (const std::string &length : lengths) {
        if (length != lengths.front()) {
            return true;
        }
    }
    return !lengths.empty() && transferEncoding;
}

// A failure of the transport itself, or its refusal of an answer's head
// (which the strict reader may well take: refusing is never a wrong reading).
bool transportFailure(const zelhost::SoapOutcome &outcome) {
    static const char *const kHeadRefusals[] = {
        "the answer cannot be used: a line of its head",
        "the answer cannot be used: its status line",
        "the answer cannot be used: it gives its length twice",
        "the answer cannot be used: it gives both a length",
    };
    bool head = false;
    for (const char *refusal : kHeadRefusals) {
        head = head || outcome.reason.compare(0, std::strlen(refusal), refusal) == 0;
    }
    // An informational status (101 without an upgrade asked for) libcurl
    // takes as the answer's own: refused as an HTTP status.
    const bool informational = outcome.status == ZELHOST_SEND_HTTP_STATUS &&
                               outcome.httpStatus >= 100 && outcome.httpStatus < 200;
    return outcome.status == ZELHOST_SEND_NO_CONNECTION || outcome.status == ZELHOST_SEND_TIMEOUT ||
           outcome.status == ZELHOST_SEND_TOO_LARGE || informational ||
           (outcome.status == ZELHOST_SEND_UNUSABLE && head);
}

void checkReason(const zelhost::SoapOutcome &outcome, bool arrived) {
    if (outcome.status == ZELHOST_SEND_OK) {
        return;
    }
    if (outcome.reason.empty()) {
        broken("a failure without a reason");
    }
    for (char c : outcome.reason) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            broken("a reason that is not one printable line: " + outcome.reason);
        }
    }
    if (holds(outcome.reason, kPassword)) {
        broken("a reason holds the password");
    }
    if (arrived && !outcome.mayHaveArrived) {
        broken("a request the server read is said never to have arrived: " + outcome.reason);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    const bool once = (data[0] & 1) != 0;
    const std::string answer(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::shared_ptr<zelhost::Transport> http = httpTransport();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_answer = answer;
        g_firstDone = false;
        g_firstRead = false;
    }
    const std::string envelope = zelhost::selectEnvelope("SELECT NODE FROM VXSRV.INODESTS");
    zelhost::setTransport(http);
    const zelhost::SoapOutcome first = zelhost::soapExchange(envelope, once);
    bool arrived = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        arrived = g_firstRead;
    }
    checkReason(first, arrived);

    const zelfuzz::HttpReading strict = zelfuzz::readResponses(answer);
    if (first.status == ZELHOST_SEND_OK && ambiguousLength(strict.last)) {
        broken("an answer whose length is ambiguous is taken");
    }
    if (!strict.refused && strict.messages.size() == 1 && !transportFailure(first)) {
        const zelfuzz::HttpMessage &message = strict.messages.front();
        zelhost::setTransport(std::make_shared<DirectTransport>(message.status, message.body));
        const zelhost::SoapOutcome direct = zelhost::soapExchange(envelope, once);
        zelhost::setTransport(http);
        if (first.httpStatus != message.status) {
            broken("the transport read status " + std::to_string(first.httpStatus) + ", not " +
                   std::to_string(message.status));
        }
        if (first.status != direct.status || first.reason != direct.reason ||
            first.body != direct.body) {
            broken("over HTTP the outcome is " + std::to_string(first.status) + " (" +
                   first.reason + "), handed over directly " + std::to_string(direct.status) +
                   " (" + direct.reason + ")");
        }
    }

    const zelhost::SoapOutcome second = zelhost::soapExchange(envelope, once);
    checkReason(second, false);
    if (second.status == ZELHOST_SEND_OK && second.body != kSecondBody) {
        broken("the second exchange took an answer that is not its own");
    }
    zelhost::setTransport(nullptr);
    return 0;
}
