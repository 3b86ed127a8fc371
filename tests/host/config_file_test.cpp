// zelcli's config files: what one file may hold and what it is refused for,
// and how the files, the environment and the options make the settings of a
// run, each with its origin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config_apply.h"
#include "config_file.h"
#include "zelhost_exit.h"

namespace fs = std::filesystem;

namespace {

using Settings = std::map<std::string, std::string>;

// The returned function refers to the map and does not copy it, so the map must outlive it and
// stay unchanged while a returned pointer is in use. That is why the callers keep their settings
// in a named variable. An unset name gives null, as getenv does, while a name set to nothing gives
// an empty string.
zelcli::Environment environmentOf(const Settings &settings) {
    return [&settings](const char *name) -> const char * {
        auto it = settings.find(name);
        return it == settings.end() ? nullptr : it->second.c_str();
    };
}

// A private folder with a zel/ folder below it, as XDG_CONFIG_HOME would be.
class ConfigFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zel-config-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
        // buffer, and dir_ can be taken only afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ + "/user/zel");
        fs::create_directories(dir_ + "/etc");
        // The modes are set outright because those of new folders depend on the umask. With a
        // umask of 0002 the folder would be 0775, and a folder its group can write to is refused,
        // which would fail tests that are about something else.
        chmod((dir_ + "/user/zel").c_str(), 0700);
        chmod((dir_ + "/etc").c_str(), 0755);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string userFile() const { return dir_ + "/user/zel/config.toml"; }
    std::string systemFile() const { return dir_ + "/etc/config.toml"; }
    static void write(const std::string &path, const std::string &text, mode_t mode = 0600) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the mode changes. The chmod is needed on each write, since truncating an existing file
        // keeps its old mode and a new one gets its mode through the umask.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        chmod(path.c_str(), mode);
    }
    // The settings a run of these files sees, the test's own added.
    Settings environment(Settings extra = {}) const {
        // These three are assigned after the test's own settings and so win over them. They keep
        // each run inside the temporary folder, away from the config files of whoever runs the
        // tests. The home folder is not created; it only has to appear in expanded paths.
        extra["XDG_CONFIG_HOME"] = dir_ + "/user";
        extra["ZEL_SYSTEM_CONFIG"] = systemFile();
        extra["HOME"] = dir_ + "/home";
        return extra;
    }

    // Replaces the user's file with the text, then reads it into file_. A test that needs the file
    // to be missing has to call readConfigFile itself, as this always writes one first.
    zelcli::ConfigRead read(const std::string &text, std::string *why, mode_t mode = 0600) {
        write(userFile(), text, mode);
        const Settings settings = environment();
        return zelcli::readConfigFile(userFile(), environmentOf(settings), &file_, why);
    }

    std::string dir_;
    // What the latest read filled in. The tests of whole runs do not use it; they look at the
    // options and state in Applied.
    zelcli::ConfigFile file_;
};

TEST_F(ConfigFolder, ReadsTheDefaultAndTheProfilesWithTheLineOfEachValue) {
    std::string why;
    ASSERT_EQ(read("# the lab and the hub\n"
                   "[default]\n"
                   "timeout = 20\n"
                   "plan = false\n"
                   "trace = 0xC1\n"
                   "\n"
                   "[profile.lab]\n"
                   "server = \"http://127.0.0.1:8470\"\n"
                   "password-file = \"lab-password\"\n"
                   "ca-file = \"~/ca.pem\"\n"
                   "plugin-dir = \"/opt/zel/lib\"\n"
                   "[profile.hub-2]\n"
                   "output = \"json\"\n",
                   &why),
              zelcli::ConfigRead::Read)
        << why;
    ASSERT_TRUE(file_.hasDefaults);
    EXPECT_EQ(file_.defaults.values.at("timeout").text, "20");
    EXPECT_EQ(file_.defaults.values.at("timeout").line, 3);
    // A true or false setting is held in on, while numbers are held as text, like strings.
    EXPECT_FALSE(file_.defaults.values.at("plan").on);
    // A number is kept in decimal however it was written: 0xC1 is 12 * 16 + 1 = 193.
    EXPECT_EQ(file_.defaults.values.at("trace").text, "193");
    ASSERT_EQ(file_.profiles.size(), 2u);
    const zelcli::ConfigTable &lab = file_.profiles.at("lab");
    EXPECT_EQ(lab.values.at("server").text, "http://127.0.0.1:8470");
    EXPECT_EQ(lab.values.at("server").line, 8);
    // A relative path is the config file's folder's; ~/ is HOME's.
    EXPECT_EQ(lab.values.at("password-file").text, dir_ + "/user/zel/lab-password");
    EXPECT_EQ(lab.values.at("ca-file").text, dir_ + "/home/ca.pem");
    EXPECT_EQ(lab.values.at("plugin-dir").text, "/opt/zel/lib");
    EXPECT_EQ(file_.profiles.at("hub-2").values.at("output").text, "json");
}

