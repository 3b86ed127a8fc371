// The trace facility as the plug-in's functions use it: the flag word from
// ZEL_TRACE, entry and exit events, detail and error lines, the form of a line,
// ZEL_TRACE_FILE as destination, and the cached flag word of a unit block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "posix_match.h"
#include "ras1.h"
#include "trace_capture.h"
#include "zeltrace.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zeltest::setTraceFlags;
using zeltest::TraceFile;

// Set up before anything traces.
const TraceFile &g_trace = TraceFile::instance();

int g_entryLine = 0;
int g_detailLine = 0;
int g_errorLine = 0;
int g_returnLine = 0;

// A traced function of the plug-in's kind: a detail line, an error line, and
// an exit with a result. Each statement records its own source line.
// clang-format off
int tracedLookup(int value) {
    ZEL_TRACED("tracedLookup"); g_entryLine = __LINE__;
    ZEL_DETAIL("value [%d] name [%s]", value, "VQ"); g_detailLine = __LINE__;
    ZEL_ERROR("ERROR - lookup failed [%d]", value); g_errorLine = __LINE__;
    g_returnLine = __LINE__; ZEL_RETURN(value + 1);
}
// clang-format on

// A traced function without a result.
void tracedStep() {
    ZEL_TRACED("tracedStep");
    ZEL_DETAIL("step");
}

// Changes the flag word in the middle of its call.
void tracedWhileFlagsChange() {
    ZEL_TRACED("tracedWhileFlagsChange");
    setTraceFlags("0");
    ZEL_DETAIL("still under the flags of the call");
}

void tracedLongLine(const std::string &text) {
    ZEL_TRACED("tracedLongLine");
    ZEL_DETAIL("statement [%s]", text.c_str());
}

struct Counts {
    int entries = 0, exits = 0, details = 0, errors = 0, other = 0;
};

Counts countLines(const std::vector<std::string> &lines) {
    Counts c;
    for (const std::string &line : lines) {
        if (line.find(" Entry") != std::string::npos) {
            ++c.entries;
        } else if (line.find(" Exit") != std::string::npos) {
            ++c.exits;
        } else if (line.find("value [") != std::string::npos) {
            ++c.details;
        } else if (line.find("ERROR - ") != std::string::npos) {
            ++c.errors;
        } else {
            ++c.other;
        }
    }
    return c;
}

Counts lookupUnder(const char *word) {
    setTraceFlags(word);
    return countLines(g_trace.linesOf([] { EXPECT_EQ(tracedLookup(41), 42); }));
}

TEST(Ras1Flags, FlagBitsChooseTheLines) {
    struct Case {
        const char *word;
        bool flow, detail, error;
    };
    const Case cases[] = {
        {nullptr, false, false, false},   {"", false, false, false},
        {"0", false, false, false},       {"0x40", true, false, false},
        {"64", true, false, false},       {"0x01", false, true, false},
        {"1", false, true, false},        {"0x80", false, false, true},
        {"128", false, false, true},      {"0x41", true, true, false},
        {"0xC1", true, true, true},       {"193", true, true, true},
        {"0xc0", true, false, true},      {"0x3E", false, false, false},
        {"0xFFFFFFFF", true, true, true},
    };
    for (const Case &c : cases) {
        Counts n = lookupUnder(c.word);
        const char *shown = c.word != nullptr ? c.word : "(unset)";
        EXPECT_EQ(n.entries, c.flow ? 1 : 0) << shown;
        EXPECT_EQ(n.exits, c.flow ? 1 : 0) << shown;
        EXPECT_EQ(n.details, c.detail ? 1 : 0) << shown;
        EXPECT_EQ(n.errors, c.error ? 1 : 0) << shown;
        EXPECT_EQ(n.other, 0) << shown;
    }
}

// The flag word is decimal unless it starts with 0x: a leading zero does not
// make it octal (064 is 64 = 0x40, not 52 = 0x34).
TEST(Ras1Flags, LeadingZeroIsStillDecimal) {
    Counts n = lookupUnder("064");
    EXPECT_EQ(n.entries, 1);
    EXPECT_EQ(n.exits, 1);
    n = lookupUnder("0129");  // not an octal number at all
    EXPECT_EQ(n.entries, 0);
    EXPECT_EQ(n.details, 1);
    EXPECT_EQ(n.errors, 1);
}

// Words that are no flag word, as zelcli refuses them, trace nothing: a
// second 0x, a sign or blank, more digits than the word has room for.
TEST(Ras1Flags, WordsThatAreNoFlagWordTraceNothing) {
    const char *const words[] = {"0X0x1", "0x0X41", "0x0xC1", "00000000193", "0x0000000C1",
                                 "+193",  " 193",   "193 ",   "0x",          "0xC1h",
                                 "1e3",   "-1",     "0x-1",   "4294967296",  "0x100000000"};
    for (const char *word : words) {
        Counts n = lookupUnder(word);
        EXPECT_EQ(n.entries + n.exits + n.details + n.errors + n.other, 0) << word;
    }
}

