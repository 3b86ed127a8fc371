// A stand-in command plug-in for the host tests. It mounts a contents block
// like the real one and plays one scripted run chosen by its first word
// (argv[2], or argv[3] after an option word); the host services are bound from the loading process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "zelhost.h"

namespace zelhost {
void noteServiceOutOfMemory();  // the host's (memory_probe.h), bound at load time
}  // namespace zelhost

namespace {

// The number of the current call within a run, counted from 1. Scripts of several steps use it to
// tell the first request from the answers that follow.
int g_call = 0;
std::string g_seen;  // what the run saw, left as the final key's parameter

// Ends a run: leaves the final key in the request buffer, sets the processed flag and passes the
// result through. The text goes in through "%s", so a percent sign in it is harmless, and anything
// beyond the buffer's capacity is cut off.
int finish(char **request, char *processed, const std::string &text, int result) {
    std::snprintf(*request, ZEL_REQUEST_CAPACITY, "%s", text.c_str());
    *processed = 'Y';
    return result;
}

// Plays one call of the script. A step either asks for a request to be sent, by filling the
// buffer, setting *sendSoapReq to 'Y' and returning 0, or ends the run through finish. The answer
// to a request arrives as response and status on the next call.
int play(int argc, char *argv[], char **request, const char *response, int status,
         int *continuation, char *processed, char *sendSoapReq, int command,
         const char *usageFile) {
    // A continuation of 0 marks a new run. The counter outlives a run while the library stays
    // loaded, so it must start over here; play itself does not write continuation.
    if (*continuation == 0) {
        g_call = 0;
        g_seen.clear();
    }
    ++g_call;
    (*request)[0] = '\0';
    // The mode may follow one option word, as zelcli lets through only words
    // that follow an option of the command.
    const int first = argc > 3 && argv[2][0] == '-' ? 3 : 2;
    // With no word after the command the mode is empty, matches no script and reaches the 002E
    // ending at the bottom.
    const std::string mode = argc > first ? argv[first] : "";
    // Echoes what the entry point was handed: the words joined by blanks as one parameter, the
    // command number and usage file as the other. Through restartagent the second reads "2
    // tevrestartagentErr.xml".
    if (mode == "argv") {
        std::string words;
        for (int i = 0; i < argc; ++i) {
            words += (i ? " " : "") + std::string(argv[i]);
        }
        return finish(request, processed,
                      "007I@S@2@" + words + "@" + std::to_string(command) + " " + usageFile, 0);
    }
    // Two calls: the first shows a message and sends a look-up, the second reports the first value
    // of the answer. The bad variant has a bare < in its text, which decodeStatement refuses; a
    // status other than 0 on the second call is reported in the final key.
    if (mode == "statement" || mode == "bad-statement") {
        if (g_call == 1) {
            char param[] = "LZ";
            char *params[] = {param};
            displayMsg("007I", params, usageFile, 1, 1, 1);
            std::snprintf(*request, ZEL_REQUEST_CAPACITY, "%s",
                          mode == "statement"
                              ? "SELECT NODE FROM VXSRV.INODESTS WHERE NODE = 'a&amp;b'"
                              : "SELECT NODE FROM VXSRV.INODESTS WHERE NODE < 'x'");
            *sendSoapReq = 'Y';
            return 0;
        }
        if (status != 0) {
            return finish(request, processed, "099E@S@1@status " + std::to_string(status), 8);
        }
        int rows = 0;
        char **values = nullptr;
        int rc = parseSoapResponseIntoArray(response, &rows, 1, &values);
        if (rc != 0 || rows < 1) {
            return finish(request, processed, "099E@S@1@parse " + std::to_string(rc), 8);
        }
        // Copied before the loop below frees the string it is read from.
        std::string first = values[0];
        for (int i = 0; i < rows; ++i) {
            std::free(values[i]);
        }
        std::free(values);
        return finish(request, processed, "022E@S@1@" + first, 6);
    }
    // The word "unset" keeps a missing variable apart from one that is set but empty.
    if (mode == "trace") {
        const char *trace = std::getenv("ZEL_TRACE");
        return finish(request, processed, std::string("007I@S@1@") + (trace ? trace : "unset"), 0);
    }
    // Only the low byte of the authorization result counts, so a value such as 0x0100 would end as
    // a refusal.
    if (mode == "authorize") {
        return getUserAuthorization() & 0xff ? finish(request, processed, "", 0)
                                             : finish(request, processed, "001E@S", 2);
    }
    if (mode == "prompt") {
        char param[] = "LZ";
        char *params[] = {param};
        displayMsg("006I", params, usageFile, 1, 1, 0);
        char answer[16] = {0};
        // End of input is reported as '?', so a test can tell it from an answer. Only the first
        // character read goes into the key.
        if (std::fgets(answer, sizeof(answer), stdin) == nullptr) {
            answer[0] = '?';
        }
        return finish(request, processed, std::string("007I@S@1@") + answer[0], 0);
    }
    if (mode == "deploy") {
        // After the answer: "unread" ends as if it could not read it, "throw"
        // and "out-of-memory" throw, "later-out-of-memory" sends a look-up
        // and then throws.
        const std::string then = argc > first + 1 ? argv[first + 1] : "";
        // These branches stand before the first-call step and test g_call, so call 1 sends the
        // deployment whatever the second word is.
        if (g_call > 1 && then == "unread") {
            return finish(request, processed, "099E@S@1@O'K & Co", 8);
        }
        if (g_call > 1 && then == "throw") {
            throw std::runtime_error("scripted failure");
        }
        if (g_call > 1 && then == "out-of-memory") {
            throw std::bad_alloc();
        }
        if (g_call == 2 && then == "later-out-of-memory") {
            std::snprintf(*request, ZEL_REQUEST_CAPACITY, "%s", "SELECT 1");
            *sendSoapReq = 'Y';
            return 0;
        }
        if (g_call > 2 && then == "later-out-of-memory") {
            throw std::bad_alloc();
        }
        if (g_call == 1) {
            // Once the reference and the doubled quote are resolved, the target reads O'K & Co,
            // the same text the failure keys carry as their parameter.
            std::snprintf(*request, ZEL_REQUEST_CAPACITY, "%s",
                          "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = "
                          "'O''K &amp; Co' AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' AND "
                          "COMMAND = 'RESTART'");
            *sendSoapReq = 'Y';
            return 0;
        }
        int rows = 0;
        char **values = nullptr;
        // With a status other than 0 the response is not parsed and values stays null, which the
        // loop below checks before it frees anything. A row has three columns, so one row means
        // three strings to free and then the array.
        const bool read =
            status == 0 && parseSoapResponseIntoArray(response, &rows, 3, &values) == 0;
        for (int i = 0; values != nullptr && i < rows * 3; ++i) {
            std::free(values[i]);
        }
        std::free(values);
        return read && rows == 1 ? finish(request, processed, "", 0)
                                 : finish(request, processed, "099E@S@1@O'K & Co", 8);
    }
    if (mode == "question") {
        // As the command asks: the question, then 027W at the end of input.
        char param[] = "LZ";
        char *params[] = {param};
        displayMsg("006I", params, usageFile, 1, 1, 0);
        char answer[16] = {0};
        if (std::fgets(answer, sizeof(answer), stdin) == nullptr) {
            displayMsg("027W", params, usageFile, 1, 1, 1);
            return finish(request, processed, "", 0);
        }
        // Only a lower-case y brings the 007I message; any other answer ends the run silently,
        // also with result 0.
        if (answer[0] == 'y') {
            displayMsg("007I", params, usageFile, 1, 1, 1);
        }
        return finish(request, processed, "", 0);
    }
    // Ends with the number given as the next word, or 0 when there is none; atoi also gives 0 for
    // a word that is not a number.
    if (mode == "result") {
        return finish(request, processed, "", argc > first + 1 ? std::atoi(argv[first + 1]) : 0);
    }
    // Contradictory on purpose: one call asks for a request to be sent and also says the run is
    // over.
    if (mode == "both-flags") {
        std::snprintf(*request, ZEL_REQUEST_CAPACITY, "%s", "010E@S");
        *sendSoapReq = 'Y';
        *processed = 'Y';
        return 1;
    }
    // Sets neither flag and leaves the request empty, so the caller learns neither what to send
    // nor that the run has ended.
    if (mode == "neither") {
        return 0;
    }
    if (mode == "out-of-memory") {
        throw std::bad_alloc();
    }
    if (mode == "service-out-of-memory") {
        // As a host service does that ran out of memory and failed its call;
        // the plug-in makes of the failure what it makes of any.
        zelhost::noteServiceOutOfMemory();
        return finish(request, processed, "099E@S", 8);
    }
    if (mode == "exception") {
        throw std::runtime_error("scripted failure");
    }
    // Without a WHERE clause the deployment lacks its inputs, and classifyStatement calls this
    // very text unclassifiable. The second call, if there is one, reports the status it was given.
    if (mode == "unclassifiable") {
        if (g_call == 1) {
            std::snprintf(*request, ZEL_REQUEST_CAPACITY, "%s", "SELECT RETVAL FROM ZEL.ZELDPLY");
            *sendSoapReq = 'Y';
            return 0;
        }
        return finish(request, processed, "099E@S@1@status " + std::to_string(status), 8);
    }
    // Asks for another request on every call and never sets the processed flag, so only the caller
    // can end this run.
    if (mode == "forever") {
        std::snprintf(*request, ZEL_REQUEST_CAPACITY, "%s", "SELECT 1");
        *sendSoapReq = 'Y';
        return 0;
    }
    return finish(request, processed, "002E@S", 1);
}

}  // namespace