TEST_F(ConfigFolder, IsAbsentWhenThereIsNoFileAndEmptyIsNothing) {
    std::string why;
    const Settings settings = environment();
    // This must come before the first read(), which would create the file. A missing file has an
    // outcome of its own, neither an error nor the same as an empty file, which counts as read.
    EXPECT_EQ(zelcli::readConfigFile(userFile(), environmentOf(settings), &file_, &why),
              zelcli::ConfigRead::Absent);
    EXPECT_EQ(read("", &why), zelcli::ConfigRead::Read) << why;
    EXPECT_FALSE(file_.hasDefaults);
    EXPECT_TRUE(file_.profiles.empty());
}

TEST_F(ConfigFolder, RefusesWhatItCannotTakeNamingTheLineAndTheNearestWord) {
    struct Case {
        const char *text;
        const char *expected;  // in the reason, after "PATH"
    };
    const Case cases[] = {
        {"[default]\npassword = \"operator-demo\"\n",
         ":2: refused: a config file holds no password"},
        {"password = \"x\"\n", ":1: refused: a config file holds no password"},
        {"[profile.lab]\npassword = \"x\"\n", ":2: refused: a config file holds no password"},
        {"[default]\ntimout = 3\n", ":2: [default] has no setting timout (did you mean timeout?)"},
        {"[profile.lab]\npasword-file = \"p\"\n",
         ":2: [profile.lab] has no setting pasword-file (did you mean password-file?)"},
        {"[defualt]\nuser = \"ops\"\n", ":1: unknown table defualt (did you mean default?)"},
        {"[profiles.lab]\n", ":1: unknown table profiles (did you mean profile?)"},
        {"user = \"ops\"\n", ":1: user is outside any table: put it under [default]"},
        {"[default]\ntimeout = \"20\"\n", ":2: timeout: must be a whole number"},
        {"[default]\ntimeout = 0\n", ":2: timeout: --timeout takes a number of seconds"},
        {"[default]\noutput = \"names\"\n", ":2: output: --output takes text or json, not names"},
        {"[default]\nplan = \"yes\"\n", ":2: plan: must be true or false"},
        {"[default]\ntrace = \"0xZZ\"\n", ":2: trace: --trace takes a flag word"},
        {"[default]\nserver = \"\"\n", ":2: server: is empty"},
        {"[default]\nuser = \"a\\nb\"\n", ":2: user: holds a control character"},
        {"[default]\nca-file = \"~ops/ca.pem\"\n", ":2: ca-file: only ~/ is expanded"},
        {"[profile.\"two words\"]\n", ":1: the profile name two words is not 1 to 64"},
        {"profile = 3\n", ":1: profile must be a table: [profile.NAME]"},
        {"[profile]\nlab = 3\n", ":2: profile.lab is not a table"},
        {"[default]\nuser = \"ops\n", ":2: not a TOML file"},
        {"[default]\nuser = \"a\"\nuser = \"b\"\n", ":3: not a TOML file"},
    };
    for (const Case &c : cases) {
        // Fresh for each row, so a reason left by an earlier row cannot satisfy the search.
        std::string why;
        EXPECT_EQ(read(c.text, &why), zelcli::ConfigRead::Refused) << c.text;
        EXPECT_NE(why.find(userFile() + c.expected), std::string::npos) << c.text << "\n" << why;
        // The value of a refused password is never repeated.
        EXPECT_EQ(why.find("operator-demo"), std::string::npos) << why;
    }
}

