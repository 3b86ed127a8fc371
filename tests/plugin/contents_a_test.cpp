// The plug-in's outer face: the contents block it mounts, and the names its
// shared object exports and leaves for the host to define.
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "plugin_probe.h"
#include "run_assertions.h"
#include "scripted_host.h"
#include "zelhost.h"

namespace {

using zeltest::address;
using zeltest::Probe;
using zeltest::Script;
using zeltest::Transcript;

// Checks how the plug-in presents itself to its host, once at run time and once from its symbol
// table. The mount test notes symbol addresses inside a probe and compares them with what the
// scripted host recorded when the contents block was mounted; number turns such a noted decimal
// text back into an address and throws if the text has no digits. The export tests run nm on the
// shared object through dynamicSymbols and look up two name lists: one must be defined by the
// plug-in, the other must stay undefined so that the host supplies it.
std::uintptr_t number(const std::string &text) {
    return static_cast<std::uintptr_t>(std::stoull(text));
}

TEST(Contents, Cnt1entdMountsOneEntryNamedRestartagent) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        p.note("block", address(p.symbol("CNT1_contentsBlock")));
        p.note("list", address(p.symbol("CNT1_entryList")));
        p.note("entry", address(p.symbol("restartagent")));
        // The extra dereference reads the pointer stored in the header word. Without it the note
        // would hold the address of the word itself and could not match gobcnt1h.
        p.note("header", address(*p.sym<void **>("CNT1_ContentsHeader")));
        p.note("gobcnt1h", address(gobcnt1h));
    });
    ASSERT_RUN_CLEAN(t);
    // The host mounted exactly once (the scripted host calls cnt1entd once).
    ASSERT_EQ(t.mounts.size(), 1u) << t.describe();
    const zeltest::Mount &m = t.mounts[0];
    EXPECT_EQ(m.block, number(t.notes["block"]));
    EXPECT_EQ(m.flags, 0);
    EXPECT_EQ(m.name, "restartagent");
    EXPECT_TRUE(m.zeroPadded) << "the 256-byte name field is not zero-padded";
    EXPECT_EQ(m.count, 1);
    // The block must point at the plug-in's own CNT1_entryList, not at some equal list elsewhere,
    // so addresses are compared as well as contents.
    EXPECT_EQ(m.entries, number(t.notes["list"]));
    // Guards the entryList[0] reads that follow.
    ASSERT_EQ(m.entryList.size(), 1u);
    EXPECT_EQ(m.entryList[0].name, "restartagent");
    EXPECT_TRUE(m.entryList[0].zeroPadded) << "the 36-byte entry name is not zero-padded";
    // Ties the mounted name to the exported function: the entry has to hold the address of the
    // restartagent symbol.
    EXPECT_EQ(m.entryList[0].function, number(t.notes["entry"]));
    // The header word holds the address of the host's contents header.
    EXPECT_EQ(t.notes["header"], t.notes["gobcnt1h"]);
}

// Names listed by nm for the plug-in's dynamic symbol table.
std::set<std::string> dynamicSymbols(const std::string &which) {
    std::set<std::string> names;
    // The argument in which selects the half of the table, --defined-only or --undefined-only. The
    // quotes keep a path with blanks in one piece for the shell.
    std::string command = "nm -D " + which + " '" + zeltest::pluginPath() + "'";
    FILE *pipe = popen(command.c_str(), "r");
    // A failure to start gives an empty set, the same as nm printing nothing on its output, so
    // callers must assert that the set is not empty before they rely on a name being absent.
    if (pipe == nullptr) {
        return names;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string field, last;
        // Defined symbols are listed with an address and a type, undefined ones with a type alone.
        // Keeping the last field gives the name in both layouts.
        while (fields >> field) {
            last = field;
        }
        // Versioned names read name@VERSION; the plain name is what counts.
        size_t at = last.find('@');
        // Cuts at the first @, so both name@V and name@@V become name. A field that begins with @
        // is kept whole, as cutting it would leave nothing.
        if (at != std::string::npos && at > 0) {
            last = last.substr(0, at);
        }
        if (!last.empty()) {
            names.insert(last);
        }
    }
    pclose(pipe);
    return names;
}

