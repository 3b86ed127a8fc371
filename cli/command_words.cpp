// Checking a command's words.
#include "command_words.h"

#include <strings.h>

#include "edit_distance.h"
#include "output.h"
#include "target_file.h"
#include "zelhost_exit.h"

namespace zelcli {
namespace {

// Checks a command's words against one table of options, and turns values that name files into the
// names those files hold. Both passes walk the words from left to right and remember the option
// last seen, which decides what a following value may be. checkCommandWords notes which options
// are present; expandTargetFiles builds a new list, reading files and standard input on the way.
// Neither changes the words it is given, and both report the first trouble through refuse and stop
// there.
enum class Takes { Nothing, OneValue, Values };

struct CommandOption {
    const char *shortForm;
    const char *longForm;
    Takes takes;
    // The flag of CommandWords that the option sets, so a new row in the table needs no new branch
    // in checkCommandWords. A null pointer is allowed and sets nothing.
    bool CommandWords::*given;
};

const CommandOption kOptions[] = {
    {"-m", "--system", Takes::Values, &CommandWords::systems},
    {"-n", "--node", Takes::OneValue, &CommandWords::node},
    {"-t", "--type", Takes::Values, &CommandWords::types},
    {"-f", "--force", Takes::Nothing, &CommandWords::force},
};

// Written out by hand for the messages, so it has to be kept in step with kOptions.
const char kOptionList[] = "-m/--system, -n/--node, -t/--type, -f/--force";

// How far off a long form may be for the message to suggest it.
constexpr size_t kSuggestedDistance = 2;

bool sameWord(const std::string &word, const char *form) {
    return strcasecmp(word.c_str(), form) == 0;
}

// Gives a pointer into kOptions, so both forms of an option, in any case, give the same address.
// The whole word has to match: --system=db1 gives null.
const CommandOption *optionOf(const std::string &word) {
    for (const CommandOption &option : kOptions) {
        if (sameWord(word, option.shortForm) || sameWord(word, option.longForm)) {
            return &option;
        }
    }
    return nullptr;
}

// Returns false in all cases, so a caller can fill the error and leave in one statement.
bool refuse(OptionError *error, const std::string &message) {
    error->exitStatus = ZELCLI_EXIT_USAGE;
    error->message = message;
    return false;
}

std::string helpHint(const std::string &command) {
    return "run 'zelcli help " + command + "'";
}

// Tries the more specific explanations first: a value joined with =, then a misplaced host option,
// then a near miss among the long forms. For --system=db1 the = is at index 8, the part before it
// is a known option, and the message shows --system db1 as two words.
std::string unknownOption(const std::string &command, const std::string &word) {
    const std::string shown = zelhost::printable(word);
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
        const CommandOption *option = optionOf(word.substr(0, equals));
        if (option != nullptr) {
            return command + " has no option " + shown + ": give the value as a word of its own (" +
                   option->longForm + " " + zelhost::printable(word.substr(equals + 1)) + ")";
        }
    }
    if (isHostOptionWord(word)) {
        return "the host option " + shown + " comes after the command word " + command +
               "; host options go before it (zelcli " + shown + " ... " + command + " ...)";
    }
    std::string suggestion;
    if (word.compare(0, 2, "--") == 0) {
        std::vector<std::string> longForms;
        for (const CommandOption &option : kOptions) {
            longForms.emplace_back(option.longForm);
        }
        const std::string nearest = nearestWord(word, longForms);
        // A form more than two edits away would be a poor guess and is left out: --sytem is one
        // edit from --system and brings the suggestion, --xyz is too far from all four.
        if (editDistance(word, nearest) <= kSuggestedDistance) {
            suggestion = "did you mean " + nearest + "? ";
        }
    }
    return command + " has no option " + shown + " (" + suggestion + "its options: " + kOptionList +
           "; " + helpHint(command) + ")";
}

// The option words that take targets from files.
bool takesTargetFiles(const CommandOption *option) {
    return option != nullptr && option->takes == Takes::Values;
}

}  // namespace

