// The readers the plug-in calls reuse the document of the answer the exchange
// accepted, and only for the very bytes of that answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "soap_parse.h"
#include "transport.h"
#include "xml_document.h"
#include "zelhost.h"
#include "zelhost_rc.h"

namespace {

using hosttest::ScriptedTransport;
using hosttest::selectAnswer;

struct Rows {
    int rc = -1;
    std::vector<std::string> values;
};

Rows rowsOf(const char *response, int columns) {
    Rows rows;
    int count = 0;
    char **values = nullptr;
    rows.rc = parseSoapResponseIntoArray(response, &count, columns, &values);
    for (int i = 0; rows.rc == 0 && i < count * columns; ++i) {
        rows.values.emplace_back(values[i]);
        std::free(values[i]);
    }
    std::free(values);
    return rows;
}

std::string childOf(const char *response) {
    char *value = nullptr;
    if (parseChildValueFromSoapResponse("HOSTADDR", "NM", response, &value) != 0 ||
        value == nullptr) {
        return "<none>";
    }
    std::string text(value);
    std::free(value);
    return text;
}

zelhost::XmlDoc documentOf(const std::string &text) {
    zelhost::XmlDoc doc;
    EXPECT_EQ(zelhost::readXml(text.data(), text.size(), &doc), zelhost::XmlRead::Ok);
    return doc;
}

std::string answerFor(const char *host) {
    return selectAnswer(std::string("<zel:Row><NODE>") + host +
                        ":LZ</NODE><HOSTADDR>tcp:10.0.0.5:7100<NM>" + host +
                        "</NM></HOSTADDR></zel:Row>");
}

class KeptAnswer : public ::testing::Test {
  protected:
    void SetUp() override {
        transport_ = std::make_shared<ScriptedTransport>();
        zelhost::setTransport(transport_);
    }
    void TearDown() override {
        zelhost::setTransport(nullptr);
        zelhost::releaseAnswer();
    }
    std::shared_ptr<ScriptedTransport> transport_;
};

TEST_F(KeptAnswer, ReusedDocumentGivesTheRowsOfAFreshRead) {
    const std::string answer = answerFor("web01");
    zelhost::releaseAnswer();
    const Rows fresh = rowsOf(answer.c_str(), 2);
    ASSERT_EQ(fresh.rc, 0);
    EXPECT_EQ(fresh.values,
              (std::vector<std::string>{"web01:LZ", "tcp:10.0.0.5:7100<NM>web01</NM>"}));

    transport_->replies.push_back(ScriptedTransport::ok(answer));
    const zelhost::SoapOutcome outcome = zelhost::soapExchange("<request/>");
    ASSERT_EQ(outcome.status, ZELHOST_SEND_OK);
    ASSERT_EQ(outcome.body, answer);
    const std::string elsewhere = outcome.body;  // the same bytes in another buffer
    for (const char *text : {outcome.body.c_str(), elsewhere.c_str()}) {
        const Rows reused = rowsOf(text, 2);
        EXPECT_EQ(reused.rc, fresh.rc);
        EXPECT_EQ(reused.values, fresh.values);
        EXPECT_EQ(childOf(text), "web01");
        size_t count = 0;
        std::string why;
        EXPECT_EQ(zelhost::countSelectRows(text, 2, &count, &why), 0);
        EXPECT_EQ(count, 1u);
        // The column check and its cause are those of a fresh read.
        EXPECT_EQ(zelhost::countSelectRows(text, 3, &count, &why), ZELHOST_PARSE_COLUMN_MISMATCH);
        EXPECT_EQ(why, "row 1 has 2 columns (NODE, HOSTADDR) where 3 were asked for");
    }
}

TEST_F(KeptAnswer, KeptDocumentServesOnlyItsOwnBytes) {
    // A document kept for the text of web01 that reads as web02 shows which
    // of the two a reader used.
    const std::string first = answerFor("web01");
    const std::string second = answerFor("web02");
    ASSERT_EQ(first.size(), second.size());
    zelhost::keepAnswer(first, documentOf(second));
    EXPECT_EQ(childOf(first.c_str()), "web02") << "the kept document was not used";

    // The plug-in may hand over one buffer again with other bytes in it:
    // the same pointer and length, another text.
    std::vector<char> buffer(first.begin(), first.end());
    buffer.push_back('\0');
    EXPECT_EQ(childOf(buffer.data()), "web02");
    const std::string third = answerFor("web03");
    ASSERT_EQ(third.size(), first.size());
    std::memcpy(buffer.data(), third.data(), third.size());
    EXPECT_EQ(childOf(buffer.data()), "web03");
    EXPECT_EQ(rowsOf(buffer.data(), 2).values[0], "web03:LZ");

    // A shorter text (an earlier NUL) and another answer altogether.
    buffer[first.size() - 5] = '\0';
    EXPECT_EQ(rowsOf(buffer.data(), 2).rc, ZELHOST_PARSE_NOT_XML);
    EXPECT_EQ(rowsOf(selectAnswer("").c_str(), 2).rc, 0);
    EXPECT_EQ(rowsOf("", 2).rc, ZELHOST_PARSE_EMPTY);
}

TEST_F(KeptAnswer, LetGoOfAtTheNextExchangeAndOnRelease) {
    const std::string first = answerFor("web01");
    const std::string second = answerFor("web02");
    zelhost::keepAnswer(first, documentOf(second));
    zelhost::releaseAnswer();
    EXPECT_EQ(childOf(first.c_str()), "web01");

    // A failed exchange keeps nothing of the answer before it.
    zelhost::keepAnswer(first, documentOf(second));
    const zelhost::SoapOutcome lost = zelhost::soapExchange("<request/>");
    EXPECT_NE(lost.status, ZELHOST_SEND_OK);
    EXPECT_EQ(childOf(first.c_str()), "web01");

    // A refused answer (a fault) is not kept.
    transport_->replies.push_back(ScriptedTransport::ok(hosttest::faultAnswer("boom")));
    EXPECT_EQ(zelhost::soapExchange("<request/>").status, ZELHOST_SEND_FAULT);
    EXPECT_EQ(rowsOf(hosttest::faultAnswer("boom").c_str(), 1).rc, ZELHOST_PARSE_FAULT);
}

}  // namespace
