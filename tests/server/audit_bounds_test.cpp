// The audit grows by what commands do, not by what clients send: a refused
// statement is kept as a bounded digest, a refused command's long inputs too,
// each user's refusals are rows only within a rate and the state file's bound
// (counted all the same), and a command carried out is a row whatever else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <chrono>

#include "engine/state/refusal_ledger.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string sha256Hex(const std::string &text) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

struct Counted {
    long long refused = -1;
    long long unaudited = -1;
};

// A user's refusal counts in the state file, -1 when there are none.
Counted refusalsOf(const std::string &dbPath, const std::string &user) {
    Counted counted;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT REFUSED, UNAUDITED FROM REFUSALS WHERE USERNAME = ?1", -1,
                           &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, user.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            counted = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
        }
    } else {
        ADD_FAILURE() << "no refusal counts: " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return counted;
}

class AuditBounds : public ::testing::Test {
  protected:
    void open(const zelsim::EngineLimits &limits = zelsim::EngineLimits()) {
        std::string error;
        engine_ =
            zelsim::Engine::open(dir_.write("site.json", testSiteJson()), db(), limits, &error);
        ASSERT_TRUE(engine_) << error;
    }
    std::string db() const { return dir_.file("state.sqlite"); }

    zelsim::SoapReply send(const std::string &user, const std::string &statement) {
        return engine_->handle(user, selectEnvelope(statement));
    }
    // A deployment the viewer may not make: refused by the checks (ZCT002E).
    void viewerDeploys(const std::string &target) {
        const zelsim::SoapReply reply =
            send("viewer", deployStatement(target, "db01:VQ", "DB", "STOP"));
        const auto rows = readRows(reply.body);
        ASSERT_TRUE(rows && rows->size() == 1u) << reply.body.substr(0, 300);
        EXPECT_EQ(columnValues(*rows, "RETVAL"), std::vector<std::string>{"2"});
    }
    void operatorRestarts() {
        const auto rows =
            readRows(send("operator", deployStatement("db01:DB", "db01:VQ", "DB", "RESTART")).body);
        ASSERT_TRUE(rows && rows->size() == 1u);
        EXPECT_EQ(columnValues(*rows, "RETVAL"), std::vector<std::string>{"0"});
    }

    TempDir dir_;
    std::unique_ptr<zelsim::Engine> engine_;
};

TEST_F(AuditBounds, ARefusedStatementIsKeptAsADigestAndLongInputsToo) {
    open();
    // Refused for its form (the table beside another), 60 KB long.
    const std::string padding(60000, 'x');
    const std::string refused =
        "SELECT RETVAL FROM ZEL.ZELDPLY, VXSRV.INODESTS WHERE TARGETMSN = '" + padding +
        "' AND NODEID = 'n' AND PRODUCT = 'p' AND COMMAND = 'STOP'";
    EXPECT_EQ(send("viewer", refused).httpStatus, 500);
    // Refused by the checks, with a 60 KB target.
    viewerDeploys("db01:DB" + padding);

    engine_.reset();  // the counts are written by then
    const auto audit = readAudit(db());
    ASSERT_EQ(audit.size(), 2u);
    const AuditRow &form = audit[0];
    EXPECT_EQ(form.msgId, "REFUSED");
    EXPECT_THAT(form.msgParm, HasSubstr("ZELDPLY"));
    EXPECT_THAT(form.msgParm, HasSubstr("statement: SELECT, " + std::to_string(refused.size()) +
                                        " bytes, sha256 " + sha256Hex(refused) +
                                        ", starts \"SELECT RETVAL FROM ZEL.ZELDPLY"));
    EXPECT_LT(form.msgParm.size(), 600u);

    const AuditRow &command = audit[1];
    EXPECT_EQ(command.msgId, "ZCT002E");
    EXPECT_THAT(command.target, StartsWith("[" + std::to_string(padding.size() + 7) +
                                           " bytes, sha256 " + sha256Hex("db01:DB" + padding)));
    EXPECT_LT(command.target.size(), 200u);
    // Short inputs are kept as they are.
    EXPECT_EQ(command.node, "db01:VQ");
    EXPECT_EQ(command.command, "STOP");
    const Counted viewer = refusalsOf(db(), "viewer");
    EXPECT_EQ(viewer.refused, 2);
    EXPECT_EQ(viewer.unaudited, 0);
}

