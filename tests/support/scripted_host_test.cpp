// The scripted host's own guarantees, which every plug-in test relies on: what
// goes wrong in the child is reported, never lost; the transcript comes back
// whole; trace lines are taken apart as written.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_state.h"
#include "scripted_host.h"
#include "trace_lines.h"
#include "transcript_codec.h"
#include "zelhost.h"

namespace {

using zeltest::Probe;
using zeltest::Script;
using zeltest::Transcript;

// ChildProbe::note writes the transcript file at once, so the note made before the bad write
// reaches the parent even though the child dies in the middle of the body.
TEST(ScriptedHost, WriteBehindTheRequestBufferIsReported) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        char *buffer = *p.request();
        buffer[ZEL_REQUEST_CAPACITY - 1] = '\0';  // the last byte is the host's
        p.note("last byte", "written");
        // The pointer is volatile because nothing reads the byte back; otherwise the compiler
        // could drop the store and the child would end normally.
        volatile char *behind = buffer + ZEL_REQUEST_CAPACITY;
        *behind = 'x';
    });
    EXPECT_EQ(t.notes["last byte"], "written");
    // A signal, or the sanitizer's exit after its report.
    EXPECT_NE(t.failure, "") << t.describe();
}

// Both failures are exceptions caught in childMain. A missing symbol is a RunFailure, whose text
// is added as it stands, while the runtime_error gets a prefix and becomes "exception: x1", hence
// the searches for a part of the text.
TEST(ScriptedHost, ExceptionsAndMissingSymbolsFailTheRun) {
    Transcript missing =
        zeltest::runProbe(Script{}, [](Probe &p) { p.symbol("noSuchFunctionAnywhere"); });
    EXPECT_NE(missing.failure.find("noSuchFunctionAnywhere"), std::string::npos);
    Transcript thrown =
        zeltest::runProbe(Script{}, [](Probe &) { throw std::runtime_error("x1"); });
    EXPECT_NE(thrown.failure.find("x1"), std::string::npos);
}

TEST(ScriptedHost, AChildThatHangsIsKilled) {
    Script s;
    // Replaces the default of 20 seconds, since the test has to wait for the whole limit.
    s.timeoutSeconds = 1;
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        p.note("started", "yes");
        // The counter runs 0, 1, 2, 0, 1 and so on, so it never turns negative and never
        // overflows. Its volatile accesses keep the compiler from removing the loop.
        for (volatile int spin = 0; spin >= 0; spin = spin < 2 ? spin + 1 : 0) {
        }
    });
    // Full equality also shows that the SIGKILL sent by the parent is not reported as a signal of
    // the child's own.
    EXPECT_EQ(t.failure, "timeout");
}

TEST(ScriptedHost, ServicesAnswerFromTheScript) {
    Script s;
    s.authorization = 7;
    // The second row is one cell long on purpose, although the probe asks for three columns.
    s.parse["two rows"] = {0, zeltest::Rows{{"a", "b"}, {"c"}}};
    s.child["with child"] = {0, true, "host9"};
    s.stdinText = "typed answer\n";
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        p.note("auth", std::to_string(getUserAuthorization()));
        int rows = 0;
        char **values = nullptr;
        int rc = parseSoapResponseIntoArray("two rows", &rows, 3, &values);
        std::string all;
        // The caller owns each text and the array, here 2 * 3 = 6 texts. Releasing them all keeps
        // the leak check from failing the run.
        for (int k = 0; k < rows * 3; ++k) {
            all += std::string(values[k]) + "|";
            std::free(values[k]);
        }
        std::free(values);
        p.note("parse", std::to_string(rc) + ":" + std::to_string(rows) + ":" + all);
        rows = 0;
        values = nullptr;
        // No answer is scripted for "other", so the call must return 1 and leave the pointer null.
        p.note("unknown", std::to_string(parseSoapResponseIntoArray("other", &rows, 1, &values)) +
                              (values == nullptr ? ":untouched" : ":written"));
        char *name = nullptr;
        rc = parseChildValueFromSoapResponse("HOSTADDR", "NM", "with child", &name);
        p.note("child", std::to_string(rc) + ":" + (name ? name : "(null)"));
        std::free(name);
        char line[64] = {0};
        // Reads the file that setUpChild put in place of standard input; fgets keeps the newline,
        // so the expected note ends with one.
        p.note("stdin", std::fgets(line, sizeof line, stdin) ? line : "(eof)");
        std::printf("from the probe\n");
    });
    ASSERT_EQ(t.failure, "") << t.describe();
    EXPECT_EQ(t.authorizationCalls, 1);
    EXPECT_EQ(t.notes["auth"], "7");
    // The note reads rc 0, 2 rows, then the cells a, b, empty, c, empty, empty, each followed by a
    // bar.
    EXPECT_EQ(t.notes["parse"], "0:2:a|b||c|||");  // short rows padded with empty texts
    EXPECT_EQ(t.notes["unknown"], "1:untouched");
    EXPECT_EQ(t.notes["child"], "0:host9");
    EXPECT_EQ(t.notes["stdin"], "typed answer\n");
    EXPECT_EQ(t.stdoutText, "from the probe\n");
    // The call that failed is recorded too, so the child lookup has index 2.
    ASSERT_EQ(t.parseCalls.size(), 3u);
    EXPECT_EQ(t.parseCalls[0].columnCount, 3);
    EXPECT_EQ(t.parseCalls[0].rows, 2);
    EXPECT_EQ(t.parseCalls[2].element, "HOSTADDR");
}

