// The message services of the host: a key and its parameters become a line of
// text (or a JSON object) from the named catalogue.
#include "message_display.h"

#include <set>

#include <new>

#include "catalogue.h"
#include "memory_probe.h"
#include "output.h"
#include "zelhost.h"

namespace zelhost {

const char kNoAnswerKey[] = "027W";

namespace {

// Problem texts already reported, kept until resetMessageWarnings clears them.
std::set<std::string> g_reported;
// Each message shown overwrites open, while unanswered, once set, stays until resetQuestionState.
QuestionState g_question;
// Consulted only through passes, by the plug-in's services. A direct call of showMessage is not
// filtered.
MessageFilter g_filter;

// Whether the plug-in's message is shown.
bool passes(const std::string &key, const std::vector<std::string> &params,
            const std::string &file) {
    return !g_filter || g_filter(key, params, file);
}

void warnOnce(const std::string &problem) {
    // The insertion fails for a text already in the set, so each distinct problem is reported
    // once.
    if (g_reported.insert(problem).second) {
        hostError(problem);
    }
}

std::string joined(const std::vector<std::string> &params) {
    std::string text;
    for (const std::string &param : params) {
        if (!text.empty()) {
            text += ", ";
        }
        text += param;
    }
    return text;
}

std::vector<std::string> collectParams(char **params, int count) {
    std::vector<std::string> collected;
    if (params == nullptr || count < 1) {
        return collected;
    }
    // A larger count is cut to the number of parameters a message can place, and the entries
    // beyond it are not read.
    if (count > kMaxMessageParams) {
        count = kMaxMessageParams;
    }
    for (int i = 0; i < count; ++i) {
        // A null entry becomes an empty text so that the parameters after it keep their positions.
        collected.emplace_back(params[i] != nullptr ? params[i] : "");
    }
    return collected;
}

}  // namespace

// Keeps two forms of the parameters: the raw ones go into the message's own list, which the JSON
// record carries, and the printable ones are placed in its text. A message is emitted whether or
// not the catalogue has a text for it.
bool showMessage(const std::string &key, const std::vector<std::string> &params,
                 const std::string &file, bool prompt) {
    std::vector<std::string> shownParams;
    shownParams.reserve(params.size());
    for (const std::string &param : params) {
        shownParams.push_back(printable(param));
    }
    ShownMessage message;
    message.key = key;
    message.params = params;
    message.prompt = prompt;
    // Set before the catalogue is consulted, so a question counts as open even when its text is
    // missing.
    g_question.open = prompt;
    g_question.unanswered = g_question.unanswered || key == kNoAnswerKey;

    auto messages = catalogue(file);
    bool found = false;
    if (!messages->readable) {
        warnOnce("message catalogue unusable: " + messages->problem +
                 " (set --messages-dir or ZEL_MESSAGES_DIR)");
    } else {
        const std::string *text = messages->text(key, shownParams.size());
        if (text == nullptr) {
            warnOnce("no text for message " + printable(key) + " in " + file);
        } else {
            message.text = placeParameters(*text, shownParams);
            found = true;
        }
    }
    if (!found) {
        // This key matched no catalogue entry and may hold anything, so its control characters are
        // replaced before it is shown. Parameters "web01" and "LZ" give the text "web01, LZ".
        message.key = printable(key);
        message.text = joined(shownParams);
        if (prompt && !message.text.empty()) {
            // A prompt ends without a newline, so the space keeps the typed answer apart from the
            // text.
            message.text += " ";
        }
    }
    emitMessage(message);
    return found;
}

// Leaves the question state and the set of reported problems unchanged, unlike showMessage.
std::string messageText(const std::string &key, const std::vector<std::string> &params,
                        const std::string &file) {
    auto messages = catalogue(file);
    const std::string *text = messages->readable ? messages->text(key, params.size()) : nullptr;
    if (text == nullptr) {
        return std::string();
    }
    std::vector<std::string> shownParams;
    for (const std::string &param : params) {
        shownParams.push_back(printable(param));
    }
    return placeParameters(*text, shownParams);
}

void setMessageFilter(MessageFilter filter) {
    g_filter = std::move(filter);
}

std::string hintText(const std::string &file, const std::string &hintKey) {
    auto messages = catalogue(file);
    auto hint = messages->hints.find(hintKey);
    return hint == messages->hints.end() ? std::string() : hint->second;
}

void resetMessageWarnings() {
    g_reported.clear();
}

QuestionState questionState() {
    return g_question;
}

void resetQuestionState() {
    g_question = QuestionState();
}

namespace {

// The one body of the plug-in's two display services: 1 when the key is
// missing or has no entry, 0 when it was shown (or held back by the filter).
int displayKeyed(const char *msgKey, char **params, const char *msgFile, int paramCount,
                 bool prompt) {
    if (msgKey == nullptr) {
        return 1;
    }
    const std::vector<std::string> collected = collectParams(params, paramCount);
    const std::string file = msgFile != nullptr ? msgFile : "";
    if (!passes(msgKey, collected, file)) {
        // A message held back counts as success for the plug-in. As showMessage is not reached,
        // the question state stays as it was.
        return 0;
    }
    // The result is 1 when the catalogue had no text, even though the key and parameters were
    // shown in its place.
    return showMessage(msgKey, collected, file, prompt) ? 0 : 1;
}

}  // namespace

}  // namespace zelhost

extern "C" {

int displayMsg(const char *msgKey, char **params, const char *msgFile, int one, int paramCount,
               int complete) {
    (void)one;  // always 1: the message is shown indented by the host's rules
    try {
        // A complete of 0 marks a prompt, and any other value an ordinary message.
        return zelhost::displayKeyed(msgKey, params, msgFile, paramCount, complete == 0);
    } catch (const std::bad_alloc &) {
        // The plug-in gets the same 1 as for a missing text, so only this note tells the run loop
        // that memory ran out.
        zelhost::noteServiceOutOfMemory();
        return 1;
    }
}

int displayCliXmlMsg(const char *msgKey, char **params, const char *msgFile, int paramCount) {
    try {
        // Never a prompt, so a message shown here also clears an open question.
        return zelhost::displayKeyed(msgKey, params, msgFile, paramCount, false);
    } catch (const std::bad_alloc &) {
        zelhost::noteServiceOutOfMemory();
        return 1;
    }
}

int vOutputResourceData(char **texts, int value, int a, int b, char **blanks, int c) {
    (void)value;
    (void)a;
    (void)b;
    (void)blanks;
    (void)c;
    // Only the first text is used, and later entries of the array are not read.
    if (texts == nullptr || texts[0] == nullptr) {
        return 1;
    }
    try {
        // The filter comes before any change of state, so a line held back leaves an open question
        // open.
        if (!zelhost::passes("", {texts[0]}, "")) {
            return 0;
        }
        // This path bypasses showMessage, so it has to record by itself that the last thing shown
        // was no prompt.
        zelhost::g_question.open = false;
        zelhost::emitText(texts[0]);
    } catch (const std::bad_alloc &) {
        zelhost::noteServiceOutOfMemory();
        return 1;
    }
    return 0;
}

}  // extern "C"
