// The run loop of a command plug-in.
#include "run_loop.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <exception>

#include "authorization.h"
#include "contents_mount.h"
#include "deployment_statement.h"
#include "key_grammar.h"
#include "message_display.h"
#include "output.h"
#include "request_buffer.h"
#include "soap_parse.h"
#include "statement_check.h"
#include "transport.h"
#include "zelcli.h"
#include "zelhost.h"
#include "zelhost_exit.h"
#include "zeltrace.h"

namespace zelhost {

const char kCommandMessageFile[] = "tevrestartagentErr.xml";
const char kHostMessageFile[] = "zelcli.xml";

namespace {

// The host's own messages (kHostMessageFile).
const char kDeclinedKey[] = "ZCL001I";
const char kUnansweredKey[] = "ZCL002E";
const char kAnswerLostKey[] = "ZCL003E";
const char kAnswerUnusableKey[] = "ZCL004E";

using RunAgentCommandFunction = decltype(&runAgentCommand);
using MountFunction = void (*)(void);

constexpr int kHighestResult = 63;

// The plug-in's argv: writable copies, NULL-terminated.
class Arguments {
  public:
    explicit Arguments(const RunPlan &plan) {
        add("zelcli");
        add(plan.commandWord);
        for (const std::string &word : plan.words) {
            add(word);
        }
        for (std::string &word : storage_) {
            pointers_.push_back(&word[0]);
        }
        pointers_.push_back(nullptr);
    }
    int count() const { return static_cast<int>(storage_.size()); }
    char **vector() { return pointers_.data(); }

  private:
    void add(const std::string &word) { storage_.push_back(word); }
    std::vector<std::string> storage_;
    std::vector<char *> pointers_;
};

// What the host learnt of the run beyond the plug-in's result.
struct RunNotes {
    // A deployment that may have been carried out although the run cannot
    // tell: the message saying why (kAnswerLostKey, kAnswerUnusableKey), or null.
    const char *unknownOutcome = nullptr;
    DeploymentTarget unknownTarget;
};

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
    return outcome.status == ZELHOST_SEND_NOT_XML || outcome.status == ZELHOST_SEND_TOO_LARGE;
}

// A deployment is answered with exactly one row, its result; false when the
// answer holds no such row. Another number of rows gets a line here, since
// the plug-in's 099E cannot say why; a row of the wrong width gets its line
// when the plug-in reads it.
bool deploymentAnswerUsable(const std::string &body, const DeploymentTarget &target) {
    size_t rows = 0;
    std::string why;
    if (target.columns < 1) {
        return true;  // not of the form the host can check: the plug-in judges it
    }
    if (countSelectRows(body.c_str(), target.columns, &rows, &why) != ZELHOST_PARSE_OK) {
        return false;
    }
    if (rows == 1) {
        return true;
    }
    hostError("the server's answer to the " + printable(target.command) +
              " command for managed system " + printable(target.managedSystem) + " on node " +
              printable(target.node) + " holds " +
              (rows == 0 ? std::string("no row") : std::to_string(rows) + " rows") +
              " where one row with its result was expected");
    return false;
}

// Sends one statement; the answer, or a non-zero status and one line on stderr.
int sendStatement(const std::string &statement, std::string *response, RunNotes *notes) {
    ZEL_TRACED("sendStatement");
    response->clear();
    std::string why;
    if (!statementIsSendable(statement, &why)) {
        hostError("statement not sent: it is not well-formed XML text (" + why + ")");
        ZEL_ERROR("statement refused: %s", why.c_str());
        return zelTrace_.exitWith(__LINE__, ZELHOST_SEND_REFUSED_STATEMENT);
    }
    ZEL_DETAIL("sending [%s]", statement.c_str());
    DeploymentTarget target;
    const bool deployment = readDeploymentStatement(statement, &target);
    SoapOutcome outcome = soapExchange(selectEnvelope(statement), deployment);
    if (deployment && (answerLost(outcome) || answerUnreadable(outcome))) {
        ZEL_ERROR("the answer to a deployment was lost or unreadable: its outcome is unknown");
        notes->unknownOutcome = answerLost(outcome) ? kAnswerLostKey : kAnswerUnusableKey;
        notes->unknownTarget = target;
    }
    if (outcome.status != ZELHOST_SEND_OK) {
        auto transport = currentTransport();
        std::string where = transport ? transport->address() : std::string("the server");
        hostError("request to " + where + " failed: " + outcome.reason);
        ZEL_ERROR("request failed with status %d", outcome.status);
        return zelTrace_.exitWith(__LINE__, outcome.status);
    }
    ZEL_DETAIL("answer of %zu bytes", outcome.body.size());
    if (deployment && !deploymentAnswerUsable(outcome.body, target)) {
        ZEL_ERROR("the answer to a deployment cannot be used: its outcome is unknown");
        notes->unknownOutcome = kAnswerUnusableKey;
        notes->unknownTarget = target;
    }
    *response = std::move(outcome.body);
    return zelTrace_.exitWith(__LINE__, ZELHOST_SEND_OK);
}

bool fileExists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void *loadPlugin(const std::string &path) {
    if (!fileExists(path)) {
        hostError("plug-in not found: " + path + " (set --plugin-dir or ZEL_PLUGIN_DIR)");
        return nullptr;
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        hostError("cannot load the plug-in " + path + ": " + (reason ? reason : "unknown reason"));
    }
    return handle;
}

void *symbolOf(void *handle, const char *name, const std::string &path) {
    dlerror();
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        hostError("the plug-in " + path + " has no " + name);
    }
    return symbol;
}

