// Reading the server's SOAP answers in tests, the way a client reads them:
// a column's value is its element's text, with any child element kept as
// markup text ("tcp:10.0.0.5:7100<NM>web01</NM>").
#ifndef ZELSIM_TEST_SOAP_READER_H
#define ZELSIM_TEST_SOAP_READER_H

#include <optional>
#include <string>
#include <vector>

namespace zelsim_test {

struct Cell {
    std::string name;
    std::string value;
    bool hasChildElement = false;
    bool inNoNamespace = true;
};
using Row = std::vector<Cell>;

// The rows of a zel:SelectResponse; nullopt when the body is none.
std::optional<std::vector<Row>> readRows(const std::string &body);

// The values of one column of every row.
std::vector<std::string> columnValues(const std::vector<Row> &rows, const std::string &column);

// The faultstring of a soap:Fault; nullopt when the body is no fault.
std::optional<std::string> faultString(const std::string &body);

// The zel:allowed of a zel:AuthorizeResponse ("true"/"false"); nullopt when none.
std::optional<std::string> allowedOf(const std::string &body);

}  // namespace zelsim_test

#endif
