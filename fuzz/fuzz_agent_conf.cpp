// Fuzzes the agent.conf reader with the file's text taken from the input, and
// the file's mode picked from it (a hash of the text, so that a seed keeps its
// mode). Checks: a refusal has a one-line reason; an accepted file has a
// command of non-empty words without blanks or ${ left, a stop timeout in
// range, and written back as key=value lines it reads as the same settings;
// the file read from disk is refused as unsafe exactly when its group or
// others may write it, and otherwise says what its text says (or, when its
// owner may not read it and the reader is not root, cannot be read).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent_conf.h"
#include "scratch_dir.h"

namespace {

const char kHome[] = "/srv/tolven";

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "agent.conf contract broken: %s\n", what.c_str());
    std::abort();
}

void checkOutcome(const zelagentctl::Outcome &outcome) {
    if (!outcome.ok() &&
        (outcome.reason.empty() || outcome.reason.find('\n') != std::string::npos)) {
        broken("a refusal without a one-line reason: " + outcome.reason);
    }
}

bool same(const zelagentctl::AgentConf &a, const zelagentctl::AgentConf &b) {
    return a.command == b.command && a.stopTimeoutSeconds == b.stopTimeoutSeconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    zelagentctl::AgentConf conf;
    const zelagentctl::Outcome parsed = zelagentctl::parseAgentConf(text, kHome, conf);
    checkOutcome(parsed);
    if (parsed.ok()) {
        if (conf.command.empty() || conf.stopTimeoutSeconds < 0 ||
            conf.stopTimeoutSeconds > zelagentctl::kMaxStopTimeoutSeconds) {
            broken("accepted without a command or with a timeout out of range");
        }
        std::string written = "command=";
        for (const std::string &word : conf.command) {
            if (word.empty() || word.find_first_of(" \t\n") != std::string::npos ||
                word.find("${") != std::string::npos) {
                broken("a command word that is empty, has a blank or a ${ left: " + word);
            }
            written += word + " ";
        }
        written += "\nstop_timeout=" + std::to_string(conf.stopTimeoutSeconds) + "\n";
        zelagentctl::AgentConf again;
        if (!zelagentctl::parseAgentConf(written, kHome, again).ok() || !same(conf, again)) {
            broken("the settings written back do not read the same");
        }
    }
    if (size > 64 * 1024) {
        return 0;
    }
    // A file of the user's own, in one of the modes a file is found in.
    const mode_t modes[] = {0600, 0400, 0644, 0640, 0604, 0700, 0755,
                            0620, 0602, 0660, 0606, 0666, 0777, 0200};
    size_t hash = 0;
    for (unsigned char c : text) {
        hash = hash * 31 + c;
    }
    const mode_t mode = modes[hash % (sizeof modes / sizeof modes[0])];
    zelfuzz::writeScratchFile("agent.conf", text, mode);
    zelagentctl::SafeFolder folder;
    if (!folder.open(nullptr, zelfuzz::scratchDir(), zelfuzz::scratchDir(), false, 1).ok()) {
        broken("the scratch folder cannot be opened");
    }
    zelagentctl::AgentConf loaded;
    const zelagentctl::Outcome read =
        zelagentctl::loadAgentConf(folder, "agent.conf", kHome, loaded);
    checkOutcome(read);
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (read.rc != ZELAGENTCTL_E_UNSAFE_CONF) {
            broken("a file others may write was not refused as unsafe");
        }
    } else if ((mode & S_IRUSR) == 0 && geteuid() != 0) {
        if (read.rc != ZELAGENTCTL_E_BAD_CONF) {
            broken("a file its owner may not read was read");
        }
    } else if (read.ok() != parsed.ok() || read.rc != parsed.rc ||
               (read.ok() && !same(conf, loaded))) {
        broken("the file and its text read differently");
    }
    return 0;
}
