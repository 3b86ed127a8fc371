#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace zelsim_test {

namespace {

using Clock = std::chrono::steady_clock;

// Whether reply holds its headers and the whole body they announce.
bool complete(const std::string &reply) {
    const size_t end = reply.find("\r\n\r\n");
    const size_t length = reply.find("Content-Length: ");
    if (end == std::string::npos || length == std::string::npos || length > end) {
        return false;
    }
    return reply.size() >= end + 4 + std::stoul(reply.substr(length + 16));
}

}  // namespace

RawConnection::RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool RawConnection::send(const std::string &bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
}

std::string RawConnection::receive(std::chrono::milliseconds wait, bool *closed) {
    std::string got;
    const auto deadline = Clock::now() + wait;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ended = true;
        } else {
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    if (closed) {
        *closed = ended;
    }
    return got;
}

std::string RawConnection::receiveReply(std::chrono::milliseconds wait, bool *closed) {
    std::string got;
    const auto deadline = Clock::now() + wait;
    bool ended = false;
    while (!ended && !complete(got) && Clock::now() < deadline) {
        got += receive(std::chrono::milliseconds(50), &ended);
    }
    if (closed) {
        *closed = ended;
    }
    return got;
}

void RawConnection::resetOnClose() {
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

}  // namespace zelsim_test
