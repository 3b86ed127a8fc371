// The target of a deployment statement.
#include "deployment_statement.h"

#include <algorithm>
#include <cctype>

#include "xml_document.h"

namespace zelhost {
namespace {

// The statement's text with its character references resolved by libxml2.
bool decoded(const std::string &statement, std::string *sql) {
    const std::string wrapped = "<s>" + statement + "</s>";
    XmlDoc doc;
    if (readXml(wrapped.data(), wrapped.size(), &doc) != XmlRead::Ok) {
        return false;
    }
    *sql = textContent(xmlDocGetRootElement(doc.get()));
    return true;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The string literal after "NAME = " (blanks around '=' optional), with ''
// read as one quote; empty when there is none.
std::string literalOf(const std::string &sql, const std::string &upperSql,
                      const std::string &name) {
    for (size_t at = upperSql.find(name); at != std::string::npos;
         at = upperSql.find(name, at + 1)) {
        // A whole word: TARGETMSN, not XTARGETMSN.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(upperSql[at - 1])) ||
                       upperSql[at - 1] == '_')) {
            continue;
        }
        size_t i = at + name.size();
        while (i < sql.size() && sql[i] == ' ') {
            ++i;
        }
        if (i >= sql.size() || sql[i] != '=') {
            continue;
        }
        ++i;
        while (i < sql.size() && sql[i] == ' ') {
            ++i;
        }
        if (i >= sql.size() || sql[i] != '\'') {
            continue;
        }
        std::string value;
        for (++i; i < sql.size(); ++i) {
            if (sql[i] == '\'') {
                if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                    value += '\'';
                    ++i;
                    continue;
                }
                return value;
            }
            value += sql[i];
        }
        return std::string();  // not closed
    }
    return std::string();
}

}  // namespace

bool readDeploymentStatement(const std::string &statement, DeploymentTarget *target) {
    std::string sql;
    if (!decoded(statement, &sql)) {
        return false;
    }
    const std::string upperSql = upper(sql);
    const size_t from = upperSql.find("FROM ZEL.ZELDPLY");
    if (from == std::string::npos) {
        return false;
    }
    // The select list is plain column names: SELECT A, B, C FROM ...
    const size_t select = upperSql.find("SELECT ");
    target->columns =
        select == std::string::npos || select > from
            ? 0
            : 1 + static_cast<int>(std::count(sql.begin() + static_cast<long>(select),
                                              sql.begin() + static_cast<long>(from), ','));
    target->managedSystem = literalOf(sql, upperSql, "TARGETMSN");
    target->node = literalOf(sql, upperSql, "NODEID");
    target->command = literalOf(sql, upperSql, "COMMAND");
    return true;
}

}  // namespace zelhost
