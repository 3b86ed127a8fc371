// Queries on a finished run's transcript, and its readable form for assertion
// messages.
#include <sstream>

#include "scripted_host.h"

namespace zeltest {

// Matches keep the order of messages, and repeats stay: two messages of the service with one key
// give two entries. A service without messages gives an empty list.
std::vector<std::string> Transcript::keys(const std::string &service) const {
    std::vector<std::string> found;
    for (const auto &m : messages) {
        if (m.service == service) {
            found.push_back(m.key);
        }
    }
    return found;
}

// Index 0 is a hit and -1 a miss, hence the comparison with 0. The whole text must match, as
// traceIndex compares for equality.
bool Transcript::traced(const std::string &text) const {
    return traceIndex(text) >= 0;
}

// Returns copies, so the result remains usable after the transcript is gone.
std::vector<Message> Transcript::messagesOf(const std::string &service) const {
    std::vector<Message> found;
    for (const auto &m : messages) {
        if (m.service == service) {
            found.push_back(m);
        }
    }
    return found;
}

// Searches trace, the texts without their prefix, not traceRaw. A text traced twice gives its
// first position.
int Transcript::traceIndex(const std::string &text) const {
    for (size_t k = 0; k < trace.size(); ++k) {
        if (trace[k] == text) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

namespace {

// A zero character is spelled as a backslash and a 0, since the raw byte would be invisible in a
// message.
std::string flag(char c) {
    if (c == 0) {
        return "\\0";
    }
    return std::string(1, c);
}

}  // namespace

std::string Transcript::describe() const {
    std::ostringstream out;
    out << "--- run transcript ---\n";
    if (!failure.empty()) {
        out << "failure: " << failure << "\n";
    }
    for (size_t k = 0; k < calls.size(); ++k) {
        const Call &c = calls[k];
        out << "call " << k << ": result=" << c.result << " processed=" << flag(c.processed)
            << " sendSoapReq=" << flag(c.sendSoapReq) << " buffer=[" << c.buffer << "]\n";
    }
    for (const auto &s : statements) {
        out << "statement: " << s << "\n";
    }
    if (repliesExhausted) {
        out << "replies exhausted\n";
    }
    for (const auto &m : messages) {
        out << m.service << " key=" << m.key << " file=" << m.file << " params=";
        for (const auto &p : m.params) {
            out << "[" << p << "]";
        }
        // An empty list prints no brackets either; this mark tells a null list from it.
        if (m.paramsNull) {
            out << "(null)";
        }
        out << " ints=";
        for (int i : m.ints) {
            out << i << " ";
        }
        out << "\n";
    }
    for (const auto &p : parseCalls) {
        out << p.service << " columns=" << p.columnCount << " rc=" << p.rc << " rows=" << p.rows
            << " response=[" << p.response << "]\n";
    }
    out << "authorization calls: " << authorizationCalls << "\n";
    for (const auto &n : notes) {
        out << "note " << n.first << " = [" << n.second << "]\n";
    }
    const size_t shown = 200;
    size_t from = traceRaw.size() > shown ? traceRaw.size() - shown : 0;
    if (from > 0) {
        out << "(" << from << " earlier trace lines left out)\n";
    }
    for (size_t k = from; k < traceRaw.size(); ++k) {
        out << "trace: " << traceRaw[k] << "\n";
    }
    if (!stdoutText.empty()) {
        out << "stdout: [" << stdoutText << "]\n";
    }
    return out.str();
}

}  // namespace zeltest
