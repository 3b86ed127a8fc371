// The password leaves no copy behind in memory that is given back: every
// block this program frees while the password is read, handed to the
// transport and dropped again is searched for it (the replaced operator
// delete sees the blocks of our C++ code), and after a request libcurl sent
// with it, the whole heap is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "password.h"
#include "transport_http.h"
#include "zelstring.h"

namespace {

char g_needle[64];
size_t g_needleSize = 0;
std::atomic<bool> g_searching{false};
std::atomic<int> g_blocksHoldingIt{0};

void searchFreedBlock(void *block) {
    if (block == nullptr || !g_searching.load()) {
        return;
    }
    const size_t size = malloc_usable_size(block);
    if (memmem(block, size, g_needle, g_needleSize) != nullptr) {
        ++g_blocksHoldingIt;
    }
}

}  // namespace

void *operator new(size_t size) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void operator delete(void *block) noexcept {
    searchFreedBlock(block);
    std::free(block);
}
void operator delete(void *block, size_t) noexcept {
    searchFreedBlock(block);
    std::free(block);
}

namespace {

// The password is made at run time, so that no string of the test holds it.
void makeNeedle(size_t length) {
    for (size_t i = 0; i < length; ++i) {
        g_needle[i] = static_cast<char>('a' + (i * 7 + 3) % 26);
    }
    g_needle[0] = 'Q';
    g_needleSize = length;
}

class PasswordCopies : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        makeNeedle(GetParam());
        char dir[] = "/tmp/zel-password-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/password";
        std::FILE *file = std::fopen(path_.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fwrite(g_needle, 1, g_needleSize, file);
        // More lines after the password than one read takes, so that a
        // growing string would move its characters at least once.
        for (int i = 0; i < 60; ++i) {
            std::fputs("\n# a comment line of the password file, long enough to matter", file);
        }
        std::fclose(file);
        ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    }
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string path_;
};

TEST_P(PasswordCopies, NoFreedBlockHoldsThePassword) {
    g_blocksHoldingIt = 0;
    g_searching = true;
    {
        zelhost::HttpSettings settings;
        std::string why;
        ASSERT_TRUE(zelhost::normaliseServerUrl("http://127.0.0.1:9/soap", &settings.server, &why));
        settings.user = "operator";
        ASSERT_TRUE(zelcli::readPasswordFile(path_, &settings.password, &why)) << why;
        ASSERT_EQ(settings.password.size(), g_needleSize);
        std::shared_ptr<zelhost::Transport> transport = zelhost::makeHttpTransport(settings);
        ZEL::wipe(&settings.password);
        transport.reset();
    }
    g_searching = false;
    EXPECT_EQ(g_blocksHoldingIt.load(), 0);
}

// Whether the main heap holds the last bytes of the password (the first ones
// of a freed block are the allocator's own), read through /proc/self/mem.
bool heapHoldsThePassword() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const char *tail = g_needle + g_needleSize - 16;
    while (std::getline(maps, line)) {
        if (line.find("[heap]") == std::string::npos) {
            continue;
        }
        unsigned long start = 0;
        unsigned long end = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> start >> dash >> end;
        std::vector<char> heap(end - start);
        const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        const ssize_t got = pread(mem, heap.data(), heap.size(), static_cast<off_t>(start));
        close(mem);
        if (got > 0 && memmem(heap.data(), static_cast<size_t>(got), tail, 16) != nullptr) {
            return true;
        }
    }
    return false;
}

TEST_P(PasswordCopies, NoCopyOfLibcurlsIsLeftOnceTheTransportIsGone) {
    if (GetParam() < 32) {
        GTEST_SKIP() << "a short password's freed copies are the allocator's own bytes";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the blocks are not in the main heap this test reads";
#endif
    httplib::Server server;
    server.Post("/soap", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("<answer/>", "text/xml");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    for (int i = 0; i < 400 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        zelhost::HttpSettings settings;
        std::string why;
        ASSERT_TRUE(zelhost::normaliseServerUrl(
            "http://127.0.0.1:" + std::to_string(port) + "/soap", &settings.server, &why));
        settings.user = "operator";
        ASSERT_TRUE(zelcli::readPasswordFile(path_, &settings.password, &why)) << why;
        std::shared_ptr<zelhost::Transport> transport = zelhost::makeHttpTransport(settings);
        ZEL::wipe(&settings.password);
        for (int i = 0; i < 3; ++i) {
            const zelhost::TransportReply reply = transport->post("<request/>");
            ASSERT_EQ(reply.status, ZELHOST_SEND_OK) << reply.reason;
            EXPECT_EQ(reply.httpStatus, 200);
        }
        transport.reset();
    }
    server.stop();
    serving.join();
    EXPECT_FALSE(heapHoldsThePassword());
}

// Short enough for the string's own small buffer, and long enough for the heap.
INSTANTIATE_TEST_SUITE_P(Lengths, PasswordCopies, ::testing::Values(size_t{10}, size_t{40}));

}  // namespace
