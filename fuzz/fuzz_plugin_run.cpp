// Fuzzes a whole command run of the plug-in with server answers taken from the
// input. The host services below hand the plug-in the input's rows; after
// every call the harness checks the host's side of the call contract: the
// buffer stays terminated within its capacity, and a finished run never
// leaves a statement behind.
//
// Input: answers separated by 0x1d, rows by 0x1e, columns by 0x1f; the first
// byte picks the command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelcli.h"

namespace {

std::vector<std::vector<std::vector<std::string>>> g_answers;
size_t g_next = 0;

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            return parts;
        }
        at = end + 1;
    }
}

char *copyOf(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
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

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "call contract broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" {

char gobcnt1h[16];
int gobcnmnt(void *, int) {
    return 0;
}
int getUserAuthorization(void) {
    return 1;
}
int parseSoapResponseIntoArray(const char *, int *rowCount, int columnCount, char ***values) {
    if (g_next >= g_answers.size()) {
        return 1;
    }
    const auto &rows = g_answers[g_next++];
    *rowCount = static_cast<int>(rows.size());
    if (rows.empty()) {
        return 0;  // no rows: no array, as the host hands out
    }
    char **array =
        static_cast<char **>(std::malloc(sizeof(char *) * rows.size() * columnCount + 1));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < columnCount; ++c) {
            array[r * columnCount + c] =
                copyOf(static_cast<size_t>(c) < rows[r].size() ? rows[r][c] : "");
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

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char w0[] = "zelcli", w1[] = "restartagent", m[] = "-m", n[] = "-n", t[] = "-t",
                f[] = "-f", a[] = "web01:LZ", b[] = "db01:DB", node[] = "web01:VQ", lz[] = "LZ",
                db[] = "db";
    static char *lines[][8] = {{w0, w1, m, a, f, nullptr},
                               {w0, w1, m, a, b, f, nullptr},
                               {w0, w1, n, node, t, lz, f, nullptr},
                               {w0, w1, n, node, t, lz, db, f}};
    static const int counts[] = {5, 6, 7, 8};
    if (size == 0) {
        return 0;
    }
    int pick = data[0] % 4;
    g_answers.clear();
    g_next = 0;
    for (const std::string &answer :
         split(std::string(reinterpret_cast<const char *>(data) + 1, size - 1), '\x1d')) {
        std::vector<std::vector<std::string>> rows;
        if (!answer.empty()) {
            for (const std::string &row : split(answer, '\x1e')) {
                rows.push_back(split(row, '\x1f'));
            }
        }
        g_answers.push_back(rows);
    }
    resetModuleState();
    char *buffer = static_cast<char *>(std::malloc(ZEL_REQUEST_CAPACITY));
    buffer[0] = '\0';
    int continuation = 0;
    for (int call = 0; call < 64; ++call) {
        char processed = 'N', send = 'N';
        restartagent(counts[pick], lines[pick], &buffer, "answer", 0, &continuation, &processed,
                     &send);
        if (strnlen(buffer, ZEL_REQUEST_CAPACITY) >= ZEL_REQUEST_CAPACITY) {
            broken("buffer not terminated within its capacity");
        }
        if (processed == 'Y') {
            if (std::strncmp(buffer, "SELECT", 6) == 0) {
                broken("a finished run left a statement");
            }
            break;
        }
        if (send != 'Y') {
            broken("a call neither finished nor left a statement");
        }
        continuation = 1;
    }
    std::free(buffer);
    resetModuleState();
    return 0;
}

}  // extern "C"
