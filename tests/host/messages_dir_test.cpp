// The message directory is found once per run, not once per message: each
// finding reads /proc/self/exe, counted here by a readlink of this program's
// own that every library of the process calls (the program exports it).
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "catalogue.h"
#include "host_test_support.h"
#include "message_display.h"

namespace {

std::atomic<int> g_exeReads{0};

}  // namespace

extern "C" ssize_t readlink(const char *path, char *buffer, size_t size) {
    using Readlink = ssize_t (*)(const char *, char *, size_t);
    static const Readlink real = reinterpret_cast<Readlink>(dlsym(RTLD_NEXT, "readlink"));
    if (std::strcmp(path, "/proc/self/exe") == 0) {
        ++g_exeReads;
    }
    return real(path, buffer, size);
}

namespace {

TEST(MessagesDir, TheDefaultIsFoundOncePerRunNotPerMessage) {
    unsetenv("ZEL_MESSAGES_DIR");
    zelhost::setMessagesDir("");
    hosttest::CapturedOutput output;
    g_exeReads = 0;
    for (int i = 0; i < 100; ++i) {
        zelhost::showMessage("ZCL001I", {}, "zelcli.xml", false);
        zelhost::messageText("ZCL034I", {}, "zelcli.xml");
    }
    EXPECT_EQ(g_exeReads.load(), 1);
    EXPECT_EQ(zelhost::messagesDir(), zelhost::messagesDir());
    // A directory set anew is found anew.
    zelhost::setMessagesDir("");
    zelhost::messagesDir();
    EXPECT_EQ(g_exeReads.load(), 2);
}

}  // namespace
