// HTTP transport on libcurl.
#include "transport_http.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "curl_memory.h"
#include "http_head_line.h"
#include "run_stop.h"
#include "zelstring.h"

namespace zelhost {
namespace {

struct Sink {
    std::string body;
    bool overflow = false;
    bool outOfMemory = false;
};

// libcurl's callbacks run inside its C frames: nothing is thrown through
// them. A failure there fails the transfer, and perform() says why once
// libcurl has returned.
size_t collect(char *data, size_t size, size_t count, void *user) noexcept {
    Sink *sink = static_cast<Sink *>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > kMaxAnswerBytes) {
        sink->overflow = true;
        return 0;
    }
    try {
        sink->body.append(data, bytes);
    } catch (...) {
        sink->outOfMemory = true;  // append throws nothing but bad_alloc and length_error
        return 0;
    }
    return bytes;
}

// What the final answer's header lines say of its length (those of a
// "100 Continue" before it are dropped).
struct Framing {
    std::string statusLine;            // without its CR LF
    std::vector<std::string> lengths;  // each Content-Length value
    bool transferEncoding = false;
    bool malformed = false;  // a line of the head is not of HTTP's form (http_head_line.h)
    bool atStart = true;     // the next line begins a head (after none, or after an empty line)
    bool outOfMemory = false;
};

size_t headerLine(char *data, size_t size, size_t count, void *user) noexcept {
    Framing *framing = static_cast<Framing *>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    try {
        const bool first = framing->atStart;
        if (first) {
            *framing = Framing();
        }
        // libcurl hands over each line with its end, which must be CR LF (it
        // also ends a head at a CR alone).
        const bool ended = !line.empty() && line.back() == '\n';
        const std::string_view withoutLf = line.substr(0, ended ? line.size() - 1 : line.size());
        if (!ended || !zelcommon::isHttpHeadLine(withoutLf, first)) {
            framing->malformed = true;
        }
        // After the empty line, a "100 Continue" may be followed by the answer's head.
        framing->atStart = withoutLf == "\r" || withoutLf.empty();
        if (first) {
            framing->statusLine.assign(withoutLf.substr(0, withoutLf.size() - 1));
            return bytes;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return bytes;
        }
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' ||
                                  value.back() == '\r' || value.back() == '\n')) {
            value.remove_suffix(1);
        }
        if (name.size() == 14 && strncasecmp(name.data(), "Content-Length", 14) == 0) {
            framing->lengths.emplace_back(value);
        } else if (name.size() == 17 && strncasecmp(name.data(), "Transfer-Encoding", 17) == 0) {
            framing->transferEncoding = true;
        }
    } catch (...) {
        framing->outOfMemory = true;
        return 0;
    }
    return bytes;
}

// Whether the status line is HTTP/1.0, 1.1, 2 or 3 and the status libcurl
// took: for a line it cannot read (e.g. "HTTp/1.1 500"), it takes 200.
bool statusLineOf(const std::string &line, long status) {
    static const char *const kVersions[] = {"HTTP/1.1 ", "HTTP/1.0 ", "HTTP/2 ", "HTTP/3 "};
    for (const char *version : kVersions) {
        const size_t length = std::strlen(version);
        if (line.compare(0, length, version) == 0 && line.size() >= length + 3 &&
            line.compare(length, 3, std::to_string(status)) == 0 &&
            (line.size() == length + 3 || line[length + 3] == ' ')) {
            return true;
        }
    }
    return false;
}

// Why an answer's head cannot be trusted to say where its body is: a line
// of another form than HTTP's, a status line libcurl could not read, two
// different Content-Length values, or one beside Transfer-Encoding. Empty
// when it can.
std::string unsoundHead(const Framing &framing, long status) {
    // A head that no empty line ended (libcurl takes a stray CR for one).
    if (framing.malformed || !framing.atStart) {
        return "a line of its head is not NAME: VALUE ending in CR LF";
    }
    if (!statusLineOf(framing.statusLine, status)) {
        return "its status line is not of HTTP's form";
    }
    for (const std::string &length : framing.lengths) {
        if (length != framing.lengths.front()) {
            return "it gives its length twice (" + framing.lengths.front() + " and " + length +
                   " bytes)";
        }
    }
    if (!framing.lengths.empty() && framing.transferEncoding) {
        return "it gives both a length and Transfer-Encoding";
    }
    return std::string();
}

