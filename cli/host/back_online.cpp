// The --wait check of one agent.
#include "back_online.h"

#include <libxml/entities.h>
#include <libxml/xmlmemory.h>

#include <cstdlib>

#include "soap_parse.h"
#include "statement_check.h"
#include "zelhost.h"
#include "zelhost_rc.h"

namespace zelhost {
namespace {

// A SQL string literal's content: each quote doubled.
std::string sqlQuoted(const std::string &value) {
    std::string quoted;
    for (char c : value) {
        quoted += c;
        // A'B becomes A''B, so a quote inside the value does not end the SQL literal early.
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted;
}

// The text as XML character data (libxml2's own escaping).
bool xmlEscaped(const std::string &text, std::string *escaped) {
    xmlChar *encoded =
        xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar *>(text.c_str()));
    if (encoded == nullptr) {
        return false;
    }
    *escaped = reinterpret_cast<const char *>(encoded);
    // libxml2 allocated the buffer, so it goes back through xmlFree, after its text has been
    // copied into *escaped.
    xmlFree(encoded);
    return true;
}

// The VXONLINE of the answer's one row; false with *why when it holds none.
bool onlineValue(const std::string &body, std::string *value, std::string *why) {
    size_t rows = 0;
    if (countSelectRows(body.c_str(), 1, &rows, why) != ZELHOST_PARSE_OK) {
        return false;
    }
    if (rows != 1) {
        *why = rows == 0 ? "the server has no row for it" : "the server has several rows for it";
        return false;
    }
    int rowCount = 0;
    char **values = nullptr;
    // The count above has already established exactly one row. On success the array and its cell
    // belong to this function: the text is copied out before both are freed, and a null cell
    // becomes an empty value, which waitBackOnline takes as not yet the state it wants.
    if (parseSoapResponseIntoArray(body.c_str(), &rowCount, 1, &values) != ZELHOST_PARSE_OK ||
        rowCount != 1) {
        *why = "its row cannot be read";
        return false;
    }
    *value = values[0] != nullptr ? values[0] : "";
    std::free(values[0]);
    std::free(values);
    return true;
}

}  // namespace

// The order matters: the values are quoted for SQL one by one, then the whole statement is escaped
// for XML. System A'B&C ends up as NODE = 'A''B&amp;C'. When the last check refuses the statement,
// *statement has already been filled in.
bool backOnlineStatement(const BackOnlineTarget &target, std::string *statement, std::string *why) {
    const std::string sql = "SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = '" +
                            sqlQuoted(target.system) + "' AND PRODUCT = '" +
                            sqlQuoted(target.product) + "'";
    if (!xmlEscaped(sql, statement)) {
        *why = "out of memory";
        return false;
    }
    return statementIsSendable(*statement, why);
}

BackOnlineResult waitBackOnline(const BackOnlineTarget &target, Transport &transport,
                                std::chrono::milliseconds timeout,
                                std::chrono::milliseconds interval, const BackOnlineClock &clock) {
    BackOnlineResult result;
    const auto start = clock.now();
    const auto deadline = start + timeout;
    const char wanted = target.command == "STOP" ? 'N' : 'Y';
    std::string statement;
    // The reason lands in lastSeen, and the result keeps its defaults: NotBack after 0 reads.
    if (!backOnlineStatement(target, &statement, &result.lastSeen)) {
        return result;  // not back: the row cannot be asked for
    }
    const std::string envelope = selectEnvelope(statement);
    auto elapsed = [&clock, start] {
        return std::chrono::duration<double>(clock.now() - start).count();
    };
    for (;;) {
        // The interval counts from the end of the previous read, and the last wait is cut to the
        // deadline. With quick reads, a timeout of 10 s and an interval of 4 s read at about 4, 8
        // and 10 s.
        auto next = clock.now() + interval;
        if (next > deadline) {
            next = deadline;
        }
        if (!clock.sleepUntil(next)) {
            result.state = BackOnlineResult::State::Stopped;
            result.seconds = elapsed();
            return result;
        }
        const SoapOutcome outcome = exchangeOn(transport, envelope, false);
        ++result.reads;
        std::string value;
        if (outcome.status != ZELHOST_SEND_OK) {
            result.lastSeen = outcome.reason;
        } else if (onlineValue(outcome.body, &value, &result.lastSeen)) {
            result.lastSeen = value;
            // Only the first character counts, in either case: 'Y' + 32 is 'y' in ASCII.
            if (!value.empty() && (value[0] == wanted || value[0] == wanted + ('a' - 'A'))) {
                result.state = BackOnlineResult::State::Back;
                result.seconds = elapsed();
                return result;
            }
        }
        // Tested after the read, so even a timeout of zero gets one read unless the sleep is
        // stopped. A slow last read can make seconds exceed the timeout.
        if (clock.now() >= deadline) {
            result.state = BackOnlineResult::State::NotBack;
            result.seconds = elapsed();
            return result;
        }
    }
}

}  // namespace zelhost
