// zelcli's host options, settings and password sources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "host_options.h"
#include "host_test_support.h"
#include "password.h"
#include "zelhost_exit.h"

namespace {

using zelcli::HostOptions;
using zelcli::OptionError;

struct Parse {
    bool ok;
    HostOptions options;
    OptionError error;
};

// Runs the parser on words as main would get them, with the program name put in front. Settings
// come from the map instead of the process environment, so a ZEL_ variable set on the test machine
// cannot change a result. An absent name gives a null pointer, as getenv does.
Parse parse(std::vector<const char *> words, std::map<std::string, std::string> settings = {}) {
    words.insert(words.begin(), "zelcli");
    Parse result;
    auto env = [&settings](const char *name) -> const char * {
        auto it = settings.find(name);
        return it == settings.end() ? nullptr : it->second.c_str();
    };
    result.ok = zelcli::parseHostOptions(static_cast<int>(words.size()), words.data(), env,
                                         &result.options, &result.error);
    return result;
}

// Where both are given the option wins: the timeout is 5, not 30. ZEL_PLUGIN_DIR has no option
// beside it here and is taken as it is. Parsing stops at the command word, so the later --user x
// does not replace ops.
TEST(HostOptions, OptionsBeforeTheCommandWordOverrideSettings) {
    Parse p = parse({"--server", "http://127.0.0.1:7100", "--user=ops", "--output", "json",
                     "--timeout", "5", "--trace", "0xC1", "--ca-file", "/etc/zel/ca.pem",
                     "restartagent", "-m", "A", "--user", "x"},
                    {{"ZEL_SERVER", "embedded"},
                     {"ZEL_USER", "other"},
                     {"ZEL_CA_FILE", "/tmp/other-ca.pem"},
                     {"ZEL_PLUGIN_DIR", "/opt/zel/lib"},
                     {"ZEL_TIMEOUT", "30"}});
    ASSERT_TRUE(p.ok) << p.error.message;
    EXPECT_EQ(p.options.server, "http://127.0.0.1:7100");
    EXPECT_EQ(p.options.user, "ops");
    EXPECT_EQ(p.options.pluginDir, "/opt/zel/lib");
    EXPECT_EQ(p.options.output, zelhost::OutputMode::Json);
    EXPECT_EQ(p.options.timeoutSeconds, 5);
    EXPECT_EQ(p.options.trace, "0xC1");
    EXPECT_EQ(p.options.caFile, "/etc/zel/ca.pem");
    EXPECT_EQ(p.options.command, "restartagent");
    // The words after the command word are handed on as they are (the command's
    // word check refuses the host option among them).
    EXPECT_EQ(p.options.words, (std::vector<std::string>{"-m", "A", "--user", "x"}));

    // With no options at all the settings fill in, and what neither names takes its default, here
    // text output.
    Parse fromSettings = parse(
        {"stopagent"},
        {{"ZEL_TIMEOUT", "30"}, {"ZEL_SERVER", "embedded"}, {"ZEL_CA_FILE", "/etc/zel/ca.pem"}});
    ASSERT_TRUE(fromSettings.ok);
    EXPECT_EQ(fromSettings.options.caFile, "/etc/zel/ca.pem");
    EXPECT_EQ(fromSettings.options.timeoutSeconds, 30);
    EXPECT_EQ(fromSettings.options.server, "embedded");
    EXPECT_EQ(fromSettings.options.output, zelhost::OutputMode::Text);
}

TEST(HostOptions, VersionAndATraceOptionOverASettingItCannotRead) {
    // Words after --version are ignored, not refused.
    EXPECT_EQ(parse({"--version", "junk"}).options.command, "version");
    // The setting is unreadable, yet the parse succeeds because the option already supplies the
    // value. Without the option the same setting is refused with ZELCLI_EXIT_CONFIG, as the table
    // of bad settings below shows.
    Parse p = parse({"--trace", "0x41", "restartagent"}, {{"ZEL_TRACE", "lots"}});
    ASSERT_TRUE(p.ok) << p.error.message;
    EXPECT_EQ(p.options.trace, "0x41");
}

TEST(HostOptions, PlanAndQuietFromOptionsAndTheSetting) {
    struct Case {
        std::vector<const char *> words;
        std::map<std::string, std::string> settings;
        bool plan;
        bool quiet;
    };
    // The setting takes yes and no words in any of several spellings, among them "Yes" with a
    // capital. The last row shows that the option still turns the plan on when the setting says 0.
    const Case cases[] = {
        {{"restartagent"}, {}, false, false},
        {{"--plan", "restartagent"}, {}, true, false},
        {{"--quiet", "--plan", "restartagent"}, {}, true, true},
        {{"restartagent"}, {{"ZEL_PLAN", "1"}}, true, false},
        {{"restartagent"}, {{"ZEL_PLAN", "Yes"}}, true, false},
        {{"restartagent"}, {{"ZEL_PLAN", "false"}}, false, false},
        {{"--plan", "restartagent"}, {{"ZEL_PLAN", "0"}}, true, false},
    };
    for (const Case &c : cases) {
        Parse p = parse(c.words, c.settings);
        ASSERT_TRUE(p.ok) << p.error.message;
        EXPECT_EQ(p.options.plan, c.plan) << c.words[0];
        EXPECT_EQ(p.options.quiet, c.quiet) << c.words[0];
        EXPECT_EQ(p.options.command, "restartagent");
    }
    // After the command word they are the command's words, which its check refuses.
    EXPECT_EQ(parse({"restartagent", "--plan"}).options.words,
              (std::vector<std::string>{"--plan"}));
    // The word check ignores letter case, so a host option typed in capitals is recognised as
    // well.
    EXPECT_TRUE(zelcli::isHostOptionWord("--plan"));
    EXPECT_TRUE(zelcli::isHostOptionWord("--QUIET"));
}

TEST(HostOptions, FleetOptionsFromOptionsAndTheSetting) {
    // Pins the defaults: one target at a time, stop at the first failure, no waiting, and 300 and
    // 30 seconds for the two time limits.
    Parse none = parse({"restartagent"});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.options.parallel, 1);
    EXPECT_EQ(none.options.maxFailures, 1);
    EXPECT_FALSE(none.options.keepGoing);
    EXPECT_FALSE(none.options.wait);
    EXPECT_EQ(none.options.waitTimeoutSeconds, 300);
    EXPECT_EQ(none.options.graceSeconds, 30);

