// A raw TCP connection to zelsim serve from tests, for what a well-behaved
// client would never send.
#ifndef ZELSIM_TEST_RAW_CONNECTION_H
#define ZELSIM_TEST_RAW_CONNECTION_H

#include <chrono>
#include <string>

namespace zelsim_test {

class RawConnection {
  public:
    // To 127.0.0.1:port, from the loopback address from when one is given.
    explicit RawConnection(int port, const std::string &from = "");
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string &bytes);
    // What arrives within the wait; *closed when the server closed (or
    // reset) the connection.
    std::string receive(std::chrono::milliseconds wait, bool *closed = nullptr);
    // One whole reply (headers and the body its Content-Length gives), or
    // what came before the wait ended or the server closed. What came after
    // the reply is kept for the next one.
    std::string receiveReply(std::chrono::milliseconds wait, bool *closed = nullptr);
    // Resets the connection on close instead of ending it in order.
    void resetOnClose();

  private:
    bool readUntil(std::string *got, std::chrono::steady_clock::time_point deadline,
                   bool (*done)(const std::string &));

    int fd_ = -1;
    std::string early_;  // bytes after the last reply given
};

// The status of a reply ("HTTP/1.1 431 ..."), -1 when it has none.
int replyStatus(const std::string &reply);

}  // namespace zelsim_test

#endif