TEST_F(ConfigFolder, RefusesAFileOrAFolderOthersCanChangeAndWhatIsNoFile) {
    std::string why;
    // 0620 adds the write bit of the group and 0602 that of everyone else; either one alone is
    // enough for a refusal.
    EXPECT_EQ(read("[default]\n", &why, 0620), zelcli::ConfigRead::Refused);
    EXPECT_NE(why.find("refused: others can change it: its group or everyone may write to it"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("chmod go-w " + userFile()), std::string::npos) << why;
    EXPECT_EQ(read("[default]\n", &why, 0602), zelcli::ConfigRead::Refused);

    // Readable by all is fine: a config holds no secret.
    EXPECT_EQ(read("[default]\n", &why, 0644), zelcli::ConfigRead::Read) << why;
    // The file's own mode is fine here, but whoever can write to the folder can put another file
    // in its place, so the folder is checked too.
    chmod((dir_ + "/user/zel").c_str(), 0770);
    EXPECT_EQ(read("[default]\n", &why, 0644), zelcli::ConfigRead::Refused);
    EXPECT_NE(why.find("others can change its folder " + dir_ + "/user/zel"), std::string::npos)
        << why;
    // Put back at once, or the cases below would be refused for this folder and not for their own
    // reason.
    chmod((dir_ + "/user/zel").c_str(), 0700);

    // Through a symbolic link, the folder of the file it leads to counts too.
    fs::create_directories(dir_ + "/shared");
    // Set by chmod because the umask would take write bits away from a new folder. The file in it
    // keeps the default 0600, which leaves the folder as the only ground for refusal.
    chmod((dir_ + "/shared").c_str(), 0777);
    write(dir_ + "/shared/config.toml", "[default]\n");
    // A symbolic link cannot be created over an existing name, so the file from the last read has
    // to go first.
    fs::remove(userFile());
    fs::create_symlink(dir_ + "/shared/config.toml", userFile());
    const Settings settings = environment();
    EXPECT_EQ(zelcli::readConfigFile(userFile(), environmentOf(settings), &file_, &why),
              zelcli::ConfigRead::Refused);
    EXPECT_NE(why.find("others can change its folder " + dir_ + "/shared"), std::string::npos)
        << why;
    // Removes the link itself and not the file it leads to, which frees the name for the folder
    // made next.
    fs::remove(userFile());

    fs::create_directories(userFile());
    EXPECT_EQ(zelcli::readConfigFile(userFile(), environmentOf(settings), &file_, &why),
              zelcli::ConfigRead::Refused);
    EXPECT_NE(why.find("is not a regular file"), std::string::npos) << why;
    // The folder is empty, so a plain remove is enough. It has to go before the next read(), which
    // could not open a file of that name.
    fs::remove(userFile());

    // Two bytes before the run of x and a newline after it make the file three bytes larger than
    // the limit. It is all one comment, valid TOML, so nothing but the size can be the reason.
    EXPECT_EQ(read("# " + std::string(zelcli::kMaxConfigFileBytes, 'x') + "\n", &why),
              zelcli::ConfigRead::Refused);
    EXPECT_NE(why.find("is larger than 64 KiB"), std::string::npos) << why;

    // Only root can give a file to another user, so other runs skip this part. The file keeps mode
    // 0600, which leaves its owner as the only thing to refuse.
    if (geteuid() == 0) {
        write(userFile(), "[default]\n");
        ASSERT_EQ(chown(userFile().c_str(), 4242, 4242), 0);
        EXPECT_EQ(zelcli::readConfigFile(userFile(), environmentOf(settings), &file_, &why),
                  zelcli::ConfigRead::Refused);
        EXPECT_NE(why.find("it belongs to user 4242, who is neither you nor root"),
                  std::string::npos)
            << why;
    }
}

// The options of a run of argv with both files.
struct Applied {
    // True only if both steps passed. If the options themselves were refused, the files were not
    // looked at and state is as it was constructed.
    bool ok;
    zelcli::HostOptions options;
    zelcli::ConfigState state;
    zelcli::OptionError error;
};

// Runs the two steps in the order they depend on: the options are parsed first, then the files
// fill the same HostOptions. Both share one error, and the second step is skipped when the first
// fails, so the error is that of the step that stopped the run. The words are taken by value
// because the program's name is put in front of them, as argv has it.
Applied apply(std::vector<const char *> words, const Settings &settings) {
    words.insert(words.begin(), "zelcli");
    Applied applied;
    const zelcli::Environment env = environmentOf(settings);
    const int argc = static_cast<int>(words.size());
    applied.ok =
        zelcli::parseHostOptions(argc, words.data(), env, &applied.options, &applied.error) &&
        zelcli::applyConfigFiles(argc, words.data(), env, &applied.options, &applied.state,
                                 &applied.error);
    return applied;
}

TEST_F(ConfigFolder, OptionsComeFirstThenTheEnvironmentThenTheProfileThenTheDefaults) {
    // The two files overlap on purpose. Both defaults set user, timeout and plan, and both lab
    // profiles set server, so each of these shows which file wins; output, quiet and messages-dir
    // are only in the system's file and show that it still fills the gaps.
    write(userFile(),
          "[default]\n"
          "user = \"user-default\"\n"
          "timeout = 11\n"
          "plan = false\n"
          "[profile.lab]\n"
          "server = \"http://127.0.0.1:1\"\n"
          "ca-file = \"/user/lab-ca.pem\"\n"
          "password-file = \"lab-password\"\n");
    write(systemFile(),
          "[default]\n"
          "user = \"system-default\"\n"
          "timeout = 22\n"
          "output = \"json\"\n"
          "plan = true\n"
          "quiet = true\n"
          "[profile.lab]\n"
          "server = \"http://127.0.0.1:2\"\n"
          "user = \"system-lab\"\n"
          "messages-dir = \"/system/messages\"\n",
          0644);

    // With no profile chosen only the [default] tables count, the user's before the system's:
    // timeout is 11 and not 22, while output and quiet come from the system's file because the
    // user's has neither.
    Applied none = apply({"restartagent", "-m", "A"}, environment());
    ASSERT_TRUE(none.ok) << none.error.message;
    EXPECT_EQ(none.options.server, "");  // no profile: no server
    EXPECT_EQ(none.options.user, "user-default");
    EXPECT_EQ(none.options.timeoutSeconds, 11);
    EXPECT_EQ(none.options.output, zelhost::OutputMode::Json);
    EXPECT_FALSE(none.options.plan);  // the user's false before the system's true
    EXPECT_TRUE(none.options.quiet);
    EXPECT_EQ(none.options.command, "restartagent");
    EXPECT_EQ(none.options.words, (std::vector<std::string>{"-m", "A"}));
    // Only options before the command word are listed as given; the -m after it belongs to the
    // command and stays in words.
    EXPECT_EQ(none.options.given, std::vector<std::string>());
    const zelcli::SettingOrigin &user = none.state.origins.at("user");
    EXPECT_EQ(user.kind, zelcli::SettingOrigin::Kind::File);
    EXPECT_EQ(user.file, userFile());
    EXPECT_EQ(user.line, 2);
    EXPECT_EQ(user.table, "default");
    EXPECT_EQ(none.state.origins.at("output").file, systemFile());
    // A setting that nothing provided still has an entry, marked as a default, so looking it up
    // with at() does not throw.
    EXPECT_EQ(none.state.origins.at("server").kind, zelcli::SettingOrigin::Kind::Default);
    EXPECT_TRUE(none.state.userFileRead && none.state.systemFileRead);

    // One run with every source at work. The option's timeout of 5 beats both files, and
    // ZEL_CA_FILE beats the ca-file of the user's profile. For the rest the order is the user's
    // profile, the system's profile, the user's defaults, the system's defaults: user is missing
    // from the first and found in the second, so system-lab wins over user-default.
    Applied lab = apply({"--profile", "lab", "--timeout", "5", "agents"},
                        environment({{"ZEL_CA_FILE", "/env/ca.pem"}}));
    ASSERT_TRUE(lab.ok) << lab.error.message;
    EXPECT_EQ(lab.state.profile, "lab");
    EXPECT_EQ(lab.state.profileOrigin.kind, zelcli::SettingOrigin::Kind::Option);
    EXPECT_EQ(lab.options.server, "http://127.0.0.1:1");  // the user's profile
    EXPECT_EQ(lab.options.user, "system-lab");            // a profile before any default
    // The relative name is resolved against the folder of the file it was written in, not against
    // the folder the run starts in.
    EXPECT_EQ(lab.options.passwordFile, dir_ + "/user/zel/lab-password");
    EXPECT_EQ(lab.options.caFile, "/env/ca.pem");
    EXPECT_EQ(lab.options.messagesDir, "/system/messages");
    EXPECT_EQ(lab.options.timeoutSeconds, 5);
    EXPECT_EQ(lab.state.origins.at("ca-file").kind, zelcli::SettingOrigin::Kind::Variable);
    EXPECT_EQ(lab.state.origins.at("ca-file").name, "ZEL_CA_FILE");
    EXPECT_EQ(lab.state.origins.at("timeout").kind, zelcli::SettingOrigin::Kind::Option);
    EXPECT_EQ(lab.state.origins.at("timeout").name, "--timeout");
    EXPECT_EQ(lab.state.origins.at("user").table, "profile.lab");
    EXPECT_EQ(lab.state.origins.at("user").line, 9);
    // Names only, in the order typed and without their values.
    EXPECT_EQ(lab.options.given, (std::vector<std::string>{"--profile", "--timeout"}));

    // ZEL_PROFILE chooses too; the environment's password comes before the
    // files' password file.
    Applied fromVariable =
        apply({"config"}, environment({{"ZEL_PROFILE", "lab"}, {"ZEL_PASSWORD", "secret"}}));
    ASSERT_TRUE(fromVariable.ok) << fromVariable.error.message;
    EXPECT_EQ(fromVariable.state.profileOrigin.name, "ZEL_PROFILE");
    // The same profile gave a password file in the run before; a password in the environment keeps
    // it out here, while server still comes from the profile.
    EXPECT_EQ(fromVariable.options.passwordFile, "");
    EXPECT_EQ(fromVariable.options.server, "http://127.0.0.1:1");
}

TEST_F(ConfigFolder, AnUnknownProfileOrARefusedFileStopsTheRunNamingWhy) {
    write(userFile(), "[profile.lab]\nuser = \"a\"\n[profile.prod]\nuser = \"b\"\n");
    // The user's file holds lab and prod, and the suggestion is the nearer name. The whole message
    // is compared, so the file's path and the suggestion are both part of what is promised.
    Applied typo = apply({"--profile", "prdo", "agents"}, environment());
    EXPECT_FALSE(typo.ok);
    EXPECT_EQ(typo.error.exitStatus, ZELCLI_EXIT_CONFIG);
    EXPECT_EQ(typo.error.message, "no profile prdo in " + userFile() + " (did you mean prod?)");

    // The name is refused for its form, since dots and a slash are outside the permitted
    // characters, and the message begins with the variable it came from. No file is named, unlike
    // for a well-formed name that is not found.
    Applied badName = apply({"config"}, environment({{"ZEL_PROFILE", "../x"}}));
    EXPECT_FALSE(badName.ok);
    EXPECT_EQ(badName.error.message,
              "ZEL_PROFILE ../x: a profile's name is 1 to 64 of A-Z a-z 0-9 _ -");

    // Neither file exists at this point, because the system's is written only further down. That
    // order matters: with any config file there, this would not be the case of having none to hold
    // a profile.
    fs::remove(userFile());
    Applied noFile = apply({"--profile", "lab", "config"}, environment());
    EXPECT_FALSE(noFile.ok);
    EXPECT_NE(noFile.error.message.find("--profile lab: there is no config file to hold it"),
              std::string::npos)
        << noFile.error.message;

    write(systemFile(), "[default]\nuser = \"ops\"\n", 0666);
    // No profile is asked for and the user has no file, yet the run stops: a refused file is an
    // error and is not passed over as if it were absent.
    Applied refused = apply({"config"}, environment());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.exitStatus, ZELCLI_EXIT_CONFIG);
    EXPECT_NE(refused.error.message.find(systemFile() + ": refused: others can change it"),
              std::string::npos)
        << refused.error.message;

    // Without XDG_CONFIG_HOME the user's file is below HOME; with neither, none.
    Settings home = {{"HOME", "/home/ops"}};
    EXPECT_EQ(zelcli::userConfigPath(environmentOf(home)), "/home/ops/.config/zel/config.toml");
    // A relative XDG_CONFIG_HOME is ignored as though unset, so the path does not depend on the
    // folder the run starts in.
    Settings relative = {{"HOME", "/home/ops"}, {"XDG_CONFIG_HOME", "cfg"}};
    EXPECT_EQ(zelcli::userConfigPath(environmentOf(relative)), "/home/ops/.config/zel/config.toml");
    Settings empty;
    // An empty path stands for having no user's file. The system's path needs no variable and
    // falls back to a fixed place.
    EXPECT_EQ(zelcli::userConfigPath(environmentOf(empty)), "");
    EXPECT_EQ(zelcli::systemConfigPath(environmentOf(empty)), "/etc/zel/config.toml");
}

}  // namespace
