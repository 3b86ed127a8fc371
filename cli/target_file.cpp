// Reading a file of targets.
#include "target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output.h"

namespace zelcli {
namespace {

// Reads a list of target names in two steps that the caller runs in order: readTargetFile brings
// the whole text into memory, then parseTargetNames cuts it into lines and checks each name. Both
// report failure as false with one line in *why. Names are appended, so several files can share
// one vector and one limit. The set below serves both for trimming a line and for finding a blank
// inside a name; it holds the carriage return, so lines ending in CR LF work.
const char kBlanks[] = " \t\r";

// Reads fd to its end, at most kMaxTargetFileBytes; false with errno set, or
// *tooLarge.
bool readAll(int fd, std::string *text, bool *tooLarge) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        // Tested before appending, so text never grows past the limit: exactly 1048576 bytes pass,
        // one more is refused.
        if (text->size() + static_cast<size_t>(n) > kMaxTargetFileBytes) {
            *tooLarge = true;
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
}

// What a file that is not a regular one is, for the refusal.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "no plain file";
}

std::string lineOf(const std::string &path, size_t line) {
    return "the targets file " + shownTargetFile(path) + ", line " + std::to_string(line);
}

// Why name cannot be a target word; empty when it can.
std::string refusalOf(const std::string &name) {
    // name is never empty here, as parseTargetNames skips blank lines first.
    if (name[0] == '-') {
        return "the name " + zelhost::printable(name) +
               " starts with '-', which the command would take for an option";
    }
    if (name.find_first_of(kBlanks) != std::string::npos) {
        return "more than one word (" + zelhost::printable(name) +
               "); give one name a line, and comments on lines of their own starting with #";
    }
    for (char c : name) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
        // characters. A NUL in the text is caught here too.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return "the name " + zelhost::printable(name) + " holds a control character";
        }
    }
    return std::string();
}

}  // namespace

std::string shownTargetFile(const std::string &path) {
    return path == "-" ? std::string("standard input") : zelhost::printable(path);
}

bool readTargetFile(const std::string &path, int standardInput, std::string *text,
                    std::string *why) {
    text->clear();
    const bool fromInput = path == "-";
    // O_NONBLOCK: opening a FIFO no one writes to would wait for ever.
    const int fd = fromInput ? standardInput
                             : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Standard input skips this test and may be a pipe.
    if (fd >= 0 && !fromInput) {
        struct stat info;
        if (fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
            close(fd);
            *why = "the targets file " + shownTargetFile(path) + " is " + kindOf(info.st_mode) +
                   ", not a regular file; give a file, or @- to read the names from standard "
                   "input";
            return false;
        }
    }
    bool tooLarge = false;
    bool ok = fd >= 0 && readAll(fd, text, &tooLarge);
    // Kept before close, which may change errno. After a failed open, readAll is not called and
    // this is still open's error.
    const int readError = errno;
    if (fd >= 0 && !fromInput) {
        close(fd);
    }
    if (ok) {
        return true;
    }
    text->clear();
    if (tooLarge) {
        *why = "the targets file " + shownTargetFile(path) + " is larger than " +
               std::to_string(kMaxTargetFileBytes / (1024 * 1024)) +
               " MiB, the most zelcli reads; split it over runs";
    } else {
        *why = "cannot read the targets file " + shownTargetFile(path) + ": " +
               std::strerror(readError);
    }
    return false;
}

bool parseTargetNames(const std::string &text, const std::string &path,
                      std::vector<std::string> *names, std::string *why) {
    size_t line = 0;
    // A UTF-8 byte order mark, as some editors write, is no part of the first name.
    static const char kByteOrderMark[] = "\xEF\xBB\xBF";
    size_t start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    while (start < text.size()) {
        // Skipped lines count too, so the number in a message fits the file as an editor shows it.
        ++line;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string raw = text.substr(start, end - start);
        // On a last line without a newline end is the text's size, so start passes it and the loop
        // ends.
        start = end + 1;
        const size_t first = raw.find_first_not_of(kBlanks);
        if (first == std::string::npos || raw[first] == '#') {
            continue;
        }
        // "  db01:DB " has its first non-blank at 2 and its last at 8, so 8 - 2 + 1 = 7 characters
        // stay: "db01:DB".
        const std::string name = raw.substr(first, raw.find_last_not_of(kBlanks) - first + 1);
        const std::string refusal = refusalOf(name);
        if (!refusal.empty()) {
            *why = lineOf(path, line) + ": " + refusal;
            return false;
        }
        // Counts names from earlier files as well; the 10001st is refused. Names added before a
        // failure stay in the vector.
        if (names->size() >= kMaxTargetNames) {
            *why = "the targets file " + shownTargetFile(path) + " brings the run over " +
                   std::to_string(kMaxTargetNames) + " targets, the most one run takes (at line " +
                   std::to_string(line) + "); split them over runs";
            return false;
        }
        names->push_back(name);
    }
    return true;
}

}  // namespace zelcli
