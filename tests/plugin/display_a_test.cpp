// The message display helpers: what the host's message services receive, and
// the deployment component's messages with their comma-separated parameters.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_probe.h"
#include "run_assertions.h"
#include "scripted_host.h"

namespace {

using zeltest::address;
using zeltest::Message;
using zeltest::Probe;
using zeltest::Script;
using zeltest::Transcript;
using Texts = std::vector<std::string>;

using OneParam = void (*)(const char *, const char *, const char *, bool);
using TwoParam = void (*)(const char *, const char *, const char *, const char *, bool);
using ThreeParam = void (*)(const char *, const char *, const char *, const char *, const char *,
                            bool);
using Unindented = void (*)(const char *, int);
using DeploymentError = void (*)(const char *, char *);

// Calls the plug-in's display functions one by one and examines what the scripted host's message
// services received. Parameter texts, counts and flags are compared by value, while noted
// addresses show that the host was handed copies and not the caller's storage. The helpers with a
// fixed number of parameters and the unindented text each have one test. The deployment
// component's messages are run through a table of comma-separated texts, because there the number
// of parameters has to be worked out from the text.
TEST(DisplayHelpers, HandTheHostCopiesWithCountAndPromptFlag) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        char first[] = "agent XY";
        char second[] = "";
        char third[] = "sys1, sys2";
        p.sym<OneParam>("displayOneParamMessage")(first, "007I", "one.xml", true);
        p.sym<TwoParam>("displayTwoParamMessage")(first, second, "014I", "two.xml", false);
        p.sym<ThreeParam>("displayThreeParamMessage")(first, second, third, "008I", "three.xml",
                                                      true);
        // The addresses have to be noted inside the probe, as the three arrays are local to it and
        // gone once it returns.
        p.note("first", address(first));
        p.note("second", address(second));
        p.note("third", address(third));
        p.note("texts", std::string(first) + "|" + second + "|" + third);
    });
    ASSERT_RUN_CLEAN(t);
    auto shown = t.messagesOf("displayMsg");
    ASSERT_EQ(shown.size(), 3u) << t.describe();

    EXPECT_EQ(shown[0].key, "007I");
    EXPECT_EQ(shown[0].params, (Texts{"agent XY"}));
    EXPECT_EQ(shown[0].file, "one.xml");
    // In order: 1, the number of parameters, and 1 for a complete message. The bool argument of
    // the helper decides the last one.
    EXPECT_EQ(shown[0].ints, (std::vector<int>{1, 1, 1}));

    // An empty parameter is passed on; a prompt passes complete 0.
    EXPECT_EQ(shown[1].key, "014I");
    EXPECT_EQ(shown[1].params, (Texts{"agent XY", ""}));
    EXPECT_EQ(shown[1].file, "two.xml");
    EXPECT_EQ(shown[1].ints, (std::vector<int>{1, 2, 0}));

    EXPECT_EQ(shown[2].key, "008I");
    EXPECT_EQ(shown[2].params, (Texts{"agent XY", "", "sys1, sys2"}));
    EXPECT_EQ(shown[2].file, "three.xml");
    EXPECT_EQ(shown[2].ints, (std::vector<int>{1, 3, 1}));

    // The host never gets the caller's own storage, and the caller's texts stay.
    const std::vector<std::string> callers = {t.notes["first"], t.notes["second"],
                                              t.notes["third"]};
    for (const Message &m : shown) {
        // One address more than there are parameters is recorded. The loop starts at 1 to pass
        // over the leading one, so address k belongs to parameter k - 1.
        ASSERT_EQ(m.addresses.size(), m.params.size() + 1);
        for (size_t k = 1; k < m.addresses.size(); ++k) {
            // Comparing by position works for all three messages because each helper was given
            // first, second and third in that same order.
            EXPECT_NE(std::to_string(m.addresses[k]), callers[k - 1]) << m.key << " param " << k;
        }
    }
    // The buffers are writable, so this also shows that the helpers did not alter them while
    // copying.
    EXPECT_EQ(t.notes["texts"], "agent XY||sys1, sys2");
}

