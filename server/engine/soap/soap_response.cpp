/*
 * Builds the SOAP answers, namely a query result, an authorization verdict or a fault, as libxml2
 * trees and writes them out as UTF-8. Each writer creates an Envelope, hangs its content under the
 * body and calls text() last. Allocation failures surface as std::bad_alloc through made and the
 * memory watch, while data that XML cannot carry makes writeSelectResponse return false, with
 * *body assigned only once the whole answer is written.
 */
#include "soap_response.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <strings.h>

#include <cstdint>
#include <memory>
#include <new>

#include "engine/fault_points.h"
#include "engine/site/node_rows.h"
#include "printable_text.h"
#include "soap_request.h"
#include "utf8.h"
#include "xml_memory_watch.h"

namespace zelsim {

namespace {

const xmlChar *X(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}
// The pointer lasts only as long as the string; libxml2 copies the names and text it is given
// here.
const xmlChar *X(const std::string &text) {
    return X(text.c_str());
}

// libxml2 answers a failed allocation with a null pointer: here it becomes
// std::bad_alloc, so that an answer is either whole or not sent at all.
template <typename T>
T *made(T *made) {
    if (!made) {
        throw std::bad_alloc();
    }
    return made;
}

// An element in no namespace (xmlNewChild would give it the parent's), with
// text that the library escapes when it writes the document.
xmlNodePtr plainChild(xmlNodePtr parent, const std::string &name, const char *text = nullptr) {
    // The raw variant takes the text literally, so "a&b" goes out as "a&amp;b"; xmlNewDocNode
    // would try to read an entity reference in it.
    xmlNodePtr node =
        made(xmlNewDocRawNode(parent->doc, nullptr, X(name), text ? X(text) : nullptr));
    return made(xmlAddChild(parent, node));
}

// Appends after whatever the element already holds, which lets addHostaddr mix text with an
// element.
void addText(xmlNodePtr element, const std::string &text) {
    made(xmlAddChild(element,
                     made(xmlNewDocTextLen(element->doc, X(text), static_cast<int>(text.size())))));
}

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

// The document skeleton common to all answers. body and soap point into doc and must not be freed
// on their own.
struct Envelope {
    XmlMemoryWatch watch;  // declared first: it outlives the document
    std::unique_ptr<xmlDoc, DocFree> doc;
    xmlNodePtr body;
    xmlNsPtr soap;

    Envelope() : doc(made(xmlNewDoc(X("1.0")))) {
        xmlNodePtr root = made(xmlNewDocNode(doc.get(), nullptr, X("Envelope"), nullptr));
        // Attached at once, so that if a later step throws, the root is freed along with doc.
        xmlDocSetRootElement(doc.get(), root);
        // The namespace needs an element to be declared on, hence the root is made first and put
        // into it afterwards. Fault codes such as "soap:Client" rely on this very prefix being
        // bound.
        soap = made(xmlNewNs(root, X(kSoapEnvelopeNs), X("soap")));
        xmlSetNs(root, soap);
        body = made(xmlNewChild(root, soap, X("Body"), nullptr));
    }

    // A child of the body in the zel namespace.
    xmlNodePtr operation(const char *name) {
        // With a null namespace xmlNewChild lets the node inherit the body's soap namespace; the
        // next line replaces it with zel, declared on the node itself.
        xmlNodePtr node = made(xmlNewChild(body, nullptr, X(name), nullptr));
        xmlSetNs(node, made(xmlNewNs(node, X(kZelQueryNs), X("zel"))));
        return node;
    }