bool checkCommandWords(const std::string &command, const std::vector<std::string> &words,
                       CommandWords *seen, OptionError *error) {
    *seen = CommandWords();
    // Help wins over errors anywhere in the words, so this scan comes before the checks: -m db1
    // --bogus -h succeeds, with help as the one flag set.
    for (const std::string &word : words) {
        if (sameWord(word, "-h") || sameWord(word, "--help")) {
            seen->help = true;
            return true;
        }
    }
    std::vector<const CommandOption *> given;
    const CommandOption *current = nullptr;
    size_t valuesOfCurrent = 0;
    std::string previous;  // the word before, for the messages
    for (const std::string &word : words) {
        // A leading dash makes a word an option even where a value could stand, so -m -x is
        // refused as an unknown option. An empty word has no first character to test and goes on
        // to the branches for values.
        if (!word.empty() && word[0] == '-') {
            const CommandOption *option = optionOf(word);
            if (option == nullptr) {
                return refuse(error, unknownOption(command, word));
            }
            // Compares addresses in the table, not spellings, so -m and a later --SYSTEM count as
            // a repeat.
            for (const CommandOption *earlier : given) {
                if (earlier == option) {
                    return refuse(error, "the option " + word + " (" + option->shortForm + "/" +
                                             option->longForm + ") is given twice; give all its " +
                                             "values after one " + option->shortForm);
                }
            }
            given.push_back(option);
            if (option->given != nullptr) {
                seen->*(option->given) = true;
            }
            // Values now belong to this option and are counted from zero. The option before it may
            // have had none; that is not refused here.
            current = option;
            valuesOfCurrent = 0;
        } else if (current == nullptr) {
            return refuse(error, "stray word " + zelhost::printable(word) +
                                     " before the first option of " + command +
                                     " (values follow their option, as in -m NAME; " +
                                     helpHint(command) + ")");
        } else if (current->takes == Takes::Nothing) {
            return refuse(error, std::string("the option ") + current->shortForm +
                                     " takes no value; stray word " + zelhost::printable(word) +
                                     " after it");
        } else if (word.find_first_not_of(" \t") == std::string::npos) {
            // Sent on, it would name nothing the server has.
            return refuse(error, std::string("an empty value after ") + current->shortForm +
                                     ": give a name (" + current->shortForm + " NAME), or leave " +
                                     "the empty word out");
        } else if (current->takes == Takes::OneValue && valuesOfCurrent == 1) {
            // For -n a b the count is 1 when b arrives and previous still holds a, so the message
            // says stray word b after -n a.
            return refuse(error, std::string("the option ") + current->shortForm +
                                     " takes one value; stray word " + zelhost::printable(word) +
                                     " after " + current->shortForm + " " +
                                     zelhost::printable(previous));
        } else {
            ++valuesOfCurrent;
        }
        previous = word;
    }
    return true;
}

// Keeps the order of the words: a file's names go in where the word naming the file stood. On
// false, expanded holds just the part built so far.
bool expandTargetFiles(const std::vector<std::string> &words, bool noQuestion, int standardInput,
                       std::vector<std::string> *expanded, OptionError *error) {
    expanded->clear();
    const CommandOption *current = nullptr;
    bool inputRead = false;
    std::vector<std::string> fromFiles;  // the names of all the files so far
    for (const std::string &word : words) {
        if (!word.empty() && word[0] == '-') {
            // Null after a word that is no known option; the values behind it are then copied
            // untouched, a leading @ included.
            current = optionOf(word);
            expanded->push_back(word);
            continue;
        }
        if (current == nullptr || word.empty() || word[0] != '@') {
            expanded->push_back(word);
            continue;
        }
        // Tested before the file form, since @@ starts with @ as well. Dropping one character
        // turns @@db into the name @db.
        if (word.compare(0, 2, "@@") == 0) {
            expanded->push_back(word.substr(1));
            continue;
        }
        const std::string path = word.substr(1);
        // current is not null here, as words without an option before them were copied above.
        if (!takesTargetFiles(current)) {
            return refuse(error, std::string("the option ") + current->shortForm +
                                     " takes one name, not a file of names (" +
                                     zelhost::printable(word) +
                                     "); @FILE goes with -m and -t, and a name starting with @ "
                                     "is given as @@NAME");
        }
        if (path.empty()) {
            return refuse(error, std::string("no file named after @ (") + current->shortForm +
                                     " @FILE, or @- for standard input)");
        }
        if (path == "-") {
            // The first @- reads the input to its use, so a second one could not get the same
            // names again.
            if (inputRead) {
                return refuse(error, "@- is given twice; standard input can be read only once");
            }
            if (!noQuestion) {
                return refuse(error, std::string(current->shortForm) +
                                         " @- reads the targets from standard input, where the "
                                         "question could not be answered: pass -f, or --plan "
                                         "before the command word");
            }
            inputRead = true;
        }
        std::string text;
        std::string why;
        // Marks where this file's names begin, as fromFiles grows over all the files. If the first
        // file gave 3 names and the second gives 2, before is 3 and the names at 3 and 4 are the
        // ones inserted below.
        const size_t before = fromFiles.size();
        if (!readTargetFile(path, standardInput, &text, &why) ||
            !parseTargetNames(text, path, &fromFiles, &why)) {
            return refuse(error, why);
        }
        // Passed over in silence, such a file would leave its option with fewer values than the
        // user meant, or with none.
        if (fromFiles.size() == before) {
            return refuse(error, "the targets file " + shownTargetFile(path) +
                                     " names no target (one name a line; # starts a comment)");
        }
        expanded->insert(expanded->end(), fromFiles.begin() + static_cast<long>(before),
                         fromFiles.end());
    }
    return true;
}

}  // namespace zelcli
