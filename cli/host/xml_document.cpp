// Safe libxml2 reading shared by the SOAP readers, the transport and the
// message catalogues.
#include "xml_document.h"

#include <libxml/parser.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace zelhost {

const char kSoapNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kZelNamespace[] = "urn:zel:query:1";

namespace {

// Whether libxml2 reported running out of memory during this thread's
// current parse.
thread_local bool t_outOfMemory = false;

// libxml2's own error lines (its memory errors among them) are not the
// user's: every failure is told by the caller in its own words. A memory
// error is noted, wherever in libxml2 it was met.
void silent(void *, const char *, ...) {}
void silentStructured(void *, xmlErrorPtr error) {
    if (error != nullptr && error->code == XML_ERR_NO_MEMORY) {
        t_outOfMemory = true;
    }
}

struct ParserContextFree {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};

}  // namespace

XmlRead readXml(const char *text, size_t length, XmlDoc *doc) {
    doc->reset();
    if (text == nullptr || length == 0) {
        return XmlRead::Empty;
    }
    if (length > static_cast<size_t>(INT_MAX)) {
        return XmlRead::TooLarge;
    }
    xmlInitParser();
    // The handlers are the thread's own in libxml2: set for this one, and
    // for threads made later.
    xmlSetGenericErrorFunc(nullptr, silent);
    xmlSetStructuredErrorFunc(nullptr, silentStructured);
    static std::once_flag defaults;
    std::call_once(defaults, [] {
        xmlThrDefSetGenericErrorFunc(nullptr, silent);
        xmlThrDefSetStructuredErrorFunc(nullptr, silentStructured);
    });
    t_outOfMemory = false;
    std::unique_ptr<xmlParserCtxt, ParserContextFree> context(xmlNewParserCtxt());
    if (!context) {
        return XmlRead::NoMemory;
    }
    // XML_PARSE_NOENT and XML_PARSE_DTDLOAD stay off: entities are never
    // substituted and no external subset is ever read.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XmlDoc parsed(xmlCtxtReadMemory(context.get(), text, static_cast<int>(length), "answer.xml",
                                    nullptr, options));
    if (t_outOfMemory || context->errNo == XML_ERR_NO_MEMORY) {
        return XmlRead::NoMemory;
    }
    if (!parsed) {
        return XmlRead::NotXml;
    }
    if (parsed->intSubset != nullptr || parsed->extSubset != nullptr) {
        return XmlRead::Dtd;
    }
    if (xmlDocGetRootElement(parsed.get()) == nullptr) {
        return XmlRead::NotXml;
    }
    *doc = std::move(parsed);
    return XmlRead::Ok;
}

bool isElement(const xmlNode *node, const char *ns, const char *name) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->name == nullptr) {
        return false;
    }
    if (std::strcmp(reinterpret_cast<const char *>(node->name), name) != 0) {
        return false;
    }
    if (ns == nullptr) {
        return true;
    }
    return node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0;
}

xmlNode *nextInDocument(xmlNode *current, xmlNode *root) {
    // Iterative pre-order walk, so that a deeply nested answer cannot exhaust
    // the stack.
    if (current->type == XML_ELEMENT_NODE && current->children != nullptr) {
        return current->children;
    }
    while (current != nullptr && current != root && current->next == nullptr) {
        current = current->parent;
    }
    if (current == nullptr || current == root) {
        return nullptr;
    }
    return current->next;
}

xmlNode *findElement(xmlNode *node, const char *ns, const char *name) {
    for (xmlNode *current = node; current != nullptr; current = nextInDocument(current, node)) {
        if (isElement(current, ns, name)) {
            return current;
        }
    }
    return nullptr;
}

std::string textContent(const xmlNode *node) {
    xmlChar *content = xmlNodeGetContent(node);
    if (content == nullptr) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char *>(content));
    xmlFree(content);
    return text;
}

}  // namespace zelhost
