// The rows of a zel:SelectResponse as the host reads them, shared by the
// plug-in's reader (parseSoapResponseIntoArray) and the host's own checks.
#ifndef ZELHOST_SOAP_PARSE_H
#define ZELHOST_SOAP_PARSE_H

#include <cstddef>
#include <string>

namespace zelhost {

// Counts the rows of the answer, each of which must hold columnCount columns.
// A ZELHOST_PARSE_* code; on failure *why says what is wrong with the answer
// in a few words (empty for the caller's own mistakes: no text, a column
// count below 1).
int countSelectRows(const char *response, int columnCount, size_t *rows, std::string *why);

}  // namespace zelhost

#endif
