// The SOAP readers the plug-in calls: the rows of a zel:SelectResponse, and the
// text of a child element (the NM child of a HOSTADDR value).
#include <libxml/tree.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output.h"
#include "soap_parse.h"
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

std::string plural(size_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a parse failure says about the answer.
std::string whyUnreadable(int rc, zelhost::XmlDoc *doc) {
    switch (rc) {
        case ZELHOST_PARSE_NOT_XML:
            return "it is not well-formed XML";
        case ZELHOST_PARSE_DTD_REFUSED:
            return "it carries a DTD or entity declarations";
        case ZELHOST_PARSE_TOO_LARGE:
            return "it is too large to be read";
        case ZELHOST_PARSE_FAULT: {
            bool isFault = false;
            return "it is a fault: " +
                   zelhost::printable(zelhost::soapFaultText(doc->get(), &isFault));
        }
        case ZELHOST_PARSE_NO_SELECT_RESPONSE:
            return "it holds no zel:SelectResponse";
        default:
            return std::string();
    }
}

// The rows of the answer in *doc: every column element in order into *cells.
int readRows(const char *response, int columnCount, zelhost::XmlDoc *doc,
             std::vector<xmlNode *> *cells, size_t *rowCount, std::string *why) {
    why->clear();
    *rowCount = 0;
    if (columnCount < 1) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    int rc = readResult(zelhost::readXml(response, response ? std::strlen(response) : 0, doc));
    if (rc == ZELHOST_PARSE_OK) {
        bool isFault = false;
        zelhost::soapFaultText(doc->get(), &isFault);
        if (isFault) {
            rc = ZELHOST_PARSE_FAULT;
        }
    }
    xmlNode *select = rc != ZELHOST_PARSE_OK
                          ? nullptr
                          : zelhost::findElement(xmlDocGetRootElement(doc->get()),
                                                 zelhost::kZelNamespace, "SelectResponse");
    if (rc == ZELHOST_PARSE_OK && select == nullptr) {
        rc = ZELHOST_PARSE_NO_SELECT_RESPONSE;
    }
    if (rc != ZELHOST_PARSE_OK) {
        *why = whyUnreadable(rc, doc);
        return rc;
    }
    size_t rows = 0;
    for (xmlNode *row = select->children; row != nullptr; row = row->next) {
        if (!zelhost::isElement(row, zelhost::kZelNamespace, "Row")) {
            continue;
        }
        ++rows;
        size_t columns = 0;
        std::string names;
        for (xmlNode *column = row->children; column != nullptr; column = column->next) {
            if (column->type == XML_ELEMENT_NODE) {
                ++columns;
                cells->push_back(column);
                names += (names.empty() ? "" : ", ") +
                         zelhost::printable(reinterpret_cast<const char *>(column->name));
            }
        }
        if (columns != static_cast<size_t>(columnCount)) {
            *why = "row " + std::to_string(rows) + " has " + plural(columns, "column", "columns") +
                   (columns > 0 ? " (" + names + ")" : std::string()) + " where " +
                   std::to_string(columnCount) + (columnCount == 1 ? " was" : " were") +
                   " asked for";
            return ZELHOST_PARSE_COLUMN_MISMATCH;
        }
    }
    if (rows > static_cast<size_t>(INT_MAX) || cells->size() > SIZE_MAX / sizeof(char *)) {
        *why = "it holds more rows than can be counted";
        return ZELHOST_PARSE_TOO_LARGE;
    }
    *rowCount = rows;
    return ZELHOST_PARSE_OK;
}

// The line for an answer the plug-in cannot use, so that the message it
// then shows (099E, 005E ...) is not left without its cause.
int reported(int rc, const std::string &why) {
    if (!why.empty()) {
        zelhost::hostError("the server's answer cannot be used: " + why);
    }
    return rc;
}

}  // namespace

int zelhost::countSelectRows(const char *response, int columnCount, size_t *rows,
                             std::string *why) {
    XmlDoc doc;
    std::vector<xmlNode *> cells;
    return readRows(response, columnCount, &doc, &cells, rows, why);
}

extern "C" int parseSoapResponseIntoArray(const char *response, int *rowCount, int columnCount,
                                          char ***values) {
    if (rowCount == nullptr || values == nullptr) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    *rowCount = 0;
    *values = nullptr;
    zelhost::XmlDoc doc;
    std::vector<xmlNode *> cells;
    size_t rows = 0;
    std::string why;
    int rc = readRows(response, columnCount, &doc, &cells, &rows, &why);
    if (rc != ZELHOST_PARSE_OK) {
        return reported(rc, why);
    }
    if (rows == 0) {
        return ZELHOST_PARSE_OK;
    }

    char **table = static_cast<char **>(std::calloc(cells.size(), sizeof(char *)));
    if (table == nullptr) {
        return reported(ZELHOST_PARSE_NO_MEMORY, "out of memory for its rows");
    }
    std::string value;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!columnValue(doc.get(), cells[i], &value) || (table[i] = heapCopy(value)) == nullptr) {
            freeValues(table, i);
            return reported(ZELHOST_PARSE_NO_MEMORY, "out of memory for its rows");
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
    if (rc == ZELHOST_PARSE_OK) {
        bool isFault = false;
        zelhost::soapFaultText(doc.get(), &isFault);
        rc = isFault ? ZELHOST_PARSE_FAULT : rc;
    }
    if (rc != ZELHOST_PARSE_OK) {
        return reported(rc, whyUnreadable(rc, &doc));
    }
    xmlNode *root = xmlDocGetRootElement(doc.get());
    for (xmlNode *node = root; node != nullptr; node = zelhost::nextInDocument(node, root)) {
        if (!zelhost::isElement(node, nullptr, element)) {
            continue;
        }
        for (xmlNode *inner = node->children; inner != nullptr; inner = inner->next) {
            if (zelhost::isElement(inner, nullptr, child)) {
                *value = heapCopy(zelhost::textContent(inner));
                return *value != nullptr
                           ? ZELHOST_PARSE_OK
                           : reported(ZELHOST_PARSE_NO_MEMORY, "out of memory for its value");
            }
        }
    }
    return ZELHOST_PARSE_OK;
}
