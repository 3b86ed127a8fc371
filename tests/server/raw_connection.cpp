/*
 * Gives tests a plain TCP socket on which they choose each byte sent. Replies are gathered by one
 * loop, readUntil, which ends on a condition, a deadline or a close. Both receive calls first take
 * over the bytes left in early_, so replies that arrive together are handed out in order.
 */
#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zelsim_test {

namespace {

using Clock = std::chrono::steady_clock;

// The length of the first whole reply in bytes (its headers and the body they
// announce), 0 while it is not all there.
size_t replyLength(const std::string &bytes) {
    const size_t end = bytes.find("\r\n\r\n");
    const size_t length = bytes.find("Content-Length: ");
    // A Content-Length found after the blank line belongs to the body and does not count. Without
    // the header no reply is ever whole, and receiveReply waits for the deadline or the close.
    if (end == std::string::npos || length == std::string::npos || length > end) {
        return 0;
    }
    // 4 skips the blank line and 16 the text "Content-Length: ". With end at 90 and a length of
    // 25, the reply is 119 bytes.
    const size_t whole = end + 4 + std::stoul(bytes.substr(length + 16));
    return bytes.size() >= whole ? whole : 0;
}

}  // namespace

RawConnection::RawConnection(int port, const std::string &from) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (!from.empty()) {
        sockaddr_in local{};
        // The port stays 0, so the system picks one.
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd_);
        // -1 marks the failed connection for connected(), send and the destructor.
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool RawConnection::send(const std::string &bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into false instead of a SIGPIPE that would
    // end the test program.
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
}

// Appends what arrives to got, until done(got) holds, the deadline passes or
// the server closes; whether it closed.
bool RawConnection::readUntil(std::string *got, Clock::time_point deadline,
                              bool (*done)(const std::string &)) {
    while (!done(*got) && Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // At least 1 ms: a deadline that has just passed would give a negative time, which poll
        // takes as no limit.
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // 0 is an orderly close, less than 0 a reset or another error.
        if (n <= 0) {
            return true;
        }
        got->append(buffer, static_cast<size_t>(n));
    }
    return false;
}

std::string RawConnection::receive(std::chrono::milliseconds wait, bool *closed) {
    std::string got;
    got.swap(early_);
    const bool ended =
        readUntil(&got, Clock::now() + wait, [](const std::string &) { return false; });
    if (closed) {
        *closed = ended;
    }
    return got;
}

std::string RawConnection::receiveReply(std::chrono::milliseconds wait, bool *closed) {
    std::string got;
    got.swap(early_);
    const bool ended = readUntil(&got, Clock::now() + wait,
                                 [](const std::string &bytes) { return replyLength(bytes) > 0; });
    // Of 130 bytes with a reply of 119, the last 11 wait in early_. An unfinished reply is
    // returned as it is.
    if (const size_t length = replyLength(got)) {
        early_ = got.substr(length);
        got.resize(length);
    }
    if (closed) {
        *closed = ended;
    }
    return got;
}

int replyStatus(const std::string &reply) {
    // Nine characters come before the status and three make it up, hence 12.
    return reply.rfind("HTTP/1.1 ", 0) == 0 && reply.size() >= 12 ? std::atoi(reply.c_str() + 9)
                                                                  : -1;
}

void RawConnection::resetOnClose() {
    // On with a time of 0: the later close discards unsent data and sends a reset.
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

}  // namespace zelsim_test