extern "C" {

// Default visibility keeps the name exported even where the library is built with hidden symbols.
// This entry fixes the command number and usage file that runAgentCommand takes from its caller.
__attribute__((visibility("default"))) int restartagent(int argc, char *argv[], char **request,
                                                        const char *response, int status,
                                                        int *continuation, char *processed,
                                                        char *sendSoapReq) {
    return play(argc, argv, request, response, status, continuation, processed, sendSoapReq, 2,
                "tevrestartagentErr.xml");
}

__attribute__((visibility("default"))) int runAgentCommand(int argc, char *argv[], char **request,
                                                           const char *response, int status,
                                                           int *continuation, char *processed,
                                                           char *sendSoapReq, int command,
                                                           const char *usageFile) {
    return play(argc, argv, request, response, status, continuation, processed, sendSoapReq,
                command, usageFile);
}

__attribute__((visibility("default")))
CNT1_Entry CNT1_entryList[1] = {{"restartagent", restartagent}};
// The last field is the number of entries and must match the length of CNT1_entryList.
__attribute__((visibility("default")))
CNT1_Contents CNT1_contentsBlock = {"restartagent", CNT1_entryList, 1};
__attribute__((visibility("default"))) void *CNT1_ContentsHeader = gobcnt1h;

__attribute__((visibility("default"))) void cnt1entd(void) {
    gobcnmnt(&CNT1_contentsBlock, 0);
}

}  // extern "C"
