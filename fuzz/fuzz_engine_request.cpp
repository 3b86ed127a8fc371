// Fuzzes zelsim's engine end to end on the demo site: one request from the
// input, answered as the server answers it (reader, guard, budget, deployment
// table, answer writer). The first byte picks the user (bit 0: the operator,
// who may control agents, or the viewer, who may not) and whether the rest is
// a whole envelope (bit 1) or a statement the harness wraps as a host does.
// Checks: every reply is a 200 answer or a 500 fault; a viewer's request
// never changes an agent's state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/zelsim_engine.h"
#include "transport.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "engine contract broken: %s\n", what.c_str());
    std::abort();
}

zelsim::Engine &engine() {
    static const std::unique_ptr<zelsim::Engine> opened = [] {
        zelsim::EngineLimits limits;
        limits.statementTime = std::chrono::milliseconds(1000);
        std::string error;
        std::unique_ptr<zelsim::Engine> made =
            zelsim::Engine::open(ZEL_FUZZ_DEMO_SITE, "", limits, &error);
        if (!made) {
            broken("cannot open the demo site: " + error);
        }
        return made;
    }();
    return *opened;
}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    }
    return out;
}

zelsim::SoapReply checked(const std::string &user, const std::string &envelope) {
    zelsim::SoapReply reply = engine().handle(user, envelope);
    const bool fault = reply.body.find("<soap:Fault>") != std::string::npos;
    if (!(reply.httpStatus == 200 && !fault) && !(reply.httpStatus == 500 && fault)) {
        broken("a reply with status " + std::to_string(reply.httpStatus) + ": " + reply.body);
    }
    return reply;
}

// Every node's state as the operator sees it.
std::string agentStates() {
    const zelsim::SoapReply reply = checked(
        "operator",
        zelhost::selectEnvelope(
            "SELECT NODE, THRUNODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE NODE LIKE '*'"));
    if (reply.httpStatus != 200) {
        broken("the state of the nodes cannot be read: " + reply.body);
    }
    return reply.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool viewer = (data[0] & 1) == 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string envelope = (data[0] & 2) != 0 ? text : zelhost::selectEnvelope(escaped(text));
    const std::string before = viewer ? agentStates() : std::string();
    checked(viewer ? "viewer" : "operator", envelope);
    if (viewer && agentStates() != before) {
        broken("a viewer's request changed the state of an agent");
    }
    return 0;
}
