// Where the host's messages go and how they look: text lines for people, or one
// JSON object per line for programs (--output json).
#ifndef ZELHOST_OUTPUT_H
#define ZELHOST_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

namespace zelhost {

enum class OutputMode { Text, Json };

// The version of the JSON records' form (docs/json-output.md), carried by
// every record as "schema".
constexpr int kJsonSchemaVersion = 1;

void setOutputMode(OutputMode mode);
OutputMode outputMode();

// Whether answers are typed on a terminal, which echoes them with their
// newline: 1 yes, 0 no, -1 (default) find out from standard input. When they
// are not, the line after a prompt is started by the host.
void setTerminalInput(int state);

// Redirects the two streams (tests); null restores stdout and stderr.
void setOutputStreams(FILE *out, FILE *err);
FILE *outStream();
FILE *errStream();

// One keyed message as shown to the user.
struct ShownMessage {
    std::string key;                  // as the plug-in named it, e.g. "006I"
    std::vector<std::string> params;  // parameter texts, in order
    std::string text;                 // the text with its parameters placed
    bool prompt = false;              // the plug-in reads an answer right after it
    char severity = 0;                // 'E', 'W', 'I'; 0: from the key's last letter
};

// 'E' error, 'W' warning, anything else information.
char severityOf(const std::string &key);
const char *severityName(char severity);

// Text mode: "ZEL006I text" (errors on stderr, the rest on stdout; a prompt
// without a newline, flushed). JSON mode: one object on stdout.
void emitMessage(const ShownMessage &message);
// A message made ready ahead, so that it can be shown when no memory is left
// to build it: the line as emitMessage would write it (never a prompt).
struct PreparedMessage {
    std::string line;      // with its newline; empty: nothing prepared
    bool toError = false;  // text mode: an error, on stderr
};
PreparedMessage prepareMessage(const ShownMessage &message);
// Writes a prepared message as emitMessage would. Allocates nothing.
void emitPrepared(const PreparedMessage &prepared);
// A plain text line for the user (vOutputResourceData).
void emitText(const std::string &text);
// JSON mode only: the closing {"result":N} line. Allocates nothing.
void emitResult(int result);
// A JSON object's text made member by member, each value written by the
// JSON library as a single value: no container of the library is built, as
// one (of version 3.11.2) cannot always be freed once memory has run out.
class JsonMembers {
  public:
    JsonMembers &add(const char *name, const std::string &text);
    JsonMembers &add(const char *name, const char *text);
    JsonMembers &add(const char *name, bool value);
    JsonMembers &add(const char *name, size_t value);
    JsonMembers &add(const char *name, double value);
    // A value already written as JSON (an object's or array's text).
    JsonMembers &addJson(const char *name, const std::string &json);
    // The members between braces.
    std::string object() const { return "{" + text_ + "}"; }
    const std::string &members() const { return text_; }

  private:
    JsonMembers &member(const char *name, const std::string &json);
    std::string text_;
};

// JSON mode only: object as one line, with "schema" and "record" (its kind)
// in front of its own members.
void emitRecord(const char *record, const JsonMembers &members);
// One line "zelcli: <reason>" on stderr, whatever the output mode; in JSON
// mode also an "error" record on stdout (severity "warning" when the reason
// starts with "warning: "). Allocates nothing itself, so that it
// can say "out of memory".
void hostError(const std::string &reason);
void hostError(const char *reason);

// One line "zelcli: <text>" on stderr only: a notice that the JSON output
// gives as a record of its own.
void hostNotice(const std::string &text);

// While muted, nothing is written at all (a pass of the run whose output is
// not the user's: the host's look at the whole batch).
void setOutputMuted(bool muted);

// The text with control characters (terminal escapes included) shown as '?',
// for texts that come from outside (server answers, command-line words).
std::string printable(const std::string &text);

}  // namespace zelhost

#endif
