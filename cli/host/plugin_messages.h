// The keys of the command's own messages (its catalogue) that the host reads
// to follow a run: what it reached, and where a target's messages begin.
#ifndef ZELHOST_PLUGIN_MESSAGES_H
#define ZELHOST_PLUGIN_MESSAGES_H

namespace zelhost {

constexpr char kQuestionKey[] = "006I";       // the question before the first command
constexpr char kSendingKey[] = "007I";        // a command is about to be sent (a target begins)
constexpr char kCarriedOutKey[] = "008I";     // the command was carried out
constexpr char kAlreadyKey[] = "014I";        // no command needed (a target begins and ends)
constexpr char kLocalDoneKey[] = "015I";      // local agent type: done
constexpr char kLocalFailedKey[] = "016E";    // local agent type: failed
constexpr char kLocalUntriedKey[] = "017E";   // local agent type: not tried
constexpr char kLocalQuestionKey[] = "018I";  // the local question

}  // namespace zelhost

#endif