// Verification results (OpenSSL's X509_V_ERR_*) that say the certificate
// does not name the host; others above kUnspecifiedResult say it is not trusted.
constexpr long kUnspecifiedResult = 1;
constexpr long kHostNameMismatch = 62;
constexpr long kAddressMismatch = 64;

// libcurl checks the host name itself and says so in its error text.
bool namesAnotherHost(long verifyResult, const std::string &detail) {
    return verifyResult == kHostNameMismatch || verifyResult == kAddressMismatch ||
           (verifyResult <= kUnspecifiedResult &&
            (detail.find("subject name") != std::string::npos ||
             detail.find("host name") != std::string::npos));
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { initCurlWithWipedMemory(); });
}

// The body of a request that must not be sent twice, read by libcurl
// through readBody; it cannot be rewound (refuseRewind), so libcurl cannot
// send it again on a new connection after a reused one ended without an
// answer: that request fails with CURLE_SEND_FAIL_REWIND instead.
struct OnceBody {
    const char *data = nullptr;
    size_t size = 0;
    size_t offset = 0;
};

size_t readBody(char *buffer, size_t size, size_t count, void *user) noexcept {
    OnceBody *body = static_cast<OnceBody *>(user);
    const size_t room = size * count;
    const size_t left = body->size - body->offset;
    const size_t bytes = left < room ? left : room;
    std::memcpy(buffer, body->data + body->offset, bytes);
    body->offset += bytes;
    return bytes;
}

int refuseRewind(void *, curl_off_t, int) noexcept {
    return CURL_SEEKFUNC_CANTSEEK;
}

// Called by libcurl during a transfer (at least about once a second): a
// non-zero answer ends it, once the commands in flight are abandoned at an
// interrupt.
int abandonAtInterrupt(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return transfersAbandoned() ? 1 : 0;
}

class HttpTransport : public Transport {
  public:
    // A copy, not a move: a moved-from short text keeps its characters.
    explicit HttpTransport(const HttpSettings &settings)
        : settings_(settings), curl_(curl_easy_init()), share_(curl_share_init()) {
        if (share_ != nullptr &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
            curl_share_cleanup(share_);
            share_ = nullptr;
        }
        headers_ = curl_slist_append(headers_, "Content-Type: text/xml; charset=utf-8");
        if (headers_ != nullptr) {
            struct curl_slist *more = curl_slist_append(headers_, "Expect:");
            if (more == nullptr) {
                curl_slist_free_all(headers_);
                headers_ = nullptr;
            }
        }
        if (curl_ != nullptr && headers_ != nullptr && share_ != nullptr) {
            configure();
        }
    }
    ~HttpTransport() override {
        if (curl_ != nullptr) {
            curl_easy_cleanup(curl_);
        }
        if (share_ != nullptr) {
            curl_share_cleanup(share_);
        }
        curl_slist_free_all(headers_);
        ZEL::wipe(&settings_.password);
    }
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    std::shared_ptr<Transport> another() const override {
        return std::make_shared<HttpTransport>(settings_);
    }
    std::string address() const override { return settings_.server.url; }
    std::string user() const override { return settings_.user; }

    // A look-up may be sent again by libcurl when a reused connection ends
    // before any answer: the body is given whole and can be re-sent.
    TransportReply post(const std::string &envelope) override { return perform(envelope, false); }
    // A deployment goes over the same kept-alive connection, but its body
    // cannot be rewound: it is sent once, and a connection that ends before
    // the answer makes it fail with its outcome unknown.
    TransportReply postOnce(const std::string &envelope) override {
        return perform(envelope, true);
    }

