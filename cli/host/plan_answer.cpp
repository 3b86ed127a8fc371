// The host's own answer to a deployment statement in a plan.
#include "plan_answer.h"

#include <cctype>
#include <vector>

#include "deployment_statement.h"

namespace zelhost {
namespace {

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool plainName(const std::string &name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool planAnswer(const std::string &sql, std::string *body, std::string *why) {
    const std::string upper = upperSql(sql);
    const size_t select = upper.find("SELECT ");
    const size_t from = upper.find(" FROM ");
    if (select == std::string::npos || from == std::string::npos || from < select) {
        *why = "it is no SELECT of a column list";
        return false;
    }
    std::vector<std::string> names;
    const std::string list = sql.substr(select + 7, from - select - 7);
    for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        names.push_back(trimmed(list.substr(at, comma - at)));
        at = comma + 1;
    }
    std::string row;
    for (const std::string &name : names) {
        if (!plainName(name)) {
            *why = "its select list is not plain column names";
            return false;
        }
        const bool retval = upperSql(name) == "RETVAL";
        row += "<" + name + ">" + (retval ? "0" : "") + "</" + name + ">";
    }
    *body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<zel:SelectResponse xmlns:zel=\"urn:zel:query:1\"><zel:Row>" +
        row + "</zel:Row></zel:SelectResponse></soap:Body></soap:Envelope>\n";
    return true;
}

}  // namespace zelhost
