// Message catalogues: reading, parameter placement, variants and fallbacks.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "host_test_support.h"
#include "message_display.h"
#include "zelhost.h"

namespace {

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
    EXPECT_EQ(placeParameters("{2} then {1}", {"a", "b"}), "b then a");
    EXPECT_EQ(placeParameters("{1}{1}", {"x"}), "xx");
    EXPECT_EQ(placeParameters("{1}", {"{2}"}), "{2}");  // not expanded again
    EXPECT_EQ(placeParameters("[{3}]", {"a"}), "[]");   // missing: left out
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
    EXPECT_EQ(*catalogue.text("099E", 2), "Request failed.");
    EXPECT_EQ(catalogue.text("123E", 0), nullptr);
    EXPECT_EQ(catalogue.hints.at("HP"), "See help.");
}

TEST(CatalogueReading, UnusableCataloguesSayWhy) {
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
    for (const char *name : {"", ".", "..", "../etc/passwd", "a/b.xml", "/etc/passwd"}) {
        EXPECT_FALSE(zelhost::isPlainFileName(name)) << name;
    }
}

class CatalogueDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("test.xml", kCatalogue);
        zelhost::setMessagesDir(dir_.path());
        zelhost::resetMessageWarnings();
    }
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
    EXPECT_EQ(displayMsg("006I", params, "test.xml", 1, 2, 0), 0);
    EXPECT_EQ(displayMsg("007I", params, "test.xml", 1, 1, 1), 0);
    EXPECT_EQ(displayCliXmlMsg("099E", nullptr, "test.xml", 0), 0);
    EXPECT_EQ(displayCliXmlMsg("099E", params, "test.xml", 1), 0);
    EXPECT_EQ(output.out(),
              "ZEL006I Act on LZ serving web01:LZ, db01:UD? (y/n) ZEL007I Sending for LZ.\n");
    EXPECT_EQ(output.err(), "ZEL099E Request failed.\nZEL099E Request about LZ failed.\n");
}

TEST_F(CatalogueDisplay, MissingFileOrKeyFallsBackToKeyAndParameters) {
    hosttest::CapturedOutput output;
    char a[] = "web01";
    char b[] = "LZ";
    char *params[] = {a, b};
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
    EXPECT_EQ(output.out(), "ZEL007I Sending for web?[2J?01.\n");
}

TEST_F(CatalogueDisplay, ParameterCountsAreBoundedAndNullsTolerated) {
    hosttest::CapturedOutput output;
    char a[] = "x";
    char *params[] = {a, nullptr};
    displayMsg("023W", params, "test.xml", 1, 2, 1);
    displayMsg("007I", nullptr, "test.xml", 1, 3, 1);
    displayMsg("007I", params, "test.xml", 1, -1, 1);
    EXPECT_EQ(displayMsg(nullptr, params, "test.xml", 1, 1, 1), 1);
    EXPECT_EQ(output.out(),
              "ZEL023W Type x dropped on .\nZEL007I Sending for .\n"
              "ZEL007I Sending for .\n");
}

}  // namespace
