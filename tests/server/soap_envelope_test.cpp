// The SOAP side of the engine: Authorize, logins, and envelopes that are not
// what the host sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// GoogleTest builds a new fixture for each test, so every test below starts with its own directory
// and its own engine.
class SoapEnvelopes : public ::testing::Test {
  protected:
    void SetUp() override { engine_ = openTestEngine(dir_, "text", ""); }
    TempDir dir_;
    // Declared after dir_ so that it is destroyed first: the engine is gone before the directory
    // object it was opened with.
    std::unique_ptr<zelsim::Engine> engine_;
};

TEST_F(SoapEnvelopes, AuthorizeAnswersFromTheUsersPermissions) {
    struct Case {
        const char *user, *permission, *allowed;
    };
    // Whitespace around the permission is ignored, but the rest must match as a whole: "agent"
    // does not pass for "agent-control". An unknown user is answered "false" like a known user
    // without the permission, not with a fault.
    const Case cases[] = {
        {"operator", "agent-control", "true"},       {"viewer", "agent-control", "false"},
        {"operator", "\n  agent-control\n", "true"}, {"operator", "agent", "false"},
        {"operator", "site-admin", "false"},         {"nobody", "agent-control", "false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.permission);
        const zelsim::SoapReply reply = engine_->handle(c.user, authorizeEnvelope(c.permission));
        // A denied permission is still a successful answer; the status is 200 and only the allowed
        // text differs.
        EXPECT_EQ(reply.httpStatus, 200);
        EXPECT_EQ(allowedOf(reply.body), std::optional<std::string>(c.allowed)) << reply.body;
    }
}

TEST_F(SoapEnvelopes, LoginsAreCheckedAgainstTheHashes) {
    EXPECT_EQ(engine_->firstUser(), "operator");
    EXPECT_TRUE(engine_->authenticate("operator", kOperatorPassword));
    EXPECT_TRUE(engine_->authenticate("viewer", kViewerPassword));
    // The crossed and empty passwords show that a password counts only for its own user; the last
    // check gives a valid password under a name that does not exist.
    EXPECT_FALSE(engine_->authenticate("operator", kViewerPassword));
    EXPECT_FALSE(engine_->authenticate("operator", ""));
    EXPECT_FALSE(engine_->authenticate("nobody", kOperatorPassword));
}

TEST_F(SoapEnvelopes, OtherEnvelopesGetAClientFault) {
    const std::string soap = "http://schemas.xmlsoap.org/soap/envelope/";
    struct Case {
        const char *what;
        std::string envelope;
        const char *reason;
    };
    // The reason depends on how far the envelope gets. The NM markers are well-formed XML, so they
    // parse and are refused later as an element inside sql, while '<' before a space or a bare '&'
    // already stops the parser. The remaining cases parse, and each lacks one level of the
    // expected structure or has it in the wrong namespace.
    const Case cases[] = {
        {"not XML", "SELECT NODE FROM VXSRV.INODESTS", "not well-formed"},
        {"unescaped markers in the statement",
         selectEnvelope("SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*<NM>db01</NM>*'"),
         "only text"},
        {"raw '<' in the statement",
         selectEnvelope("SELECT NODE FROM VXSRV.INODESTS WHERE NODE < 'b'"), "not well-formed"},
        {"bare '&' in the statement",
         selectEnvelope("SELECT NODE FROM VXSRV.INODESTS WHERE NODE = 'a&b'"), "not well-formed"},
        {"no envelope", "<Select/>", "not a SOAP envelope"},
        {"no body", "<soap:Envelope xmlns:soap=\"" + soap + "\"/>", "no soap:Body"},
        {"operation in another namespace",
         "<soap:Envelope xmlns:soap=\"" + soap +
             "\"><soap:Body><Select><sql>SELECT 1 AS A</sql></Select></soap:Body></soap:Envelope>",
         "zel:Select"},
        {"Select without sql",
         "<soap:Envelope xmlns:soap=\"" + soap +
             "\"><soap:Body><zel:Select "
             "xmlns:zel=\"urn:zel:query:1\"/></soap:Body></soap:Envelope>",
         "zel:sql"},
        {"markup inside sql",
         "<soap:Envelope xmlns:soap=\"" + soap +
             "\"><soap:Body><zel:Select xmlns:zel=\"urn:zel:query:1\"><zel:sql>SELECT "
             "<b/>1</zel:sql></zel:Select></soap:Body></soap:Envelope>",
         "only text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const zelsim::SoapReply reply = engine_->handle("operator", c.envelope);
        EXPECT_EQ(reply.httpStatus, 500);
        const auto fault = faultString(reply.body);
        // Must be an ASSERT, as the next check dereferences the optional; a failure here also ends
        // the loop, leaving the later cases unrun.
        ASSERT_TRUE(fault) << reply.body;
        EXPECT_THAT(*fault, HasSubstr(c.reason));
        EXPECT_THAT(reply.body, HasSubstr("<faultcode>soap:Client</faultcode>"));
    }
}

TEST_F(SoapEnvelopes, EntitiesOfADocumentTypeAreNeverExpanded) {
    // The entity points to a local file. Expanded, its content would become a string literal in
    // the statement and could come back as a column value or in a fault.
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<zel:Select xmlns:zel=\"urn:zel:query:1\"><zel:sql>SELECT '&x;' AS A</zel:sql>"
        "</zel:Select></soap:Body></soap:Envelope>";
    // Here the entity is the whole statement and needs no file access, so blocking external
    // entities alone would not be enough: expanded, it would run as a query.
    const std::string internal =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE e [<!ENTITY y \"SELECT NODE FROM VXSRV.INODESTS\">]>\n"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<zel:Select xmlns:zel=\"urn:zel:query:1\"><zel:sql>&y;</zel:sql>"
        "</zel:Select></soap:Body></soap:Envelope>";
    for (const std::string &envelope : {external, internal}) {
        const zelsim::SoapReply reply = engine_->handle("operator", envelope);
        EXPECT_EQ(reply.httpStatus, 500);
        EXPECT_TRUE(faultString(reply.body)) << reply.body;
        // Text typical of the password file would show that the external entity was read; the next
        // check looks for a host name from query rows.
        EXPECT_THAT(reply.body, Not(HasSubstr("root:")));
        EXPECT_THAT(reply.body, Not(HasSubstr("db01")));
    }
}

TEST_F(SoapEnvelopes, ValuesAndFaultsAreEscapedText) {
    // Character references in the request are decoded before SQLite sees the text.
    zelsim::SoapReply reply = engine_->handle(
        "viewer", selectEnvelope("SELECT '&lt;a&gt; &amp; &#39;&#39;b&#39;&#39; ]]&gt;' AS V"));
    ASSERT_EQ(reply.httpStatus, 200) << reply.body;
    auto rows = readRows(reply.body);
    ASSERT_TRUE(rows && rows->size() == 1u);
    // Two layers are undone on the way in: &#39;&#39; becomes two quotes, which SQL reads as one
    // quote inside a literal. On the way out the server has to escape again, since a raw <a> or &
    // would keep readRows from returning this exact text.
    EXPECT_EQ((*rows)[0][0].value, "<a> & 'b' ]]>");

    // The blob is the single byte 1, a control character that XML 1.0 does not allow even as a
    // character reference. Escaping cannot help, so the answer has to be a fault.
    reply = engine_->handle("viewer", selectEnvelope("SELECT X'01' AS V"));
    EXPECT_EQ(reply.httpStatus, 500);
    EXPECT_THAT(faultString(reply.body).value_or(""), HasSubstr("XML text"));

    // A fault quoting the statement stays well-formed.
    reply = engine_->handle("viewer", selectEnvelope("SELECT &lt;/faultstring&gt; FROM x"));
    // Decoded, the statement contains a closing faultstring tag. Copied unescaped into the fault
    // it would break the XML, faultString would find nothing, and the check below would compare
    // against an empty string.
    EXPECT_EQ(reply.httpStatus, 500);
    EXPECT_THAT(faultString(reply.body).value_or(""), HasSubstr("syntax error"));

    // NULL is an empty element.
    reply = engine_->handle("viewer", selectEnvelope("SELECT NULL AS V, 'x' AS W"));
    rows = readRows(reply.body);
    ASSERT_TRUE(rows && rows->size() == 1u) << reply.body;
    // An empty element reads the same as an empty string, so this shows only that the cell is
    // present. The second column proves that NULL keeps its place and does not shift the values
    // after it.
    EXPECT_EQ((*rows)[0][0].value, "");
    EXPECT_EQ((*rows)[0][1].value, "x");
}

}  // namespace
}  // namespace zelsim_test
