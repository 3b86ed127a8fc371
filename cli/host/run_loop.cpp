// The run loop of a command plug-in.
#include "run_loop.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "after_sending.h"
#include "authorization.h"
#include "contents_mount.h"
#include "deployment_statement.h"
#include "key_grammar.h"
#include "memory_probe.h"
#include "message_display.h"
#include "output.h"
#include "plan_answer.h"
#include "progress.h"
#include "recap.h"
#include "request_buffer.h"
#include "run_observer.h"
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

using RunAgentCommandFunction = decltype(&runAgentCommand);
using MountFunction = void (*)(void);

constexpr int kHighestResult = 63;

// The plug-in's argv: writable copies, NULL-terminated.
class Arguments {
  public:
    explicit Arguments(const RunPlan &plan) {
        add("zelcli");
        add(plan.commandWord);
        bool force = false;
        for (const std::string &word : plan.words) {
            add(word);
            force = force || strcasecmp(word.c_str(), "-f") == 0 ||
                    strcasecmp(word.c_str(), "--force") == 0;
        }
        if (plan.planOnly && !force) {
            add("-f");  // a plan asks no question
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

// In a plan, the host's own answer to a deployment statement.
int answerInPlan(const DeploymentTarget &target, std::string *response, RunObserver *observer) {
    std::string why;
    if (!planAnswer(target, response, &why)) {
        hostError("a plan cannot answer the deployment statement: " + why);
        return ZELHOST_SEND_REFUSED_STATEMENT;
    }
    observer->deploymentSent(target);
    return ZELHOST_SEND_OK;
}

// Sends one statement; the answer, or a non-zero status and one line on
// stderr. A deployment goes out once, under the rule of AfterSending; in a
// plan it is answered by the host and not sent. A statement that cannot be
// told to be a deployment or not is never sent.
int sendStatement(const std::string &statement, std::string *response, AfterSending *after,
                  RunObserver *observer, bool plan) {
    ZEL_TRACED("sendStatement");
    response->clear();
    std::string why;
    std::string sql;
    if (!statementIsSendable(statement, &why) || !decodeStatement(statement, &sql)) {
        hostError("statement not sent: it is not well-formed XML text (" + why + ")");
        ZEL_ERROR("statement refused: %s", why.c_str());
        return zelTrace_.exitWith(__LINE__, ZELHOST_SEND_REFUSED_STATEMENT);
    }
    ZEL_DETAIL("sending [%s]", statement.c_str());
    const StatementClass kind = classifyStatement(sql);
    if (kind.kind == StatementKind::Unclassifiable) {
        hostError("statement not sent: zelcli cannot tell whether it carries out a command (" +
                  printable(kind.why) + ")");
        ZEL_ERROR("statement not classified: %s", kind.why.c_str());
        return zelTrace_.exitWith(__LINE__, ZELHOST_SEND_REFUSED_STATEMENT);
    }
    const bool deployment = kind.kind == StatementKind::Deployment;
    if (deployment && plan) {
        ZEL_DETAIL("a plan: the deployment is answered by the host");
        return zelTrace_.exitWith(__LINE__, answerInPlan(kind.target, response, observer));
    }
    if (deployment) {
        after->leaving(kind.target);
    } else {
        observer->lookupSent(sql);
    }
    SoapOutcome outcome = soapExchange(selectEnvelope(statement), deployment);
    if (outcome.status != ZELHOST_SEND_OK) {
        auto transport = currentTransport();
        std::string where = transport ? transport->address() : std::string("the server");
        hostError("request to " + where + " failed: " + outcome.reason);
        ZEL_ERROR("request failed with status %d", outcome.status);
    }
    if (deployment) {
        after->exchanged(outcome);
    } else if (outcome.status != ZELHOST_SEND_OK) {
        observer->requestFailed();
    } else {
        observer->lookupAnswered(sql, outcome.body);
    }
    if (outcome.status != ZELHOST_SEND_OK) {
        return zelTrace_.exitWith(__LINE__, outcome.status);
    }
    ZEL_DETAIL("answer of %zu bytes", outcome.body.size());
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
        const char *text = dlerror();
        const std::string reason = text != nullptr ? text : "unknown reason";
        if (shortOfMemory(reason)) {
            throw std::bad_alloc();  // not a plug-in that cannot be loaded
        }
        hostError("cannot load the plug-in " + path + ": " + reason);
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
int finishRun(const RunPlan &plan, const std::string &text, int result, AfterSending *after) {
    if (result < 0 || result > kHighestResult) {
        if (!text.empty() && !after->anySent()) {
            showFinalKey(text, plan.messageFile);
        }
        hostError("the plug-in ended with result " + std::to_string(result) + ", outside 0.." +
                  std::to_string(kHighestResult));
        return after->brokeOff(AfterSending::Break::Failure, ZELCLI_EXIT_PLUGIN_FAULT);
    }
    // The plug-in was told "not allowed"; its key would say so. The line
    // written when the question failed says what really happened.
    const int authorization = authorizationFailure();
    if (authorization != 0) {
        return authorization;
    }
    if (after->outcomeUnknown()) {
        // Not the plug-in's "run the command again": that could do it twice.
        return after->endUnknown();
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

namespace {

// How one drive of the plug-in ended.
struct DriveEnd {
    int status = 0;
    bool ran = false;        // the plug-in was loaded and called
    bool walkedAll = false;  // it ended normally, its whole batch walked
    void *handle = nullptr;  // the plug-in, still loaded
};

// The observer sees the plug-in's messages while it runs.
class FilterScope {
  public:
    explicit FilterScope(RunObserver *observer) {
        setMessageFilter(
            [observer](const std::string &key, const std::vector<std::string> &params,
                       const std::string &file) { return observer->message(key, params, file); });
    }
    ~FilterScope() { setMessageFilter(nullptr); }
    FilterScope(const FilterScope &) = delete;
    FilterScope &operator=(const FilterScope &) = delete;
};

// Loads the plug-in and drives one run of it to its end.
DriveEnd drive(const RunPlan &plan, RunObserver *observer, AfterSending *after) {
    DriveEnd end;
    resetMountedContents();
    resetQuestionState();
    takeServiceOutOfMemory();  // a note of an earlier run is not this one's
    end.handle = loadPlugin(plan.pluginPath);
    if (end.handle == nullptr) {
        end.status = ZELCLI_EXIT_PLUGIN_LOAD;
        return end;
    }
    auto mount = reinterpret_cast<MountFunction>(symbolOf(end.handle, "cnt1entd", plan.pluginPath));
    if (mount == nullptr) {
        end.status = ZELCLI_EXIT_PLUGIN_LOAD;
        return end;
    }
    mount();
    CNT1_EntryFunction entry = nullptr;
    RunAgentCommandFunction driver = nullptr;
    if (plan.commandKind < 0) {
        entry = findMountedEntry("restartagent");
        if (entry == nullptr) {
            hostError("the plug-in " + plan.pluginPath + " mounted no entry named restartagent");
            end.status = ZELCLI_EXIT_PLUGIN_LOAD;
            return end;
        }
    } else {
        driver = reinterpret_cast<RunAgentCommandFunction>(
            symbolOf(end.handle, "runAgentCommand", plan.pluginPath));
        if (driver == nullptr) {
            end.status = ZELCLI_EXIT_PLUGIN_LOAD;
            return end;
        }
    }

    RequestBuffer buffer(ZEL_REQUEST_CAPACITY);
    if (!buffer.usable()) {
        throw std::bad_alloc();  // its mapping failed: out of memory, as any other
    }
    end.ran = true;
    FilterScope filter(observer);
    char *const bufferStart = *buffer.pointer();
    Arguments arguments(plan);
    std::string response;  // the answer to the last statement: storage of its own
    int statusCode = 0;
    int32_t continuation = 0;

    // A failure of the plug-in or of zelcli itself: its line, then the
    // status; after a command was sent, the rule's.
    auto broke = [&](const std::string &line) {
        hostError(line);
        end.status = after->brokeOff(AfterSending::Break::Failure, ZELCLI_EXIT_PLUGIN_FAULT);
        return end;
    };
    for (unsigned long call = 0; call < plan.maxCalls; ++call) {
        try {
            char processed = 'N';
            char sendSoapReq = 'N';
            int result;
            try {
                if (driver != nullptr) {
                    result = driver(arguments.count(), arguments.vector(), buffer.pointer(),
                                    response.c_str(), statusCode, &continuation, &processed,
                                    &sendSoapReq, static_cast<AgentCommand>(plan.commandKind),
                                    plan.messageFile.c_str());
                } else {
                    result = entry(arguments.count(), arguments.vector(), buffer.pointer(),
                                   response.c_str(), statusCode, &continuation, &processed,
                                   &sendSoapReq);
                }
            } catch (const std::bad_alloc &) {
                throw;  // out of memory: below
            } catch (const std::exception &failure) {
                return broke(std::string("the plug-in failed with an exception: ") +
                             failure.what());
            } catch (...) {
                return broke("the plug-in failed with an exception");
            }
            continuation = 1;
            if (takeServiceOutOfMemory()) {
                // A service it called ran out: whatever the plug-in made of that.
                throw std::bad_alloc();
            }

            std::string text;
            if (*buffer.pointer() != bufferStart || !buffer.text(&text)) {
                return broke(
                    "the plug-in broke the call contract: the request buffer was replaced or "
                    "left without a terminating NUL");
            }
            after->pluginReturned(processed == 'Y', result);
            if (processed == 'Y') {
                const QuestionState question = questionState();
                end.walkedAll = result == 0 && text.empty() && !question.open &&
                                !question.unanswered && !after->outcomeUnknown();
                end.status = finishRun(plan, text, result, after);
                return end;
            }
            if (sendSoapReq != 'Y') {
                return broke(
                    "the plug-in broke the call contract: it neither finished nor left a "
                    "statement (result " +
                    std::to_string(result) + ")");
            }
            statusCode = sendStatement(text, &response, after, observer, plan.planOnly);
        } catch (const std::bad_alloc &) {
            if (!after->anySent()) {
                throw;  // nothing was sent: main's own status
            }
            end.status = after->brokeOff(AfterSending::Break::OutOfMemory, ZELCLI_EXIT_INTERNAL);
            return end;
        } catch (const std::exception &failure) {
            if (!after->anySent()) {
                throw;
            }
            return broke(std::string("internal error: ") + failure.what());
        }
    }
    return broke("the plug-in did not finish after " + std::to_string(plan.maxCalls) + " calls");
}

ObservedRunSettings observedSettings(const RunPlan &plan) {
    ObservedRunSettings settings;
    settings.plan = plan.planOnly;
    settings.local = plan.local;
    settings.commandFile = plan.messageFile;
    settings.namedTargets = plan.namedTargets;
    settings.command = plan.commandKind == START  ? "START"
                       : plan.commandKind == STOP ? "STOP"
                                                  : "RESTART";
    return settings;
}

// Unloads the plug-in; false when it stays loaded (so that a new load would
// not start from fresh module state).
bool unload(void *handle, const std::string &path) {
    if (handle == nullptr || dlclose(handle) != 0) {
        return false;
    }
    void *still = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        return false;
    }
    return true;
}

// The batch of a run that stopped before its end: a plan of the same command,
// muted, on a fresh load of the plug-in. False when it cannot be had.
bool readBatch(const RunPlan &plan, void *handle, std::vector<TargetRecord> *batch) {
    if (!unload(handle, plan.pluginPath)) {
        return false;
    }
    RunPlan pass = plan;
    pass.planOnly = true;
    ObservedRunSettings settings = observedSettings(pass);
    settings.batchPass = true;  // its progress says what it is for
    RunObserver observer(settings);
    AfterSending after(&observer);  // a plan sends no command
    setOutputMuted(true);
    DriveEnd end;
    try {
        end = drive(pass, &observer, &after);
    } catch (...) {
        setOutputMuted(false);
        throw;
    }
    setOutputMuted(false);
    clearProgress();
    unload(end.handle, pass.pluginPath);
    if (!end.walkedAll) {
        return false;
    }
    *batch = observer.targets();
    return true;
}

}  // namespace

int runPlugin(const RunPlan &given) {
    const auto started = std::chrono::steady_clock::now();
    RunPlan plan = given;
    if (plan.messageFile.empty()) {
        plan.messageFile = commandMessageFile(plan.commandKind);
    }
    enableProgress(plan.progress);
    RunObserver observer(observedSettings(plan));
    AfterSending after(&observer);
    DriveEnd end = drive(plan, &observer, &after);
    releaseAnswer();
    clearProgress();
    int status = end.status;
    if (end.ran && plan.planOnly && status == 0 &&
        countOutcome(observer.targets(), Outcome::Planned) == 0) {
        status = ZELCLI_EXIT_PLAN_NOTHING;
    }
    if (!end.ran || !plan.recap) {
        return status;
    }
    Recap recap;
    recap.commandWord = plan.commandWord;
    recap.plan = plan.planOnly;
    try {
        recap.targets = observer.targets();
        if (!end.walkedAll && observer.executionReached()) {
            std::vector<TargetRecord> batch;
            if (plan.local) {
                recap.targets = withBatch(recap.targets, observer.localBatch());
            } else if (!observer.anyRequestFailed() && !after.broken() &&
                       readBatch(plan, end.handle, &batch)) {
                recap.targets = withBatch(recap.targets, batch);
            } else {
                recap.complete = false;
            }
        }
        recap.elapsedSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        showRecap(recap);
    } catch (const std::bad_alloc &) {
        if (!after.anySent()) {
            throw;  // nothing was sent: main's own status
        }
        if (status != ZELCLI_EXIT_OUTCOME_UNKNOWN) {
            status = after.brokeOff(AfterSending::Break::OutOfMemory, ZELCLI_EXIT_INTERNAL);
        }
    }
    enableProgress(false);
    return status;
}

}  // namespace zelhost
