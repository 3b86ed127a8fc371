// The rows of a zel:SelectResponse as the host reads them, shared by the
// plug-in's reader (parseSoapResponseIntoArray) and the host's own checks.
#ifndef ZELHOST_SOAP_PARSE_H
#define ZELHOST_SOAP_PARSE_H

#include <cstddef>
#include <string>

#include "xml_document.h"

namespace zelhost {

// Counts the rows of the answer, each of which must hold columnCount columns.
// A ZELHOST_PARSE_* code; on failure *why says what is wrong with the answer
// in a few words (empty for the caller's own mistakes: no text, a column
// count below 1).
int countSelectRows(const char *response, int columnCount, size_t *rows, std::string *why);

// The last answer soapExchange accepted, kept with the document it was read
// into: a reader called with these very bytes (same length, same content,
// wherever they are stored) uses the document instead of reading the text
// again; any other text is read afresh. keepAnswer replaces what was kept.
void keepAnswer(const std::string &text, XmlDoc doc);
// Lets go of the kept answer (before the next exchange, at the end of a run).
void releaseAnswer();

}  // namespace zelhost

#endif
