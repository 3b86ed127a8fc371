#include "soap_request.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <new>

#include "xml_memory_watch.h"

namespace zelsim {

namespace {

bool named(const xmlNode *node, const char *ns, const char *name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

const xmlNode *firstElement(const xmlNode *node) {
    while (node && node->type != XML_ELEMENT_NODE) {
        node = node->next;
    }
    return node;
}

// The element's text; false when it holds anything but text and CDATA.
bool textOf(const xmlNode *element, std::string *text) {
    for (const xmlNode *child = element->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content) {
                *text += reinterpret_cast<const char *>(child->content);
            }
        } else if (child->type != XML_COMMENT_NODE) {
            return false;
        }
    }
    return true;
}

std::string oneLine(const char *message) {
    std::string line = message ? message : "unknown error";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    for (char &c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

struct Document {
    xmlParserCtxtPtr context = nullptr;
    xmlDocPtr doc = nullptr;
    ~Document() {
        xmlFreeDoc(doc);
        xmlFreeParserCtxt(context);
    }
};

bool operation(const xmlNode *body, SoapRequest *request, std::string *error) {
    const xmlNode *op = firstElement(body->children);
    const char *child = nullptr;
    if (named(op, kZelQueryNs, "Select")) {
        request->kind = SoapRequest::Kind::Select;
        child = "sql";
    } else if (named(op, kZelQueryNs, "Authorize")) {
        request->kind = SoapRequest::Kind::Authorize;
        child = "permission";
    } else {
        *error = "the SOAP body holds no zel:Select or zel:Authorize (namespace urn:zel:query:1)";
        return false;
    }
    const xmlNode *value = firstElement(op->children);
    if (!named(value, kZelQueryNs, child)) {
        *error = std::string("zel:") + reinterpret_cast<const char *>(op->name) +
                 " needs a zel:" + child + " element";
        return false;
    }
    if (!textOf(value, &request->text)) {
        *error = std::string("zel:") + child + " must hold only text";
        return false;
    }
    // Whatever comes after the first would be a second statement or
    // operation that the answer does not report.
    if (firstElement(value->next) || firstElement(op->next)) {
        *error =
            "a request carries one zel:Select with one zel:sql, or one zel:Authorize; this "
            "one carries more: send one request per statement";
        request->refusalToAudit = true;
        return false;
    }
    return true;
}

}  // namespace

bool parseSoapRequest(const std::string &envelope, SoapRequest *request, std::string *error) {
    if (envelope.size() > INT_MAX) {
        *error = "the request is too large";
        return false;
    }
    XmlMemoryWatch watch;
    Document document;
    document.context = xmlNewParserCtxt();
    if (!document.context) {
        throw std::bad_alloc();
    }
    // No network, no DTD loading, no entity substitution (XML_PARSE_NOENT off).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    document.doc =
        xmlCtxtReadMemory(document.context, envelope.data(), static_cast<int>(envelope.size()),
                          "request.xml", nullptr, options);
    // A parse that ran out of memory may look like one that ended early.
    if (watch.failed() || document.context->errNo == XML_ERR_NO_MEMORY) {
        throw std::bad_alloc();
    }
    if (!document.doc) {
        const xmlError *last = &document.context->lastError;
        *error = "the request is not well-formed XML: " + oneLine(last->message) + " (line " +
                 std::to_string(last->line) + ")";
        return false;
    }
    if (document.doc->intSubset || document.doc->extSubset) {
        *error = "the request must not carry a document type declaration";
        return false;
    }
    const xmlNode *root = xmlDocGetRootElement(document.doc);
    if (!named(root, kSoapEnvelopeNs, "Envelope")) {
        *error =
            "the request is not a SOAP envelope (namespace " + std::string(kSoapEnvelopeNs) + ")";
        return false;
    }
    const xmlNode *body = nullptr;
    for (const xmlNode *child = firstElement(root->children); child;
         child = firstElement(child->next)) {
        if (named(child, kSoapEnvelopeNs, "Body")) {
            body = child;
            break;
        }
    }
    if (!body) {
        *error = "the SOAP envelope has no soap:Body";
        return false;
    }
    request->text.clear();
    return operation(body, request, error);
}

}  // namespace zelsim
