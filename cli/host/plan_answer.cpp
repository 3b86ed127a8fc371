// The host's own answer to a deployment statement in a plan.
#include "plan_answer.h"

#include <cctype>

namespace zelhost {
namespace {

// The name becomes an XML element name, which cannot start with a digit, so "2ND" and an empty
// name fail while "_X1" passes.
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

bool planAnswer(const DeploymentTarget &target, std::string *body, std::string *why) {
    std::string row;
    for (const std::string &name : target.columns) {
        // Tested before the name goes unescaped into the row; a refusal returns with *body
        // untouched.
        if (!plainName(name)) {
            *why = "its select list is not plain column names";
            return false;
        }
        const bool retval = upperSql(name) == "RETVAL";
        // The column keeps its own spelling, as only the comparison ignores case: SYSTEM and
        // retval give "<SYSTEM></SYSTEM><retval>0</retval>".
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
