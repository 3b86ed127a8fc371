// Fuzzes a whole command run of the plug-in with server answers taken from the
// input, handed to the plug-in by the instant host as a server holds them:
// each row with the values it has (a row of another width than the statement
// asks for is the host's column mismatch), host names as NM elements where
// the answer says so, a request that failed where it says so. After every
// call the harness checks the host's side of the call contract: the buffer
// stays terminated within its capacity, and a finished run never leaves a
// statement behind.
//
// Input: answers separated by 0x1d, rows by 0x1e, columns by 0x1f; the first
// byte picks the command line. An answer that starts with 0x1c and a byte
// carries its host names as NM elements in the column that byte names
// (modulo 8); one that starts with 0x1b is a request that failed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "instant_host.h"
#include "zelcli.h"

namespace {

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

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "call contract broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" {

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
    std::vector<zelinstant::Answer> answers;
    std::vector<bool> failed;
    for (std::string text :
         split(std::string(reinterpret_cast<const char *>(data) + 1, size - 1), '\x1d')) {
        zelinstant::Answer answer;
        failed.push_back(!text.empty() && text[0] == '\x1b');
        if (failed.back()) {
            text.erase(0, 1);
        }
        if (text.size() >= 2 && text[0] == '\x1c') {
            answer.hostColumn = static_cast<unsigned char>(text[1]) % 8;
            text.erase(0, 2);
        }
        if (!text.empty()) {
            for (const std::string &row : split(text, '\x1e')) {
                answer.rows.push_back(split(row, '\x1f'));
            }
        }
        answers.push_back(answer);
    }
    zelinstant::setKeyedAnswers(answers);
    zelinstant::resetModuleState();
    char *buffer = static_cast<char *>(std::malloc(ZEL_REQUEST_CAPACITY));
    buffer[0] = '\0';
    int continuation = 0;
    for (int call = 0; call < 64; ++call) {
        char processed = 'N', send = 'N';
        // The answer to the statement of the call before, and its status.
        const size_t answer = static_cast<size_t>(call > 0 ? call - 1 : 0);
        const int status = call > 0 && answer < failed.size() && failed[answer] ? 6 : 0;
        restartagent(counts[pick], lines[pick], &buffer,
                     call > 0 ? zelinstant::answerText(answer) : "", status, &continuation,
                     &processed, &send);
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
    zelinstant::resetModuleState();
    return 0;
}

}  // extern "C"
