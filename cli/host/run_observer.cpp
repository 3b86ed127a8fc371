// The host's view of one command run.
#include "run_observer.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "host_address.h"
#include "message_display.h"
#include "progress.h"
#include "recap.h"
#include "run_loop.h"
#include "soap_parse.h"
#include "zelhost.h"
#include "zelhost_rc.h"

namespace zelhost {
namespace {

// The plug-in's messages the observer reads (the command's catalogue).
const char kQuestionKey[] = "006I";
// Opens a new target in a local run; in a plan against a server it is one of the two messages
// message() withholds.
const char kSendingKey[] = "007I";
const char kCarriedOutKey[] = "008I";
const char kAlreadyKey[] = "014I";
const char kLocalDoneKey[] = "015I";
const char kLocalFailedKey[] = "016E";
// Settles a local target as Failed, just as kLocalFailedKey does; the key kept in the record tells
// the two apart.
const char kLocalUntriedKey[] = "017E";
const char kLocalQuestionKey[] = "018I";

// The progress lines (kHostMessageFile).
const char kLookupProgressKey[] = "ZCL050I";
const char kWalkProgressKey[] = "ZCL051I";
const char kSendProgressKey[] = "ZCL052I";
const char kPlanProgressKey[] = "ZCL053I";
const char kBatchProgressKey[] = "ZCL054I";

// The look-ups the plug-in sends, told apart by their select lists.
const char kSystemLookup[] =
    "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS";
// None of these five texts is a prefix of another, so the order in which the look-up functions
// test them does not matter.
const char kOsAgentLookup[] = "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE";
const char kNodeHostLookup[] = "SELECT HOSTADDR FROM VXSRV.INODESTS";
const char kAgentsLookup[] = "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS";
const char kManagedLookup[] = "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE";

bool startsWith(const std::string &text, const char *prefix) {
    // compare() clamps the length to the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The answer's rows of columns values, read quietly: an answer that cannot
// be read is the plug-in's to report.
std::vector<std::vector<std::string>> rowsOf(const std::string &body, int columns) {
    std::vector<std::vector<std::string>> rows;
    size_t count = 0;
    std::string why;
    // Counting comes first, so a malformed answer or one without rows ends here, before the parser
    // allocates anything.
    if (countSelectRows(body.c_str(), columns, &count, &why) != ZELHOST_PARSE_OK || count == 0) {
        return rows;
    }
    int rowCount = 0;
    char **values = nullptr;
    if (parseSoapResponseIntoArray(body.c_str(), &rowCount, columns, &values) != 0) {
        return rows;
    }
    for (int r = 0; r < rowCount; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) {
            // The values lie row after row in one flat array: with 3 columns, row 1 column 2 is
            // index 1 * 3 + 2 = 5. Each value and then the array itself are freed here; a null
            // value becomes an empty string.
            char *value = values[r * columns + c];
            row.emplace_back(value != nullptr ? value : "");
            std::free(value);
        }
        rows.push_back(std::move(row));
    }
    std::free(values);
    return rows;
}

// The first entry of a ", " list: the agent's own managed system.
std::string firstEntry(const std::string &list) {
    // Without a separator find() gives npos, and substr() then returns the whole list.
    return list.substr(0, list.find(", "));
}

// Splits at each ", " and drops empty entries: "a, , b" gives "a" and "b". For the last entry the
// end of the list stands in for the separator, which moves the position past the end and stops the
// loop.
std::vector<std::string> entries(const std::string &list) {
    std::vector<std::string> found;
    for (size_t at = 0; at < list.size();) {
        size_t comma = list.find(", ", at);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        if (comma > at) {
            found.push_back(list.substr(at, comma - at));
        }
        at = comma + 2;
    }
    return found;
}

std::string thisHost() {
    char name[256] = {0};
    // One byte less than the buffer is offered, so the zeroed last byte terminates even a name
    // that was cut off.
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    return name;
}

std::string counted(size_t n) {
    return std::to_string(n);
}

}  // namespace

RunObserver::RunObserver(ObservedRunSettings settings) : settings_(std::move(settings)) {}

// Fills a record from what earlier look-up answers taught: system to host, then host to node. A
// link that is missing leaves the later fields as TargetRecord sets them. A local run has no such
// answers and takes this machine's name instead.
TargetRecord RunObserver::newTarget(const std::string &system, const std::string &agentType) const {
    TargetRecord record;
    record.system = system;
    record.agentType = agentType;
    record.command = settings_.command;
    record.local = settings_.local;
    if (settings_.local) {
        record.host = thisHost();
        return record;
    }
    auto host = hostOfSystem_.find(system);
    if (host != hostOfSystem_.end()) {
        record.host = host->second;
        auto node = nodeOfHost_.find(host->second);
        if (node != nodeOfHost_.end()) {
            record.node = node->second;
        }
    }
    return record;
}

std::vector<TargetRecord> RunObserver::localBatch() const {
    std::vector<TargetRecord> batch;
    for (const std::string &type : localTypes_) {
        batch.push_back(newTarget(std::string(), type));
    }
    return batch;
}

void RunObserver::settle(TargetRecord *record, Outcome outcome, const std::string &key) {
    record->outcome = outcome;
    // The outcome is already set at this point, so a failing string copy cannot lose it; an equal
    // key is not copied at all.
    if (record->key != key) {
        record->key = key;
    }
    emitTargetRecord(*record);
}

void RunObserver::executionProgress(const std::string &name) {
    executionReached_ = true;
    ++executed_;
    // The total is an estimate from the agents walked. Taking the larger number keeps the line
    // from showing more done than there is: after 3 walked agents, the fourth target shows 4 of 4.
    const size_t of = std::max(executed_, walked_.size());
    // The batch pass is tested first because it is itself a plan and would otherwise get the
    // plan's wording.
    const char *key = settings_.batchPass ? kBatchProgressKey
                      : settings_.plan    ? kPlanProgressKey
                                          : kSendProgressKey;
    showProgress(messageText(key, {counted(executed_), counted(of), name}, kHostMessageFile));
}

void RunObserver::lookupSent(const std::string &sql) {
    // Only the recognition uses the upperSql form; the names shown and stored are read from sql
    // itself, so they keep the statement's own spelling.
    const std::string upper = upperSql(sql);
    if (startsWith(upper, kSystemLookup) || startsWith(upper, kNodeHostLookup)) {
        ++lookups_;
        // More look-ups than names can be sent: with 2 names, the third look-up shows 3 of 3
        // rather than 3 of 2.
        const size_t of = std::max(lookups_, settings_.namedTargets);
        showProgress(messageText(settings_.batchPass ? kBatchProgressKey : kLookupProgressKey,
                                 {counted(lookups_), counted(of), fixedLiteral(sql, "NODE")},
                                 kHostMessageFile));
    } else if (startsWith(upper, kManagedLookup)) {
        const std::string agent = fixedLiteral(sql, "THRUNODE");
        // A set, so asking again about the same agent does not advance the count.
        walked_.insert(agent);
        const size_t of = std::max(walked_.size(), recordsKnown_);
        showProgress(messageText(settings_.batchPass ? kBatchProgressKey : kWalkProgressKey,
                                 {counted(walked_.size()), counted(of), agent}, kHostMessageFile));
    }
}

void RunObserver::lookupAnswered(const std::string &sql, const std::string &body) {
    const std::string upper = upperSql(sql);
    // Each branch stores under the key newTarget() searches by. Depending on the statement, the
    // host or the node stands in the SQL or in the answer, so the two are paired here. An answer
    // without readable rows changes nothing.
    if (startsWith(upper, kSystemLookup)) {
        const auto rows = rowsOf(body, 6);
        if (!rows.empty()) {
            const std::string system = fixedLiteral(sql, "NODE");
            productOfSystem_[system] = rows[0][0];
            hostOfSystem_[system] = hostNameIn(rows[0][1]);
            ++recordsKnown_;
        }
    } else if (startsWith(upper, kOsAgentLookup)) {
        const auto rows = rowsOf(body, 2);
        if (!rows.empty()) {
            // The host comes from the statement's own HOSTADDR condition; the answer supplies the
            // node. Only the first row counts.
            nodeOfHost_[hostNameIn(sql)] = rows[0][0];
        }
    } else if (startsWith(upper, kNodeHostLookup)) {
        const auto rows = rowsOf(body, 1);
        if (!rows.empty()) {
            // The other way round from the branch above: the statement names the node and the
            // answer gives its host address.
            nodeOfHost_[hostNameIn(rows[0][0])] = fixedLiteral(sql, "NODE");
        }
    } else if (startsWith(upper, kAgentsLookup)) {
        // Host and product are conditions of the statement and so hold for each row; every row
        // adds one to the known records, which serve as the total of the walk's progress line.
        const std::string host = hostNameIn(sql);
        const std::string product = fixedLiteral(sql, "PRODUCT");
        for (const auto &row : rowsOf(body, 3)) {
            productOfSystem_[row[0]] = product;
            hostOfSystem_[row[0]] = host;
            ++recordsKnown_;
        }
    }
}

void RunObserver::deploymentSent(const DeploymentTarget &target) {
    TargetRecord record = newTarget(target.managedSystem, target.product);
    // Replaces the node newTarget() may have derived from the look-ups.
    record.node = target.node;  // the statement's own word
    if (!target.command.empty()) {
        record.command = target.command;
    }
    targets_.push_back(record);
    executionProgress(target.managedSystem);
    // Only a deployment that is really sent waits for deploymentSettled(); a planned one is
    // settled right below and must not be settled again.
    deploymentOpen_ = !settings_.plan;
    if (settings_.plan) {
        settle(&targets_.back(), Outcome::Planned, std::string());
    }
}

void RunObserver::deploymentSettled(Outcome outcome, const std::string &key, bool requestFailed) {
    // Remembered before the early return, so a failure counts even when no deployment is open, and
    // a later success does not clear it.
    requestFailed_ = requestFailed_ || requestFailed;
    if (!deploymentOpen_ || targets_.empty()) {
        return;
    }
    // Closed before settling, so a second report for the same deployment changes nothing.
    deploymentOpen_ = false;
    settle(&targets_.back(), outcome, key);
}

void RunObserver::localMessage(const std::string &key, const std::vector<std::string> &params) {
    const std::string first = params.empty() ? std::string() : params[0];
    if (key == kLocalQuestionKey) {
        executionReached_ = true;
        // The question's first parameter lists the agent types; localBatch() later builds the
        // batch from them, including types the run never got to.
        localTypes_ = entries(first);
    } else if (key == kSendingKey) {
        targets_.push_back(newTarget(std::string(), first));
        // The result messages carry only the agent type, so they are matched to the newest target,
        // and only while it is still NotReached: the first result wins and a message for another
        // type is ignored.
        executionProgress(first);
    } else if (!targets_.empty() && targets_.back().agentType == first &&
               targets_.back().outcome == Outcome::NotReached &&
               (key == kLocalDoneKey || key == kLocalFailedKey || key == kLocalUntriedKey)) {
        settle(&targets_.back(), key == kLocalDoneKey ? Outcome::Done : Outcome::Failed,
               key == kLocalDoneKey ? std::string() : key);
    }
}

bool RunObserver::message(const std::string &key, const std::vector<std::string> &params,
                          const std::string &file) {
    // Keys are only meaningful within their catalogue; a message from another file is shown and
    // otherwise ignored.
    if (file != settings_.commandFile) {
        return true;
    }
    if (settings_.local) {
        localMessage(key, params);
        return true;
    }
    if (key == kQuestionKey) {
        // Asking means the batch is known, so the phase counts as reached even if no target
        // follows.
        executionReached_ = true;
    } else if (key == kAlreadyKey && params.size() >= 2) {
        // No deployment is sent for such an agent, so its record is created and settled in one
        // step. The second parameter is a list whose first entry names the system.
        const std::string system = firstEntry(params[1]);
        targets_.push_back(newTarget(system, params[0]));
        executionProgress(system);
        settle(&targets_.back(), Outcome::AlreadyInState, std::string());
    } else if (settings_.plan && (key == kSendingKey || key == kCarriedOutKey)) {
        // The recap words the plan; nothing is sent or carried out.
        return false;
    }
    return true;
}

}  // namespace zelhost