// The ending of a finished run: the plug-in's result and final key, unless
// the host knows better (the permission could not be asked, a deployment's
// outcome is unknown, a question was left unanswered).
int finishRun(const RunPlan &plan, const std::string &text, int result, const RunNotes &notes) {
    if (result < 0 || result > kHighestResult) {
        if (!text.empty()) {
            showFinalKey(text, plan.messageFile);
        }
        hostError("the plug-in ended with result " + std::to_string(result) + ", outside 0.." +
                  std::to_string(kHighestResult));
        return ZELCLI_EXIT_PLUGIN_FAULT;
    }
    // The plug-in was told "not allowed"; its key would say so. The line
    // written when the question failed says what really happened.
    const int authorization = authorizationFailure();
    if (authorization != 0) {
        return authorization;
    }
    if (notes.unknownOutcome != nullptr) {
        // Not the plug-in's "run the command again": that could do it twice.
        showMessage(notes.unknownOutcome,
                    {notes.unknownTarget.command, notes.unknownTarget.managedSystem,
                     notes.unknownTarget.node},
                    kHostMessageFile, false);
        return ZELCLI_EXIT_OUTCOME_UNKNOWN;
    }
    const QuestionState question = questionState();
    if (!text.empty()) {
        showFinalKey(text, plan.messageFile);
    }
    if (question.unanswered) {
        showMessage(kUnansweredKey, {}, kHostMessageFile, false);
        return ZELCLI_EXIT_UNANSWERED;
    }
    if (question.open && text.empty() && result == 0) {
        // Declined: the run ended right after its question.
        showMessage(kDeclinedKey, {}, kHostMessageFile, false);
    }
    return result;
}

}  // namespace

void showFinalKey(const std::string &text, const std::string &file) {
    BufferKey parsed = parseBufferKey(text);
    if (!parsed.wellFormed) {
        if (outputMode() == OutputMode::Json) {
            ShownMessage message;
            message.severity = 'E';
            message.text = text;
            emitMessage(message);
        } else {
            hostError("the command ended with a message zelcli cannot read: " + printable(text));
        }
        return;
    }
    std::string hint;
    for (std::string &param : parsed.params) {
        if (param == "HP") {
            if (hint.empty()) {
                hint = hintText(file, "HP");
            }
            if (!hint.empty()) {
                param = hint;
            }
        }
    }
    showMessage(parsed.key, parsed.params, file, false);
}

