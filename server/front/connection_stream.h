// One client connection as the HTTP library reads and writes it, under a
// deadline for each request and with each reply sent in one piece.
//
// The library reads a request through Stream::read, a byte at a time for its
// line and headers; its own socket stream bounds each read, so a client that
// sends a byte now and then could hold a thread for ever. Here every read of
// a request waits at most until that request's deadline, set once for the
// whole request (line, headers and body). What the library writes is kept
// and sent when it next waits for input or when the request is done: a reply
// leaves in one write, and TCP_NODELAY is set so that it leaves at once.
// What a request may send is bounded as it is read: its head by
// RequestHead's bounds, its body's bytes (framing included) by a byte bound;
// past a bound the read fails and the stream says which bound it was.
#ifndef ZELSIM_CONNECTION_STREAM_H
#define ZELSIM_CONNECTION_STREAM_H

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>

#include "request_head.h"

namespace zelsim {

// Byte transport under a connection: the socket itself, or TLS over it.
// Both work on a non-blocking socket.
class Transport {
  public:
    enum class Wait { None, Read, Write, Failed };  // what an unfinished call needs
    virtual ~Transport() = default;
    // Bytes moved (> 0), 0 at the end of the stream, or -1 with *wait set.
    virtual ssize_t receive(char *buffer, size_t size, Wait *wait) = 0;
    virtual ssize_t send(const char *data, size_t size, Wait *wait) = 0;
    // Data already decoded and waiting (TLS), which poll() cannot see.
    virtual bool pending() const { return false; }
};

// Waits until socket is ready for what wait asks (Read or Write), up to
// deadline, in short waits between which keepWaiting is asked; false when
// the time ran out, keepWaiting said no, the socket failed, or wait is Failed.
bool waitForSocket(int socket, Transport::Wait wait, std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()> &keepWaiting);

class PlainTransport : public Transport {
  public:
    explicit PlainTransport(int socket) : socket_(socket) {}
    ssize_t receive(char *buffer, size_t size, Wait *wait) override;
    ssize_t send(const char *data, size_t size, Wait *wait) override;

  private:
    int socket_;
};

class ConnectionStream : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    // keepWaiting is asked between short waits: false (the server is
    // stopping) ends any wait at once.
    ConnectionStream(int socket, Transport &transport, Clock::duration writeTimeout,
                     std::function<bool()> keepWaiting, const HeadLimits &headLimits,
                     size_t maxBodyBytes);

    // Starts the next request, to be read by deadline.
    void beginRequest(Clock::time_point deadline);
    // What a read of this request stopped at: a bound of its head, or
    // HeadFault::None.
    HeadFault headFault() const { return head_.fault(); }
    // Whether a read stopped because the body sent more than its bound.
    bool bodyTooLarge() const { return bodyTooLarge_; }
    // Bytes of this request handed to the reader so far.
    size_t requestBytes() const { return requestBytes_; }
    // Bytes written since the last flush.
    size_t pendingOutput() const { return out_.size(); }
    // Whether input has come that no request has read (now, without waiting).
    bool inputWaiting() const;
    // Waits, up to deadline, until the next request's first byte is there.
    bool awaitRequest(Clock::time_point deadline);
    // Whether a read stopped at the deadline.
    bool timedOut() const { return timedOut_; }
    // Sends what was written; false when the client does not take it in time.
    bool flush();
    // Drops what was written and not sent.
    void discardOutput() { out_.clear(); }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return socket_; }

  private:
    bool fill(Clock::time_point deadline);

    int socket_;
    Transport &transport_;
    Clock::duration writeTimeout_;
    std::function<bool()> keepWaiting_;
    Clock::time_point deadline_;
    RequestHead head_;
    const size_t maxBodyBytes_;
    size_t bodyBytes_ = 0;
    size_t requestBytes_ = 0;
    bool bodyTooLarge_ = false;
    bool timedOut_ = false;
    bool broken_ = false;
    char in_[4096];
    size_t inStart_ = 0;
    size_t inEnd_ = 0;
    std::string out_;
};

}  // namespace zelsim

#endif
