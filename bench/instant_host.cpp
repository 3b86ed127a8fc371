#include "instant_host.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "zelcli.h"

namespace {

std::vector<zelinstant::Rows> g_answers;
size_t g_next = 0;
bool g_repeatLast = false;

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

void rewindAnswers() {
    g_next = 0;
}

size_t answersLeft() {
    return g_next < g_answers.size() ? g_answers.size() - g_next : 0;
}

void resetModuleState() {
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
int parseSoapResponseIntoArray(const char *, int *rowCount, int columnCount, char ***values) {
    if (g_next >= g_answers.size() && !(g_repeatLast && !g_answers.empty())) {
        return 1;
    }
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
        for (int c = 0; c < columnCount; ++c) {
            *next++ = static_cast<size_t>(c) < given ? copyOf(row[c]) : copyOf(std::string());
        }
    }
    *values = array;
    return 0;
}
int parseChildValueFromSoapResponse(const char *, const char *, const char *, char **) {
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
