// Message catalogues: reading, parameter placement, variants and fallbacks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "catalogue.h"
#include "host_test_support.h"
#include "message_display.h"
#include "zelhost.h"

namespace {

// Shared by several tests, which rely on its oddities: 099E comes with and without params, 007I
// comes twice, and 009E holds an entity.
const char kCatalogue[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<catalogue name=\"test\">\n"
    "  <message key=\"006I\">Act on {1} serving {2}? (y/n) </message>\n"
    "  <message key=\"007I\">Sending for {1}.</message>\n"
    "  <message key=\"009E\">Failed for {1} &amp; more.</message>\n"
    "  <message key=\"023W\">Type {1} dropped on {2}.</message>\n"
    "  <message key=\"099E\">Request failed.</message>\n"
    "  <message key=\"099E\" params=\"1\">Request about {1} failed.</message>\n"
    "  <message key=\"007I\">A second entry of 007I is ignored.</message>\n"
    "  <hint key=\"HP\">See help.</hint>\n"
    "</catalogue>\n";

TEST(CataloguePlacement, ParametersArePlacedInOnePass) {
    using zelhost::placeParameters;
    // The number picks the parameter, not the place in the text, so a translation may reorder
    // them.
    EXPECT_EQ(placeParameters("{2} then {1}", {"a", "b"}), "b then a");
    EXPECT_EQ(placeParameters("{1}{1}", {"x"}), "xx");
    EXPECT_EQ(placeParameters("{1}", {"{2}"}), "{2}");  // not expanded again
    EXPECT_EQ(placeParameters("[{3}]", {"a"}), "[]");   // missing: left out
    // What is not one digit from 1 up in braces stays as written: zero, a letter, two digits and
    // an unclosed brace.
    EXPECT_EQ(placeParameters("{0} {x} {12} {", {"a", "b"}), "{0} {x} {12} {");
    EXPECT_EQ(placeParameters("{5}", {"1", "2", "3", "4", "five"}), "five");
}

TEST(CatalogueReading, EntriesVariantsAndHints) {
    zelhost::Catalogue catalogue = zelhost::parseCatalogue(kCatalogue);
    ASSERT_TRUE(catalogue.readable) << catalogue.problem;
    ASSERT_NE(catalogue.text("007I", 1), nullptr);
    EXPECT_EQ(*catalogue.text("007I", 1), "Sending for {1}.");
    EXPECT_EQ(*catalogue.text("009E", 1), "Failed for {1} & more.");
    EXPECT_EQ(*catalogue.text("099E", 0), "Request failed.");
    EXPECT_EQ(*catalogue.text("099E", 1), "Request about {1} failed.");
    // No variant is marked for two parameters, so the look-up goes back to the entry without
    // params.
    EXPECT_EQ(*catalogue.text("099E", 2), "Request failed.");
    EXPECT_EQ(catalogue.text("123E", 0), nullptr);
    EXPECT_EQ(catalogue.hints.at("HP"), "See help.");
}

TEST(CatalogueReading, UnusableCataloguesSayWhy) {
    // In turn: nothing at all, a message element left open, a wrong root element, and a document
    // type that declares an entity.
    const char *const texts[] = {
        "",
        "<catalogue><message key=\"001E\">x</catalogue>",
        "<messages><message key=\"001E\">x</message></messages>",
        "<!DOCTYPE catalogue [<!ENTITY e \"x\">]><catalogue/>",
    };
    for (const char *text : texts) {
        zelhost::Catalogue catalogue = zelhost::parseCatalogue(text);
        EXPECT_FALSE(catalogue.readable) << text;
        EXPECT_FALSE(catalogue.problem.empty()) << text;
    }
}

TEST(CatalogueFiles, OnlyPlainFileNamesAreOpened) {
    EXPECT_TRUE(zelhost::isPlainFileName("tevrestartagentErr.xml"));
    // Empty and dot names are refused as well as those with a slash, so a name cannot lead out of
    // the messages folder.
    for (const char *name : {"", ".", "..", "../etc/passwd", "a/b.xml", "/etc/passwd"}) {
        EXPECT_FALSE(zelhost::isPlainFileName(name)) << name;
    }
}

// The address space this process uses now, in bytes.
size_t addressSpaceInUse() {
    // The first number in statm is the total program size in pages. With 4096-byte pages, 1500 of
    // them give 6144000 bytes.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceCanBeLimited = false;  // the sanitizer reserves terabytes
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature, GCC through the macro above. The condition
// is nested because a preprocessor without __has_feature could not parse the call.
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

TEST(CatalogueFiles, ReadAsLargeAsTheyAreUpToABound) {
    hosttest::TempDir dir;
    zelhost::setMessagesDir(dir.path());
    const std::string filler = "<!-- " + std::string(1000, 'x') + " -->\n";
    std::string justUnder = "<catalogue name=\"big\"><message key=\"007I\">x</message>";
    // The 20 spare bytes cover the closing tag, which takes 12. A filler of 1010 bytes is added
    // while it still fits with them, so the finished text ends below the bound.
    while (justUnder.size() + filler.size() + 20 < zelhost::kMaxCatalogueBytes) {
        justUnder += filler;
    }
    justUnder += "</catalogue>";
    dir.write("under.xml", justUnder);
    auto under = zelhost::catalogue("under.xml");
    EXPECT_TRUE(under->readable) << under->problem;

    // Blanks after the root element are legal XML, so the size is the one thing that can make this
    // catalogue unreadable.
    dir.write("over.xml", justUnder + std::string(zelhost::kMaxCatalogueBytes, ' '));
    auto over = zelhost::catalogue("over.xml");
    EXPECT_FALSE(over->readable);
    EXPECT_EQ(over->problem, dir.path() +
                                 "/over.xml is larger than 1 MiB, more than a message "
                                 "catalogue holds");
    zelhost::setMessagesDir("");
}

TEST(CatalogueFiles, ASmallCatalogueNeedsLittleMemory) {
    if (!kAddressSpaceCanBeLimited) {
        GTEST_SKIP() << "the address space cannot be limited under the sanitizer";
    }
    hosttest::TempDir dir;
    dir.write("test.xml", kCatalogue);
    // In a child whose address space is a few MiB more than it uses now.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child, so the parent's folder setting is not touched and needs no reset.
        zelhost::setMessagesDir(dir.path());
        struct rlimit limit;
        // Taken last, so that what the process already uses is counted and about 4 MiB stay for
        // the read. Reserving a buffer much larger than this small file would fail here.
        limit.rlim_cur = limit.rlim_max = addressSpaceInUse() + 4u * 1024u * 1024u;
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            // Status 2 tells a limit that could not be set from a failed read, which gives 1. With
            // _exit the child leaves without running the destructors or exit handlers it copied
            // from the test process.
            _exit(2);
        }
        auto read = zelhost::catalogue("test.xml");
        _exit(read->readable && read->text("007I", 1) != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The signal number has a meaning just when the child did not exit normally, which is when
    // this message gets built.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CatalogueFiles, ACatalogueMayFallBackToAnotherForTheKeysItLacks) {
    hosttest::TempDir dir;
    zelhost::setMessagesDir(dir.path());
    dir.write("base.xml",
              "<catalogue name=\"base\"><message key=\"006I\">Act? </message>"
              "<message key=\"007I\">Sending.</message>"
              "<message key=\"099E\" params=\"1\">Failed for {1}.</message>"
              "<hint key=\"HP\">Base help.</hint></catalogue>");
    // Has its own 006I and nothing else, so the other keys and the hint can only come from
    // base.xml.
    dir.write("start.xml",
              "<catalogue name=\"start\" fallback=\"base.xml\">"
              "<message key=\"006I\">Start? </message></catalogue>");
    // A fallback that names itself, or one that leaves the folder, is not followed.
    dir.write("loop.xml",
              "<catalogue name=\"loop\" fallback=\"loop.xml\">"
              "<message key=\"006I\">Loop? </message></catalogue>");
    dir.write("escape.xml",
              "<catalogue name=\"escape\" fallback=\"../base.xml\">"
              "<message key=\"006I\">Escape? </message></catalogue>");

    auto start = zelhost::catalogue("start.xml");
    ASSERT_TRUE(start->readable) << start->problem;
    // Both files have 006I; the catalogue's own text wins over the fallback's.
    EXPECT_EQ(*start->text("006I", 2), "Start? ");
    EXPECT_EQ(*start->text("007I", 1), "Sending.");
    // The base holds 099E as a one-parameter variant alone, so variants have to be taken over
    // along with plain texts.
    EXPECT_EQ(*start->text("099E", 1), "Failed for {1}.");
    EXPECT_EQ(start->hints.at("HP"), "Base help.");

    auto loop = zelhost::catalogue("loop.xml");
    ASSERT_TRUE(loop->readable) << loop->problem;
    // The file stays usable with the keys it has; a key that it lacks simply has no text.
    EXPECT_EQ(loop->text("007I", 1), nullptr);
    auto escape = zelhost::catalogue("escape.xml");
    // Unlike the loop, a fallback with a path makes the whole catalogue unreadable, its own 006I
    // included, and the problem names the bad value.
    EXPECT_FALSE(escape->readable);
    EXPECT_NE(escape->problem.find("../base.xml"), std::string::npos) << escape->problem;
    zelhost::setMessagesDir("");
}

class CatalogueDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("test.xml", kCatalogue);
        zelhost::setMessagesDir(dir_.path());
        // Catalogue warnings are given once and remembered between calls, so without this a
        // warning from an earlier test could be missing in a later one.
        zelhost::resetMessageWarnings();
    }
    // Runs before dir_ is destroyed, so the shared setting no longer names this test's folder by
    // then.
    void TearDown() override {
        zelhost::setMessagesDir("");
        zelhost::resetMessageWarnings();
    }
    hosttest::TempDir dir_;
};

TEST_F(CatalogueDisplay, MessagesAreShownFromTheNamedFile) {
    hosttest::CapturedOutput output;
    char a[] = "LZ";
    char b[] = "web01:LZ, db01:UD";
    char *params[] = {a, b};
    // The last argument decides on the line end: with 0 the prompt stays open, which is why the
    // next message follows on the same line in the expected output.
    EXPECT_EQ(displayMsg("006I", params, "test.xml", 1, 2, 0), 0);
    EXPECT_EQ(displayMsg("007I", params, "test.xml", 1, 1, 1), 0);
    EXPECT_EQ(displayCliXmlMsg("099E", nullptr, "test.xml", 0), 0);
    EXPECT_EQ(displayCliXmlMsg("099E", params, "test.xml", 1), 0);
    EXPECT_EQ(output.out(),
              "ZEL006I Act on LZ serving web01:LZ, db01:UD? (y/n) ZEL007I Sending for LZ.\n");
    // The letter that ends the key picks the stream: E goes to standard error, while I, and W in a
    // later test, go to standard output.
    EXPECT_EQ(output.err(), "ZEL099E Request failed.\nZEL099E Request about LZ failed.\n");
}

TEST_F(CatalogueDisplay, MissingFileOrKeyFallsBackToKeyAndParameters) {
    hosttest::CapturedOutput output;
    char a[] = "web01";
    char b[] = "LZ";
    char *params[] = {a, b};
    // The return value is not 0 although a line is shown: the caller learns that the text was
    // missing, and the user still sees the key with its parameters joined by commas.
    EXPECT_NE(displayMsg("123I", params, "test.xml", 1, 2, 1), 0);
    EXPECT_NE(displayMsg("007I", params, "missing.xml", 1, 2, 1), 0);
    EXPECT_NE(displayMsg("007I", params, "missing.xml", 1, 1, 1), 0);
    EXPECT_NE(displayMsg("007I", params, "../test.xml", 1, 1, 1), 0);
    EXPECT_EQ(output.out(), "ZEL123I web01, LZ\nZEL007I web01, LZ\nZEL007I web01\nZEL007I web01\n");
    std::string err = output.err();
    EXPECT_NE(err.find("no text for message 123I in test.xml"), std::string::npos) << err;
    EXPECT_NE(err.find("missing.xml"), std::string::npos) << err;
    EXPECT_NE(err.find("not a plain file name"), std::string::npos) << err;
    // Each missing catalogue is reported once.
    EXPECT_EQ(err.find("missing.xml"), err.rfind("missing.xml")) << err;
}

TEST_F(CatalogueDisplay, ParametersFromOutsideCannotCarryControlCharacters) {
    hosttest::CapturedOutput output;
    char evil[] = "web\x1b[2J\n01";
    char *params[] = {evil};
    displayMsg("007I", params, "test.xml", 1, 1, 1);
    // Escape and newline each become one question mark, so the value can neither steer the
    // terminal nor start a line of its own. The newline at the end belongs to the message.
    EXPECT_EQ(output.out(), "ZEL007I Sending for web?[2J?01.\n");
}

TEST_F(CatalogueDisplay, ParameterCountsAreBoundedAndNullsTolerated) {
    hosttest::CapturedOutput output;
    char a[] = "x";
    char *params[] = {a, nullptr};
    // The second parameter is null and is placed as empty text, which leaves "dropped on ." in the
    // output.
    displayMsg("023W", params, "test.xml", 1, 2, 1);
    // A null array outweighs its count of 3, and in the next call a count of -1 is taken as none,
    // so {1} is left out both times.
    displayMsg("007I", nullptr, "test.xml", 1, 3, 1);
    displayMsg("007I", params, "test.xml", 1, -1, 1);
    // Without a key there is nothing to show: the call returns 1 and adds no line to the three
    // expected below.
    EXPECT_EQ(displayMsg(nullptr, params, "test.xml", 1, 1, 1), 1);
    EXPECT_EQ(output.out(),
              "ZEL023W Type x dropped on .\nZEL007I Sending for .\n"
              "ZEL007I Sending for .\n");
}

}  // namespace
