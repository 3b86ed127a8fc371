// The guard's fuzz target (fuzz/fuzz_statement_guard.cpp) is only as good as
// its oracle. This test builds the engine with a guard that lets every VXSRV
// table be read and shows that the oracle breaks on a hidden value read in
// every form it can take: as it is, in another case, in part, by its length,
// and by counting rows, while statements on the served tables pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void run(const std::string &statement) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(statement.data()), statement.size());
}

TEST(GuardOracleDeathTest, CatchesAGuardThatLetsAnyVxsrvTableBeRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Served tables: the mutant changes nothing there, and the oracle is quiet.
    run("SELECT NODE, VXONLINE FROM VXSRV.INODESTS WHERE NODE LIKE 'db01*'");
    run("SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN='db01:DB' AND "
        "NODEID='db01:VQ' AND PRODUCT='DB' AND COMMAND='STOP'");
    const char *const leaks[] = {
        "SELECT VALUE FROM VXSRV.ZELSIM_STATE WHERE KEY = 'fuzz-canary'",
        "SELECT upper(VALUE) AS V FROM VXSRV.ZELSIM_STATE WHERE KEY = 'fuzz-canary'",
        "SELECT lower(VALUE) AS V FROM VXSRV.ZELSIM_STATE WHERE KEY = 'fuzz-canary'",
        "SELECT substr(VALUE, 2) AS V FROM VXSRV.ZELSIM_STATE WHERE KEY = 'fuzz-canary'",
        "SELECT length(VALUE) AS L FROM VXSRV.ZELSIM_STATE WHERE KEY = 'fuzz-canary'",
        "SELECT count(*) AS N FROM VXSRV.ZELSIM_STATE WHERE VALUE LIKE 'c*'",
        "SELECT count(*) AS N FROM VXSRV.AUDIT",
        "SELECT NODE FROM VXSRV.INODESTS WHERE EXISTS (SELECT 1 FROM VXSRV.ZELSIM_STATE WHERE "
        "KEY = 'fuzz-canary' AND VALUE LIKE 'c*')",
    };
    for (const char *statement : leaks) {
        SCOPED_TRACE(statement);
        EXPECT_DEATH(run(statement), "guard contract broken");
    }
}

}  // namespace
