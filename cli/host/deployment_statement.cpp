// The target of a deployment statement.
#include "deployment_statement.h"

#include <algorithm>
#include <cctype>

#include "xml_document.h"

namespace zelhost {
namespace {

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

// True when libxml2 would give back text unchanged as character data:
// printable ASCII with no markup or reference ('<', '&', and '>' for "]]>").
bool isPlainText(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '<' && c != '&' && c != '>';
    });
}

}  // namespace

bool decodeStatement(const std::string &statement, std::string *sql) {
    if (isPlainText(statement)) {
        *sql = statement;  // nothing to resolve: spare a parse per statement
        return true;
    }
    // The character references resolved by libxml2.
    const std::string wrapped = "<s>" + statement + "</s>";
    XmlDoc doc;
    if (readXml(wrapped.data(), wrapped.size(), &doc) != XmlRead::Ok) {
        return false;
    }
    *sql = textContent(xmlDocGetRootElement(doc.get()));
    return true;
}

std::string upperSql(std::string sql) {
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    });
    return sql;
}

std::string fixedLiteral(const std::string &sql, const std::string &name) {
    return literalOf(sql, upperSql(sql), name);
}

bool readDeploymentStatement(const std::string &statement, DeploymentTarget *target) {
    std::string sql;
    return decodeStatement(statement, &sql) && readDeploymentSql(sql, target);
}

bool readDeploymentSql(const std::string &sql, DeploymentTarget *target) {
    const std::string upper = upperSql(sql);
    const size_t from = upper.find("FROM ZEL.ZELDPLY");
    if (from == std::string::npos) {
        return false;
    }
    // The select list is plain column names: SELECT A, B, C FROM ...
    const size_t select = upper.find("SELECT ");
    target->columns =
        select == std::string::npos || select > from
            ? 0
            : 1 + static_cast<int>(std::count(sql.begin() + static_cast<long>(select),
                                              sql.begin() + static_cast<long>(from), ','));
    target->managedSystem = literalOf(sql, upper, "TARGETMSN");
    target->node = literalOf(sql, upper, "NODEID");
    target->product = literalOf(sql, upper, "PRODUCT");
    target->command = literalOf(sql, upper, "COMMAND");
    return true;
}

}  // namespace zelhost
