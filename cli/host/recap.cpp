// Showing the recap of a run.
#include "recap.h"

#include <cstdio>

#include "message_display.h"
#include "output.h"
#include "run_loop.h"

namespace zelhost {
namespace {

// Keys into kHostMessageFile. Parameters are passed by position, so a catalogue text and the list
// built for it in showText or outcomeText have to change together.
const char kRecapHeadingKey[] = "ZCL020I";
const char kPlanHeadingKey[] = "ZCL021I";
const char kTargetLineKey[] = "ZCL022I";
const char kLocalLineKey[] = "ZCL023I";
const char kDoneKey[] = "ZCL030I";
const char kAlreadyKey[] = "ZCL031I";
const char kFailedWithKey[] = "ZCL032I";
const char kFailedKey[] = "ZCL033I";
const char kUnknownKey[] = "ZCL034I";
const char kNotReachedKey[] = "ZCL035I";
const char kPlannedKey[] = "ZCL036I";
const char kTotalsKey[] = "ZCL040I";
const char kPlanTotalsKey[] = "ZCL041I";
// The same for one target: "1 target".
const char kOneTotalsKey[] = "ZCL043I";
const char kOnePlanTotalsKey[] = "ZCL044I";
const char kIncompleteKey[] = "ZCL042W";

// Used for both the "target" record and the recap's list, so a target has the same members in
// both. The outcome is the fixed word of outcomeName, not the catalogue's wording.
JsonMembers targetMembers(const TargetRecord &record) {
    JsonMembers members;
    members.add("system", record.system)
        .add("agentType", record.agentType)
        .add("node", record.node)
        .add("host", record.host)
        .add("command", record.command)
        .add("outcome", outcomeName(record.outcome))
        .add("key", record.key)
        .add("local", record.local);
    return members;
}

// The outcome as the recap words it.
std::string outcomeText(const TargetRecord &record) {
    switch (record.outcome) {
        case Outcome::Done:
            return messageText(kDoneKey, {}, kHostMessageFile);
        case Outcome::AlreadyInState:
            return messageText(kAlreadyKey, {}, kHostMessageFile);
        case Outcome::Failed:
            // A failure can come without a message key; it then takes the wording that needs no
            // parameter.
            return record.key.empty() ? messageText(kFailedKey, {}, kHostMessageFile)
                                      : messageText(kFailedWithKey, {record.key}, kHostMessageFile);
        case Outcome::Unknown:
            return messageText(kUnknownKey, {}, kHostMessageFile);
        case Outcome::Planned:
            return messageText(kPlannedKey, {record.command}, kHostMessageFile);
        // Shares its branch with default, so a value without a case of its own reads as not
        // reached, just as in outcomeName.
        case Outcome::NotReached:
        default:
            return messageText(kNotReachedKey, {}, kHostMessageFile);
    }
}

std::string seconds(double elapsed) {
    char text[32];
    // One decimal, so 12.34 gives "12.3"; the size argument makes an overlong number come out cut
    // instead of running past the array.
    std::snprintf(text, sizeof text, "%.1f", elapsed);
    return text;
}

std::string number(size_t n) {
    return std::to_string(n);
}

// One line of the recap: the catalogue's text as it is, without its key, so
// that the recap reads as a table. A missing text falls back to the key.
void recapLine(const char *key, const std::vector<std::string> &params) {
    const std::string text = messageText(key, params, kHostMessageFile);
    if (text.empty()) {
        showMessage(key, params, kHostMessageFile, false);
    } else {
        emitText(text);
    }
}

// Writes the heading, the targets in the order of recap.targets, then the totals. That order is
// the one withBatch produced when the run had to be completed from its batch.
void showText(const Recap &recap) {
    recapLine(recap.plan ? kPlanHeadingKey : kRecapHeadingKey, {recap.commandWord});
    for (const TargetRecord &record : recap.targets) {
        // A local target's line has no system and no node, so it needs a catalogue text with three
        // parameters instead of five.
        if (record.local) {
            recapLine(kLocalLineKey, {record.agentType, record.host, outcomeText(record)});
        } else {
            recapLine(kTargetLineKey, {record.system, record.agentType, record.node, record.host,
                                       outcomeText(record)});
        }
    }
    const auto &targets = recap.targets;
    // Only exactly one target takes the singular texts; zero goes with the plural ones.
    const bool one = targets.size() == 1;
    if (recap.plan) {
        // Only planned and already-in-state targets are counted here, so the two counts can add up
        // to less than the total when a target has another outcome.
        recapLine(one ? kOnePlanTotalsKey : kPlanTotalsKey,
                  {number(targets.size()), number(countOutcome(targets, Outcome::Planned)),
                   number(countOutcome(targets, Outcome::AlreadyInState)),
                   seconds(recap.elapsedSeconds)});
    } else {
        // Planned is the one outcome without a count here. Five targets with three done, one
        // failed and one not reached give 5, 3, 0, 1, 1, 0 and then the time.
        recapLine(one ? kOneTotalsKey : kTotalsKey,
                  {number(targets.size()), number(countOutcome(targets, Outcome::Done)),
                   number(countOutcome(targets, Outcome::AlreadyInState)),
                   number(countOutcome(targets, Outcome::Failed)),
                   number(countOutcome(targets, Outcome::NotReached)),
                   number(countOutcome(targets, Outcome::Unknown)), seconds(recap.elapsedSeconds)});
    }
    // Reached with an empty list too, since showRecap calls this function for an incomplete run
    // that has no targets.
    if (!recap.complete) {
        showMessage(kIncompleteKey, {}, kHostMessageFile, false);
    }
}

// Goes through the targets once, sending the records still owed while it builds the list, so the
// "recap" record comes after every "target" record.
void showJson(const Recap &recap) {
    std::string list;
    for (const TargetRecord &record : recap.targets) {
        if (record.outcome == Outcome::NotReached) {
            emitTargetRecord(record);  // the others were reported as they came
        }
        list += (list.empty() ? "" : ",") + targetMembers(record).object();
    }
    const auto &targets = recap.targets;
    JsonMembers totals;
    totals.add("targets", targets.size());
    // Each outcome gets a member even when its count is 0, in a plan as well as in a real run, so
    // the shape of the totals does not depend on the run.
    for (Outcome outcome : {Outcome::Done, Outcome::AlreadyInState, Outcome::Failed,
                            Outcome::Unknown, Outcome::NotReached, Outcome::Planned}) {
        totals.add(outcomeName(outcome), countOutcome(targets, outcome));
    }
    JsonMembers object;
    // The elapsed time is cut to whole milliseconds, not rounded: 12.3456 becomes 12345 and then
    // 12.345.
    object.add("command", recap.commandWord)
        .add("plan", recap.plan)
        .add("complete", recap.complete)
        .addJson("targets", "[" + list + "]")
        .addJson("totals", totals.object())
        .add("elapsedSeconds",
             static_cast<double>(static_cast<long long>(recap.elapsedSeconds * 1000)) / 1000);
    emitRecord("recap", object);
}

// Node, host, command and outcome are left out of the comparison, so a target still matches when
// those differ between the run and its batch. A local record does not match a remote one.
bool sameTarget(const TargetRecord &a, const TargetRecord &b) {
    return a.system == b.system && a.agentType == b.agentType && a.local == b.local;
}

}  // namespace

// These words serve both as the outcome value of a target and as the member names of the JSON
// totals, so they must stay distinct from each other.
const char *outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return "done";
        case Outcome::AlreadyInState:
            return "already";
        case Outcome::Failed:
            return "failed";
        case Outcome::Unknown:
            return "unknown";
        case Outcome::Planned:
            return "planned";
        case Outcome::NotReached:
        default:
            return "not-reached";
    }
}

