// The SOAP readers the plug-in calls: rows of a SelectResponse, and the NM
// child of a HOSTADDR value.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "zelhost.h"
#include "zelhost_rc.h"

namespace {

using hosttest::faultAnswer;
using hosttest::selectAnswer;
using hosttest::soapAnswer;

// These tests feed whole XML answers to the two readers and check the return code, the output
// arguments and the line on stderr. Most go through parse, which calls the row reader, copies the
// C array into a Parsed and frees it, so a test compares plain values. The child reader is called
// directly, and its string is freed by the test. Refused answers must leave the outputs empty, and
// for documents with a DTD a Listener also shows that the parser opened no connection.
struct Parsed {
    int rc = -1;
    int rows = -1;
    std::vector<std::string> values;
    // Kept apart from values because an empty vector looks the same whether the reader gave no
    // array or an array with nothing in it.
    bool valuesNull = true;
};

// Parses and releases everything with free, as the plug-in does.
Parsed parse(const char *response, int columns) {
    Parsed parsed;
    char **values = nullptr;
    // Since this starts at 0, a count of 0 after a failure does not show that the reader reset it;
    // the test of a null response starts from 7 for that reason.
    parsed.rows = 0;
    parsed.rc = parseSoapResponseIntoArray(response, &parsed.rows, columns, &values);
    parsed.valuesNull = values == nullptr;
    if (parsed.rc == 0 && values != nullptr) {
        // The array is flat, with rows * columns strings. Each string and then the array itself
        // belong to the caller. An empty column has to come as an empty string, since a
        // std::string cannot be built from a null pointer.
        for (int i = 0; i < parsed.rows * columns; ++i) {
            parsed.values.emplace_back(values[i]);
            std::free(values[i]);
        }
        std::free(values);
    }
    return parsed;
}

// Column c of row r stands at r * columns + c, so the second row's PRODUCT, UD, is at 1 * 5 + 0 =
// 5. An element with no text and a self-closed one both give an empty string and keep their place.
TEST(SoapRows, RowsComeRowMajorInColumnOrder) {
    std::string answer = selectAnswer(
        "<zel:Row><PRODUCT>LZ</PRODUCT><HOSTADDR>tcp:10.0.0.5:7100</HOSTADDR>"
        "<VXONLINE>Y</VXONLINE><VERSION>06.30.00</VERSION><RESERVED></RESERVED></zel:Row>"
        "<zel:Row><PRODUCT>UD</PRODUCT><HOSTADDR/><VXONLINE>N</VXONLINE>"
        "<VERSION>07.01</VERSION><RESERVED>x</RESERVED></zel:Row>");
    Parsed parsed = parse(answer.c_str(), 5);
    ASSERT_EQ(parsed.rc, ZELHOST_PARSE_OK);
    EXPECT_EQ(parsed.rows, 2);
    EXPECT_EQ(parsed.values, (std::vector<std::string>{"LZ", "tcp:10.0.0.5:7100", "Y", "06.30.00",
                                                       "", "UD", "", "N", "07.01", "x"}));
}

// Only the column's own text is unescaped: a&amp;b becomes a&b, while x&amp;y inside NM stays
// escaped because the child is handed over as markup. CDATA counts as text, so its angle brackets
// come out as they are.
TEST(SoapRows, ChildElementsStayAsInnerMarkupAndTextIsUnescaped) {
    std::string answer = selectAnswer(
        "<zel:Row><HOSTADDR>tcp:10.0.0.5:7100<NM>web01</NM></HOSTADDR></zel:Row>"
        "<zel:Row><HOSTADDR>a&amp;b &lt;c&gt; &quot;q&quot;<NM>x&amp;y</NM></HOSTADDR></zel:Row>"
        "<zel:Row><HOSTADDR><![CDATA[<raw>]]></HOSTADDR></zel:Row>");
    Parsed parsed = parse(answer.c_str(), 1);
    ASSERT_EQ(parsed.rc, ZELHOST_PARSE_OK);
    EXPECT_EQ(parsed.values, (std::vector<std::string>{"tcp:10.0.0.5:7100<NM>web01</NM>",
                                                       "a&b <c> \"q\"<NM>x&amp;y</NM>", "<raw>"}));
}

// Elements are matched by namespace, not by the zel prefix. Line breaks and indentation between
// elements make no value, but blanks inside a column are kept, as in " Y ".
TEST(SoapRows, DefaultNamespaceAndBlanksBetweenElementsAreHandled) {
    std::string answer =
        "<?xml version=\"1.0\"?>\n"
        "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">\n <Body>\n"
        "  <SelectResponse xmlns=\"urn:zel:query:1\">\n"
        "   <Row>\n    <NODE>web01:LZ</NODE>\n    <VXONLINE> Y </VXONLINE>\n   </Row>\n"
        "  </SelectResponse>\n </Body>\n</Envelope>\n";
    Parsed parsed = parse(answer.c_str(), 2);
    ASSERT_EQ(parsed.rc, ZELHOST_PARSE_OK);
    EXPECT_EQ(parsed.values, (std::vector<std::string>{"web01:LZ", " Y "}));
}

// No rows is a success, so a caller must look at the row count or the pointer before reading the
// array, not at the return code alone.
TEST(SoapRows, NoRowsGiveZeroAndNoArray) {
    Parsed parsed = parse(selectAnswer("").c_str(), 1);
    EXPECT_EQ(parsed.rc, ZELHOST_PARSE_OK);
    EXPECT_EQ(parsed.rows, 0);
    EXPECT_TRUE(parsed.valuesNull);
}

TEST(SoapRows, FailuresGiveTheirCodeNoArrayAndALineSayingWhy) {
    struct Case {
        const char *name;
        std::string response;
        int columns;
        int rc;
        const char *line;  // on stderr; null: none (the plug-in's own mistake)
    };
    // The cases cover answers that are no usable XML, answers without the right SelectResponse,
    // and rows whose column count differs from the one asked for. Rows are numbered from 1 in the
    // message, and one bad row spoils the whole answer: in "second row too long" the first row
    // fits, yet no rows are returned.
    const Case cases[] = {
        {"fault", faultAnswer("no such table"), 1, ZELHOST_PARSE_FAULT,
         "the server's answer cannot be used: it is a fault: no such table"},
        {"not xml", "this is not xml", 1, ZELHOST_PARSE_NOT_XML,
         "the server's answer cannot be used: it is not well-formed XML"},
        {"truncated", selectAnswer("<zel:Row><NODE>a</NODE></zel:Row>").substr(0, 120), 1,
         ZELHOST_PARSE_NOT_XML, "the server's answer cannot be used: it is not well-formed XML"},
        {"empty", "", 1, ZELHOST_PARSE_EMPTY, nullptr},
        {"no select response", soapAnswer("<zel:AuthorizeResponse xmlns:zel=\"urn:zel:query:1\"/>"),
         1, ZELHOST_PARSE_NO_SELECT_RESPONSE,
         "the server's answer cannot be used: it holds no zel:SelectResponse"},
        {"select response in another namespace",
         soapAnswer("<x:SelectResponse xmlns:x=\"urn:other\"><x:Row><A>1</A></x:Row>"
                    "</x:SelectResponse>"),
         1, ZELHOST_PARSE_NO_SELECT_RESPONSE,
         "the server's answer cannot be used: it holds no zel:SelectResponse"},
        {"too few columns", selectAnswer("<zel:Row><A>1</A></zel:Row>"), 2,
         ZELHOST_PARSE_COLUMN_MISMATCH,
         "the server's answer cannot be used: row 1 has 1 column (A) where 2 were asked for"},
        {"second row too long",
         selectAnswer("<zel:Row><A>1</A></zel:Row><zel:Row><A>1</A><B>2</B></zel:Row>"), 1,
         ZELHOST_PARSE_COLUMN_MISMATCH,
         "the server's answer cannot be used: row 2 has 2 columns (A, B) where 1 was asked for"},
        {"column count zero", selectAnswer("<zel:Row><A>1</A></zel:Row>"), 0,
         ZELHOST_PARSE_BAD_ARGUMENT, nullptr},
    };
    for (const Case &c : cases) {
        // Made anew for each case and before the call, so that it holds just this case's output.
        hosttest::CapturedOutput output;
        Parsed parsed = parse(c.response.c_str(), c.columns);
        EXPECT_EQ(parsed.rc, c.rc) << c.name;
        EXPECT_EQ(parsed.rows, 0) << c.name;
        EXPECT_TRUE(parsed.valuesNull) << c.name;
        EXPECT_NE(parsed.rc, 5) << c.name;  // 5 would be read as success by one caller
        // The whole of stderr is compared, so a second line or a missing line break fails too. A
        // null line in the table means that nothing may be written.
        EXPECT_EQ(output.err(), c.line ? "zelcli: " + std::string(c.line) + "\n" : std::string())
            << c.name;
    }
    int rows = 7;
    // Both outputs start with values that are neither zero nor null, so the checks below show that
    // the reader itself clears them. The pointer is only a marker and must not be followed or
    // freed.
    char **values = reinterpret_cast<char **>(&rows);
    EXPECT_EQ(parseSoapResponseIntoArray(nullptr, &rows, 1, &values), ZELHOST_PARSE_EMPTY);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(values, nullptr);
    // A missing row count is reported as a bad argument even though <a/> is no SOAP envelope
    // either: the argument's code wins over the document's.
    EXPECT_EQ(parseSoapResponseIntoArray("<a/>", nullptr, 1, &values), ZELHOST_PARSE_BAD_ARGUMENT);
}

// Rows, values and host addresses are read only from the Body's
// SelectResponse; an answer that carries them anywhere else, or that is no
// envelope, is not read at all (a relay may have put them there).
TEST(SoapRows, AnswersWithRowsOutsideTheirPlaceAreNotRead) {
    const std::string soap = "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"";
    const std::string zel = "xmlns:zel=\"urn:zel:query:1\"";
    // This is the acceptable part. Most cases carry it in its right place, so what is added around
    // it is the one reason for the refusal.
    const std::string rows = "<zel:SelectResponse " + zel +
                             "><zel:Row><HOSTADDR>tcp:1<NM>db01</NM></HOSTADDR></zel:Row>"
                             "</zel:SelectResponse>";
    // It declares the zel namespace itself, so it is a genuine zel:Row wherever it is put, and
    // only its place can rule it out.
    const std::string evil =
        "<zel:Row " + zel + "><HOSTADDR>tcp:9<NM>evil01</NM></HOSTADDR></zel:Row>";
    // Just the start tag; each case closes the envelope itself.
    const std::string open = "<soap:Envelope " + soap + ">";
    struct Case {
        const char *name;
        std::string answer;
    };
    // Some cases add a stray row, address, body or text, and two add no data at all: a header
    // entry marked mustUnderstand and a processing instruction. Both readers must answer all of
    // them with the same code.
    const Case cases[] = {
        {"no envelope", rows},
        {"a row in the header", open + "<soap:Header>" + evil + "</soap:Header><soap:Body>" + rows +
                                    "</soap:Body></soap:Envelope>"},
        {"a host address in the header",
         open +
             "<soap:Header><x:H xmlns:x=\"urn:x\"><HOSTADDR><NM>evil01</NM></HOSTADDR></x:H>"
             "</soap:Header><soap:Body>" +
             rows + "</soap:Body></soap:Envelope>"},
        {"a second body", open + "<soap:Body>" + rows + "</soap:Body><soap:Body>" + rows +
                              "</soap:Body></soap:Envelope>"},
        {"a row beside the select response",
         open + "<soap:Body>" + rows + evil + "</soap:Body></soap:Envelope>"},
        {"a row after the body",
         open + "<soap:Body>" + rows + "</soap:Body>" + evil + "</soap:Envelope>"},
        {"text beside the rows",
         open + "<soap:Body><zel:SelectResponse " + zel +
             ">junk<zel:Row><A>1</A></zel:Row></zel:SelectResponse></soap:Body></soap:Envelope>"},
        {"a header entry that must be understood",
         open +
             "<soap:Header><x:H xmlns:x=\"urn:x\" soap:mustUnderstand=\"1\"/></soap:Header>"
             "<soap:Body>" +
             rows + "</soap:Body></soap:Envelope>"},
        {"a processing instruction",
         "<?x y?>" + open + "<soap:Body>" + rows + "</soap:Body></soap:Envelope>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hosttest::CapturedOutput output;
        Parsed parsed = parse(c.answer.c_str(), 1);
        EXPECT_EQ(parsed.rc, ZELHOST_PARSE_NOT_SOAP);
        EXPECT_TRUE(parsed.valuesNull);
        char *host = nullptr;
        // The same answer goes through the child reader, because a host address taken from a
        // header would be as wrong as a row taken from there.
        EXPECT_EQ(parseChildValueFromSoapResponse("HOSTADDR", "NM", c.answer.c_str(), &host),
                  ZELHOST_PARSE_NOT_SOAP);
        EXPECT_EQ(host, nullptr);
        // The reason differs from case to case, so only the fixed beginning is looked for. Both
        // calls have run by now, and this does not tell which of them wrote the line.
        EXPECT_NE(output.err().find("zelcli: the server's answer cannot be used: "),
                  std::string::npos)
            << output.err();
    }
    // A header entry that need not be understood is no part of the answer.
    const std::string withHeader = open +
                                   "<soap:Header><x:H xmlns:x=\"urn:x\">note</x:H></soap:Header>"
                                   "<soap:Body>" +
                                   rows + "</soap:Body></soap:Envelope>";
    // The counterpart to the mustUnderstand case: the same header entry without that attribute is
    // passed over and the Body's row is read, so a header by itself is no ground for refusal.
    EXPECT_EQ(parse(withHeader.c_str(), 1).values, std::vector<std::string>{"tcp:1<NM>db01</NM>"});
}

// A listening loopback socket: tells whether anyone connected to it.
class Listener {
  public:
    Listener() {
        // Nonblocking, so that accept in contacted() returns at once when nobody has connected;
        // otherwise the test would hang just when the parser behaves.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, which lets the system choose a free one, so test runs side by
        // side do not collide.
        bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        // Once the socket listens, the system completes connections into its queue without an
        // accept, so a contact made during parsing is still there to be found afterwards.
        listen(fd_, 4);
        socklen_t length = sizeof(address);
        // Only after bind is the chosen port known. It comes back in network byte order.
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    // Takes one waiting connection off the queue and closes it, so a second call would report only
    // a further one.
    bool contacted() {
        int client = accept(fd_, nullptr, nullptr);
        if (client >= 0) {
            close(client);
            return true;
        }
        return false;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(SoapRows, DocumentsWithADtdAreRefusedAndNothingIsFetched) {
    Listener listener;
    hosttest::TempDir dir;
    // The file really exists, so a parser that followed the file entity would have something to
    // put into the row.
    std::string secretFile = dir.write("secret.txt", "SECRET-CONTENT");
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    // The row uses the entity, which gives a parser that expands entities a reason to fetch it.
    const std::string rows = "<zel:Row><NODE>&ext;</NODE></zel:Row>";
    const std::string body =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<zel:SelectResponse xmlns:zel=\"urn:zel:query:1\">" +
        rows + "</zel:SelectResponse></soap:Body></soap:Envelope>";
    // Four ways to bring in a DTD: an entity from a file, an entity from a URL, an external DTD,
    // and an entity defined in place. The last needs no fetching, so refusing it shows that any
    // DTD is refused, not just an external one.
    const std::string documents[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope [<!ENTITY ext SYSTEM \"file://" +
            secretFile + "\">]>" + body,
        "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope [<!ENTITY ext SYSTEM \"" + url + "\">]>" +
            body,
        "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope SYSTEM \"" + url + "\">" + body,
        "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope [<!ENTITY ext \"inline\">]>" + body,
    };
    for (const std::string &document : documents) {
        Parsed parsed = parse(document.c_str(), 1);
        // Any failure will do for the first three documents; the exact code is checked after the
        // loop on the inline one.
        EXPECT_NE(parsed.rc, ZELHOST_PARSE_OK) << document;
        EXPECT_NE(parsed.rc, 5) << document;
        EXPECT_TRUE(parsed.values.empty());
        char *value = nullptr;
        EXPECT_NE(parseChildValueFromSoapResponse("NODE", "NM", document.c_str(), &value), 0);
        EXPECT_EQ(value, nullptr);
    }
    EXPECT_EQ(parse(documents[3].c_str(), 1).rc, ZELHOST_PARSE_DTD_REFUSED);
    // Asked after the loop, when both readers have seen all four documents, so one look at the
    // queue covers every attempt.
    EXPECT_FALSE(listener.contacted()) << "the parser fetched an external entity or DTD";
}

struct ChildCase {
    const char *name;
    std::string response;
    int rc;
    // An absent child is a success with a null pointer, so the return code cannot tell it from a
    // child that was found.
    bool present;
    std::string value;
};

TEST(SoapChildValue, FindsTheFirstElementWithTheChild) {
    // The search goes on past a HOSTADDR without NM to the next one, and an NM beside HOSTADDR
    // does not count. Unlike the row reader, this one returns the child's own text, so db&amp;02
    // comes out as db&02.
    const ChildCase cases[] = {
        {"present",
         selectAnswer("<zel:Row><HOSTADDR>tcp:10.0.0.5:7100<NM>web01</NM></HOSTADDR></zel:Row>"), 0,
         true, "web01"},
        {"first element without the child, second with it",
         selectAnswer("<zel:Row><HOSTADDR>tcp:1</HOSTADDR></zel:Row>"
                      "<zel:Row><HOSTADDR>tcp:2<NM>db&amp;02</NM></HOSTADDR></zel:Row>"),
         0, true, "db&02"},
        {"absent", selectAnswer("<zel:Row><HOSTADDR>tcp:10.0.0.5:7100</HOSTADDR></zel:Row>"), 0,
         false, ""},
        {"NM not a child of HOSTADDR",
         selectAnswer("<zel:Row><HOSTADDR>tcp:1</HOSTADDR><NM>stray</NM></zel:Row>"), 0, false, ""},
        {"not xml", "HOSTADDR<NM>web01", ZELHOST_PARSE_NOT_XML, false, ""},
        {"empty", "", ZELHOST_PARSE_EMPTY, false, ""},
        {"fault", faultAnswer("boom"), ZELHOST_PARSE_FAULT, false, ""},
    };
    for (const ChildCase &c : cases) {
        char *value = nullptr;
        int rc = parseChildValueFromSoapResponse("HOSTADDR", "NM", c.response.c_str(), &value);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(value != nullptr, c.present) << c.name;
        if (value != nullptr) {
            EXPECT_EQ(std::string(value), c.value) << c.name;
            // The string belongs to the caller, as the row reader's strings do.
            std::free(value);
        }
    }
}

}  // namespace
