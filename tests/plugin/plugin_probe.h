// Small helpers the plug-in tests share: calling the plug-in's exports from a
// probe, preparing its current agent record, scripting answers and reading
// back what a probe noted.
#ifndef ZELTEST_PLUGIN_PROBE_H
#define ZELTEST_PLUGIN_PROBE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "scripted_host.h"
#include "zelcli.h"

// The plug-in's export `name`, looked up in the loaded plug-in with its declared type.
#define PLUGIN_FN(probe, name) (probe).sym<decltype(&name)>(#name)

// Copies value into a fixed-width record field, cut to fit.
#define SET(field, value) zeltest::setText(field, sizeof(field), value)

namespace zeltest {

// The product-type clause the plug-in adds to statements that look for OS agents.
inline const std::string kOsClause = " AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')";

// A parse answer that succeeds with the given rows.
inline ParseAnswer rows(const Rows &r) {
    return ParseAnswer{0, r};
}

// A new current record, made the way the plug-in makes its own: allocated, made current,
// initialised.
inline agent_info *freshRecord(Probe &p) {
    agent_info **current = p.sym<agent_info **>("m_currentAgentInfo");
    *current = new agent_info;
    PLUGIN_FN(p, initAgentInfoStruct)();
    return *current;
}

// Writes value into a field of width bytes, cut to fit and always terminated.
inline void setText(char *field, std::size_t width, const std::string &value) {
    std::snprintf(field, width, "%s", value.c_str());
}

// The value a probe noted under name, or "<not noted>".
inline std::string note(const Transcript &t, const std::string &name) {
    auto it = t.notes.find(name);
    return it == t.notes.end() ? "<not noted>" : it->second;
}

// A script in which the local agent control answers from the script, with the given input.
inline Script localScript(const std::string &stdinText = "") {
    Script s;
    s.scriptAgentControl = true;
    s.stdinText = stdinText;
    return s;
}

// An address as a decimal number, for noting and comparing across the process boundary.
inline std::string address(const void *p) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace zeltest

#endif
