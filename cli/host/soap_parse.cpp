// The SOAP readers the plug-in calls: the rows of a zel:SelectResponse, and the
// text of a child element of a value (the NM child of a HOSTADDR value), read
// only where an answer is (soap_answer.h).
#include <libxml/tree.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "memory_probe.h"
#include "output.h"
#include "soap_answer.h"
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
        case XmlRead::NoMemory:
            return ZELHOST_PARSE_NO_MEMORY;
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

// What a parse failure says about the answer in doc.
std::string whyUnreadable(int rc, xmlDoc *doc) {
    switch (rc) {
        case ZELHOST_PARSE_NOT_XML:
            return "it is not well-formed XML";
        case ZELHOST_PARSE_DTD_REFUSED:
            return "it carries a DTD or entity declarations";
        case ZELHOST_PARSE_TOO_LARGE:
            return "it is too large to be read";
        case ZELHOST_PARSE_NO_MEMORY:
            return "out of memory for reading it";
        case ZELHOST_PARSE_FAULT: {
            bool isFault = false;
            return "it is a fault: " + zelhost::printable(zelhost::soapFaultText(doc, &isFault));
        }
        case ZELHOST_PARSE_NO_SELECT_RESPONSE:
            return "it holds no zel:SelectResponse";
        case ZELHOST_PARSE_NOT_SOAP: {
            std::string why;
            zelhost::answerReadable(std::string(), doc, &why);
            return why;
        }
        default:
            return std::string();
    }
}

// The last answer the exchange accepted and its document. The host calls the
// plug-in, and so the readers, from one thread; the lock keeps a reader on
// another thread from seeing the answer change under it.
struct KeptAnswer {
    std::mutex lock;
    std::string text;
    zelhost::XmlDoc doc;
};

KeptAnswer &keptAnswer() {
    static KeptAnswer kept;
    return kept;
}

// The document of response: the kept one when response holds its very
// bytes (the exchange found it readable), else response read afresh into
// *fresh and judged here. The caller holds the lock.
int documentOf(const char *response, zelhost::XmlDoc *fresh, xmlDoc **doc) {
    const size_t length = response != nullptr ? std::strlen(response) : 0;
    const KeptAnswer &kept = keptAnswer();
    if (kept.doc && length > 0 && length == kept.text.size() &&
        std::memcmp(response, kept.text.data(), length) == 0) {
        *doc = kept.doc.get();
        return ZELHOST_PARSE_OK;
    }
    int rc = readResult(zelhost::readXml(response, length, fresh));
    *doc = fresh->get();
    std::string why;
    if (rc == ZELHOST_PARSE_OK &&
        !zelhost::answerReadable(std::string(response, length), *doc, &why)) {
        rc = ZELHOST_PARSE_NOT_SOAP;
    }
    return rc;
}

// The document of response when it is an answer and not a fault; else a
// ZELHOST_PARSE_* code and *why.
int openAnswer(const char *response, zelhost::XmlDoc *fresh, xmlDoc **doc, std::string *why) {
    int rc = documentOf(response, fresh, doc);
    if (rc == ZELHOST_PARSE_OK) {
        bool isFault = false;
        zelhost::soapFaultText(*doc, &isFault);
        if (isFault) {
            rc = ZELHOST_PARSE_FAULT;
        }
    }
    if (rc != ZELHOST_PARSE_OK) {
        *why = whyUnreadable(rc, *doc);
    }
    return rc;
}

