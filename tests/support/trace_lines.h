// Splits the trace facility's output into lines and takes from each the text
// after its "file:line " position.
#ifndef ZELTEST_TRACE_LINES_H
#define ZELTEST_TRACE_LINES_H

#include <string>
#include <vector>

namespace zeltest {
namespace detail {

// A line reads "date time function file:line text". A text that itself holds
// line ends continues on lines without that prefix; they are joined back to
// their line with "\n".
void splitTrace(const std::string &output, std::vector<std::string> &texts,
                std::vector<std::string> &rawLines);

}  // namespace detail
}  // namespace zeltest

#endif
