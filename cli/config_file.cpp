// Reading one config file with toml++.
#include "config_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "config_settings.h"
#include "edit_distance.h"
#include "output.h"

namespace zelcli {
namespace {

// Turns a config file into checked settings, stopping at the first thing it cannot take.
// readConfigFile hands the path to readText, which opens the file and checks who can change it
// before reading a byte, and the text then goes to parseConfigText. That walks the top-level
// tables and gives each settings table to one Reader, which checks every value by its type and
// then by the real host option parser. The reason for a refusal travels up through *why, and the
// file and line are put in front where they are known. After a refusal the ConfigFile may be
// partly filled.
constexpr size_t kMaxProfileName = 64;

const char kDefaultTable[] = "default";
const char kPasswordKey[] = "password";
const char kProfileTable[] = "profile";

std::string where(const std::string &path, long line) {
    return zelhost::printable(path) + (line > 0 ? ":" + std::to_string(line) : std::string()) +
           ": ";
}

// Takes only the place, not the value, so the password cannot end up in the message.
std::string passwordRefusal(const std::string &path, long line) {
    return where(path, line) +
           "refused: a config file holds no password; put it in a file of its own (chmod 600) "
           "and name that file with password-file";
}

// toml++ counts lines from 1 and uses 0 for a node without a position, which where() leaves out.
long lineOf(const toml::node &node) {
    return static_cast<long>(node.source().begin.line);
}

// "c.toml" gives ".", "/c.toml" gives "/" and "/etc/zel/c.toml" gives "/etc/zel". The root needs
// its own case because cutting at slash 0 would leave an empty name.
std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Why someone other than its owner or root could change what info describes
// (a file or a folder); empty when no one could.
std::string othersCanChange(const struct stat &info) {
    // Root is accepted as owner because it can change any file anyway; the effective user counts,
    // as that is the one the file is opened as.
    if (info.st_uid != geteuid() && info.st_uid != 0) {
        return "it belongs to user " + std::to_string(info.st_uid) +
               ", who is neither you nor root";
    }
    // Only write bits matter: mode 0664 is refused for its group bit, while 0644 passes although
    // everyone may read it.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::string("its group or everyone may write to it");
    }
    return std::string();
}

// Why the folder that holds path, as named and as resolved, can be changed by
// others; empty when it cannot.
std::string folderRefusal(const std::string &path) {
    // Write access to a folder is enough to replace a file in it, whatever the file's own mode.
    // When the path is a symbolic link, both the folder of the link and the folder of its target
    // count, so the second is added if it differs.
    std::vector<std::string> folders = {folderOf(path)};
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr && folderOf(resolved) != folders[0]) {
        folders.push_back(folderOf(resolved));
    }
    for (const std::string &folder : folders) {
        struct stat info;
        if (stat(folder.c_str(), &info) != 0) {
            return "its folder " + zelhost::printable(folder) +
                   " cannot be examined: " + std::strerror(errno);
        }
        const std::string why = othersCanChange(info);
        if (!why.empty()) {
            return "others can change its folder " + zelhost::printable(folder) + ": " + why +
                   " (run: chmod go-w " + zelhost::printable(folder) + ")";
        }
    }
    return std::string();
}