TEST(DisplayHelpers, UnindentedTextGoesToOutputResourceData) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        char text[] = "plain line";
        p.sym<Unindented>("displayUnindentedMessage")(text, 42);
        p.note("text", address(text));
    });
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.messages.size(), 1u) << t.describe();
    const Message &m = t.messages[0];
    EXPECT_EQ(m.service, "vOutputResourceData");
    EXPECT_EQ(m.params, (Texts{"plain line"}));
    EXPECT_EQ(m.extra, (Texts{" "}));
    // The 42 is the number passed by the caller and must come through unchanged in first place.
    EXPECT_EQ(m.ints, (std::vector<int>{42, 1, 1, 0}));
    ASSERT_EQ(m.addresses.size(), 4u);
    // Checks the text's entry only. The second text, a single blank, does not come from the caller
    // and has no address to compare with.
    EXPECT_NE(std::to_string(m.addresses[1]), t.notes["text"]) << "the host got the caller's text";
    // Both one-entry arrays are released through deleteValuesArray.
    EXPECT_EQ(std::count(t.trace.begin(), t.trace.end(), "arraySize [1] elements"), 2)
        << t.describe();
}

// Pairs the raw text with the pieces the host should get, in order. An empty list stands for a
// null array, both for an empty text and for one made of commas alone.
struct SplitCase {
    const char *name;
    std::string text;
    Texts params;  // empty: no array at all
};

// Cases print as their names in test output.
void PrintTo(const SplitCase &c, std::ostream *out) {
    *out << c.name;
}

class DeploymentMessage : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DeploymentMessage, SplitsParametersAtCommas) {
    const SplitCase &c = GetParam();
    Transcript t = zeltest::runProbe(Script{}, [&](Probe &p) {
        // The function takes a char pointer that is not const, so the text goes into a writable
        // buffer with a terminator added by hand. This also gives the empty case a valid buffer of
        // one byte.
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        p.sym<DeploymentError>("displayDeploymentErrorMessage")("KZD0042E", text.data());
        p.note("textStart", address(text.data()));
        // One past the terminator, which makes the noted range half-open and matches the >= and <
        // test further down.
        p.note("textEnd", address(text.data() + text.size()));
    });
    ASSERT_RUN_CLEAN(t);
    auto shown = t.messagesOf("displayCliXmlMsg");
    ASSERT_EQ(shown.size(), 1u) << t.describe();
    EXPECT_TRUE(t.messagesOf("displayMsg").empty());
    const Message &m = shown[0];
    EXPECT_EQ(m.key, "KZD0042E");
    EXPECT_EQ(m.file, "zel_ctrl_msg.xml");
    // The count is that of the pieces kept, not of the commas: "a,,b" gives 2 and ",,," gives 0.
    EXPECT_EQ(m.ints, (std::vector<int>{static_cast<int>(c.params.size())}));
    if (c.params.empty()) {
        EXPECT_TRUE(m.paramsNull) << "no parameter: no array";
    } else {
        EXPECT_FALSE(m.paramsNull);
        EXPECT_EQ(m.params, c.params);
    }
    // The host gets copies, not pieces of the caller's text.
    const std::uintptr_t start = std::stoull(t.notes["textStart"]);
    const std::uintptr_t end = std::stoull(t.notes["textEnd"]);
    // A piece split in place would lie between start and end, even if it was not at the very
    // beginning of the text, so the whole range is excluded.
    for (size_t k = 1; k < m.addresses.size(); ++k) {
        EXPECT_FALSE(m.addresses[k] >= start && m.addresses[k] < end) << "param " << k;
    }
    for (size_t k = 0; k < c.params.size(); ++k) {
        // Trace lines number the parameters from 1, so for "a,b,c" the first one reads param 1 =
        // [a]. The brackets make kept blanks visible.
        std::string line = "param " + std::to_string(k + 1) + " = [" + c.params[k] + "]";
        EXPECT_TRUE(t.traced(line)) << line << "\n" << t.describe();
    }
}

// Runs of commas act as a single separator and outer commas add nothing, but blanks belong to the
// parameter: " a , b" gives " a " and " b". At most five parameters are passed on, so 6 and 7 are
// dropped from the text with seven.
INSTANTIATE_TEST_SUITE_P(
    ParamTexts, DeploymentMessage,
    ::testing::Values(SplitCase{"three", "a,b,c", {"a", "b", "c"}}, SplitCase{"empty", "", {}},
                      SplitCase{"commas_only", ",,,", {}},
                      SplitCase{"run_of_commas", "a,,b", {"a", "b"}},
                      SplitCase{"outer_commas", ",a,b,", {"a", "b"}},
                      SplitCase{"blanks_kept", " a , b", {" a ", " b"}},
                      SplitCase{"seven_give_five", "1,2,3,4,5,6,7", {"1", "2", "3", "4", "5"}},
                      SplitCase{"one", "node01", {"node01"}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

}  // namespace