void emitTargetRecord(const TargetRecord &record) {
    emitRecord("target", targetMembers(record));
}

// Each reached record is used at most once, so duplicates pair up one by one. With batch A, B, A
// and reached A, C the result is A as reached, B not reached, the second A not reached, then C.
std::vector<TargetRecord> withBatch(const std::vector<TargetRecord> &reached,
                                    const std::vector<TargetRecord> &batch) {
    std::vector<bool> used(reached.size(), false);
    std::vector<TargetRecord> merged;
    for (const TargetRecord &target : batch) {
        size_t i = 0;
        while (i < reached.size() && (used[i] || !sameTarget(reached[i], target))) {
            ++i;
        }
        if (i < reached.size()) {
            used[i] = true;
            // The run's own record wins, because the batch's may come from a plan pass and would
            // say only what was planned.
            merged.push_back(reached[i]);
        } else {
            // The copy keeps the batch's names and command, but its outcome and key describe the
            // pass that read the batch, not this run, so both are reset.
            TargetRecord missed = target;
            missed.outcome = Outcome::NotReached;
            missed.key.clear();
            merged.push_back(missed);
        }
    }
    for (size_t i = 0; i < reached.size(); ++i) {
        if (!used[i]) {
            merged.push_back(reached[i]);
        }
    }
    return merged;
}

size_t countOutcome(const std::vector<TargetRecord> &targets, Outcome outcome) {
    size_t n = 0;
    for (const TargetRecord &record : targets) {
        n += record.outcome == outcome ? 1 : 0;
    }
    return n;
}

void showRecap(const Recap &recap) {
    if (outputMode() == OutputMode::Json) {
        showJson(recap);
    } else if (!recap.targets.empty() || !recap.complete) {
        // A run that stopped before it had a batch (a refused login, an
        // unknown name) has nothing to list: the message above says why.
        showText(recap);
    }
}

}  // namespace zelhost
