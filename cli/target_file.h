// A file of targets, as -m @FILE and -t @FILE give it: one name a line, blank
// lines and lines starting with '#' left out. "-" is standard input.
#ifndef ZELCLI_TARGET_FILE_H
#define ZELCLI_TARGET_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace zelcli {

// The most a targets file may hold: 1 MiB, and 10,000 names over all the
// files of a run (each name costs the run at least one request).
constexpr size_t kMaxTargetFileBytes = 1024 * 1024;
constexpr size_t kMaxTargetNames = 10000;

// The file's name as messages show it ("standard input" for "-").
std::string shownTargetFile(const std::string &path);

// Reads the whole of path ("-": the descriptor standardInput), at most
// kMaxTargetFileBytes; a path must name a regular file (a FIFO, a device or a
// folder is refused at once, without waiting on it). False with *why ("cannot
// read ...: REASON", or what is wrong with it), one line naming the file.
bool readTargetFile(const std::string &path, int standardInput, std::string *text,
                    std::string *why);

// The names of a targets file's text, appended to *names (a UTF-8 byte order
// mark at its start left out). Each line is one
// name with the blanks around it taken off; a line that is empty or starts
// with '#' gives none. False with *why naming the file and the line for a
// name the command could not take as a word of its own (one starting with
// '-', one holding a blank, a control character or a NUL), and when *names
// would hold more than kMaxTargetNames.
bool parseTargetNames(const std::string &text, const std::string &path,
                      std::vector<std::string> *names, std::string *why);

}  // namespace zelcli

#endif