// The rows of the answer: its document in *doc (kept or in *fresh), every
// column element in order into *cells. The caller holds the lock.
int readRows(const char *response, int columnCount, zelhost::XmlDoc *fresh, xmlDoc **doc,
             std::vector<xmlNode *> *cells, size_t *rowCount, std::string *why) {
    why->clear();
    *rowCount = 0;
    if (columnCount < 1) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    int rc = openAnswer(response, fresh, doc, why);
    if (rc != ZELHOST_PARSE_OK) {
        return rc;
    }
    std::string ignored;
    xmlNode *select = zelhost::answerContent(*doc, &ignored);
    if (!zelhost::isElement(select, zelhost::kZelNamespace, "SelectResponse")) {
        *why = whyUnreadable(ZELHOST_PARSE_NO_SELECT_RESPONSE, *doc);
        return ZELHOST_PARSE_NO_SELECT_RESPONSE;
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
    std::lock_guard<std::mutex> hold(keptAnswer().lock);
    XmlDoc fresh;
    xmlDoc *doc = nullptr;
    std::vector<xmlNode *> cells;
    return readRows(response, columnCount, &fresh, &doc, &cells, rows, why);
}

void zelhost::keepAnswer(const std::string &text, XmlDoc doc) {
    KeptAnswer &kept = keptAnswer();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.doc.reset();
    kept.text = text;
    kept.doc = std::move(doc);
}

void zelhost::releaseAnswer() {
    KeptAnswer &kept = keptAnswer();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.doc.reset();
    kept.text = std::string();
}

namespace {

int readArray(const char *response, int *rowCount, int columnCount, char ***values) {
    if (rowCount == nullptr || values == nullptr) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    *rowCount = 0;
    *values = nullptr;
    std::lock_guard<std::mutex> hold(keptAnswer().lock);
    zelhost::XmlDoc fresh;
    xmlDoc *doc = nullptr;
    std::vector<xmlNode *> cells;
    size_t rows = 0;
    std::string why;
    int rc = readRows(response, columnCount, &fresh, &doc, &cells, &rows, &why);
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
        bool copied = false;
        try {
            copied = columnValue(doc, cells[i], &value) && (table[i] = heapCopy(value)) != nullptr;
        } catch (const std::bad_alloc &) {
            freeValues(table, i);
            throw;
        }
        if (!copied) {
            freeValues(table, i);
            return reported(ZELHOST_PARSE_NO_MEMORY, "out of memory for its rows");
        }
    }
    *rowCount = static_cast<int>(rows);
    *values = table;
    return ZELHOST_PARSE_OK;
}

int readChildValue(const char *element, const char *child, const char *response, char **value) {
    if (value == nullptr) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    *value = nullptr;
    if (element == nullptr || child == nullptr) {
        return ZELHOST_PARSE_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> hold(keptAnswer().lock);
    zelhost::XmlDoc fresh;
    xmlDoc *doc = nullptr;
    std::string why;
    const int rc = openAnswer(response, &fresh, &doc, &why);
    if (rc != ZELHOST_PARSE_OK) {
        return reported(rc, why);
    }
    // The first value named element, of any row, that has such a child.
    std::string ignored;
    xmlNode *select = zelhost::answerContent(doc, &ignored);
    if (!zelhost::isElement(select, zelhost::kZelNamespace, "SelectResponse")) {
        return ZELHOST_PARSE_OK;
    }
    for (xmlNode *row = select->children; row != nullptr; row = row->next) {
        if (!zelhost::isElement(row, zelhost::kZelNamespace, "Row")) {
            continue;
        }
        for (xmlNode *column = row->children; column != nullptr; column = column->next) {
            if (!zelhost::isElement(column, nullptr, element)) {
                continue;
            }
            for (xmlNode *inner = column->children; inner != nullptr; inner = inner->next) {
                if (zelhost::isElement(inner, nullptr, child)) {
                    *value = heapCopy(zelhost::textContent(inner));
                    return *value != nullptr
                               ? ZELHOST_PARSE_OK
                               : reported(ZELHOST_PARSE_NO_MEMORY, "out of memory for its value");
                }
            }
        }
    }
    return ZELHOST_PARSE_OK;
}

}  // namespace

// The services throw nothing back into the plug-in: out of memory, each fails
// with ZELHOST_PARSE_NO_MEMORY and the run loop is told (memory_probe.h).
extern "C" int parseSoapResponseIntoArray(const char *response, int *rowCount, int columnCount,
                                          char ***values) {
    try {
        return readArray(response, rowCount, columnCount, values);
    } catch (const std::bad_alloc &) {
        zelhost::noteServiceOutOfMemory();
        return ZELHOST_PARSE_NO_MEMORY;
    }
}

extern "C" int parseChildValueFromSoapResponse(const char *element, const char *child,
                                               const char *response, char **value) {
    try {
        return readChildValue(element, child, response, value);
    } catch (const std::bad_alloc &) {
        zelhost::noteServiceOutOfMemory();
        return ZELHOST_PARSE_NO_MEMORY;
    }
}