bool hasControlCharacter(const std::string &text) {
    for (char c : text) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would all compare
        // below 0x20; as unsigned they pass.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

// A path of the file as an absolute one: ~/ below HOME, anything else not
// absolute below the config file's folder.
bool resolvePath(const std::string &value, const std::string &configPath, const Environment &env,
                 std::string *resolved, std::string *why) {
    // With HOME=/home/u, "~/pw" becomes "/home/u/pw": only the tilde is cut off, so its slash
    // joins the two parts.
    if (value.compare(0, 2, "~/") == 0) {
        const char *home = env ? env("HOME") : nullptr;
        // A relative HOME is refused like a missing one, since the result must be absolute.
        if (home == nullptr || home[0] != '/') {
            *why = "the path " + zelhost::printable(value) + " starts with ~/ but HOME is not set";
            return false;
        }
        *resolved = std::string(home) + value.substr(1);
        return true;
    }
    // Reads the first character without a length check; valueOf has already refused an empty
    // value.
    if (value[0] == '~') {
        *why = "only ~/ is expanded in a path, not " + zelhost::printable(value);
        return false;
    }
    if (value[0] == '/') {
        *resolved = value;
        return true;
    }
    // The config file's own path may be relative too. For "conf/c.toml" read in /srv, the value
    // "pw" goes from folder "conf" to "/srv/conf" and ends as "/srv/conf/pw"; for plain "c.toml"
    // the folder "." adds nothing and the result is "/srv/pw".
    std::string folder = folderOf(configPath);
    if (folder[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            *why = std::string("cannot tell the current folder: ") + std::strerror(errno);
            return false;
        }
        folder = std::string(cwd) + (folder == "." ? "" : "/" + folder);
    }
    *resolved = (folder == "/" ? std::string() : folder) + "/" + value;
    return true;
}

// Whether the host option takes text as its value, as it would on the command
// line; *why says why not.
bool optionTakes(const ConfigSetting &setting, const std::string &text, std::string *why) {
    // Runs the command line parser on a made-up call such as "zelcli --timeout=30 help", so ranges
    // and formats are kept in one place. Joining with "=" keeps a value that starts with a dash
    // from standing as a word of its own. The empty Environment keeps the user's variables out of
    // the test, and the parsed options are thrown away.
    const std::string word = std::string(setting.option) + "=" + text;
    const char *argv[] = {"zelcli", word.c_str(), "help"};
    HostOptions probe;
    OptionError error;
    if (!parseHostOptions(3, argv, Environment(), &probe, &error)) {
        *why = error.message;
        return false;
    }
    return true;
}

const char *typeName(ConfigType type) {
    switch (type) {
        case ConfigType::Number:
            return "a whole number";
        case ConfigType::NumberOrText:
            return "a number or a string";
        case ConfigType::Switch:
            return "true or false";
        case ConfigType::Text:
        case ConfigType::Path:
            // Text and Path share the answer after the switch. Without a default case, a compiler
            // can warn when a new ConfigType is not handled here.
            break;
    }
    return "a string in quotes";
}

// Keeps references to the path and the environment, so it must not outlive the parseConfigText
// call that makes it.
class Reader {
  public:
    Reader(const std::string &path, const Environment &env) : path_(path), env_(env) {}

    // Writes into *out as it goes: when a later key is refused, the earlier ones are already
    // stored, so *out is complete only on true.
    bool table(const toml::table &source, const std::string &name, ConfigTable *out,
               std::string *why) {
        out->line = lineOf(source);
        // toml++ walks a table in key order, so with several mistakes the one reported first need
        // not be the highest in the file.
        for (auto &&[key, node] : source) {
            const std::string text(key.str());
            const long line = lineOf(node);
            // Has to come before the lookup, which would otherwise answer an unknown key with a
            // list of suggestions rather than say why passwords are refused.
            if (text == kPasswordKey) {
                *why = passwordRefusal(path_, line);
                return false;
            }
            const ConfigSetting *setting = findConfigSetting(text);
            if (setting == nullptr) {
                *why = where(path_, line) + "[" + name + "] has no setting " +
                       zelhost::printable(text) + " (did you mean " +
                       nearestWord(text, configKeys()) + "?)";
                return false;
            }
            ConfigValue value;
            value.line = line;
            // valueOf gives a bare reason; the place and key are added here, as in "c.toml:4:
            // timeout: must be a whole number".
            if (!valueOf(*setting, node, &value, why)) {
                *why = where(path_, line) + text + ": " + *why;
                return false;
            }
            out->values[text] = value;
        }
        return true;
    }

  private:
    bool valueOf(const ConfigSetting &setting, const toml::node &node, ConfigValue *value,
                 std::string *why) {
        const bool number = node.is_integer() && (setting.type == ConfigType::Number ||
                                                  setting.type == ConfigType::NumberOrText);
        const bool text = node.is_string() && setting.type != ConfigType::Number &&
                          setting.type != ConfigType::Switch;
        // A switch is finished here because it has no text: going on, it would fail the check for
        // an empty value.
        if (setting.type == ConfigType::Switch && node.is_boolean()) {
            value->on = node.as_boolean()->get();
            return true;
        }
        if (number) {
            // The number is written in decimal whatever its form in the file: trace = 0xC1 reaches
            // the option as "193", while the string "0xC1" stays as it is.
            value->text = std::to_string(node.as_integer()->get());
        } else if (text) {
            value->text = node.as_string()->get();
        } else {
            *why = std::string("must be ") + typeName(setting.type);
            return false;
        }
        if (value->text.empty()) {
            *why = "is empty: give a value or leave the key out";
            return false;
        }
        // Must precede the option test, which passes the text as a C string: a zero byte would cut
        // it short and only its head would be tested.
        if (hasControlCharacter(value->text)) {
            *why = "holds a control character";
            return false;
        }
        // The same string is input and output. That works because resolvePath builds the whole new
        // path before assigning it.
        if (setting.type == ConfigType::Path &&
            !resolvePath(value->text, path_, env_, &value->text, why)) {
            return false;
        }
        return optionTakes(setting, value->text, why);
    }

    const std::string &path_;
    const Environment &env_;
};

// Closes the descriptor on every way out of readText. A copy would close it a second time, so keep
// one per descriptor.
struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};

