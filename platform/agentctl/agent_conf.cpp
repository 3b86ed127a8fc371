/*
 * Loads an agent's configuration in two stages: loadAgentConf opens the file, checks type, owner,
 * mode and size on the open descriptor and reads it whole, then parseAgentConf takes the text
 * apart line by line, with parseCommand and parseTimeout for the two values. The first problem
 * ends the work with a failure that carries a reason. The caller's conf is assigned only after the
 * whole text has passed.
 */
#include "agent_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zelagentctl {

namespace {

constexpr std::size_t kMaxConfBytes = 64 * 1024;
constexpr std::size_t kMaxCommandWords = 256;
const char kHomeVariable[] = "${TOLVENHOME}";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trim(const std::string &text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    // A carriage return is dropped only at the end, so a file with CRLF line ends reads like one
    // with plain LF.
    while (end > begin && (isBlank(text[end - 1]) || text[end - 1] == '\r')) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Replaces every ${TOLVENHOME} in word; false when another ${ is left.
bool expandWord(const std::string &word, const std::string &home, std::string &expanded) {
    expanded.clear();
    std::size_t at = 0;
    while (at < word.size()) {
        // The search runs over word, not expanded, so an inserted home is not scanned again and a
        // ${ inside it is neither expanded nor refused. A $ without a brace is ordinary text.
        std::size_t found = word.find("${", at);
        if (found == std::string::npos) {
            expanded.append(word, at, std::string::npos);
            break;
        }
        if (word.compare(found, sizeof kHomeVariable - 1, kHomeVariable) != 0) {
            return false;
        }
        expanded.append(word, at, found - at);
        expanded += home;
        // With home /opt/z, ${TOLVENHOME}/bin is found at 0, the variable's 13 characters are
        // skipped, and the result is /opt/z/bin.
        at = found + sizeof kHomeVariable - 1;
    }
    return true;
}

Outcome badLine(int line, const std::string &what) {
    return Outcome::failure(ZELAGENTCTL_E_BAD_CONF, "line " + std::to_string(line) + ": " + what);
}

// Splits before it expands, so a home that contains blanks stays inside its word instead of
// becoming several arguments. After a failure words may hold a partial list; parseAgentConf passes
// its local copy, so its caller does not see that.
Outcome parseCommand(const std::string &value, const std::string &home, int line,
                     std::vector<std::string> &words) {
    words.clear();
    std::size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && isBlank(value[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < value.size() && !isBlank(value[end])) {
            ++end;
        }
        if (end == at) {
            break;
        }
        // Tested before a word is added: 256 words pass, the 257th is refused.
        if (words.size() == kMaxCommandWords) {
            return badLine(line,
                           "command has more than " + std::to_string(kMaxCommandWords) + " words");
        }
        std::string expanded;
        if (!expandWord(value.substr(at, end - at), home, expanded)) {
            return badLine(line, "command uses a ${...} other than ${TOLVENHOME}");
        }
        words.push_back(expanded);
        at = end;
    }
    if (words.empty()) {
        return badLine(line, "command is empty; give the program to run");
    }
    return Outcome::success();
}

Outcome parseTimeout(const std::string &value, int line, int &seconds) {
    // Four characters at most keep parsed at or below 9999, so the sum cannot overflow. Leading
    // zeros count toward that length: 0005 gives 5, 00005 is refused.
    if (value.empty() || value.size() > 4) {
        return badLine(line, "stop_timeout must be whole seconds from 0 to " +
                                 std::to_string(kMaxStopTimeoutSeconds));
    }
    int parsed = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return badLine(line, "stop_timeout must be whole seconds from 0 to " +
                                     std::to_string(kMaxStopTimeoutSeconds));
        }
        parsed = parsed * 10 + (c - '0');
    }
    if (parsed > kMaxStopTimeoutSeconds) {
        return badLine(line, "stop_timeout must be whole seconds from 0 to " +
                                 std::to_string(kMaxStopTimeoutSeconds));
    }
    seconds = parsed;
    return Outcome::success();
}

}  // namespace

