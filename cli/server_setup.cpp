// Setting up the transport of the run.
#include "server_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "embedded_transport.h"
#include "install_paths.h"
#include "loopback_address.h"
#include "memory_probe.h"
#include "output.h"
#include "password.h"
#include "transport_http.h"
#include "zelhost_exit.h"
#include "zelstring.h"

namespace zelcli {
namespace {

// Turns the chosen server into a transport and installs it with setTransport as the last step,
// after the checks have passed. setUpServer sorts by the server text: empty goes to setUpDefault,
// "embedded" with or without a site file to setUpNamedEmbedded, and the rest is taken as a URL.
// Both embedded paths announce the site and end in setUpEmbedded. The URL path fills one
// HttpSettings step by step, and a failed step prints its reason and returns an exit status.
const char kEmbedded[] = "embedded";

// The first record of JSON output: which server, from which site.
void announceInJson(const std::string &site, const std::string &text, char severity) {
    if (zelhost::outputMode() != zelhost::OutputMode::Json) {
        return;
    }
    zelhost::ShownMessage message;
    message.params = {kEmbedded, site};
    message.text = text;
    message.severity = severity;
    zelhost::emitMessage(message);
}

int setUpEmbedded(const std::string &siteFile) {
    std::string why;
    auto transport = makeEmbeddedTransport(siteFile, &why);
    if (!transport) {
        // The failure comes back as text, so a lack of memory has to be recognised from why; it is
        // thrown on instead of ending as a setup status.
        if (zelhost::shortOfMemory(why)) {
            throw std::bad_alloc();  // not a site that cannot be opened
        }
        zelhost::hostError(why);
        return ZELCLI_EXIT_SERVER_SETUP;
    }
    zelhost::setTransport(transport);
    return 0;
}

int setUpDefault(const std::vector<UnknownSetting> &unknown) {
    const std::string site = zelhost::defaultDemoSiteFile();
    // Checked before the notice and the JSON record, so a run stopped here never announces an
    // embedded server as in use.
    if (!unknown.empty()) {
        zelhost::hostError(describeUnknown(unknown) +
                           "; with no server set zelcli would use the embedded demo server: "
                           "correct or unset it, or give --server");
        return ZELCLI_EXIT_CONFIG;
    }
    const std::string text = "no server configured; using the embedded demo server with site " +
                             site + " (set --server or ZEL_SERVER to use a real one)";
    zelhost::hostNotice(text);  // JSON output has it as its first record
    // The record goes out before the site is opened, so it is there even when setUpEmbedded then
    // fails. 'W' marks the unasked choice; a server named by the user gets 'I'.
    announceInJson(site, text, 'W');
    return setUpEmbedded(site);
}

// The CA file of an https server, which must be readable; with http it is
// not used, and the user is told so.
bool takeCaFile(const std::string &caFile, const zelhost::ServerUrl &server,
                zelhost::HttpSettings *settings) {
    if (caFile.empty()) {
        return true;
    }
    if (server.scheme != "https") {
        zelhost::hostError("warning: the CA file " + zelhost::printable(caFile) +
                           " is not used: the server " + server.url + " is not https");
        return true;
    }
    const int fd = open(caFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        zelhost::hostError("cannot read the CA file " + zelhost::printable(caFile) + ": " +
                           std::strerror(errno));
        return false;
    }
    close(fd);
    settings->caFile = caFile;
    return true;
}

int setUpNamedEmbedded(const std::string &site) {
    announceInJson(site, "using the embedded demo server with site " + site, 'I');
    return setUpEmbedded(site);
}

}  // namespace

void warnOfUnknownSettings(const std::vector<UnknownSetting> &unknown) {
    if (!unknown.empty()) {
        zelhost::hostError("warning: " + describeUnknown(unknown) + "; ignored");
    }
}

int setUpServer(const HostOptions &options, const Environment &env,
                const std::vector<UnknownSetting> &unknown) {
    if (options.server.empty()) {
        return setUpDefault(unknown);
    }
    // Only a warning here, as a server was named; setUpDefault treats the same list as an error.
    warnOfUnknownSettings(unknown);
    if (options.server == kEmbedded) {
        return setUpNamedEmbedded(zelhost::defaultDemoSiteFile());
    }
    // sizeof counts the closing NUL, so it is 9, which is also the length of "embedded:". For
    // "embedded:demo.json" the first 9 characters match and substr(9) gives "demo.json";
    // "embeddedx" does not match and goes on as a URL.
    if (options.server.compare(0, sizeof(kEmbedded), std::string(kEmbedded) + ":") == 0) {
        const std::string site = options.server.substr(sizeof(kEmbedded));
        if (site.empty()) {
            zelhost::hostError("--server embedded: needs a site file after the colon");
            return ZELCLI_EXIT_CONFIG;
        }
        return setUpNamedEmbedded(site);
    }

    zelhost::HttpSettings settings;
    std::string why;
    if (!zelhost::normaliseServerUrl(options.server, &settings.server, &why)) {
        zelhost::hostError("server URL unusable: " + why);
        return ZELCLI_EXIT_CONFIG;
    }
    if (!takeCaFile(options.caFile, settings.server, &settings)) {
        return ZELCLI_EXIT_CONFIG;
    }
    if (options.user.empty()) {
        zelhost::hostError("no user for " + settings.server.url +
                           ": give --user NAME or set ZEL_USER");
        return ZELCLI_EXIT_CONFIG;
    }
    // Asked for after URL, CA file and user have been accepted, so nobody types a password for a
    // run that stops on one of those.
    if (!obtainPassword(options.passwordFile, env, options.user, settings.server.url,
                        &settings.password, &why)) {
        zelhost::hostError(why);
        return ZELCLI_EXIT_CONFIG;
    }
    // It only warns: the run goes on with plain http. Loopback hosts are left out because that
    // traffic stays on this machine.
    if (settings.server.scheme == "http" && !zelcommon::isLoopbackAddress(settings.server.host)) {
        zelhost::hostError("warning: the password goes to " + settings.server.host +
                           " unencrypted over http; use https:// for a server on another host");
    }
    settings.user = options.user;
    settings.timeoutSeconds = options.timeoutSeconds;
    zelhost::setTransport(zelhost::makeHttpTransport(settings));
    ZEL::wipe(&settings.password);  // the transport keeps its own copy
    return 0;
}

}  // namespace zelcli