// The file's text; Absent or Refused with *why otherwise.
ConfigRead readText(const std::string &path, std::string *text, std::string *why) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, so the
    // check for a regular file is reached. O_NOCTTY keeps a terminal device from becoming the
    // controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only a missing file counts as absent, and *why is then left alone. Other errors, such as
        // lacking permission, refuse the file so that its settings are not silently ignored.
        if (errno == ENOENT) {
            return ConfigRead::Absent;
        }
        *why = where(path, 0) + "cannot be read: " + std::strerror(errno);
        return ConfigRead::Refused;
    }
    const FileCloser closer{fd};
    // The checks are made on the file that was opened, not on the name.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = where(path, 0) + "is not a regular file";
        return ConfigRead::Refused;
    }
    std::string refusal = othersCanChange(info);
    if (!refusal.empty()) {
        *why = where(path, 0) + "refused: others can change it: " + refusal + " (run: chmod go-w " +
               zelhost::printable(path) + ")";
        return ConfigRead::Refused;
    }
    refusal = folderRefusal(path);
    if (!refusal.empty()) {
        *why = where(path, 0) + "refused: " + refusal;
        return ConfigRead::Refused;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *why = where(path, 0) + "cannot be read: " + std::strerror(errno);
            return ConfigRead::Refused;
        }
        if (got == 0) {
            return ConfigRead::Read;
        }
        // Tested before appending and on the bytes really read, so a file that grows meanwhile is
        // caught too. With 61440 bytes held, a full chunk of 4096 makes exactly 65536 and is
        // accepted; one byte more is refused.
        if (text->size() + static_cast<size_t>(got) > kMaxConfigFileBytes) {
            *why = where(path, 0) + "is larger than " + std::to_string(kMaxConfigFileBytes / 1024) +
                   " KiB, the most a config file may hold";
            return ConfigRead::Refused;
        }
        text->append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

// Spells out the ASCII ranges instead of using isalnum, whose answer depends on the locale.
bool isProfileName(const std::string &name) {
    if (name.empty() || name.size() > kMaxProfileName) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

ConfigRead readConfigFile(const std::string &path, const Environment &env, ConfigFile *file,
                          std::string *why) {
    *file = ConfigFile();
    file->path = path;
    std::string text;
    // Absent and Refused both return here with only the path set in *file.
    const ConfigRead read = readText(path, &text, why);
    if (read != ConfigRead::Read) {
        return read;
    }
    return parseConfigText(text, path, env, file, why);
}

ConfigRead parseConfigText(const std::string &text, const std::string &path, const Environment &env,
                           ConfigFile *file, std::string *why) {
    *file = ConfigFile();
    file->path = path;
    toml::table root;
    // Only syntax errors become a refusal here; other exceptions, such as running out of memory,
    // pass to the caller.
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error &failure) {
        *why = where(path, static_cast<long>(failure.source().begin.line)) +
               "not a TOML file: " + zelhost::printable(std::string(failure.description()));
        return ConfigRead::Refused;
    }
    Reader reader(path, env);
    for (auto &&[key, node] : root) {
        const std::string name(key.str());
        const long line = lineOf(node);
        // A "default" that is no table, as in default = 3, falls through to the reasons at the end
        // of the loop.
        if (name == kDefaultTable && node.is_table()) {
            file->hasDefaults = true;
            if (!reader.table(*node.as_table(), kDefaultTable, &file->defaults, why)) {
                return ConfigRead::Refused;
            }
            continue;
        }
        // TOML nests [profile.a] and [profile.b] in a single "profile" table, so its entries are
        // the profiles.
        if (name == kProfileTable && node.is_table()) {
            for (auto &&[profileKey, profile] : *node.as_table()) {
                const std::string profileName(profileKey.str());
                if (!isProfileName(profileName)) {
                    *why = where(path, lineOf(profile)) + "the profile name " +
                           zelhost::printable(profileName) + " is not 1 to 64 of A-Z a-z 0-9 _ -";
                    return ConfigRead::Refused;
                }
                // The name has passed isProfileName by now, so the message can show it as it is.
                if (!profile.is_table()) {
                    *why = where(path, lineOf(profile)) + "profile." + profileName +
                           " is not a table: write [profile." + profileName +
                           "] and its settings below it";
                    return ConfigRead::Refused;
                }
                // The index creates the profile's entry first, so a [profile.x] without settings
                // still exists.
                if (!reader.table(*profile.as_table(), "profile." + profileName,
                                  &file->profiles[profileName], why)) {
                    return ConfigRead::Refused;
                }
            }
            continue;
        }
        // Whatever gets this far is refused; the cases only pick the most helpful reason, with the
        // suggestion of a table name left for names that mean nothing here.
        if (name == kDefaultTable || name == kProfileTable) {
            *why = where(path, line) + name + " must be a table: [" + name +
                   (name == kProfileTable ? ".NAME" : "") + "]";
        } else if (name == kPasswordKey) {
            *why = passwordRefusal(path, line);
        } else if (findConfigSetting(name) != nullptr) {
            *why = where(path, line) + name +
                   " is outside any table: put it under [default] or [profile.NAME]";
        } else {
            *why = where(path, line) + "unknown table " + zelhost::printable(name) +
                   " (did you mean " + nearestWord(name, {kDefaultTable, kProfileTable}) +
                   "?): a config file holds [default] and [profile.NAME]";
        }
        return ConfigRead::Refused;
    }
    return ConfigRead::Read;
}

}  // namespace zelcli