#if defined(__SANITIZE_ADDRESS__)
// The only pointer to the rows is a local of the probe body, so nothing refers to them when
// childMain runs its leak check.
TEST(ScriptedHost, ALeakFailsTheRun) {
    // Rows handed out and never released.
    Script s;
    s.parse["leaked"] = {0, zeltest::Rows{{"never freed"}}};
    Transcript leaked = zeltest::runProbe(s, [](Probe &) {
        int rows = 0;
        char **values = nullptr;
        parseSoapResponseIntoArray("leaked", &rows, 1, &values);
    });
    EXPECT_NE(leaked.failure.find("leak"), std::string::npos) << leaked.describe();
}
#endif

TEST(TranscriptCodec, RoundTripKeepsEveryField) {
    Transcript t;
    t.calls.push_back({8, "099E@S", 'Y', 'N'});
    // Empty texts in the lists must come back as elements and not vanish.
    t.statements = {"SELECT 1", ""};
    zeltest::Message m;
    m.service = "displayMsg";
    m.key = "007I";
    m.params = {"a", ""};
    m.file = "f.xml";
    m.ints = {1, 2, -3};
    m.paramsNull = true;
    m.extra = {" "};
    // Whatever form hideAddress gives the value, the decoded transcript must hold the plain
    // 0x1234.
    m.addresses = {zeltest::detail::hideAddress(reinterpret_cast<void *>(0x1234))};
    t.messages.push_back(m);
    t.authorizationCalls = 2;
    t.repliesExhausted = true;
    t.failure = "f";
    // The length is given because the text has a NUL inside: 4 + 1 + 3 = 8 bytes. Without it the
    // string would end after "with".
    t.notes["n"] = std::string("with\0nul", 8);
    zeltest::ParseCall pc;
    pc.service = "parseSoapResponseIntoArray";
    pc.response = "r";
    pc.columnCount = 5;
    pc.rc = 5;
    pc.rows = 2;
    t.parseCalls.push_back(pc);
    zeltest::Mount mount;
    mount.name = "restartagent";
    mount.count = 1;
    mount.entryList.push_back({"restartagent", true, 42});
    t.mounts.push_back(mount);

    std::string data = zeltest::detail::encodeTranscript(t);
    Transcript back;
    // An assertion that stops the test, since the lines below index into the decoded lists.
    ASSERT_TRUE(zeltest::detail::decodeTranscript(data, back));
    EXPECT_EQ(back.calls[0].buffer, "099E@S");
    EXPECT_EQ(back.calls[0].processed, 'Y');
    EXPECT_EQ(back.statements, t.statements);
    EXPECT_EQ(back.messages[0].params, m.params);
    EXPECT_EQ(back.messages[0].ints, m.ints);
    EXPECT_TRUE(back.messages[0].paramsNull);
    EXPECT_EQ(back.messages[0].extra, m.extra);
    EXPECT_EQ(back.messages[0].addresses, (std::vector<std::uintptr_t>{0x1234}));
    EXPECT_EQ(back.authorizationCalls, 2);
    EXPECT_TRUE(back.repliesExhausted);
    EXPECT_EQ(back.notes["n"], t.notes["n"]);
    EXPECT_EQ(back.parseCalls[0].rc, 5);
    EXPECT_EQ(back.mounts[0].entryList[0].function, 42u);

    Transcript cut;
    // Data that lacks its last three bytes must be refused; runInChild relies on this to notice a
    // transcript that was cut short.
    EXPECT_FALSE(zeltest::detail::decodeTranscript(data.substr(0, data.size() - 3), cut));
}

TEST(TraceLines, TextAfterFileAndLine) {
    std::vector<std::string> texts, raw;
    // Four lines make three records: the line without a time stamp belongs to the one before it.
    zeltest::detail::splitTrace(
        "2026-01-02 03:04:05.006 firstCall zelcliagentcmd.cpp:262    arg = [-m]\n"
        "2026-01-02 03:04:05.006 fn a.cpp:1 RESPONSE = [<a>\n"
        "continued</a>]\n"
        "2026-01-02 03:04:05.007 fn a.cpp:2 \n",
        texts, raw);
    ASSERT_EQ(texts.size(), 3u);
    // Only one of the four blanks behind the line number is the separator; the other three are
    // indentation and stay in the text.
    EXPECT_EQ(texts[0], "   arg = [-m]");
    EXPECT_EQ(texts[1], "RESPONSE = [<a>\ncontinued</a>]");
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(raw[0], "2026-01-02 03:04:05.006 firstCall zelcliagentcmd.cpp:262    arg = [-m]");
}

}  // namespace
