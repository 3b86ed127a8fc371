// zelsim audit: the rows of a state file, one a line, and with --refusals
// the refusals counted per user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

TEST(AuditCommand, PrintsEachRowAndTheRefusalsCountedPerUser) {
    TempDir dir;
    {
        zelsim::EngineLimits limits;
        limits.refusalsAuditedPerMinute = 1;
        std::string error;
        auto engine = zelsim::Engine::open(dir.write("site.json", testSiteJson()),
                                           dir.file("state.sqlite"), limits, &error);
        ASSERT_TRUE(engine) << error;
        for (int i = 0; i < 4; ++i) {
            engine->handle("viewer",
                           selectEnvelope(deployStatement("db01:DB", "db01:VQ", "DB", "STOP")));
        }
        engine->handle("operator",
                       selectEnvelope(deployStatement("db01:DB", "db01:VQ", "DB", "STOP")));
    }
    const RunResult rows = runProgram(ZELSIM_PROGRAM, {"audit", "--db", dir.file("state.sqlite")});
    EXPECT_EQ(rows.exitCode, 0) << rows.err;
    EXPECT_EQ(std::count(rows.out.begin(), rows.out.end(), '\n'), 3);  // the heading, two rows
    EXPECT_THAT(rows.out, HasSubstr("\tviewer\tdb01:DB\tdb01:VQ\tDB\tSTOP\t2\tZCT002E\tviewer\n"));
    EXPECT_THAT(rows.out, HasSubstr("\toperator\tdb01:DB\tdb01:VQ\tDB\tSTOP\t0\tZCT000I\t"));

    const RunResult counts =
        runProgram(ZELSIM_PROGRAM, {"audit", "--db", dir.file("state.sqlite"), "--refusals"});
    EXPECT_EQ(counts.exitCode, 0) << counts.err;
    EXPECT_THAT(counts.out,
                ::testing::StartsWith("USER\tREFUSED\tUNAUDITED\tLAST\nviewer\t4\t3\t"));
    EXPECT_EQ(std::count(counts.out.begin(), counts.out.end(), '\n'), 2);
}

}  // namespace
}  // namespace zelsim_test