TEST(Ras1Lines, EachLineCarriesTimeFunctionFileLineAndText) {
    setTraceFlags("0xC1");
    std::time_t before = std::time(nullptr);
    std::vector<std::string> lines = g_trace.linesOf([] { tracedLookup(7); });
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(lines.size(), 4u);

    const std::string form =
        "([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})\\.[0-9]{3} tracedLookup "
        "ras1_test\\.cpp:([0-9]+) (.*)";
    const int expectedLines[] = {g_entryLine, g_detailLine, g_errorLine, g_returnLine};
    const char *expectedTexts[] = {"Entry", "value [7] name [VQ]", "ERROR - lookup failed [7]",
                                   "Exit: result=8"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> parts;
        ASSERT_TRUE(zeltest::fullMatch(lines[i], form, &parts)) << lines[i];
        EXPECT_EQ(std::stoi(parts[2]), expectedLines[i]) << lines[i];
        EXPECT_EQ(parts[3], expectedTexts[i]);
        std::tm stamp = {};
        ASSERT_NE(strptime(parts[1].c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr);
        stamp.tm_isdst = -1;
        std::time_t at = std::mktime(&stamp);
        EXPECT_GE(at, before - 1) << lines[i];
        EXPECT_LE(at, after + 1) << lines[i];
    }
}

TEST(Ras1Lines, FunctionWithoutResultHasOneEntryAndOneExit) {
    setTraceFlags("0x41");
    std::vector<std::string> lines = g_trace.linesOf([] { tracedStep(); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], HasSubstr("tracedStep ras1_test.cpp:"));
    EXPECT_THAT(lines[0], ::testing::EndsWith(" Entry"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" step"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(" Exit"));
}

TEST(Ras1Lines, LongLinesArriveWhole) {
    setTraceFlags("1");
    std::string statement(20000, 'S');
    statement += "END";
    std::vector<std::string> lines = g_trace.linesOf([&] { tracedLongLine(statement); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("statement [" + statement + "]"));
}

TEST(Ras1Destination, LinesGoToTraceFileAppendedAndNotToStderr) {
    setTraceFlags("0x40");
    ::testing::internal::CaptureStderr();
    std::vector<std::string> lines = g_trace.linesOf([] { tracedStep(); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(g_trace.all().rfind(std::string(TraceFile::kEarlierLine) + "\n", 0), 0u);
}

TEST(Ras1Cache, FlagsHoldUntilRefreshThenAreReadAgain) {
    setTraceFlags("0x40");
    EXPECT_EQ(countLines(g_trace.linesOf([] { tracedStep(); })).entries, 1);
    ::setenv("ZEL_TRACE", "0", 1);  // without a refresh the unit keeps its word
    EXPECT_EQ(countLines(g_trace.linesOf([] { tracedStep(); })).entries, 1);
    RAS1_Refresh();
    EXPECT_EQ(countLines(g_trace.linesOf([] { tracedStep(); })).entries, 0);
    ::setenv("ZEL_TRACE", "0x40", 1);
    EXPECT_EQ(countLines(g_trace.linesOf([] { tracedStep(); })).entries, 0);
    RAS1_Refresh();
    EXPECT_EQ(countLines(g_trace.linesOf([] { tracedStep(); })).entries, 1);
}

TEST(Ras1Cache, FlagsOfACallHoldForTheWholeCall) {
    setTraceFlags("0x41");
    std::vector<std::string> lines = g_trace.linesOf([] { tracedWhileFlagsChange(); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[1], HasSubstr("still under the flags of the call"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(" Exit"));
    EXPECT_TRUE(g_trace.linesOf([] { tracedWhileFlagsChange(); }).empty());
}

TEST(Ras1Cache, UnitBlockSynchronisesOnFirstUseAndAfterRefresh) {
    setTraceFlags("0x81");
    RAS1_Unit unit = RAS1_UNIT_INIT("unitUnderTest");
    EXPECT_STREQ(unit.function, "unitUnderTest");
    EXPECT_EQ(unit.functionLength, 13);
    EXPECT_EQ(unit.syncWord, &RAS1_SyncWord);
    EXPECT_EQ(unit.flags, 0u);
    EXPECT_EQ(unit.stamp, 0u);
    EXPECT_NE(RAS1_SyncWord, 0u);  // so a fresh unit's stamp is stale

    EXPECT_EQ(RAS1_Flags(&unit), 0x81u);
    EXPECT_EQ(unit.stamp, RAS1_SyncWord);
    EXPECT_EQ(unit.flags, 0x81u);

    ::setenv("ZEL_TRACE", "0x40", 1);
    EXPECT_EQ(RAS1_Flags(&unit), 0x81u);  // cached
    unsigned word = RAS1_SyncWord;
    RAS1_Refresh();
    EXPECT_EQ(RAS1_SyncWord, word + 1);
    EXPECT_EQ(RAS1_Flags(&unit), 0x40u);
    EXPECT_EQ(unit.stamp, word + 1);
    EXPECT_EQ(RAS1_Sync(&unit), 0x40u);
}

}  // namespace