Outcome parseAgentConf(const std::string &text, const std::string &home, AgentConf &conf) {
    // A NUL would end a C string early, so a word passed on as one could differ from what the file
    // says.
    if (text.find('\0') != std::string::npos) {
        return Outcome::failure(ZELAGENTCTL_E_BAD_CONF, "the file holds a NUL byte");
    }
    AgentConf parsed;
    // Separate flags, since a stop_timeout equal to the default could not be told from one that
    // was not given.
    bool haveCommand = false;
    bool haveTimeout = false;
    int line = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the line in the file.
        ++line;
        std::string content = trim(text.substr(at, end - at));
        // When the last line has no newline, end is the text's size, so at lands one past it and
        // the loop ends.
        at = end + 1;
        if (content.empty() || content[0] == '#') {
            continue;
        }
        // The first = separates, so a value may hold more of them: command=x --name=ux gives the
        // value x --name=ux.
        std::size_t equals = content.find('=');
        if (equals == std::string::npos) {
            return badLine(line, "expected key=value");
        }
        std::string key = trim(content.substr(0, equals));
        std::string value = trim(content.substr(equals + 1));
        if (key == "command") {
            if (haveCommand) {
                return badLine(line, "command is given twice");
            }
            Outcome outcome = parseCommand(value, home, line, parsed.command);
            if (!outcome.ok()) {
                return outcome;
            }
            haveCommand = true;
        } else if (key == "stop_timeout") {
            if (haveTimeout) {
                return badLine(line, "stop_timeout is given twice");
            }
            Outcome outcome = parseTimeout(value, line, parsed.stopTimeoutSeconds);
            if (!outcome.ok()) {
                return outcome;
            }
            haveTimeout = true;
        } else {
            return badLine(line, "unknown key \"" + key + "\" (known keys: command, stop_timeout)");
        }
    }
    if (!haveCommand) {
        return Outcome::failure(ZELAGENTCTL_E_BAD_CONF, "no command= line");
    }
    conf = parsed;
    return Outcome::success();
}

Outcome loadAgentConf(const SafeFolder &folder, const std::string &name, const std::string &home,
                      AgentConf &conf) {
    const std::string path = folder.path() + "/" + name;
    // Opened relative to the folder's descriptor, so the file comes from the folder already held
    // even if its path changes meanwhile; path only serves the messages. O_NONBLOCK keeps the open
    // from hanging on a FIFO, which the type check then refuses.
    int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT) {
            return Outcome::failure(ZELAGENTCTL_E_NO_CONF, path + " does not exist");
        }
        return Outcome::failure(ZELAGENTCTL_E_BAD_CONF,
                                "cannot open " + path + ": " + errorText(error));
    }
    struct stat info;
    // Examines the opened file rather than the name, so the checks and the read concern the same
    // file even if the name is replaced in between.
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return Outcome::failure(ZELAGENTCTL_E_BAD_CONF,
                                "cannot examine " + path + ": " + errorText(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Outcome::failure(ZELAGENTCTL_E_BAD_CONF, path + " is not a regular file");
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        ::close(fd);
        return Outcome::failure(ZELAGENTCTL_E_UNSAFE_CONF,
                                path + " belongs to another user; it must be yours or root's");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return Outcome::failure(
            ZELAGENTCTL_E_UNSAFE_CONF,
            path + " is writable by " + ((info.st_mode & S_IWGRP) != 0 ? "its group" : "others") +
                ", who could make it run anything as you; run chmod go-w " + path);
    }
    if (static_cast<std::size_t>(info.st_size) > kMaxConfBytes) {
        ::close(fd);
        return Outcome::failure(ZELAGENTCTL_E_BAD_CONF, path + " is larger than 64 KiB");
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return Outcome::failure(ZELAGENTCTL_E_BAD_CONF,
                                    "cannot read " + path + ": " + errorText(error));
        }
        if (got == 0) {
            break;
        }
        // Checked again because the file can grow after fstat, and before the append, so text
        // never exceeds 64 KiB.
        if (text.size() + static_cast<std::size_t>(got) > kMaxConfBytes) {
            ::close(fd);
            return Outcome::failure(ZELAGENTCTL_E_BAD_CONF, path + " is larger than 64 KiB");
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    Outcome outcome = parseAgentConf(text, home, conf);
    if (!outcome.ok()) {
        outcome.reason = path + ": " + outcome.reason;
    }
    return outcome;
}

}  // namespace zelagentctl