std::string commandMessageFile(int commandKind) {
    switch (commandKind) {
        case START:
            return "tevstartagentErr.xml";
        case STOP:
            return "tevstopagentErr.xml";
        default:
            return kCommandMessageFile;
    }
}

int runPlugin(const RunPlan &given) {
    RunPlan plan = given;
    if (plan.messageFile.empty()) {
        plan.messageFile = commandMessageFile(plan.commandKind);
    }
    resetMountedContents();
    resetQuestionState();
    void *handle = loadPlugin(plan.pluginPath);
    if (handle == nullptr) {
        return ZELCLI_EXIT_PLUGIN_LOAD;
    }
    auto mount = reinterpret_cast<MountFunction>(symbolOf(handle, "cnt1entd", plan.pluginPath));
    if (mount == nullptr) {
        return ZELCLI_EXIT_PLUGIN_LOAD;
    }
    mount();
    CNT1_EntryFunction entry = nullptr;
    RunAgentCommandFunction driver = nullptr;
    if (plan.commandKind < 0) {
        entry = findMountedEntry("restartagent");
        if (entry == nullptr) {
            hostError("the plug-in " + plan.pluginPath + " mounted no entry named restartagent");
            return ZELCLI_EXIT_PLUGIN_LOAD;
        }
    } else {
        driver = reinterpret_cast<RunAgentCommandFunction>(
            symbolOf(handle, "runAgentCommand", plan.pluginPath));
        if (driver == nullptr) {
            return ZELCLI_EXIT_PLUGIN_LOAD;
        }
    }

    RequestBuffer buffer(ZEL_REQUEST_CAPACITY);
    if (!buffer.usable()) {
        hostError("cannot set up the request buffer: out of memory");
        return ZELCLI_EXIT_INTERNAL;
    }
    char *const bufferStart = *buffer.pointer();
    Arguments arguments(plan);
    std::string response;  // the answer to the last statement: storage of its own
    int statusCode = 0;
    int32_t continuation = 0;
    RunNotes notes;

    for (unsigned long call = 0; call < plan.maxCalls; ++call) {
        char processed = 'N';
        char sendSoapReq = 'N';
        int result;
        try {
            if (driver != nullptr) {
                result =
                    driver(arguments.count(), arguments.vector(), buffer.pointer(),
                           response.c_str(), statusCode, &continuation, &processed, &sendSoapReq,
                           static_cast<AgentCommand>(plan.commandKind), plan.messageFile.c_str());
            } else {
                result =
                    entry(arguments.count(), arguments.vector(), buffer.pointer(), response.c_str(),
                          statusCode, &continuation, &processed, &sendSoapReq);
            }
        } catch (const std::exception &failure) {
            hostError(std::string("the plug-in failed with an exception: ") + failure.what());
            return ZELCLI_EXIT_PLUGIN_FAULT;
        } catch (...) {
            hostError("the plug-in failed with an exception");
            return ZELCLI_EXIT_PLUGIN_FAULT;
        }
        continuation = 1;

        std::string text;
        if (*buffer.pointer() != bufferStart || !buffer.text(&text)) {
            hostError(
                "the plug-in broke the call contract: the request buffer was replaced or "
                "left without a terminating NUL");
            return ZELCLI_EXIT_PLUGIN_FAULT;
        }
        if (processed == 'Y') {
            return finishRun(plan, text, result, notes);
        }
        if (sendSoapReq != 'Y') {
            hostError(
                "the plug-in broke the call contract: it neither finished nor left a "
                "statement (result " +
                std::to_string(result) + ")");
            return ZELCLI_EXIT_PLUGIN_FAULT;
        }
        statusCode = sendStatement(text, &response, &notes);
    }
    hostError("the plug-in did not finish after " + std::to_string(plan.maxCalls) + " calls");
    return ZELCLI_EXIT_PLUGIN_FAULT;
}

}  // namespace zelhost
