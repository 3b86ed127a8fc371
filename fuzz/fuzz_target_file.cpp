// Fuzzes zelcli's reading of a targets file (-m @FILE, -t @FILE): the file is
// written from the input and read back, from its path and from standard
// input. The first byte says whether the run already holds names (none, or
// two short of the most a run takes), the rest is the file's text (a byte
// order mark at its start left out). Checks: the
// text is read whole both ways; the file is accepted exactly when every line
// is blank, a # comment or one word the command can take (no leading '-', no
// blank or control character inside), and the run stays within its names;
// the names are then those words, in order, after the names already held; a
// refusal is one printable line naming the file and the first bad line, and
// leaves no name of the file behind it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "target_file.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "targets file contract broken: %s\n", what.c_str());
    std::abort();
}

// The file read independently: its words, or the number of the first line
// that is none (the line where the run's names would overflow, too).
struct Reading {
    std::vector<std::string> names;
    size_t badLine = 0;
};

Reading readIndependently(const std::string &text, size_t held) {
    Reading reading;
    size_t number = 0;
    // A UTF-8 byte order mark at the start is no part of the first line.
    for (size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; at < text.size();) {
        ++number;
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() &&
               (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.pop_back();
        }
        size_t first = 0;
        while (first < line.size() &&
               (line[first] == ' ' || line[first] == '\t' || line[first] == '\r')) {
            ++first;
        }
        line.erase(0, first);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        bool word = line[0] != '-';
        for (char c : line) {
            const unsigned char byte = static_cast<unsigned char>(c);
            word = word && byte > 0x20 && byte != 0x7f;
        }
        if (!word || held + reading.names.size() >= zelcli::kMaxTargetNames) {
            reading.badLine = number;
            return reading;
        }
        reading.names.push_back(line);
    }
    return reading;
}

void checkRead(const std::string &path, int input, const std::string &text) {
    std::string read, why;
    if (!zelcli::readTargetFile(path, input, &read, &why)) {
        broken("a file of " + std::to_string(text.size()) + " bytes cannot be read: " + why);
    }
    if (read != text) {
        broken("the file is not read as it was written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const size_t held = (data[0] & 1) != 0 ? zelcli::kMaxTargetNames - 2 : 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string path = zelfuzz::writeScratchFile("targets", text, 0600);
    checkRead(path, -1, text);
    const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    checkRead("-", input, text);
    close(input);

    std::vector<std::string> names(held, "held");
    std::string why;
    const bool accepted = zelcli::parseTargetNames(text, path, &names, &why);
    const Reading reading = readIndependently(text, held);
    if (accepted != (reading.badLine == 0)) {
        broken(accepted ? "a file whose line " + std::to_string(reading.badLine) +
                              " is no name is accepted"
                        : "a file of names is refused: " + why);
    }
    if (accepted) {
        if (names.size() != held + reading.names.size() ||
            !std::equal(reading.names.begin(), reading.names.end(), names.begin() + held)) {
            broken("the names are not the file's words, in order, after those held");
        }
        return 0;
    }
    for (char c : why) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            broken("a refusal that is not one printable line: " + why);
        }
    }
    const std::string line = std::to_string(reading.badLine);
    if (why.find("the targets file " + zelcli::shownTargetFile(path)) == std::string::npos ||
        (why.find(", line " + line + ": ") == std::string::npos &&
         why.find("(at line " + line + ")") == std::string::npos)) {
        broken("a refusal does not name the file and its " + line + ": " + why);
    }
    if (names.size() > held + reading.names.size()) {
        broken("a refused file leaves a name after its bad line");
    }
    return 0;
}
