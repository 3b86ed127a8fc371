#!/bin/sh
# The figures of docs/reliability.md in one run, each after the machine's load:
# the tests (per folder, the whole suite's result and time), the fault cases'
# tests, the trickle test, 50 clients at once, the worst statements (with
# the default and a 0.5 s statement time) and the attacks on zelsim serve.
#
#   scripts/reliability/figures.sh BUILD_DIR
set -eu
build=${1:?usage: figures.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/../.." && pwd)
# The tests of the fault cases the document's table names.
faults='^(StatementGuard\.|DeployForm\.|DeployCommands\.UsesWithout|StatementAtomicity\.'
faults="$faults|AnswerMemory\.|StatementCost\.|Modes/ConcurrentStatements\.Requests"
faults="$faults|LikeDeadline\.|TextFunctions\.(Replace|Trim)|LikeFunction\.Refuses"
faults="$faults|StatementTimeoutOption\.|HttpFrontOptions\.|HttpsServe\.AStalled"
faults="$faults|HttpFront\.(Trickl|ConnectionsHolding|StopsPromptly|ConnectionsBeyond)"
faults="$faults|HttpFront\.(AFramingError|AHeaderFlood|AWrongPassword|ClientsThatReset|Sigint)"
faults="$faults|AuditBounds\.|AuditCommand\.|RefusalLedger\.|LoginGate\.|LoginThrottle\."
faults="$faults|ConnectionPoolTest\.|RequestTurns\.(ARequestWaits|AFailure)"
faults="$faults|HttpMemory\.|HostOutcomes\.(ServerThat|RefusedLogin|JsonResult)|Given/WrongPassword"
faults="$faults|ZelcliRun\.ABusyServer|HttpTransport\.(FailuresBecome|NoConnection|AnswerOver)"
faults="$faults|Lost/LostDeploymentAnswer|Answers/UnusableAnswer|OutOfMemory\."
faults="$faults|RunLoop\.(AnswerOver|LostDeployment|DeploymentAnswerThatCannot)"
faults="$faults|ChildTest\.|AgentHome\.WithoutPidfds|AgentProcesses\.|IdentityTest\."
faults="$faults|Cases/UntrackableTest|LifecycleTest\.ConcurrentStarts|OtherUserTest\."
faults="$faults|AgentHome\.AStartGivesUp|AgentHome\.AnAgentConf(TheGroup|Others))"

load() { printf '%s (%s cores): %s\n' "$1" "$(nproc)" "$(uptime | sed 's/.*load average/load average/')"; }

load "tests"
ctest --test-dir "$build" -N | tail -1
for folder in "$build"/tests/*/; do
    [ -f "$folder/CTestTestfile.cmake" ] || continue
    printf '  %s: %s\n' "$(basename "$folder")" "$(ctest --test-dir "$folder" -N | tail -1)"
done
printf '  fuzz-replay: %s\n' "$(ctest --test-dir "$build" -N -L fuzz-replay | tail -1)"
suite=$(mktemp)
trap 'rm -f "$suite"' EXIT
start=$(date +%s.%N)
ctest --test-dir "$build" -j8 --timeout 300 > "$suite" 2>&1 || true
printf 'whole suite at -j8: %s in %.1f s\n' \
    "$(grep -E '^[0-9]+% tests passed' "$suite")" \
    "$(awk "BEGIN { print $(date +%s.%N) - $start }")"
sed -n '/did not run/,/^$/p; /tests FAILED/,/^$/p' "$suite"
load "fault cases"
ctest --test-dir "$build" -R "$faults" -j8 --timeout 300 2>&1 |
    grep -E '^[0-9]+% tests passed|^Total Test time|^[[:space:]]+[0-9]+ - '

load "trickle"
"$build/bin/zelsim_front_test" --gtest_filter='HttpFront.Trickl*:HttpFront.ConnectionsHolding*' |
    grep -E '^trickle:|FAILED'

load "load"
"$here/scripts/reliability/load_50_clients.sh" "$build" 50

load "worst statements, default statement time"
"$here/tests/server/worst_case_statements.sh" "$build"
load "worst statements, --statement-timeout 0.5"
"$here/tests/server/worst_case_statements.sh" "$build" --statement-timeout 0.5

load "attacks"
"$build/bin/zelsim_attack_measure" "$build" 20
