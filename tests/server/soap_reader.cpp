/*
 * Parses an answer with libxml2 and takes out its rows, its fault text or its authorization
 * result. Each reader builds a Doc, asks it for the first element in the SOAP body and checks that
 * element's namespace and name before looking at its children. A body that does not parse yields a
 * null payload, which the same check turns down, so it ends as nullopt like an answer of another
 * kind. Results are copied into strings because the tree is freed with the Doc.
 */
#include "soap_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace zelsim_test {

namespace {

const char kSoap[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kZel[] = "urn:zel:query:1";

// A null node is simply no match, so callers can pass a payload unchecked. A null ns demands that
// the element has no namespace; it does not mean any namespace.
bool is(const xmlNode *node, const char *ns, const char *name) {
    return node && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0 &&
           (ns ? node->ns && std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0
               : node->ns == nullptr);
}

std::vector<const xmlNode *> elements(const xmlNode *parent) {
    std::vector<const xmlNode *> out;
    for (const xmlNode *n = parent ? parent->children : nullptr; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            out.push_back(n);
        }
    }
    return out;
}

// Child tags are rebuilt from local names, without prefixes or attributes. Escaped text such as
// &lt;b&gt; arrives decoded and can look like a child element, so hasChild tells them apart; it is
// only ever set, and the caller must start it at false.
std::string innerText(const xmlNode *node, bool *hasChild) {
    std::string out;
    for (const xmlNode *n = node->children; n; n = n->next) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            out += reinterpret_cast<const char *>(n->content);
        } else if (n->type == XML_ELEMENT_NODE) {
            *hasChild = true;
            const std::string name = reinterpret_cast<const char *>(n->name);
            out += "<" + name + ">" + innerText(n, hasChild) + "</" + name + ">";
        }
    }
    return out;
}

struct Doc {
    xmlDocPtr doc;
    // Without the recover option, malformed XML gives a null doc instead of a partial tree.
    explicit Doc(const std::string &body)
        : doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), "answer.xml", nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
    // xmlFreeDoc accepts null, so a failed parse needs no check.
    ~Doc() { xmlFreeDoc(doc); }
    // The first element in soap:Body.
    const xmlNode *payload() const {
        const xmlNode *root = doc ? xmlDocGetRootElement(doc) : nullptr;
        if (!is(root, kSoap, "Envelope")) {
            return nullptr;
        }
        for (const xmlNode *child : elements(root)) {
            if (is(child, kSoap, "Body")) {
                auto inside = elements(child);
                return inside.empty() ? nullptr : inside.front();
            }
        }
        return nullptr;
    }
};

}  // namespace

std::optional<std::vector<Row>> readRows(const std::string &body) {
    Doc doc(body);
    const xmlNode *response = doc.payload();
    if (!is(response, kZel, "SelectResponse")) {
        return std::nullopt;
    }
    std::vector<Row> rows;
    for (const xmlNode *rowNode : elements(response)) {
        // One unexpected element voids the whole answer, while a response with no rows gives an
        // empty vector.
        if (!is(rowNode, kZel, "Row")) {
            return std::nullopt;
        }
        Row row;
        for (const xmlNode *cellNode : elements(rowNode)) {
            Cell cell;
            cell.name = reinterpret_cast<const char *>(cellNode->name);
            // Recorded, not enforced, so that a test can check it.
            cell.inNoNamespace = cellNode->ns == nullptr;
            cell.value = innerText(cellNode, &cell.hasChildElement);
            row.push_back(cell);
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> columnValues(const std::vector<Row> &rows, const std::string &column) {
    std::vector<std::string> values;
    for (const Row &row : rows) {
        for (const Cell &cell : row) {
            // A row lacking the column adds nothing, so positions match row numbers only when
            // every row has it once.
            if (cell.name == column) {
                values.push_back(cell.value);
            }
        }
    }
    return values;
}

std::optional<std::string> faultString(const std::string &body) {
    Doc doc(body);
    const xmlNode *fault = doc.payload();
    if (!is(fault, kSoap, "Fault")) {
        return std::nullopt;
    }
    for (const xmlNode *child : elements(fault)) {
        // SOAP 1.1 leaves faultstring unqualified, hence the null namespace.
        if (is(child, nullptr, "faultstring")) {
            bool ignored = false;
            return innerText(child, &ignored);
        }
    }
    return std::nullopt;
}

std::optional<std::string> allowedOf(const std::string &body) {
    Doc doc(body);
    const xmlNode *response = doc.payload();
    if (!is(response, kZel, "AuthorizeResponse")) {
        return std::nullopt;
    }
    for (const xmlNode *child : elements(response)) {
        if (is(child, kZel, "allowed")) {
            bool ignored = false;
            return innerText(child, &ignored);
        }
    }
    return std::nullopt;
}

}  // namespace zelsim_test