  private:
    // The options every request shares, set once: the handle keeps them and
    // its connection from one request to the next.
    void configure() {
        curl_easy_setopt(curl_, CURLOPT_SHARE, share_);
        curl_easy_setopt(curl_, CURLOPT_URL, settings_.server.url.c_str());
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.caFile.empty()) {
            curl_easy_setopt(curl_, CURLOPT_CAINFO, settings_.caFile.c_str());
        }
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, settings_.timeoutSeconds);
        curl_easy_setopt(curl_, CURLOPT_POST, 1L);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        if (!settings_.user.empty()) {
            curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl_, CURLOPT_USERNAME, settings_.user.c_str());
            curl_easy_setopt(curl_, CURLOPT_PASSWORD, settings_.password.c_str());
        }
        curl_easy_setopt(curl_, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl_, CURLOPT_SEEKFUNCTION, refuseRewind);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, headerLine);
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, abandonAtInterrupt);
        curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        // libcurl allocates its upload buffer for every request and frees it
        // after, and each freed block of libcurl's is wiped (curl_memory.h):
        // the smallest size it takes keeps that cost low. An envelope is a
        // statement of a few hundred bytes; a larger one goes out in pieces.
        curl_easy_setopt(curl_, CURLOPT_UPLOAD_BUFFERSIZE, 16384L);
        ready_ = true;
    }

    // The refusal of a certificate, and its reason in one line.
    void refuseCertificate(CURLcode rc, const std::string &detail, TransportReply *reply) {
        long verifyResult = 0;
        curl_easy_getinfo(curl_, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        const std::string cas = settings_.caFile.empty() ? std::string("the system's CAs")
                                                         : "the CA file " + settings_.caFile;
        if (rc == CURLE_SSL_CACERT_BADFILE) {
            reply->certificate = CertificateRefusal::CaFileUnusable;
            reply->reason = "the CA file " + settings_.caFile +
                            " cannot be used (PEM certificates expected): " + detail;
        } else if (namesAnotherHost(verifyResult, detail)) {
            reply->certificate = CertificateRefusal::WrongName;
            reply->reason = "its certificate does not name " + settings_.server.host + " (" +
                            detail +
                            "); give --server the host name or address the certificate names";
        } else {
            reply->certificate = CertificateRefusal::Untrusted;
            reply->reason = "its certificate is not trusted by " + cas + " (" + detail + ")" +
                            (settings_.caFile.empty()
                                 ? "; give the CA that signed it with --ca-file or ZEL_CA_FILE"
                                 : "");
        }
    }

    // Each request gets a handle of its own, set up afresh (a handle that
    // cannot be made for lack of memory leaves the next request failing, not
    // sent); the connections
    // are kept in share_, so that the next request still goes on the
    // kept-alive one. libcurl 7.88 keeps, from one request on a handle to the
    // next, a pointer to the last header line of the answer before, which it
    // uses (freed by then) when an answer's first header line is folded: a
    // server could crash zelcli with its second answer.
    void renewHandle() {
        curl_easy_cleanup(curl_);
        curl_ = curl_easy_init();
        ready_ = false;
        if (curl_ != nullptr && headers_ != nullptr && share_ != nullptr) {
            configure();
        }
    }

    TransportReply perform(const std::string &envelope, bool once) {
        // Renewed once this request is done, so that nothing is allocated
        // for it between the request being handed over and its answer.
        struct RenewAfter {
            HttpTransport *transport;
            ~RenewAfter() { transport->renewHandle(); }
        } renewAfter{this};
        TransportReply reply;
        if (!ready_) {
            reply.status = ZELHOST_SEND_NO_CONNECTION;
            reply.reason = "libcurl could not be initialised";
            reply.mayHaveArrived = false;
            return reply;
        }
        Sink sink;
        OnceBody body{envelope.data(), envelope.size(), 0};
        error_[0] = '\0';
        // Without fields of its own the request's body comes from readBody.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, once ? nullptr : envelope.data());
        curl_easy_setopt(curl_, CURLOPT_READDATA, &body);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(envelope.size()));
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
        Framing framing;
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &framing);
        curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, freshConnection_ ? 1L : 0L);
        freshConnection_ = false;

        CURLcode rc = curl_easy_perform(curl_);
        // The handle must not keep pointers to this call's storage.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(curl_, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);

        if (sink.outOfMemory || framing.outOfMemory || rc == CURLE_OUT_OF_MEMORY) {
            // Out of libcurl's frames now: the run's own rule for memory applies.
            throw std::bad_alloc();
        }
        if (rc != CURLE_OK) {
            // Nothing of the request was written: it never reached the server.
            long requestBytes = 0;
            reply.mayHaveArrived =
                curl_easy_getinfo(curl_, CURLINFO_REQUEST_SIZE, &requestBytes) != CURLE_OK ||
                requestBytes > 0;
            std::string detail = error_[0] != '\0' ? error_ : curl_easy_strerror(rc);
            if (rc == CURLE_OPERATION_TIMEDOUT) {
                reply.status = ZELHOST_SEND_TIMEOUT;
                reply.reason = "no answer within " + std::to_string(settings_.timeoutSeconds) +
                               " seconds (see --timeout)";
            } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
                reply.status = ZELHOST_SEND_ABANDONED;
                reply.reason = "abandoned at the interrupt before its answer came";
            } else if (sink.overflow) {
                reply.status = ZELHOST_SEND_TOO_LARGE;
                reply.reason = answerTooLargeReason();
            } else if (rc == CURLE_SEND_FAIL_REWIND) {
                // The request went out on a reused connection that ended
                // before any answer; it was not sent again.
                reply.status = ZELHOST_SEND_NO_CONNECTION;
                reply.mayHaveArrived = true;
                reply.reason = "the connection to the server ended before an answer came";
            } else if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) {
                reply.status = ZELHOST_SEND_NO_CONNECTION;
                refuseCertificate(rc, detail, &reply);
            } else {
                reply.status = ZELHOST_SEND_NO_CONNECTION;
                reply.reason = detail;
            }
            return reply;
        }
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.httpStatus);
        // libcurl reads such a head one way (it takes one of two lengths,
        // skips a line, takes 200 for a status line it cannot read);
        // something between may read it another, and what is left of the
        // answer on the connection would be read as the next answer: it is
        // refused, and the next request goes on a new connection.
        const std::string ambiguous = unsoundHead(framing, reply.httpStatus);
        if (!ambiguous.empty()) {
            freshConnection_ = true;
            reply.status = ZELHOST_SEND_UNUSABLE;
            reply.reason = "the answer cannot be used: " + ambiguous;
            return reply;
        }
        reply.body = std::move(sink.body);
        return reply;
    }

    HttpSettings settings_;
    CURL *curl_;
    CURLSH *share_;  // the connections, kept from one request's handle to the next
    struct curl_slist *headers_ = nullptr;
    char error_[CURL_ERROR_SIZE] = {0};
    bool ready_ = false;
    bool freshConnection_ = false;  // the last answer's connection is not to be used again
};

}  // namespace

