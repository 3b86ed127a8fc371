// The words after the command word, checked before the plug-in is called:
// only the command's own options (-m/--system, -n/--node, -t/--type,
// -f/--force, in any letter case, as the plug-in matches them), each once, and
// values only where an option takes them. What the plug-in refuses itself (a
// missing value, -m with -n or -t, no target) is left to it.
//
// Values of -m and -t may also name files of targets: @FILE stands for the
// names in FILE (target_file.h), @- for those on standard input, and @@NAME
// for the name @NAME itself; they mix with names given as they are.
#ifndef ZELCLI_COMMAND_WORDS_H
#define ZELCLI_COMMAND_WORDS_H

#include <string>
#include <vector>

#include "host_options.h"

namespace zelcli {

struct CommandWords {
    bool help = false;     // -h or --help among the words: show the command's help
    bool systems = false;  // -m/--system given
    bool node = false;     // -n/--node given
    bool types = false;    // -t/--type given
    bool force = false;    // -f/--force given: no question is asked
    // The server is asked only with -m or -n; -t alone acts on this machine
    // and the plug-in refuses the rest before any request.
    bool needsServer() const { return systems || node; }
};

// False with *error (ZELCLI_EXIT_USAGE, one line naming the word) for an
// unknown or repeated option, a host option after the command word, or a word
// no option takes.
bool checkCommandWords(const std::string &command, const std::vector<std::string> &words,
                       CommandWords *seen, OptionError *error);

// The words with each @FILE and @- value of -m and -t replaced by the names
// it gives, and @@NAME (of -n too) by @NAME; words that hold none of them come
// back as they are. noQuestion: the run asks nothing (-f, --plan), which @- needs, as
// the question could not be answered on standard input. False with *error
// (ZELCLI_EXIT_USAGE, one line naming the file) for a file that cannot be
// read or holds a name the command cannot take, more than kMaxTargetNames
// names from files, @- twice or without noQuestion, a file that names no
// target, and @FILE after -n (which takes one node).
bool expandTargetFiles(const std::vector<std::string> &words, bool noQuestion, int standardInput,
                       std::vector<std::string> *expanded, OptionError *error);

}  // namespace zelcli

#endif