    // Values are given both as a separate word and after an equals sign. The 50 from the option
    // overrides the 7 from the setting.
    Parse all = parse({"--parallel=50", "--max-failures", "3", "--wait", "--wait-timeout", "20",
                       "--grace=5", "restartagent"},
                      {{"ZEL_PARALLEL", "7"}});
    ASSERT_TRUE(all.ok) << all.error.message;
    EXPECT_EQ(all.options.parallel, 50);
    EXPECT_EQ(all.options.maxFailures, 3);
    EXPECT_TRUE(all.options.wait);
    EXPECT_EQ(all.options.waitTimeoutSeconds, 20);
    EXPECT_EQ(all.options.graceSeconds, 5);

    // 256 is the highest value accepted; the table of refusals below has 257.
    Parse setting = parse({"--keep-going", "stopagent"}, {{"ZEL_PARALLEL", "256"}});
    ASSERT_TRUE(setting.ok) << setting.error.message;
    EXPECT_EQ(setting.options.parallel, 256);
    EXPECT_TRUE(setting.options.keepGoing);
    EXPECT_TRUE(zelcli::isHostOptionWord("--Keep-Going"));
    // An option with its value attached must be recognised too, not just the bare name.
    EXPECT_TRUE(zelcli::isHostOptionWord("--wait-timeout=9"));
}

TEST(HostOptions, HelpForms) {
    // Only the first list names its type; the loop deduces the element type from it, and the other
    // lists convert to that type. Whatever the form, help becomes the command, even when junk
    // follows or a topic is named.
    for (auto words : {std::vector<const char *>{"help"},
                       {"--help"},
                       {"-h"},
                       {"--server", "x", "--help", "junk"},
                       {"help", "stopagent"}}) {
        Parse p = parse(words);
        EXPECT_TRUE(p.ok) << words[0];
        EXPECT_EQ(p.options.command, "help");
    }
}

