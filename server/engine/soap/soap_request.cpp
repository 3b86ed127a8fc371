/*
 * Turns the bytes of a SOAP message into a SoapRequest or a one-line refusal. parseSoapRequest has
 * libxml2 build a tree, turns away what may not stand around the root, and hands the root to
 * readEnvelope, which passes a Header to header and the Body to operation. These gather element
 * children with elementsOf and match them by namespace and local name with named. They fill the
 * caller's request as they go, so a refused request may already hold a kind, a text or a changed
 * fault code.
 */
#include "soap_request.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "xml_memory_watch.h"

namespace zelsim {

namespace {

// Compares the namespace URI, not the prefix, so a client may bind any prefix it likes. A null
// node gives false, which lets callers pass a missing element unchecked; an element in no
// namespace never matches.
bool named(const xmlNode *node, const char *ns, const char *name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// The element's text; false when it holds anything but text and CDATA.
bool textOf(const xmlNode *element, std::string *text) {
    // The pieces are appended in order, so "a", a comment and "b" read as "ab". On a false return,
    // what came before the offending node stays in *text: "SELECT 1" followed by a child element
    // leaves "SELECT 1".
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

// The four characters XML counts as white space; null or empty content is blank too.
bool blank(const xmlChar *text) {
    for (const xmlChar *c = text; c && *c; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') {
            return false;
        }
    }
    return true;
}

// The element children of parent, in order; false with *error when anything
// else in it is more than blanks and comments.
bool elementsOf(const xmlNode *parent, const char *where, std::vector<const xmlNode *> *elements,
                std::string *error) {
    // A CDATA section is refused here even when it holds only blanks, since the blank test applies
    // to plain text nodes alone. The pointers collected belong to the document and live no longer
    // than it does.
    for (const xmlNode *child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            elements->push_back(child);
        } else if (child->type == XML_PI_NODE) {
            *error = "a SOAP message carries no processing instruction; found one in " +
                     std::string(where);
            return false;
        } else if (child->type != XML_COMMENT_NODE &&
                   !(child->type == XML_TEXT_NODE && blank(child->content))) {
            *error = "the " + std::string(where) + " holds text outside its elements";
            return false;
        }
    }
    return true;
}

// Gives "{urn:zel:query:1}Select" for an element in a namespace and the bare name otherwise, so a
// refusal shows a wrong namespace as well as a wrong name.
std::string nameOf(const xmlNode *element) {
    std::string name;
    if (element->ns && element->ns->href) {
        name = "{" + std::string(reinterpret_cast<const char *>(element->ns->href)) + "}";
    }
    return name + reinterpret_cast<const char *>(element->name);
}

// Shared by operation, for a second value or operation, and readEnvelope, for a second Body.
const char kOneOperation[] =
    "a request carries one soap:Body holding one zel:Select with one zel:sql, or one "
    "zel:Authorize with one zel:permission; this one carries more: send one request per "
    "statement";

// libxml2 ends its messages with a newline; that is trimmed, and inner line breaks become spaces,
// because *error has to stay on one line.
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

// Owns the parser context and the tree. Freeing the context does not free the tree, so both are
// released here; either may still be null after an early exit, which both calls accept.
struct Document {
    xmlParserCtxtPtr context = nullptr;
    xmlDocPtr doc = nullptr;
    ~Document() {
        xmlFreeDoc(doc);
        xmlFreeParserCtxt(context);
    }
};

// The Header's entries: the server acts on none, so a request that carries
// one is refused rather than served without it.
bool header(const xmlNode *head, SoapRequest *request, std::string *error) {
    std::vector<const xmlNode *> entries;
    if (!elementsOf(head, "soap:Header", &entries, error)) {
        return false;
    }
    // A Header holding nothing but blanks and comments is accepted.
    if (entries.empty()) {
        return true;
    }
    // Looks the attribute up in the envelope namespace, so an unprefixed mustUnderstand does not
    // count. The result is an allocated copy, or null when absent, and has to be compared before
    // it is freed.
    xmlChar *must =
        xmlGetNsProp(entries.front(), reinterpret_cast<const xmlChar *>("mustUnderstand"),
                     reinterpret_cast<const xmlChar *>(kSoapEnvelopeNs));
    const bool mustUnderstand = must && std::strcmp(reinterpret_cast<const char *>(must), "1") == 0;
    xmlFree(must);
    if (mustUnderstand) {
        request->faultCode = "soap:MustUnderstand";
    }
    *error = "the server acts on no SOAP header entry, and the request carries " +
             nameOf(entries.front()) + (mustUnderstand ? " that must be understood" : "") +
             ": send it without header entries";
    return false;
}

// The Body's one operation and its one value.
bool operation(const xmlNode *body, SoapRequest *request, std::string *error) {
    std::vector<const xmlNode *> ops;
    if (!elementsOf(body, "soap:Body", &ops, error)) {
        return false;
    }
    // front() on an empty vector is undefined; the null falls through both named tests to the
    // refusal.
    const xmlNode *op = ops.empty() ? nullptr : ops.front();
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
    // Messages use the fixed prefix zel, whatever prefix the request itself binds.
    const std::string where = std::string("zel:") + reinterpret_cast<const char *>(op->name);
    std::vector<const xmlNode *> values;
    if (!elementsOf(op, where.c_str(), &values, error)) {
        return false;
    }
    if (values.empty() || !named(values.front(), kZelQueryNs, child)) {
        *error = where + " needs a zel:" + child + " element";
        return false;
    }
    // The value is read before extras are counted, so a request refused for carrying a second
    // statement still leaves its first one in request->text.
    if (!textOf(values.front(), &request->text)) {
        *error = std::string("zel:") + child + " must hold only text";
        return false;
    }
    // Whatever comes after the first would be a second statement or
    // operation that the answer does not report.
    if (values.size() > 1 || ops.size() > 1) {
        *error = kOneOperation;
        return false;
    }
    return true;
}

// The Envelope: an optional Header first, then one Body, and nothing else.
bool readEnvelope(const xmlNode *root, SoapRequest *request, std::string *error) {
    std::vector<const xmlNode *> parts;
    if (!elementsOf(root, "soap:Envelope", &parts, error)) {
        return false;
    }
    // Index of the part expected to be the Body: 0 without a Header, 1 after one.
    size_t at = 0;
    if (at < parts.size() && named(parts[at], kSoapEnvelopeNs, "Header")) {
        if (!header(parts[at], request, error)) {
            return false;
        }
        ++at;
    }
    if (at == parts.size() || !named(parts[at], kSoapEnvelopeNs, "Body")) {
        // Picks between a misplaced Body and none. With Header, X, Body, at is 1 and X is
        // reported. When at equals parts.size(), the list is empty or a lone Header, so anyBody
        // stays false and parts[at] is not read.
        bool anyBody = false;
        for (const xmlNode *part : parts) {
            anyBody = anyBody || named(part, kSoapEnvelopeNs, "Body");
        }
        *error = anyBody ? "the SOAP envelope holds an optional soap:Header and then its "
                           "soap:Body, and nothing else; found " +
                               nameOf(parts[at])
                         : "the SOAP envelope has no soap:Body";
        return false;
    }
    // Runs before the check for trailing parts, so that a refusal over a second Body still has the
    // first statement in request->text.
    if (!operation(parts[at], request, error)) {
        return false;
    }
    if (at + 1 < parts.size()) {
        *error = named(parts[at + 1], kSoapEnvelopeNs, "Body")
                     ? std::string(kOneOperation)
                     : "the SOAP envelope holds nothing after its soap:Body; found " +
                           nameOf(parts[at + 1]);
        return false;
    }
    return true;
}

}  // namespace

bool parseSoapRequest(const std::string &envelope, SoapRequest *request, std::string *error) {
    // libxml2 takes the length as an int; the check keeps the cast below from changing the value.
    if (envelope.size() > INT_MAX) {
        *error = "the request is too large";
        return false;
    }
    // Declared before document so that it is destroyed after it, and still stands while the tree
    // and the context are freed.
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
    // A bare DOCTYPE without any declarations is enough to set intSubset.
    if (document.doc->intSubset || document.doc->extSubset) {
        *error = "the request must not carry a document type declaration";
        return false;
    }
    // Covers instructions before and after the root element, which elementsOf does not see. The
    // XML declaration is not a node of this kind and passes.
    for (const xmlNode *node = document.doc->children; node; node = node->next) {
        if (node->type == XML_PI_NODE) {
            *error = "a SOAP message carries no processing instruction";
            return false;
        }
    }
    const xmlNode *root = xmlDocGetRootElement(document.doc);
    if (!named(root, kSoapEnvelopeNs, "Envelope")) {
        *error =
            "the request is not a SOAP envelope (namespace " + std::string(kSoapEnvelopeNs) + ")";
        return false;
    }
    // textOf appends, so a text left from an earlier use of the same request would end up in front
    // of the new statement.
    request->text.clear();
    return readEnvelope(root, request, error);
}

}  // namespace zelsim
