// zelcli short of memory ends with its out-of-memory status (71) and one line,
// in text and in JSON output, instead of aborting. The memory is cut with an
// address-space limit set in the child (sh's ulimit -v): just above what the
// program needs to start (found by trying), far below what reading a large
// site file takes. A sanitizer build cannot start under such a limit (its
// shadow memory alone is larger); the test is skipped there.
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::EndsWith;

constexpr long kLowestMiB = 8;
constexpr long kHighestMiB = 4096;
// Above the starting need; the site file alone is far larger.
constexpr long kHeadroomMiB = 24;
constexpr size_t kSiteBytes = 48u << 20;
// Where a whole run's allocations fail one after the other: 16 limits.
constexpr long kSweptMiB = 4;
constexpr long kSweepStepKiB = 256;

class OutOfMemory : public E2eTest {
  protected:
    RunOutcome limitedKiB(long kibibytes, const std::vector<std::string> &args) const {
        std::vector<std::string> words = {
            "-c", "ulimit -v " + std::to_string(kibibytes) + " && exec \"$0\" \"$@\"",
            ZEL_E2E_ZELCLI};
        words.insert(words.end(), args.begin(), args.end());
        return runChild("/bin/sh", words, baseEnvironment(), "", 60);
    }
    RunOutcome limited(long mebibytes, const std::vector<std::string> &args) const {
        return limitedKiB(mebibytes * 1024, args);
    }

    // Whether zelcli starts and ends well under the limit: its version, and
    // nothing else said (the libraries it loads say nothing either).
    bool startsUnder(long kibibytes) const {
        const RunOutcome run = limitedKiB(kibibytes, {"--version"});
        return run.exitCode == 0 && run.err.empty();
    }

    // The smallest limit (KiB, to a page) under which zelcli starts and ends
    // well; 0 when it does not even under the highest.
    long startingNeedKiB() const {
        if (!startsUnder(kHighestMiB * 1024)) {
            return 0;
        }
        long low = kLowestMiB * 1024;  // fails (or is assumed to)
        long high = kHighestMiB * 1024;
        while (high - low > 4) {
            const long middle = (low + high) / 2;
            (startsUnder(middle) ? high : low) = middle;
        }
        return high;
    }
    long startingNeed() const { return (startingNeedKiB() + 1023) / 1024; }

    std::string largeSite() const {
        nlohmann::json site = demoSite();
        site["comment"] = std::string(kSiteBytes, 'x');
        const std::string file = path("large-site.json");
        std::ofstream(file) << site.dump();
        return file;
    }
};

TEST_F(OutOfMemory, EndsWith71AndOneLine) {
    const long need = startingNeed();
    if (need == 0) {
        GTEST_SKIP() << "zelcli cannot start under an address-space limit (sanitizer build)";
    }
    const std::string site = largeSite();
    const std::vector<std::string> command = {"--server", "embedded:" + site, "restartagent",
                                              "-m",       "ORDERS",           "-f"};

    const RunOutcome text = limited(need + kHeadroomMiB, command);
    EXPECT_EQ(text.exitCode, 71) << "starting need " << need << " MiB\n" << describe(text);
    EXPECT_EQ(text.err, "zelcli: out of memory\n") << describe(text);
    EXPECT_EQ(text.out, "") << describe(text);

    std::vector<std::string> json = {"--output", "json"};
    json.insert(json.end(), command.begin(), command.end());
    const RunOutcome inJson = limited(need + kHeadroomMiB, json);
    EXPECT_EQ(inJson.exitCode, 71) << describe(inJson);
    EXPECT_EQ(inJson.err, "zelcli: out of memory\n") << describe(inJson);
    EXPECT_THAT(inJson.out, EndsWith("{\"result\":71}\n")) << describe(inJson);

    // The same run with memory enough reads the site and acts.
    const RunOutcome enough = limited(kHighestMiB, command);
    EXPECT_EQ(enough.exitCode, 0) << describe(enough);
}

// Whichever allocation of a whole run fails, the run ends with 71 and the one
// line "zelcli: out of memory" (73 and "may have been carried out" once its
// command was sent), or cleanly: at limits spread over the 4 MiB above the
// starting need, where the plug-in, its libraries, the demo site and the
// catalogues are loaded in turn. tests/e2e/out_of_memory_sweep.sh runs every
// limit of a range.
TEST_F(OutOfMemory, EveryLimitEndsWith71AndOneLineOrCleanly) {
    const long need = startingNeedKiB();
    if (need == 0) {
        GTEST_SKIP() << "zelcli cannot start under an address-space limit (sanitizer build)";
    }
    for (long kibibytes = need; kibibytes <= need + kSweptMiB * 1024; kibibytes += kSweepStepKiB) {
        for (const char *output : {"text", "json"}) {
            const RunOutcome run = limitedKiB(
                kibibytes,
                {"--output", output, "--server", "embedded", "restartagent", "-m", "ORDERS", "-f"});
            const std::string where = std::to_string(kibibytes) + " KiB, " + output + "\n";
            if (run.exitCode == 0) {
                continue;
            }
            if (run.exitCode == 73) {
                EXPECT_THAT(run.err, ::testing::HasSubstr("may have been carried out"))
                    << where << describe(run);
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1)
                    << where << describe(run);
                continue;
            }
            EXPECT_EQ(run.exitCode, 71) << where << describe(run);
            EXPECT_EQ(run.err, "zelcli: out of memory\n") << where << describe(run);
        }
    }
}

}  // namespace
}  // namespace zel_e2e
