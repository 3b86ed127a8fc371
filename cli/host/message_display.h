// Showing keyed messages from the catalogues, for the plug-in (displayMsg,
// displayCliXmlMsg, vOutputResourceData) and for the run loop.
#ifndef ZELHOST_MESSAGE_DISPLAY_H
#define ZELHOST_MESSAGE_DISPLAY_H

#include <functional>
#include <string>
#include <vector>

namespace zelhost {

// Most parameters a message can place ({1}..{5}).
constexpr int kMaxMessageParams = 5;

// Shows key from the catalogue file with its parameters. When the file or the
// key is missing, shows the key and the parameters as they are (and says once
// on stderr what is missing). Returns true when the catalogue's text was used.
bool showMessage(const std::string &key, const std::vector<std::string> &params,
                 const std::string &file, bool prompt);

// The text of key in the catalogue file with its parameters placed; empty
// when the file or the key is missing (nothing is shown or reported).
std::string messageText(const std::string &key, const std::vector<std::string> &params,
                        const std::string &file);

// Sees every message the plug-in asks to show (a plain text line with an
// empty key and the text as its one parameter) before it is shown; it is
// shown only when the filter returns true. An empty filter shows all.
using MessageFilter = std::function<bool(
    const std::string &key, const std::vector<std::string> &params, const std::string &file)>;
void setMessageFilter(MessageFilter filter);

// A catalogue's hint text for hintKey ("HP"), empty when it has none.
std::string hintText(const std::string &file, const std::string &hintKey);

// Forgets which missing catalogues and keys were already reported (tests).
void resetMessageWarnings();

// The key a command shows when the input ended before its question was
// answered ("027W": nothing was done).
extern const char kNoAnswerKey[];

// What the run's questions came to, as seen from the messages shown: a
// question is a prompt (a message the plug-in reads an answer right after).
struct QuestionState {
    bool open = false;        // the last message shown was a prompt
    bool unanswered = false;  // kNoAnswerKey was shown
};
QuestionState questionState();
void resetQuestionState();

}  // namespace zelhost

#endif
