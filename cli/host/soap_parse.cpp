// The SOAP readers the plug-in calls: the rows of a zel:SelectResponse, and the
// text of a child element (the NM child of a HOSTADDR value).
#include <libxml/tree.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xml_document.h"
#include "zelhost.h"
#include "zelhost_rc.h"

namespace {

using zelhost::XmlRead;

int readResult(XmlRead read) {
    switch (read) {
        case XmlRead::Ok:
            return ZELHOST_PARSE_OK;
        case XmlRead::Empty:
            return ZELHOST_PARSE_EMPTY;
        case XmlRead::Dtd:
            return ZELHOST_PARSE_DTD_REFUSED;
        case XmlRead::TooLarge:
            return ZELHOST_PARSE_TOO_LARGE;
        case XmlRead::NotXml:
            break;
    }
    return ZELHOST_PARSE_NOT_XML;
}

// A column value: its text, with child elements kept as their markup
// ("tcp:10.0.0.5:7100<NM>web01</NM>").
bool columnValue(xmlDoc *doc, xmlNode *column, std::string *value) {
    value->clear();
    for (xmlNode *part = column->children; part != nullptr; part = part->next) {
        if (part->type == XML_TEXT_NODE || part->type == XML_CDATA_SECTION_NODE) {
            if (part->content != nullptr) {
                value->append(reinterpret_cast<const char *>(part->content));
            }
        } else if (part->type == XML_ELEMENT_NODE) {
            xmlBufferPtr buffer = xmlBufferCreate();
            if (buffer == nullptr) {
                return false;
            }
            if (xmlNodeDump(buffer, doc, part, 0, 0) < 0) {
                xmlBufferFree(buffer);
                return false;
            }
            value->append(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                          static_cast<size_t>(xmlBufferLength(buffer)));
            xmlBufferFree(buffer);
        }
        // Comments and processing instructions carry no value.
    }
    return true;
}

char *heapCopy(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

void freeValues(char **values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        std::free(values[i]);
    }
    std::free(values);
}

}  // namespace

extern "C" int parseSoapResponseIntoArray(const char *response, int *rowCount, int columnCount,
                                          char ***values) {
    if (rowCount == nullptr || values == nullptr) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    *rowCount = 0;
    *values = nullptr;
    if (columnCount < 1) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    zelhost::XmlDoc doc;
    int rc = readResult(zelhost::readXml(response, response ? std::strlen(response) : 0, &doc));
    if (rc != ZELHOST_PARSE_OK) {
        return rc;
    }
    bool isFault = false;
    zelhost::soapFaultText(doc.get(), &isFault);
    if (isFault) {
        return ZELHOST_PARSE_FAULT;
    }
    xmlNode *select = zelhost::findElement(xmlDocGetRootElement(doc.get()), zelhost::kZelNamespace,
                                           "SelectResponse");
    if (select == nullptr) {
        return ZELHOST_PARSE_NO_SELECT_RESPONSE;
    }

    std::vector<xmlNode *> cells;
    size_t rows = 0;
    for (xmlNode *row = select->children; row != nullptr; row = row->next) {
        if (!zelhost::isElement(row, zelhost::kZelNamespace, "Row")) {
            continue;
        }
        size_t columns = 0;
        for (xmlNode *column = row->children; column != nullptr; column = column->next) {
            if (column->type == XML_ELEMENT_NODE) {
                ++columns;
                cells.push_back(column);
            }
        }
        if (columns != static_cast<size_t>(columnCount)) {
            return ZELHOST_PARSE_COLUMN_MISMATCH;
        }
        ++rows;
    }
    if (rows == 0) {
        return ZELHOST_PARSE_OK;
    }
    if (rows > static_cast<size_t>(INT_MAX) || cells.size() > SIZE_MAX / sizeof(char *)) {
        return ZELHOST_PARSE_TOO_LARGE;
    }

    char **table = static_cast<char **>(std::calloc(cells.size(), sizeof(char *)));
    if (table == nullptr) {
        return ZELHOST_PARSE_NO_MEMORY;
    }
    std::string value;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!columnValue(doc.get(), cells[i], &value) || (table[i] = heapCopy(value)) == nullptr) {
            freeValues(table, i);
            return ZELHOST_PARSE_NO_MEMORY;
        }
    }
    *rowCount = static_cast<int>(rows);
    *values = table;
    return ZELHOST_PARSE_OK;
}

extern "C" int parseChildValueFromSoapResponse(const char *element, const char *child,
                                               const char *response, char **value) {
    if (value == nullptr) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    *value = nullptr;
    if (element == nullptr || child == nullptr) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    zelhost::XmlDoc doc;
    int rc = readResult(zelhost::readXml(response, response ? std::strlen(response) : 0, &doc));
    if (rc != ZELHOST_PARSE_OK) {
        return rc;
    }
    bool isFault = false;
    zelhost::soapFaultText(doc.get(), &isFault);
    if (isFault) {
        return ZELHOST_PARSE_FAULT;
    }
    xmlNode *root = xmlDocGetRootElement(doc.get());
    for (xmlNode *node = root; node != nullptr; node = zelhost::nextInDocument(node, root)) {
        if (!zelhost::isElement(node, nullptr, element)) {
            continue;
        }
        for (xmlNode *inner = node->children; inner != nullptr; inner = inner->next) {
            if (zelhost::isElement(inner, nullptr, child)) {
                *value = heapCopy(zelhost::textContent(inner));
                return *value != nullptr ? ZELHOST_PARSE_OK : ZELHOST_PARSE_NO_MEMORY;
            }
        }
    }
    return ZELHOST_PARSE_OK;
}
