// What a run says once a command has been sent.
#include "after_sending.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "message_display.h"
#include "run_loop.h"
#include "run_observer.h"
#include "soap_parse.h"
#include "zelhost.h"
#include "zelhost_exit.h"
#include "zelhost_rc.h"

namespace zelhost {
namespace {

// The host's messages (kHostMessageFile), each naming the command, the
// managed system and the node.
const char kAnswerLostKey[] = "ZCL003E";      // the connection failed after sending
const char kAnswerUnusableKey[] = "ZCL004E";  // the answer cannot be used (line above)
const char kOutOfMemoryKey[] = "ZCL005E";     // zelcli ran out of memory after sending
const char kRunFailedKey[] = "ZCL006E";       // the run failed after sending (line above)

// The result of the operating-system agent being down (RETVAL 19): the
// command ends with 9; any other failure with 7.
constexpr long kOsAgentDown = 19;
constexpr int kOsAgentDownResult = 9;
constexpr int kCommandFailedResult = 7;

// A failure after which the server may have received the request and carried
// it out: the answer was lost, not the request.
bool answerLost(const SoapOutcome &outcome) {
    return outcome.mayHaveArrived &&
           (outcome.status == ZELHOST_SEND_NO_CONNECTION || outcome.status == ZELHOST_SEND_TIMEOUT);
}

// An answer that arrived but cannot be read, so it cannot say whether the
// server carried the request out. (A fault or an HTTP error status is the
// server's refusal: it commits a command only with an answer it can send.)
bool answerUnreadable(const SoapOutcome &outcome) {
    return outcome.status == ZELHOST_SEND_NOT_XML || outcome.status == ZELHOST_SEND_TOO_LARGE ||
           outcome.status == ZELHOST_SEND_UNUSABLE;
}

std::vector<std::string> paramsOf(const DeploymentTarget &target) {
    return {target.command, target.managedSystem, target.node};
}

std::string named(const DeploymentTarget &target) {
    return "the " + printable(target.command) + " command for managed system " +
           printable(target.managedSystem) + " on node " + printable(target.node);
}

// The column of the select list named name (any case), or fallback when the
// list has no such column.
size_t columnOf(const DeploymentTarget &target, const char *name, size_t fallback) {
    for (size_t i = 0; i < target.columns.size(); ++i) {
        if (upperSql(target.columns[i]) == name) {
            return i;
        }
    }
    return fallback;
}

// RETVAL as a number: digits, with an optional '-'; false for anything else.
bool retvalNumber(const std::string &text, long *value) {
    const size_t digits = text.size() - (text.empty() || text[0] != '-' ? 0 : 1);
    if (digits == 0 || digits > 9) {
        return false;
    }
    for (size_t i = text.size() - digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    *value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

void AfterSending::leaving(const DeploymentTarget &target) {
    ShownMessage message;
    message.key = kOutOfMemoryKey;
    message.params = paramsOf(target);
    message.text = messageText(kOutOfMemoryKey, message.params, kHostMessageFile);
    if (message.text.empty()) {
        message.text = "zelcli ran out of memory after " + named(target) +
                       " was sent, so it may have been carried out";
    }
    outOfMemory_ = prepareMessage(message);
    target_ = target;
    row_ = Row();
    sent_ = true;
    open_ = true;
    pending_ = false;
    observer_->deploymentSent(target);
}

void AfterSending::unknown(const char *key) {
    if (unknownKey_ == nullptr) {
        unknownKey_ = key;
        unknownTarget_ = target_;
    }
    settle(Outcome::Unknown, std::string(), true);
}

void AfterSending::settle(Outcome outcome, const std::string &key, bool requestFailed) {
    if (!open_) {
        return;
    }
    open_ = false;
    pending_ = false;
    observer_->deploymentSettled(outcome, key, requestFailed);
}

AfterSending::Row AfterSending::readRow(const std::string &body) {
    Row row;
    const int columns = static_cast<int>(target_.columns.size());
    size_t rows = 0;
    std::string why;
    // An answer of the wrong width is the plug-in's to report when it reads it.
    if (columns < 1 || countSelectRows(body.c_str(), columns, &rows, &why) != ZELHOST_PARSE_OK) {
        return row;
    }
    if (rows != 1) {
        hostError("the server's answer to " + named(target_) + " holds " +
                  (rows == 0 ? std::string("no row") : std::to_string(rows) + " rows") +
                  " where one row with its result was expected");
        return row;
    }
    int rowCount = 0;
    char **values = nullptr;
    if (parseSoapResponseIntoArray(body.c_str(), &rowCount, columns, &values) != 0 ||
        rowCount != 1) {
        throw std::bad_alloc();  // read once already: only memory can fail it now
    }
    std::vector<std::string> cells;
    for (int i = 0; i < columns; ++i) {
        cells.emplace_back(values[i] != nullptr ? values[i] : "");
    }
    for (int i = 0; i < columns; ++i) {
        std::free(values[i]);
    }
    std::free(values);
    const std::string &retval = cells[columnOf(target_, "RETVAL", 0)];
    long number = 0;
    if (!retvalNumber(retval, &number)) {
        hostError("the server's answer to " + named(target_) + " gives RETVAL '" +
                  printable(retval) + "', which is no number");
        return row;
    }
    row.usable = true;
    if (number == 0) {
        row.outcome = Outcome::Done;
        row.expectedResult = 0;
    } else {
        const size_t keyColumn = columnOf(target_, "RETMSGID", 1);
        row.outcome = Outcome::Failed;
        row.key = keyColumn < cells.size() && !cells[keyColumn].empty() ? cells[keyColumn]
                                                                        : "RETVAL " + retval;
        row.expectedResult = number == kOsAgentDown ? kOsAgentDownResult : kCommandFailedResult;
    }
    return row;
}

void AfterSending::exchanged(const SoapOutcome &outcome) {
    if (!open_) {
        return;
    }
    if (answerLost(outcome)) {
        unknown(kAnswerLostKey);
    } else if (answerUnreadable(outcome)) {
        unknown(kAnswerUnusableKey);
    } else if (outcome.status != ZELHOST_SEND_OK) {
        settle(Outcome::Failed, std::string(), true);  // refused, or never arrived
    } else {
        row_ = readRow(outcome.body);
        if (!row_.usable) {
            unknown(kAnswerUnusableKey);
        } else {
            pending_ = true;  // settled when the command has taken it in
        }
    }
}

void AfterSending::pluginReturned(bool finished, int result) {
    if (!pending_) {
        return;
    }
    if (finished && result != row_.expectedResult) {
        // The command could not take the answer in: what it says now is not
        // what became of the command.
        hostError("the command could not take in the server's answer to " + named(target_) +
                  ": it ended with result " + std::to_string(result) +
                  " where the answer leads to " + std::to_string(row_.expectedResult));
        unknown(kRunFailedKey);
        return;
    }
    settle(row_.outcome, row_.key, false);
}

int AfterSending::endUnknown() {
    showMessage(unknownKey_, paramsOf(unknownTarget_), kHostMessageFile, false);
    return ZELCLI_EXIT_OUTCOME_UNKNOWN;
}

int AfterSending::brokeOff(Break cause, int status) {
    if (!sent_) {
        return status;
    }
    broken_ = true;
    if (cause == Break::OutOfMemory) {
        // Its outcome first (setting it allocates nothing; its record may
        // not be written), then the message made ready before it left.
        try {
            if (open_) {
                unknown(kOutOfMemoryKey);
            }
        } catch (const std::bad_alloc &) {
        }
        emitPrepared(outOfMemory_);
        return ZELCLI_EXIT_OUTCOME_UNKNOWN;
    }
    if (open_) {
        unknown(kRunFailedKey);
    }
    showMessage(kRunFailedKey, paramsOf(unknownKey_ != nullptr ? unknownTarget_ : target_),
                kHostMessageFile, false);
    return ZELCLI_EXIT_OUTCOME_UNKNOWN;
}

}  // namespace zelhost
