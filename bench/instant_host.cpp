/*
 * Answers the plug-in's host calls from memory, so that a run needs no server. The parser takes
 * its rows from one of two stores: a queue consumed in order through a shared cursor, or a keyed
 * list picked by the response text and readable any number of times. Text without the key prefix
 * falls through to the queue. Set the answers before a run, and rewind the queue and reset the
 * module state between runs. The stores are plain globals without locks, so one thread at a time
 * may use them.
 */
#include "instant_host.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "zelcli.h"

namespace {

std::vector<zelinstant::Rows> g_answers;
size_t g_next = 0;
bool g_repeatLast = false;

std::vector<zelinstant::Answer> g_keyed;
std::vector<std::string> g_keys;
// XML 1.0 does not allow the byte 2, so a well-formed response is never taken for a key.
const char kKeyPrefix[] = "\x02instant answer ";

// The keyed answer text names, or null; *known false past the last one.
const zelinstant::Answer *keyedAnswer(const char *text, bool *keyed) {
    const size_t prefix = sizeof kKeyPrefix - 1;
    *keyed = text != nullptr && std::strncmp(text, kKeyPrefix, prefix) == 0;
    if (!*keyed) {
        return nullptr;
    }
    // With three answers set, the text of answerText(3) parses to 3, which is out of range: the
    // result is null while *keyed stays true, and the readers fail instead of turning to the
    // queue.
    const size_t k = std::strtoul(text + prefix, nullptr, 10);
    return k < g_keyed.size() ? &g_keyed[k] : nullptr;
}

char *copyOf(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

namespace zelinstant {

void setAnswers(std::vector<Rows> answers, bool repeatLast) {
    g_answers = std::move(answers);
    g_next = 0;
    g_repeatLast = repeatLast;
}

void setKeyedAnswers(std::vector<Answer> answers) {
    g_keyed = std::move(answers);
}

const char *answerText(size_t k) {
    while (g_keys.size() <= k) {
        g_keys.push_back(kKeyPrefix + std::to_string(g_keys.size()));
    }
    return g_keys[k].c_str();
}

void rewindAnswers() {
    g_next = 0;
}

size_t answersLeft() {
    // With repeatLast the cursor runs on past the end, where the bare subtraction would wrap
    // round.
    return g_next < g_answers.size() ? g_answers.size() - g_next : 0;
}

void resetModuleState() {
    // The current record may be in the vector or still outside it; skipping it here and deleting
    // it afterwards frees it exactly once either way.
    for (agent_info *rec : m_AgentInfoVector) {
        if (rec != m_currentAgentInfo) {
            delete rec;
        }
    }
    delete m_currentAgentInfo;
    m_currentAgentInfo = nullptr;
    m_AgentInfoVector.clear();
    m_msnArray.clear();
    m_agentTypeArray.clear();
    m_currentQueryType = NO_QUERY;
    m_forceFlag = 0;
    m_msnArrayIdx = m_agentTypeArrayIdx = m_currentVectorIdx = 0;
}

}  // namespace zelinstant

extern "C" {

char gobcnt1h[16];
int gobcnmnt(void *, int) {
    return 0;
}
int getUserAuthorization(void) {
    return 1;
}
int parseSoapResponseIntoArray(const char *response, int *rowCount, int columnCount,
                               char ***values) {
    bool keyed = false;
    if (const zelinstant::Answer *answer = keyedAnswer(response, &keyed)) {
        *rowCount = 0;
        *values = nullptr;
        // All widths are checked before anything is allocated, so a mismatch leaves no rows and a
        // null array.
        for (const std::vector<std::string> &row : answer->rows) {
            if (row.size() != static_cast<size_t>(columnCount)) {
                return 4;  // the host's column mismatch
            }
        }
        if (answer->rows.empty()) {
            return 0;
        }
        char **array = static_cast<char **>(
            std::malloc(sizeof(char *) * answer->rows.size() * static_cast<size_t>(columnCount)));
        char **next = array;
        for (const std::vector<std::string> &row : answer->rows) {
            for (const std::string &value : row) {
                *next++ = copyOf(value);
            }
        }
        *rowCount = static_cast<int>(answer->rows.size());
        *values = array;
        return 0;
    }
    if (keyed || (g_next >= g_answers.size() && !(g_repeatLast && !g_answers.empty()))) {
        return 1;
    }
    // Clamping serves the repeat: with two answers and the cursor at 5, index 1 is read.
    const zelinstant::Rows &rows = g_answers[std::min(g_next, g_answers.size() - 1)];
    ++g_next;
    *rowCount = static_cast<int>(rows.size());
    if (rows.empty()) {
        return 0;  // no rows: no array, as the host hands out
    }
    char **array =
        static_cast<char **>(std::malloc(sizeof(char *) * rows.size() * columnCount + 1));
    char **next = array;
    for (const std::vector<std::string> &row : rows) {
        size_t given = row.size();
        // A row longer than columnCount is cut to it.
        for (int c = 0; c < columnCount; ++c) {
            *next++ = static_cast<size_t>(c) < given ? copyOf(row[c]) : copyOf(std::string());
        }
    }
    *values = array;
    return 0;
}
int parseChildValueFromSoapResponse(const char *, const char *, const char *response,
                                    char **value) {
    *value = nullptr;
    bool keyed = false;
    const zelinstant::Answer *answer = keyedAnswer(response, &keyed);
    if (keyed && answer == nullptr) {
        return 1;
    }
    // Unkeyed text, or an answer without a host column, succeeds with a null value.
    if (answer == nullptr || answer->hostColumn < 0) {
        return 0;
    }
    for (const std::vector<std::string> &row : answer->rows) {
        const size_t column = static_cast<size_t>(answer->hostColumn);
        // In "x<NM>web01</NM>" open is 1 and close is 10, so five characters from position 5 give
        // "web01".
        const size_t open = column < row.size() ? row[column].find("<NM>") : std::string::npos;
        const size_t close =
            open == std::string::npos ? std::string::npos : row[column].find("</NM>", open);
        if (close != std::string::npos) {
            *value = copyOf(row[column].substr(open + 4, close - open - 4));
            return 0;
        }
    }
    return 0;
}
int displayMsg(const char *, char **, const char *, int, int, int) {
    return 0;
}
int displayCliXmlMsg(const char *, char **, const char *, int) {
    return 0;
}
int vOutputResourceData(char **, int, int, int, char **, int) {
    return 0;
}

}  // extern "C"
