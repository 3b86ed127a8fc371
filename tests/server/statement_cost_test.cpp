// Every statement's cost is bounded: a deadline stops it (the server's own
// functions included), values stop at the length limit, and answers at their
// byte budget. The worst statements a client can send are refused or stopped,
// and the server answers the next request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;

// A value of 1,000,000 bytes of 'a' made from a short statement.
const std::string kMegabyte =
    "replace(replace(replace(replace(replace(replace('xxxxxxxxxx','x','aaaaaaaaaa'),'a',"
    "'aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','a')";

// A 4,096-byte pattern that matches no run of 'a': each '*' retry compares
// up to 4,094 bytes, at each of a million text positions.
const std::string kLongPattern = "'*' || substr(" + kMegabyte + ", 1, 4094) || 'b'";

struct WorstCase {
    const char *what;
    std::string statement;
    const char *fault;  // "too long": stopped at the deadline; otherwise refused for its size
};

// Empty columns: a cell costs memory however little text it has.
std::string nullColumns(int count) {
    std::string columns;
    for (int i = 0; i < count; ++i) {
        columns += (i ? ", NULL AS C" : "NULL AS C") + std::to_string(i);
    }
    return columns;
}

const WorstCase kWorstCases[] = {
    {"4,096-byte pattern against 1 MiB values",
     "SELECT NODE FROM VXSRV.INODESTS WHERE (" + kMegabyte + " || NODE) LIKE " + kLongPattern,
     "too long"},
    {"nested replace over a self-join",
     "SELECT a.NODE FROM VXSRV.INODESTS a, VXSRV.INODESTS b WHERE length(replace(replace(" +
         kMegabyte + ", 'a', a.NODE), 'd', b.NODE)) = 0",
     "too big"},
    {"three-way self-join",
     "SELECT count(*) AS N FROM VXSRV.INODESTS a, VXSRV.INODESTS b, VXSRV.INODESTS c WHERE "
     "instr(replace(substr(" +
         kMegabyte + ", 1, 20000), 'a', a.NODE || b.NODE || c.NODE), 'none') > 0",
     "too long"},
    {"trim with a set of 500,001 characters against 1 MiB",
     "SELECT length(trim(" + kMegabyte + ", replace(substr(" + kMegabyte +
         ", 1, 500000), 'a', 'b') || 'a')) AS L",
     "too long"},
    {"GLOB, whose matching the deadline cannot reach",
     "SELECT NODE FROM VXSRV.INODESTS WHERE (" + kMegabyte + " || NODE) GLOB '*a*b'", "glob"},
    {"five values of 1 MB that are 5 MB as XML text each",
     "SELECT replace(" + kMegabyte +
         ", 'a', '&amp;') AS V FROM VXSRV.INODESTS WHERE NODE IN ('db01:VQ', 'db01:DB', "
         "'web01:VQ', 'web01:HW', 'app02:WQ')",
     "larger than"},
    {"a sort of 14,641 rows of 900 KB",
     "SELECT a.NODE FROM VXSRV.INODESTS a, VXSRV.INODESTS b, VXSRV.INODESTS c, VXSRV.INODESTS "
     "d ORDER BY substr(" +
         kMegabyte + ", 1, 900000) || a.NODE || b.NODE || c.NODE || d.NODE",
     "out of memory"},
    // 8.7 MB of text, but it took 300 MB to build.
    {"an answer of 732,050 empty cells",
     "SELECT " + nullColumns(50) +
         " FROM VXSRV.INODESTS a, VXSRV.INODESTS b, VXSRV.INODESTS c, VXSRV.INODESTS d",
     "larger than"},
    {"an answer of 144 MB", "SELECT " + kMegabyte + " AS V FROM VXSRV.INODESTS a, VXSRV.INODESTS b",
     "larger than"},
};

// Statements meant to be stopped get a short deadline; those meant to be
// refused for their size get a long one, so that only the size can refuse
// them however slow the machine.
constexpr std::chrono::milliseconds kShortDeadline{20};
constexpr std::chrono::milliseconds kLongDeadline{60000};

class StatementCost : public ::testing::Test {
  protected:
    void open(std::chrono::milliseconds deadline) {
        const std::string site = dir_.write("site.json", testSiteJson());
        zelsim::EngineLimits limits;
        limits.statementTime = deadline;
        std::string error;
        engine_ = zelsim::Engine::open(site, "", limits, &error);
        ASSERT_TRUE(engine_) << error;
    }

    zelsim::SoapReply send(const std::string &statement) {
        return engine_->handle("viewer", selectEnvelope(statement));
    }

    void expectServing() {
        const zelsim::SoapReply reply =
            send("SELECT NODE FROM VXSRV.INODESTS WHERE NODE = 'ORDERS'");
        ASSERT_EQ(reply.httpStatus, 200) << reply.body;
        const auto rows = readRows(reply.body);
        ASSERT_TRUE(rows);
        EXPECT_EQ(columnValues(*rows, "NODE"), std::vector<std::string>{"ORDERS"});
    }

    TempDir dir_;
    std::unique_ptr<zelsim::Engine> engine_;
};

TEST_F(StatementCost, TheWorstStatementsAreRefusedOrStopped) {
    for (const WorstCase &c : kWorstCases) {
        SCOPED_TRACE(c.what);
        open(std::string(c.fault) == "too long" ? kShortDeadline : kLongDeadline);
        const auto start = std::chrono::steady_clock::now();
        const zelsim::SoapReply reply = send(c.statement);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        RecordProperty(c.what, std::to_string(took.count()) + " ms");
        EXPECT_EQ(reply.httpStatus, 500) << reply.body.substr(0, 300);
        const auto fault = faultString(reply.body);
        ASSERT_TRUE(fault) << reply.body.substr(0, 300);
        EXPECT_THAT(*fault, HasSubstr(c.fault));
        expectServing();
    }
}

TEST_F(StatementCost, ARequestSentDuringAStoppedStatementIsAnswered) {
    open(kShortDeadline);
    std::thread worst([this] {
        const zelsim::SoapReply reply = send(kWorstCases[0].statement);
        EXPECT_EQ(reply.httpStatus, 500);
    });
    expectServing();
    worst.join();
}

}  // namespace
}  // namespace zelsim_test