    std::string text() const {
        xmlChar *buffer = nullptr;
        int size = 0;
        xmlDocDumpMemoryEnc(doc.get(), &buffer, &size, "UTF-8");
        // Takes ownership before watch.check(), so the buffer is freed if that throws; a null
        // buffer has already thrown in made.
        std::unique_ptr<xmlChar, decltype(xmlFree)> owned(made(buffer), xmlFree);
        watch.check();  // a part of the document that could not be made or written
        return std::string(reinterpret_cast<const char *>(buffer), static_cast<size_t>(size));
    }
};

// Text made fit for a fault: anything that is no XML character becomes '?'.
std::string printable(const std::string &text) {
    if (isXmlText(text)) {
        return text;
    }
    return zelcommon::printableText(text);
}

void addHostaddr(xmlNodePtr element, const std::string &value, HostaddrForm form) {
    std::string host;
    const size_t open = value.find("<NM>");
    // As text, the tags in the value are escaped on output. Otherwise the host becomes a real NM
    // element with the surrounding text kept on both sides.
    if (form == HostaddrForm::Text || !hostFromHostaddr(value, &host)) {
        addText(element, value);
        return;
    }
    // Skips "<NM>" (4), the host and "</NM>" (5). For "a<NM>db1</NM>b", open is 1 and after is 1 +
    // 4 + 3 + 5 = 13, so before is "a" and rest is "b".
    const size_t after = open + 4 + host.size() + 5;
    const std::string before = value.substr(0, open);
    const std::string rest = value.substr(after);
    if (!before.empty()) {
        addText(element, before);
    }
    plainChild(element, "NM", host.c_str());
    if (!rest.empty()) {
        addText(element, rest);
    }
}

}  // namespace

// Checks each decoded code point against the characters XML 1.0 allows. Undecodable bytes, most
// control characters, surrogates, 0xFFFE and 0xFFFF fail; an empty string passes. Escaping would
// not help with these, as XML has no way to write them.
bool isXmlText(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t code = 0;
        const size_t length = zelcommon::decodeUtf8(text, i, &code);
        if (length == 0) {
            return false;
        }
        const bool allowed =
            code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code <= 0xd7ff) ||
            (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
        if (!allowed) {
            return false;
        }
        i += length;
    }
    return true;
}

bool writeSelectResponse(const QueryResult &result, HostaddrForm form, std::string *body,
                         std::string *error) {
    for (const std::string &name : result.columns) {
        // Names are checked up front, even for a result without rows. "COUNT(*)" fails for its
        // parentheses and "a:b" for its colon; 0 means valid.
        if (xmlValidateNCName(X(name), 0) != 0) {
            *error = "the column name \"" + printable(name) +
                     "\" cannot be an XML element name; give the column a plain name with AS";
            return false;
        }
    }
    reachFaultPoint(FaultPoint::Answer);
    Envelope envelope;
    xmlNodePtr response = envelope.operation("SelectResponse");
    for (const auto &row : result.rows) {
        xmlNodePtr rowNode = made(xmlNewChild(response, response->ns, X("Row"), nullptr));
        for (size_t c = 0; c < result.columns.size(); ++c) {
            const std::string &name = result.columns[c];
            xmlNodePtr cell = plainChild(rowNode, name);
            // A null value leaves the column's element empty instead of dropping it, so every row
            // has the same elements in the same order.
            if (!row[c]) {
                continue;
            }
            const std::string &value = *row[c];
            // Leaving here drops the half-built tree with envelope.
            if (!isXmlText(value)) {
                *error = "a value of column " + name + " cannot be sent as XML text";
                return false;
            }
            // Case is ignored, so a column named hostaddr gets the same treatment.
            if (strcasecmp(name.c_str(), "HOSTADDR") == 0) {
                addHostaddr(cell, value, form);
            } else {
                addText(cell, value);
            }
        }
    }
    *body = envelope.text();
    return true;
}

std::string writeAuthorizeResponse(bool allowed) {
    Envelope envelope;
    xmlNodePtr response = envelope.operation("AuthorizeResponse");
    // Placed in the zel namespace, unlike the column elements of a Row.
    made(xmlNewTextChild(response, response->ns, X("allowed"), X(allowed ? "true" : "false")));
    return envelope.text();
}

std::string writeFault(const std::string &faultCode, const std::string &faultString) {
    Envelope envelope;
    // Fault belongs to the soap namespace, while SOAP 1.1 wants its faultcode and faultstring in
    // none, hence plainChild.
    xmlNodePtr fault = made(xmlNewChild(envelope.body, envelope.soap, X("Fault"), nullptr));
    plainChild(fault, "faultcode", faultCode.c_str());
    plainChild(fault, "faultstring", printable(faultString).c_str());
    return envelope.text();
}

}  // namespace zelsim
