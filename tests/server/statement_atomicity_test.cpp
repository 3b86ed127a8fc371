// A command and its answer go together: when anything fails after the
// deployment table carried a command out - a later column, the answer, an
// allocation - the agent's new state and the audit row are undone, the client
// gets a fault, and the server goes on answering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <new>
#include <utility>

#include "engine/fault_points.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

const char kStopDb01[] =
    " FROM ZEL.ZELDPLY WHERE TARGETMSN = 'db01:DB' AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' "
    "AND COMMAND = 'STOP'";

// A value of 1,000,000 bytes made from a short statement.
const char kMegabyte[] =
    "replace(replace(replace(replace(replace(replace('xxxxxxxxxx','x','aaaaaaaaaa'),'a',"
    "'aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','a')";

zelsim::FaultPoint armedPoint;
void throwBadAllocAtArmedPoint(zelsim::FaultPoint point) {
    if (point == armedPoint) {
        throw std::bad_alloc();
    }
}

class StatementAtomicity : public ::testing::Test {
  protected:
    void SetUp() override { engine_ = openTestEngine(dir_); }
    void TearDown() override { zelsim::setFaultHook(nullptr); }

    zelsim::SoapReply send(const std::string &statement) {
        return engine_->handle("operator", selectEnvelope(statement));
    }

    void expectFault(const zelsim::SoapReply &reply, const std::string &reason) {
        EXPECT_EQ(reply.httpStatus, 500) << reply.body;
        const auto fault = faultString(reply.body);
        ASSERT_TRUE(fault) << reply.body;
        EXPECT_THAT(*fault, HasSubstr(reason));
    }

    // Nothing of the failed command is left, and the next command is served.
    void expectUndoneAndServing() {
        const auto online =
            readRows(send("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = 'db01:DB'").body);
        ASSERT_TRUE(online && online->size() == 1u);
        EXPECT_EQ((*online)[0][0].value, "Y");
        EXPECT_TRUE(readAudit(dir_.file("state.sqlite")).empty());

        const zelsim::SoapReply next = send(std::string("SELECT RETVAL") + kStopDb01);
        ASSERT_EQ(next.httpStatus, 200) << next.body;
        const auto rows = readRows(next.body);
        ASSERT_TRUE(rows && rows->size() == 1u) << next.body;
        EXPECT_EQ((*rows)[0][0].value, "0");
        EXPECT_EQ(readAudit(dir_.file("state.sqlite")).size(), 1u);
    }

    TempDir dir_;
    std::unique_ptr<zelsim::Engine> engine_;
};

TEST_F(StatementAtomicity, AFailureAfterTheCommandRowUndoesTheCommand) {
    struct Case {
        std::string statement;
        const char *reason;
    };
    const Case cases[] = {
        // A second column that fails once the command's row is there.
        {std::string("SELECT RETVAL, like(RETMSGID, 'x', 'ab') AS BAD") + kStopDb01, "ESCAPE"},
        // A value the answer cannot carry as XML text.
        {std::string("SELECT RETVAL, RETMSGID || X'01' AS BAD") + kStopDb01, "XML text"},
        // A column name that is no XML element name.
        {std::string("SELECT RETVAL AS \"1st\"") + kStopDb01, "XML element name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        expectFault(send(c.statement), c.reason);
    }
    expectUndoneAndServing();
}

TEST_F(StatementAtomicity, AnAllocationFailureInACallbackOrTheAnswerUndoesTheCommand) {
    zelsim::setFaultHook(throwBadAllocAtArmedPoint);
    // The turn's points more often than the engine has connections: a turn
    // lost to a failure would leave the last requests without one.
    const std::pair<zelsim::FaultPoint, int> faults[] = {
        {zelsim::FaultPoint::DeployCommand, 1}, {zelsim::FaultPoint::Answer, 1},
        {zelsim::FaultPoint::Function, 1},      {zelsim::FaultPoint::TurnWait, 5},
        {zelsim::FaultPoint::TurnTaken, 5},
    };
    for (const auto &[point, times] : faults) {
        for (int i = 0; i < times; ++i) {
            SCOPED_TRACE(static_cast<int>(point));
            armedPoint = point;
            // replace() is one of the server's own functions.
            expectFault(
                send(std::string("SELECT RETVAL, replace(RETMSGID, 'Z', 'z') AS M") + kStopDb01),
                "out of memory");
        }
    }
    zelsim::setFaultHook(nullptr);
    expectUndoneAndServing();
}

TEST_F(StatementAtomicity, SqliteRunningOutOfMemoryLeavesTheServerServing) {
    const sqlite3_int64 previous = sqlite3_hard_heap_limit64(-1);
    sqlite3_hard_heap_limit64(sqlite3_memory_used() + 256 * 1024);
    const zelsim::SoapReply reply =
        send(std::string("SELECT RETVAL, length(") + kMegabyte + ") AS L" + kStopDb01);
    sqlite3_hard_heap_limit64(previous);
    EXPECT_EQ(reply.httpStatus, 500) << reply.body;
    ASSERT_TRUE(faultString(reply.body)) << reply.body;
    expectUndoneAndServing();
}

}  // namespace
}  // namespace zelsim_test
