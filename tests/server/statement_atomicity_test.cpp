// A command and its answer go together: when anything fails after the
// deployment table carried a command out - the answer's budget, the answer,
// an allocation - the agent's new state and the audit row are undone, the
// client gets a fault, and the server goes on answering.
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

    std::string onlineOfDb01() {
        const auto online =
            readRows(send("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = 'db01:DB'").body);
        return online && online->size() == 1u ? (*online)[0][0].value : "(no row)";
    }

    // Nothing of the failed command is left, and the next command is served.
    void expectUndoneAndServing() {
        EXPECT_EQ(onlineOfDb01(), "Y");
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

TEST_F(StatementAtomicity, AnAnswerOverItsBudgetUndoesTheCommand) {
    // Room for the command's one column, not for its three.
    zelsim::EngineLimits limits;
    limits.answerBytes = 200;
    std::string error;
    engine_ =
        zelsim::Engine::open(dir_.file("site.json"), dir_.file("state.sqlite"), limits, &error);
    ASSERT_TRUE(engine_) << error;

    expectFault(send(std::string("SELECT RETVAL, RETMSGID, RETMSGPARM") + kStopDb01),
                "larger than");
    expectUndoneAndServing();
}

TEST_F(StatementAtomicity, AnAllocationFailureAfterTheCommandUndoesIt) {
    zelsim::setFaultHook(throwBadAllocAtArmedPoint);
    // The turn's points more often than the engine has connections: a turn
    // lost to a failure would leave the last requests without one.
    const std::pair<zelsim::FaultPoint, int> faults[] = {
        {zelsim::FaultPoint::DeployCommand, 1},
        {zelsim::FaultPoint::Answer, 1},
        {zelsim::FaultPoint::TurnWait, 5},
        {zelsim::FaultPoint::TurnTaken, 5},
    };
    for (const auto &[point, times] : faults) {
        for (int i = 0; i < times; ++i) {
            SCOPED_TRACE(static_cast<int>(point));
            armedPoint = point;
            expectFault(send(std::string("SELECT RETVAL, RETMSGID, RETMSGPARM") + kStopDb01),
                        "out of memory");
        }
    }
    zelsim::setFaultHook(nullptr);
    expectUndoneAndServing();
}

// SQLite's memory limit set a little higher on each try, from what it holds
// now: every try that runs out of memory, wherever that is (preparing,
// checking, carrying out, auditing), leaves nothing and no audit row; the
// first that has enough carries the command out once.
TEST_F(StatementAtomicity, SqliteRunningOutOfMemoryAnywhereLeavesNothing) {
    const std::string stop = std::string("SELECT RETVAL, RETMSGID, RETMSGPARM") + kStopDb01;
    const sqlite3_int64 previous = sqlite3_hard_heap_limit64(-1);
    int faults = 0;
    bool carriedOut = false;
    for (sqlite3_int64 extra = 0; extra <= (4 << 20) && !carriedOut; extra += 4096) {
        sqlite3_hard_heap_limit64(sqlite3_memory_used() + extra);
        const zelsim::SoapReply reply = send(stop);
        sqlite3_hard_heap_limit64(previous);
        SCOPED_TRACE(extra);
        if (reply.httpStatus == 200) {
            const auto rows = readRows(reply.body);
            ASSERT_TRUE(rows && rows->size() == 1u) << reply.body;
            EXPECT_EQ((*rows)[0][0].value, "0");
            EXPECT_EQ(onlineOfDb01(), "N");
            EXPECT_EQ(readAudit(dir_.file("state.sqlite")).size(), 1u);
            carriedOut = true;
        } else {
            ++faults;
            ASSERT_EQ(reply.httpStatus, 500) << reply.body;
            ASSERT_TRUE(faultString(reply.body)) << reply.body;
            ASSERT_EQ(onlineOfDb01(), "Y");
            ASSERT_TRUE(readAudit(dir_.file("state.sqlite")).empty());
        }
    }
    EXPECT_TRUE(carriedOut);
    EXPECT_GT(faults, 0);
}

}  // namespace
}  // namespace zelsim_test