// These names are matched exactly as nm prints them. A function that lost its C linkage would
// appear under a mangled name and be reported as missing.
const char *const kInterface[] = {
    "restartagent", "cnt1entd", "runAgentCommand", "CNT1_entryList", "CNT1_contentsBlock",
    "CNT1_ContentsHeader", "initAgentInfoStruct",
    // module state
    "m_currentQueryType", "m_currentAgentInfo", "m_AgentInfoVector", "m_agentTypeArray",
    "m_msnArray", "m_forceFlag", "m_msnArrayIdx", "m_agentTypeArrayIdx", "m_currentVectorIdx",
    "m_usageFile",
    // statements and responses
    "setupGetNodeHostnameQuery", "setupGetManagedSystemInfoQuery",
    "setupGetAgentManagedSystemInfoQuery", "setupGetSystemsManagedByAgent",
    "appendProductTypesQuery", "processGetNodeHostnameQuery", "processGetManagedSystemInfoQuery",
    "processGetManagedOSInfoQuery", "processGetAgentManagedSystemInfoQueryResponse",
    "processGetSystemsManagedByAgent", "getHostnameFromHostaddrResponse", "deleteValuesArray",
    "isManagedSystemOnline", "processGetAgentManagedSystemInfoQuery", "doesEntityExist",
    // confirmation and deployment
    "confirmRequestExecution", "confirmCommandExection", "setupRunAgentCommandQuery",
    "createDeployTableQuery", "processRunAgentCommandQuery",
    // messages, options, encryption
    "displayOneParamMessage", "displayTwoParamMessage", "displayThreeParamMessage",
    "displayUnindentedMessage", "displayDeploymentErrorMessage", "getCmdLineArgsArray",
    "getCmdLineArgs", "encryptString", "decryptString"};

// The same eight names are written out again in HostServicesAreLeftUndefined, so a service added
// or removed here needs the same change there.
const char *const kHostServices[] = {"gobcnmnt",
                                     "getUserAuthorization",
                                     "parseSoapResponseIntoArray",
                                     "parseChildValueFromSoapResponse",
                                     "displayMsg",
                                     "displayCliXmlMsg",
                                     "vOutputResourceData",
                                     "gobcnt1h"};

TEST(Exports, InterfaceNamesAreExportedUnmangled) {
    std::set<std::string> defined = dynamicSymbols("--defined-only");
    ASSERT_FALSE(defined.empty()) << "nm listed nothing for " << zeltest::pluginPath();
    for (const char *name : kInterface) {
        EXPECT_EQ(defined.count(name), 1u) << name << " is not exported under its plain name";
    }
}

TEST(Exports, HostServicesAreLeftUndefined) {
    std::set<std::string> defined = dynamicSymbols("--defined-only");
    std::set<std::string> undefined = dynamicSymbols("--undefined-only");
    // With an empty set every count below would be 0 and the loop would pass without having
    // examined anything.
    ASSERT_FALSE(defined.empty());
    for (const char *name : kHostServices) {
        EXPECT_EQ(defined.count(name), 0u) << name << " must come from the host, not the plug-in";
    }
    // The ones the command uses are bound from the host at load time.
    for (const char *name : {"gobcnmnt", "getUserAuthorization", "parseSoapResponseIntoArray",
                             "parseChildValueFromSoapResponse", "displayMsg", "displayCliXmlMsg",
                             "vOutputResourceData", "gobcnt1h"}) {
        // Being absent from the defined names is not enough: a service the plug-in no longer
        // refers to would pass the first loop and fail here.
        EXPECT_EQ(undefined.count(name), 1u) << name << " is not referred to as a host symbol";
    }
}

}  // namespace
