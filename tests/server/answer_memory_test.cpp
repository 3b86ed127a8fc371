// libxml2 running out of memory while an answer is built or written: the
// client gets a fault (or the whole answer), never a 200 with part of one.
// Every allocation libxml2 makes for one request is made to fail in turn.
// (Its own program: the allocator is libxml2's for the whole process.)
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

// The allocation that fails: the n-th from now on (counting from 1); 0 = none.
long g_failAt = 0;
long g_made = 0;

bool failsNow() {
    ++g_made;
    return g_failAt != 0 && g_made == g_failAt;
}
void *failingMalloc(size_t size) {
    return failsNow() ? nullptr : std::malloc(size);
}
void *failingRealloc(void *block, size_t size) {
    return failsNow() ? nullptr : std::realloc(block, size);
}
char *failingStrdup(const char *text) {
    if (failsNow()) {
        return nullptr;
    }
    const size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}
void plainFree(void *block) {
    std::free(block);
}

// 100,000 bytes from a short statement, so that writing the answer out
// grows libxml2's output buffer several times.
const char kLongValue[] =
    "replace(replace(replace(replace('xxxxxxxxxx','x','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a',"
    "'aaaaaaaaaa'),'a','aaaaaaaaaa')";

// Sends request once whole, then once per allocation libxml2 makes for it,
// that allocation failing: each answer is a fault or the whole answer.
void expectFaultOrWhole(zelsim::Engine &engine, const std::string &request) {
    g_failAt = 0;
    g_made = 0;
    const zelsim::SoapReply whole = engine.handle("operator", request);
    const long allocations = g_made;
    ASSERT_EQ(whole.httpStatus, 200) << whole.body.substr(0, 400);
    ASSERT_GT(allocations, 10);

    long faults = 0;
    for (long n = 1; n <= allocations; ++n) {
        g_failAt = n;
        g_made = 0;
        const zelsim::SoapReply reply = engine.handle("operator", request);
        g_failAt = 0;
        if (reply.httpStatus == 200) {
            // Compared whole, shown short: the answer can be long.
            EXPECT_TRUE(reply.body == whole.body)
                << "allocation " << n << " of " << allocations << ": " << reply.body.substr(0, 300);
        } else {
            ++faults;
            EXPECT_EQ(reply.httpStatus, 500) << "allocation " << n;
            EXPECT_TRUE(faultString(reply.body)) << "allocation " << n << ": " << reply.body;
        }
    }
    EXPECT_GT(faults, 0);
    // And the server goes on answering.
    const zelsim::SoapReply after = engine.handle("operator", request);
    EXPECT_EQ(after.httpStatus, 200);
    EXPECT_TRUE(after.body == whole.body);
}

TEST(AnswerMemory, EveryFailedLibxmlAllocationGivesAFaultOrTheWholeAnswer) {
    ASSERT_EQ(xmlMemSetup(plainFree, failingMalloc, failingRealloc, failingStrdup), 0);
    xmlInitParser();
    TempDir dir;
    auto engine = openTestEngine(dir);
    {
        SCOPED_TRACE("rows");
        expectFaultOrWhole(*engine,
                           selectEnvelope(std::string("SELECT NODE, VXONLINE, ") + kLongValue +
                                          " AS LONGVALUE FROM VXSRV.INODESTS"));
    }
    {
        SCOPED_TRACE("authorization");
        expectFaultOrWhole(*engine, authorizeEnvelope("agent-control"));
    }
}

}  // namespace
}  // namespace zelsim_test