// The exit status tells where the fault lies: ZELCLI_EXIT_USAGE for the words typed,
// ZELCLI_EXIT_CONFIG for a setting. The same bad value, such as "lots" for the trace, therefore
// gives a different status depending on its source.
TEST(HostOptions, BadOptionsAndSettingsAreRefused) {
    struct Case {
        std::vector<const char *> words;
        std::map<std::string, std::string> settings;
        int status;
        const char *says;
    };
    // Several rows sit at an edge. 99999999999 does not fit a 32-bit integer and 0x1FFFFFFFF needs
    // 33 bits, so neither may wrap into range. 0X0x1 has a second prefix that a base-16 library
    // parser would accept after the first is stripped. 0 and 257 lie just outside the range for
    // --parallel. A flag such as --plan or --wait takes no value, so the form with an equals sign
    // is an unknown option.
    const Case cases[] = {
        {{"--bogus", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "unknown host option --bogus"},
        {{"-m", "A", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "unknown host option -m"},
        {{"--server"}, {}, ZELCLI_EXIT_USAGE, "--server needs a value"},
        {{"--server=", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--server needs a value"},
        {{"--output", "xml", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "text or json"},
        {{"--timeout", "0", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--timeout"},
        {{"--timeout", "5s", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--timeout"},
        {{"--timeout", "99999999999", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--timeout"},
        {{"--trace", "lots", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--trace"},
        {{"--trace", "0x1FFFFFFFF", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--trace"},
        {{"--trace", "00000000193", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--trace"},
        {{"restartagent"}, {{"ZEL_TRACE", "0X0x1"}}, ZELCLI_EXIT_CONFIG, "ZEL_TRACE must be"},
        {{}, {}, ZELCLI_EXIT_USAGE, "no command given"},
        {{"--user", "ops"}, {}, ZELCLI_EXIT_USAGE, "no command given"},
        {{"restart"}, {}, ZELCLI_EXIT_USAGE, "unknown command restart"},
        {{"help", "nosuch"}, {}, ZELCLI_EXIT_USAGE, "no help for nosuch"},
        {{"help", "a", "b"}, {}, ZELCLI_EXIT_USAGE, "at most one"},
        {{"restartagent"}, {{"ZEL_TIMEOUT", "soon"}}, ZELCLI_EXIT_CONFIG, "ZEL_TIMEOUT"},
        {{"restartagent"}, {{"ZEL_TRACE", "lots"}}, ZELCLI_EXIT_CONFIG, "ZEL_TRACE must be"},
        {{"restartagent"}, {{"ZEL_PLAN", "maybe"}}, ZELCLI_EXIT_CONFIG, "ZEL_PLAN must be"},
        {{"--plan=yes", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "unknown host option --plan=yes"},
        {{"--parallel", "0", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "from 1 to 256, not 0"},
        {{"--parallel", "257", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--parallel takes"},
        {{"--parallel", "-3", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--parallel takes"},
        {{"restartagent"}, {{"ZEL_PARALLEL", "many"}}, ZELCLI_EXIT_CONFIG, "ZEL_PARALLEL must"},
        {{"--max-failures", "0", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--max-failures takes"},
        {{"--max-failures", "2", "--keep-going", "restartagent"},
         {},
         ZELCLI_EXIT_USAGE,
         "cannot be given together"},
        {{"--wait-timeout", "10", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "give --wait with it"},
        {{"--wait", "--wait-timeout", "0", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "1 to 86400"},
        {{"--grace", "soon", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "--grace takes"},
        {{"--wait=yes", "restartagent"}, {}, ZELCLI_EXIT_USAGE, "unknown host option --wait=yes"},
        // Given twice, in either form: which was meant cannot be told.
        {{"--server", "http://a", "--server", "http://b", "restartagent"},
         {},
         ZELCLI_EXIT_USAGE,
         "the host option --server is given twice; give it once"},
        {{"--user=a", "--user", "b", "restartagent"},
         {},
         ZELCLI_EXIT_USAGE,
         "--user is given twice"},
        {{"--output", "json", "--output=text", "restartagent"},
         {},
         ZELCLI_EXIT_USAGE,
         "--output is given twice"},
        {{"--plan", "--quiet", "--plan", "restartagent"},
         {},
         ZELCLI_EXIT_USAGE,
         "--plan is given twice"},
    };
    for (const Case &c : cases) {
        Parse p = parse(c.words, c.settings);
        // The failure label is the expected message and not words[0], because one row has no words
        // at all.
        EXPECT_FALSE(p.ok) << c.says;
        EXPECT_EQ(p.error.exitStatus, c.status) << c.says;
        // Only a part of the message is compared, so the wording around it may change.
        EXPECT_NE(p.error.message.find(c.says), std::string::npos) << p.error.message;
    }
}

// The password is the first line without its line end, whether that is LF or CR LF. Mode 0400 is
// accepted like 0600, since neither gives the group or others any access.
TEST(PasswordFile, OnlyAPrivateFileIsRead) {
    hosttest::TempDir dir;
    std::string password, why;
    const std::string good = dir.write("pw", "s3cret\nignored second line\n", 0600);
    EXPECT_TRUE(zelcli::readPasswordFile(good, &password, &why)) << why;
    EXPECT_EQ(password, "s3cret");
    const std::string crlf = dir.write("pw-crlf", "s3cret\r\n", 0400);
    EXPECT_TRUE(zelcli::readPasswordFile(crlf, &password, &why)) << why;
    EXPECT_EQ(password, "s3cret");

    // A FIFO no one writes to is refused at once, not waited on.
    const std::string fifo = dir.path() + "/pw-fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opens
    // the path in the plain way would hang this test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char *says;
    };
    // Any access for group or others is enough to refuse: 0644 and 0640 let them read, 0620 only
    // lets the group write. The message then names the chmod that cures it. A file holding just a
    // newline has an empty first line and counts as empty.
    const Case cases[] = {
        {fifo, "not a regular file"},
        {dir.write("pw-open", "s3cret\n", 0644), "chmod 600 "},
        {dir.write("pw-group", "s3cret\n", 0640), "chmod 600 "},
        {dir.write("pw-gw", "s3cret\n", 0620), "chmod 600 "},
        {dir.write("pw-empty", "\n", 0600), "is empty"},
        {dir.path() + "/missing", "cannot read the password file"},
        {dir.path(), "not a regular file"},
    };
    for (const Case &c : cases) {
        // The stale value shows that a refusal clears the output, so a caller cannot go on with an
        // earlier password.
        password = "left over";
        EXPECT_FALSE(zelcli::readPasswordFile(c.path, &password, &why)) << c.path;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        // Several of the refused files do contain the password, and the reason shown to the user
        // must not quote it.
        EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
        EXPECT_TRUE(password.empty());
    }
    unlink(fifo.c_str());
}

TEST(PasswordSources, FileThenSettingWhichIsThenRemoved) {
    hosttest::TempDir dir;
    const std::string file = dir.write("pw", "from-file\n", 0600);
    std::string password, why;
    // The real environment is used here, unlike in parse, because the test checks that the
    // variable is gone from the process afterwards.
    auto env = [](const char *name) { return std::getenv(name); };
    setenv("ZEL_PASSWORD", "from-setting", 1);
    // The file wins while the setting is present. The next call passes no file and still gets the
    // setting, so this one must leave the variable in place.
    EXPECT_TRUE(zelcli::obtainPassword(file, env, "ops", "url", &password, &why));
    EXPECT_EQ(password, "from-file");
    EXPECT_TRUE(zelcli::obtainPassword("", env, "ops", "url", &password, &why));
    EXPECT_EQ(password, "from-setting");
    // Once the password has been taken from the setting, the variable is removed, so later code
    // and child processes do not find it in the environment.
    EXPECT_EQ(std::getenv("ZEL_PASSWORD"), nullptr);
}

}  // namespace
