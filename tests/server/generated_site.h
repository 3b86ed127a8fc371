// Generated sites of any size for the server's scale tests and measurements:
// hosts named host1 .. hostN (so that host1 is a prefix of host10 and host100),
// each with an operating-system agent and an application agent that manages a
// few systems, and optionally one agent that manages very many.
#ifndef ZELSIM_TEST_GENERATED_SITE_H
#define ZELSIM_TEST_GENERATED_SITE_H

#include <string>

namespace zelsim_test {

struct SiteShape {
    int hosts = 1000;
    int systemsPerAgent = 1;  // managed by each hostI:AP
    int bigAgentSystems = 0;  // when > 0: host "big" with big:VQ and big:AP managing this many
};

// Per host I (1-based): host "hostI" at "tcp:10.I/256.I%256:7100" with
//   hostI:VQ (online)
//   hostI:AP (online, version 05.02.00) managing hostI:AP:s1 .. hostI:AP:sK
// and the users operator (agent-control) and viewer, as in the test site.
std::string generatedSiteJson(const SiteShape &shape);

}  // namespace zelsim_test

#endif