bool normaliseServerUrl(const std::string &text, ServerUrl *url, std::string *why) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            *why = "the server URL contains a blank or control character";
            return false;
        }
    }
    globalInit();
    CURLU *parsed = curl_url();
    if (parsed == nullptr) {
        *why = "out of memory";
        return false;
    }
    bool ok = false;
    char *part = nullptr;
    do {
        if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
            // The text is not repeated: it might hold a password.
            *why = "it is not a URL (expected http://HOST:PORT/soap or https://...)";
            break;
        }
        if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) != CURLUE_OK) {
            *why = "the server URL has no scheme";
            break;
        }
        url->scheme = part;
        curl_free(part);
        part = nullptr;
        if (url->scheme != "http" && url->scheme != "https") {
            *why = "the server URL must start with http:// or https://";
            break;
        }
        if (curl_url_get(parsed, CURLUPART_USER, &part, 0) == CURLUE_OK ||
            curl_url_get(parsed, CURLUPART_PASSWORD, &part, 0) == CURLUE_OK) {
            curl_free(part);
            part = nullptr;
            *why =
                "the server URL must not hold a user or password; use --user and "
                "--password-file";
            break;
        }
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) != CURLUE_OK || part[0] == '\0') {
            *why = "the server URL has no host";
            break;
        }
        url->host = part;
        curl_free(part);
        part = nullptr;
        if (curl_url_get(parsed, CURLUPART_PATH, &part, 0) != CURLUE_OK ||
            std::strcmp(part, "/") == 0 || part[0] == '\0') {
            curl_url_set(parsed, CURLUPART_PATH, "/soap", 0);
        }
        curl_free(part);
        part = nullptr;
        if (curl_url_get(parsed, CURLUPART_URL, &part, 0) != CURLUE_OK) {
            *why = "the server URL cannot be completed";
            break;
        }
        url->url = part;
        curl_free(part);
        part = nullptr;
        ok = true;
    } while (false);
    curl_free(part);
    curl_url_cleanup(parsed);
    return ok;
}

std::shared_ptr<Transport> makeHttpTransport(HttpSettings settings) {
    globalInit();
    auto transport = std::make_shared<HttpTransport>(settings);
    ZEL::wipe(&settings.password);
    return transport;
}

}  // namespace zelhost
