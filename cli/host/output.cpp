// Text and JSON output of the host's messages.
#include "output.h"

#include <unistd.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "printable_text.h"
#include "progress.h"

namespace zelhost {
namespace {

OutputMode g_mode = OutputMode::Text;
FILE *g_out = nullptr;
FILE *g_err = nullptr;
int g_terminalInput = -1;
FILE *g_openPrompt = nullptr;  // the stream whose last line is a prompt
bool g_muted = false;

// Ends the prompt's line before anything else is written, unless the
// terminal already did with the echoed answer.
void closePrompt() {
    if (g_openPrompt == nullptr) {
        return;
    }
    const bool terminal = g_terminalInput < 0 ? isatty(STDIN_FILENO) == 1 : g_terminalInput == 1;
    if (!terminal) {
        std::fputc('\n', g_openPrompt);
        std::fflush(g_openPrompt);
    }
    g_openPrompt = nullptr;
}

// "006I" -> "ZEL006I"; keys of other forms (the deployment component's) as they are.
std::string displayedKey(const std::string &key) {
    bool ours = key.size() == 4;
    for (size_t i = 0; ours && i < 3; ++i) {
        ours = key[i] >= '0' && key[i] <= '9';
    }
    return ours ? "ZEL" + key : key;
}

// A JSON string of text; bytes that are not UTF-8 become U+FFFD.
std::string jsonText(const std::string &text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void writeJsonLine(const std::string &line) {
    clearProgress();
    FILE *out = outStream();
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

}  // namespace

void setTerminalInput(int state) {
    g_terminalInput = state;
}

void setOutputMode(OutputMode mode) {
    g_mode = mode;
}
OutputMode outputMode() {
    return g_mode;
}

void setOutputStreams(FILE *out, FILE *err) {
    g_out = out;
    g_err = err;
    g_openPrompt = nullptr;
}
FILE *outStream() {
    return g_out ? g_out : stdout;
}
FILE *errStream() {
    return g_err ? g_err : stderr;
}

char severityOf(const std::string &key) {
    char last = key.empty() ? 'I' : key.back();
    return last == 'E' || last == 'W' ? last : 'I';
}

const char *severityName(char severity) {
    switch (severity) {
        case 'E':
            return "error";
        case 'W':
            return "warning";
        default:
            return "info";
    }
}

namespace {

// A JSON string of text, written character by character: nothing allocated.
void writeJsonString(FILE *out, const char *text) {
    std::fputc('"', out);
    for (const char *at = text; *at != '\0'; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\') {
            std::fputc('\\', out);
            std::fputc(c, out);
        } else if (c < 0x20 || c == 0x7f || c >= 0x80) {
            // Only ASCII is written as it is: a reason may hold bytes that
            // are not UTF-8, and each line must stay valid JSON.
            if (c >= 0x80) {
                std::fputc('?', out);
            } else {
                std::fprintf(out, "\\u%04x", static_cast<unsigned>(c));
            }
        } else {
            std::fputc(c, out);
        }
    }
    std::fputc('"', out);
}

// Emits nothing while muted.
bool muted() {
    return g_muted;
}

}  // namespace

void setOutputMuted(bool muted) {
    g_muted = muted;
}

JsonMembers &JsonMembers::member(const char *name, const std::string &json) {
    text_ += (text_.empty() ? "" : ",") + jsonText(name) + ":" + json;
    return *this;
}
JsonMembers &JsonMembers::add(const char *name, const std::string &text) {
    return member(name, jsonText(text));
}
JsonMembers &JsonMembers::add(const char *name, const char *text) {
    return member(name, jsonText(text));
}
JsonMembers &JsonMembers::add(const char *name, bool value) {
    return member(name, value ? "true" : "false");
}
JsonMembers &JsonMembers::add(const char *name, size_t value) {
    return member(name, std::to_string(value));
}
JsonMembers &JsonMembers::add(const char *name, double value) {
    return member(name, nlohmann::json(value).dump());
}
JsonMembers &JsonMembers::addJson(const char *name, const std::string &json) {
    return member(name, json);
}

namespace {

// "schema" and "record" in front of the record's own members.
void writeRecord(const char *record, const std::string &members) {
    if (g_mode != OutputMode::Json || muted()) {
        return;
    }
    std::string line =
        "{\"schema\":" + std::to_string(kJsonSchemaVersion) + ",\"record\":" + jsonText(record);
    line += members.empty() ? std::string("}") : "," + members + "}";
    std::fflush(errStream());
    writeJsonLine(line);
}

}  // namespace

void emitRecord(const char *record, const JsonMembers &members) {
    writeRecord(record, members.members());
}

namespace {

// The message's JSON record. Composed of its values one by one: a container
// of the JSON library (3.11.2) cannot always be freed once memory has run
// out, and a message may be the one that says so.
std::string messageRecord(const ShownMessage &message, char severity) {
    std::string params;
    for (const std::string &param : message.params) {
        params += (params.empty() ? "" : ",") + jsonText(param);
    }
    return "{\"schema\":" + std::to_string(kJsonSchemaVersion) +
           ",\"record\":\"message\",\"key\":" + jsonText(message.key) +
           ",\"severity\":" + jsonText(severityName(severity)) + ",\"params\":[" + params +
           "],\"text\":" + jsonText(message.text) + "}";
}

std::string textLine(const ShownMessage &message) {
    return message.key.empty() ? message.text : displayedKey(message.key) + " " + message.text;
}

}  // namespace

void emitMessage(const ShownMessage &message) {
    if (muted()) {
        return;
    }
    clearProgress();
    char severity = message.severity != 0 ? message.severity : severityOf(message.key);
    if (g_mode == OutputMode::Json) {
        std::fflush(errStream());
        writeJsonLine(messageRecord(message, severity));
        return;
    }
    closePrompt();
    FILE *stream = severity == 'E' ? errStream() : outStream();
    // Keep the two streams in order on a terminal that shows both.
    std::fflush(stream == outStream() ? errStream() : outStream());
    std::string line = textLine(message);
    std::fputs(line.c_str(), stream);
    if (message.prompt) {
        g_openPrompt = stream;
    } else {
        std::fputc('\n', stream);
    }
    std::fflush(stream);
}

PreparedMessage prepareMessage(const ShownMessage &message) {
    const char severity = message.severity != 0 ? message.severity : severityOf(message.key);
    PreparedMessage prepared;
    if (g_mode == OutputMode::Json) {
        prepared.line = messageRecord(message, severity);
    } else {
        prepared.line = textLine(message);
        prepared.toError = severity == 'E';
    }
    prepared.line += '\n';
    return prepared;
}

void emitPrepared(const PreparedMessage &prepared) {
    if (muted() || prepared.line.empty()) {
        return;
    }
    clearProgress();
    FILE *stream = g_mode == OutputMode::Text && prepared.toError ? errStream() : outStream();
    if (g_mode == OutputMode::Text) {
        closePrompt();
    }
    std::fflush(stream == outStream() ? errStream() : outStream());
    std::fputs(prepared.line.c_str(), stream);
    std::fflush(stream);
}

void emitText(const std::string &text) {
    if (muted()) {
        return;
    }
    clearProgress();
    if (g_mode == OutputMode::Json) {
        ShownMessage message;
        message.text = text;
        writeJsonLine(messageRecord(message, 'I'));
        return;
    }
    closePrompt();
    FILE *out = outStream();
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void emitResult(int result) {
    if (g_mode != OutputMode::Json) {
        return;
    }
    clearProgress();
    // Also the last line of a run that ran out of memory: no JSON object.
    char line[32];
    std::snprintf(line, sizeof line, "{\"result\":%d}\n", result);
    FILE *out = outStream();
    std::fputs(line, out);
    std::fflush(out);
}

namespace {

// The "zelcli: " line on stderr.
void writeHostLine(const char *text) {
    clearProgress();
    closePrompt();
    std::fflush(outStream());
    FILE *err = errStream();
    std::fputs("zelcli: ", err);
    std::fputs(text, err);
    std::fputc('\n', err);
    std::fflush(err);
}

}  // namespace

void hostNotice(const std::string &text) {
    if (!muted()) {
        writeHostLine(text.c_str());
    }
}

void hostError(const char *reason) {
    if (muted()) {
        return;
    }
    writeHostLine(reason);
    if (g_mode == OutputMode::Json) {
        const bool warning = std::strncmp(reason, "warning: ", 9) == 0;
        FILE *out = outStream();
        std::fprintf(out, "{\"schema\":%d,\"record\":\"error\",\"severity\":\"%s\",\"text\":",
                     kJsonSchemaVersion, warning ? "warning" : "error");
        writeJsonString(out, reason);
        std::fputs("}\n", out);
        std::fflush(out);
    }
}

void hostError(const std::string &reason) {
    hostError(reason.c_str());
}

std::string printable(const std::string &text) {
    return zelcommon::printableText(text);
}

}  // namespace zelhost