TEST_F(AuditBounds, RefusalsPastTheRateAreOnlyCountedAndCommandsAlwaysKept) {
    zelsim::EngineLimits limits;
    limits.refusalsAuditedPerMinute = 3;
    open(limits);
    for (int i = 0; i < 10; ++i) {
        viewerDeploys("db01:DB");
        EXPECT_EQ(send("viewer", "SELECT RETVAL FROM ZEL.ZELDPLY, VXSRV.INODESTS").httpStatus, 500);
    }
    for (int i = 0; i < 5; ++i) {
        operatorRestarts();
    }
    engine_.reset();
    size_t refusalRows = 0;
    size_t commandRows = 0;
    for (const AuditRow &row : readAudit(db())) {
        (row.user == "viewer" ? refusalRows : commandRows) += 1;
    }
    // Well within a minute: the burst, and no more.
    EXPECT_EQ(refusalRows, 3u);
    EXPECT_EQ(commandRows, 5u);
    const Counted viewer = refusalsOf(db(), "viewer");
    EXPECT_EQ(viewer.refused, 20);
    EXPECT_EQ(viewer.unaudited, 17);
    EXPECT_EQ(refusalsOf(db(), "operator").refused, -1);
}

TEST_F(AuditBounds, PastTheStateFilesBoundRefusalsAreOnlyCounted) {
    zelsim::EngineLimits limits;
    limits.stateFileBytes = 1;  // already past it
    open(limits);
    viewerDeploys("db01:DB");
    EXPECT_EQ(send("viewer", "SELECT RETVAL FROM ZEL.ZELDPLY, VXSRV.INODESTS").httpStatus, 500);
    operatorRestarts();
    engine_.reset();
    const auto audit = readAudit(db());
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].user, "operator");
    EXPECT_EQ(audit[0].msgId, "ZCT000I");
    const Counted viewer = refusalsOf(db(), "viewer");
    EXPECT_EQ(viewer.refused, 2);
    EXPECT_EQ(viewer.unaudited, 2);
}

TEST(RefusalLedger, RowsWithinABurstThenARateAndCountsWrittenAtMostEverySoOften) {
    using Clock = zelsim::RefusalLedger::Clock;
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    zelsim::AuditLimits limits;
    limits.refusalsPerMinute = 6;
    limits.countsEvery = std::chrono::seconds(1);
    zelsim::RefusalLedger ledger(limits, [&] { return now; });
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(ledger.note("viewer", true)) << i;
    }
    EXPECT_FALSE(ledger.note("viewer", true));
    EXPECT_TRUE(ledger.note("operator", true));    // each user has their own
    EXPECT_FALSE(ledger.note("operator", false));  // no room in the state file
    now += std::chrono::seconds(10);               // a sixth of a minute: one row
    EXPECT_TRUE(ledger.note("viewer", true));
    EXPECT_FALSE(ledger.note("viewer", true));
    now += std::chrono::hours(1);  // never more than the burst
    int allowed = 0;
    while (ledger.note("viewer", true)) {
        ++allowed;
    }
    EXPECT_EQ(allowed, 6);

    // Everything counted, each refusal once; then nothing is due until a
    // second has passed since a user's counts were last taken.
    auto due = ledger.takeDue(false);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].user, "operator");
    EXPECT_EQ(due[0].refused, 2);
    EXPECT_EQ(due[0].unaudited, 1);
    EXPECT_EQ(due[1].user, "viewer");
    EXPECT_EQ(due[1].refused, 16);
    EXPECT_EQ(due[1].unaudited, 3);
    ledger.note("viewer", true);
    EXPECT_TRUE(ledger.takeDue(false).empty());
    // Counts that could not be written are due again with the next ones.
    ledger.giveBack(due);
    now += std::chrono::seconds(1);
    due = ledger.takeDue(false);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[1].refused, 17);
    ledger.note("operator", true);
    EXPECT_EQ(ledger.takeDue(true).size(), 1u);  // all of them, however recent
}

}  // namespace
}  // namespace zelsim_test
