// Reading outside XML (server answers, message catalogues) with libxml2 the safe
// way: no network, no entity substitution, no DTD loading, and a document that
// declares a DTD or entities is refused outright.
#ifndef ZELHOST_XML_DOCUMENT_H
#define ZELHOST_XML_DOCUMENT_H

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zelhost {

extern const char kSoapNamespace[];  // http://schemas.xmlsoap.org/soap/envelope/
extern const char kZelNamespace[];   // urn:zel:query:1

struct XmlDocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

enum class XmlRead { Ok, Empty, NotXml, Dtd, TooLarge, NoMemory };

// Parses text[0..length). On Ok, *doc holds the document. NoMemory when
// libxml2 ran out of memory, so that a shortage is never taken for a text
// that is not XML. libxml2 itself writes nothing to standard error.
XmlRead readXml(const char *text, size_t length, XmlDoc *doc);

// True when node is an element with this local name and, when ns is not null,
// this namespace.
bool isElement(const xmlNode *node, const char *ns, const char *name);

// The node after current in document order within root's subtree, or null.
xmlNode *nextInDocument(xmlNode *current, xmlNode *root);

// The first element at or below node, in document order, matching isElement.
xmlNode *findElement(xmlNode *node, const char *ns, const char *name);

// The text content of a node (all descendant text, entities resolved).
std::string textContent(const xmlNode *node);

}  // namespace zelhost

#endif
