#include "connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelsim {

namespace {

// poll's time-out for the rest of the time to deadline, at least 1 ms.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 60 * 60 * 1000));
}

Transport::Wait waitOf(int error, Transport::Wait retry) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR ? retry
                                                                     : Transport::Wait::Failed;
}

void addressOf(int socket, bool peer, std::string &ip, int &port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? getpeername(socket, reinterpret_cast<sockaddr *>(&address), &length)
                         : getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
    ip.clear();
    port = 0;
    if (got != 0) {
        return;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

}  // namespace

ssize_t PlainTransport::receive(char *buffer, size_t size, Wait *wait) {
    const ssize_t n = recv(socket_, buffer, size, MSG_DONTWAIT);
    if (n < 0) {
        *wait = waitOf(errno, Wait::Read);
    }
    return n;
}

ssize_t PlainTransport::send(const char *data, size_t size, Wait *wait) {
    const ssize_t n = ::send(socket_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        *wait = waitOf(errno, Wait::Write);
    }
    return n;
}

bool waitForSocket(int socket, Transport::Wait wait, std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()> &keepWaiting) {
    using Clock = std::chrono::steady_clock;
    pollfd p{socket, static_cast<short>(wait == Transport::Wait::Read ? POLLIN : POLLOUT), 0};
    while (wait != Transport::Wait::Failed && Clock::now() < deadline && keepWaiting()) {
        const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        const int ready = poll(&p, 1, millisecondsUntil(slice));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

ConnectionStream::ConnectionStream(int socket, Transport &transport, Clock::duration writeTimeout,
                                   std::function<bool()> keepWaiting, const HeadLimits &headLimits,
                                   size_t maxBodyBytes)
    : socket_(socket),
      transport_(transport),
      writeTimeout_(writeTimeout),
      keepWaiting_(std::move(keepWaiting)),
      deadline_(Clock::now() + writeTimeout),
      head_(headLimits),
      maxBodyBytes_(maxBodyBytes) {}

void ConnectionStream::beginRequest(Clock::time_point deadline) {
    deadline_ = deadline;
    head_.reset();
    bodyBytes_ = 0;
    requestBytes_ = 0;
    bodyTooLarge_ = false;
}

bool ConnectionStream::fill(Clock::time_point deadline) {
    if (inStart_ < inEnd_) {
        return true;
    }
    // A reply (or "100 Continue") goes out before waiting for more input.
    if (!out_.empty() && !flush()) {
        return false;
    }
    while (!broken_) {
        Transport::Wait wait = Transport::Wait::None;
        const ssize_t n = transport_.receive(in_, sizeof in_, &wait);
        if (n > 0) {
            inStart_ = 0;
            inEnd_ = static_cast<size_t>(n);
            // Acknowledge at once what came: a client that sends its headers
            // and its body in two writes without TCP_NODELAY holds the body
            // until the headers are acknowledged, and a delayed
            // acknowledgement costs 40 ms. (The kernel clears the setting
            // after a while, so it is set on every read.)
            const int on = 1;
            setsockopt(socket_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return true;
        }
        if (n == 0) {
            return false;
        }
        if (!waitForSocket(socket_, wait, deadline, keepWaiting_)) {
            timedOut_ = wait != Transport::Wait::Failed && Clock::now() >= deadline;
            broken_ = !timedOut_;
            return false;
        }
    }
    return false;
}

bool ConnectionStream::awaitRequest(Clock::time_point deadline) {
    return inStart_ < inEnd_ || transport_.pending() ||
           (!broken_ && waitForSocket(socket_, Transport::Wait::Read, deadline, keepWaiting_));
}

bool ConnectionStream::flush() {
    const auto deadline = Clock::now() + writeTimeout_;
    size_t sent = 0;
    while (sent < out_.size() && !broken_) {
        Transport::Wait wait = Transport::Wait::None;
        const ssize_t n = transport_.send(out_.data() + sent, out_.size() - sent, &wait);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n == 0 || !waitForSocket(socket_, wait, deadline, keepWaiting_)) {
            broken_ = true;
        }
    }
    out_.clear();
    return !broken_;
}

bool ConnectionStream::is_readable() const {
    return inStart_ < inEnd_ || transport_.pending() ||
           (!broken_ && waitForSocket(socket_, Transport::Wait::Read, deadline_, keepWaiting_));
}

bool ConnectionStream::inputWaiting() const {
    pollfd p{socket_, POLLIN, 0};
    return inStart_ < inEnd_ || transport_.pending() || poll(&p, 1, 0) > 0;
}

bool ConnectionStream::is_writable() const {
    return !broken_;
}

ssize_t ConnectionStream::read(char *ptr, size_t size) {
    if (head_.fault() != HeadFault::None || bodyTooLarge_ || !fill(deadline_)) {
        return -1;
    }
    const size_t n = std::min(size, inEnd_ - inStart_);
    const size_t inHead = head_.complete() ? 0 : head_.take(in_ + inStart_, n);
    if (head_.fault() != HeadFault::None) {
        return -1;
    }
    bodyBytes_ += n - inHead;
    if (bodyBytes_ > maxBodyBytes_) {
        bodyTooLarge_ = true;
        return -1;
    }
    requestBytes_ += n;
    std::memcpy(ptr, in_ + inStart_, n);
    inStart_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char *ptr, size_t size) {
    if (broken_) {
        return -1;
    }
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
}

void ConnectionStream::get_remote_ip_and_port(std::string &ip, int &port) const {
    addressOf(socket_, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string &ip, int &port) const {
    addressOf(socket_, false, ip, port);
}

}  // namespace zelsim
