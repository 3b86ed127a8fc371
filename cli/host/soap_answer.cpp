/*
 * Finds the one content element of a SOAP envelope and decides whether the document around it may
 * be read. answerContent walks from the root past an optional Header to the Body and its one
 * element, and both other entry points start from it. answerReadable then checks the place of each
 * answer element against that element, while soapFaultText needs only the envelope's shape and so
 * also works on a document answerReadable has not passed. No state is kept and no document freed:
 * the nodes returned belong to doc and live no longer than it does.
 */
#include "soap_answer.h"

#include <cstring>

#include "xml_document.h"

namespace zelhost {
namespace {

// Null and empty text count as blank. Only the four white space characters of XML pass, so a
// no-break space is content.
bool blank(const xmlChar *text) {
    for (const xmlChar *c = text; c != nullptr && *c != '\0'; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') {
            return false;
        }
    }
    return true;
}

// The element children of parent; false when anything else in it is more
// than blanks and comments (text, CDATA, a processing instruction).
bool onlyElements(const xmlNode *parent) {
    for (const xmlNode *child = parent->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE && child->type != XML_COMMENT_NODE &&
            !(child->type == XML_TEXT_NODE && blank(child->content))) {
            return false;
        }
    }
    return true;
}

// The search begins with node itself, so a loop has to pass the next sibling; passing the current
// element would return it again.
xmlNode *nextElement(xmlNode *node) {
    while (node != nullptr && node->type != XML_ELEMENT_NODE) {
        node = node->next;
    }
    return node;
}

// Only the attribute in the SOAP namespace with the exact value 1 counts. xmlGetNsProp hands over
// a copy, hence the xmlFree, which also takes the null of a missing attribute.
bool mustBeUnderstood(const xmlNode *entry) {
    xmlChar *must = xmlGetNsProp(entry, reinterpret_cast<const xmlChar *>("mustUnderstand"),
                                 reinterpret_cast<const xmlChar *>(kSoapNamespace));
    const bool yes = must != nullptr && std::strcmp(reinterpret_cast<const char *>(must), "1") == 0;
    xmlFree(must);
    return yes;
}

// Whether a SelectResponse holds nothing but rows of value elements.
bool rowsOfValues(xmlNode *selectResponse) {
    if (!onlyElements(selectResponse)) {
        return false;
    }
    // A response without rows passes, and so does a row without columns; text directly inside a
    // row does not, as it would belong to no column.
    for (xmlNode *row = nextElement(selectResponse->children); row != nullptr;
         row = nextElement(row->next)) {
        if (!isElement(row, kZelNamespace, "Row") || !onlyElements(row)) {
            return false;
        }
    }
    return true;
}

// Whether element, one of the elements an answer is made of, is where it
// belongs; true for every other element.
bool inItsPlace(const xmlNode *element, const xmlNode *content) {
    const xmlNode *parent = element->parent;
    if (isElement(element, kZelNamespace, "SelectResponse") ||
        isElement(element, kZelNamespace, "AuthorizeResponse") ||
        isElement(element, kSoapNamespace, "Fault")) {
        return element == content;
    }
    if (isElement(element, kZelNamespace, "Row")) {
        return parent == content && isElement(content, kZelNamespace, "SelectResponse");
    }
    if (isElement(element, kZelNamespace, "allowed")) {
        return parent == content && isElement(content, kZelNamespace, "AuthorizeResponse");
    }
    if (isElement(element, nullptr, "HOSTADDR")) {
        // A HOSTADDR nested inside another value fails, because its parent is then not a Row. The
        // grandparent is read only once the parent has proved to be one.
        return isElement(parent, kZelNamespace, "Row") && parent->parent == content &&
               isElement(content, kZelNamespace, "SelectResponse");
    }
    return true;
}

}  // namespace

xmlNode *answerContent(xmlDoc *doc, std::string *why) {
    xmlNode *root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    if (!isElement(root, kSoapNamespace, "Envelope")) {
        *why = "it is not a SOAP envelope";
        return nullptr;
    }
    xmlNode *part = nextElement(root->children);
    if (isElement(part, kSoapNamespace, "Header")) {
        part = nextElement(part->next);
    }
    // A Header placed after the Body is caught here too, as an element following it.
    if (!isElement(part, kSoapNamespace, "Body") || nextElement(part->next) != nullptr ||
        !onlyElements(root)) {
        *why =
            "its SOAP envelope holds more or other than an optional soap:Header and one "
            "soap:Body";
        return nullptr;
    }
    xmlNode *content = nextElement(part->children);
    if (content == nullptr || nextElement(content->next) != nullptr || !onlyElements(part)) {
        *why = "its soap:Body holds more or other than one element";
        return nullptr;
    }
    return content;
}

bool answerReadable(const std::string &bytes, xmlDoc *doc, std::string *why) {
    // The readers in soap_parse.cpp take the answer as a C string, so they would miss whatever
    // follows a NUL.
    if (bytes.find('\0') != std::string::npos) {
        *why = "it holds a NUL byte";
        return false;
    }
    xmlNode *content = answerContent(doc, why);
    if (content == nullptr) {
        return false;
    }
    // These are the nodes beside the root element, which the walk from root further down does not
    // visit.
    for (xmlNode *node = doc->children; node != nullptr; node = node->next) {
        if (node->type == XML_PI_NODE) {
            *why = "it carries a processing instruction";
            return false;
        }
    }
    xmlNode *root = xmlDocGetRootElement(doc);
    xmlNode *header = nextElement(root->children);
    if (isElement(header, kSoapNamespace, "Header")) {
        for (xmlNode *entry = nextElement(header->children); entry != nullptr;
             entry = nextElement(entry->next)) {
            if (mustBeUnderstood(entry)) {
                *why = "it carries a SOAP header entry that must be understood";
                return false;
            }
        }
    }
    if (isElement(content, kZelNamespace, "SelectResponse") && !rowsOfValues(content)) {
        *why = "its zel:SelectResponse holds more or other than zel:Row elements of values";
        return false;
    }
    // The walk takes in the Header and the inside of values: a zel:Row in a header entry has a
    // parent other than content and is refused.
    for (xmlNode *node = root; node != nullptr; node = nextInDocument(node, root)) {
        if (node->type == XML_PI_NODE) {
            *why = "it carries a processing instruction";
            return false;
        }
        if (node->type == XML_ELEMENT_NODE && !inItsPlace(node, content)) {
            *why = std::string("it carries ") + reinterpret_cast<const char *>(node->name) +
                   " outside the place of the answer in its soap:Body";
            return false;
        }
    }
    return true;
}

std::string soapFaultText(xmlDoc *doc, bool *isFault) {
    std::string why;
    xmlNode *content = answerContent(doc, &why);
    *isFault = isElement(content, kSoapNamespace, "Fault");
    if (!*isFault) {
        return std::string();
    }
    // faultstring is unqualified in SOAP 1.1; accept it in any namespace.
    xmlNode *faultString = nullptr;
    // The loop must end at the first match, since another turn would overwrite faultString with
    // null.
    for (xmlNode *child = nextElement(content->children); child != nullptr && !faultString;
         child = nextElement(child->next)) {
        faultString = isElement(child, nullptr, "faultstring") ? child : nullptr;
    }
    std::string text = faultString ? textContent(faultString) : std::string();
    // A fault never yields an empty text: soapExchange adds the fault to an HTTP error only when
    // the text is not empty.
    return text.empty() ? "no reason given" : text;
}

}  // namespace zelhost
