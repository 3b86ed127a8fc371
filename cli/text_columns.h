// Lines of a table for people: cells in columns as wide as their widest cell
// so far, two blanks apart, the last cell not padded. A long table is written
// as it comes: the widths grow with the cells seen, never shrink.
#ifndef ZELCLI_TEXT_COLUMNS_H
#define ZELCLI_TEXT_COLUMNS_H

#include <cstddef>
#include <string>
#include <vector>

namespace zelcli {

class TextColumns {
  public:
    // Makes each column at least as wide as row's cell in it.
    void widen(const std::vector<std::string> &row);
    // row as one line, with its newline.
    std::string line(const std::vector<std::string> &row) const;

  private:
    std::vector<size_t> widths_;
};

// The characters of text as a terminal shows them: UTF-8 sequences count once.
size_t shownWidth(const std::string &text);

}  // namespace zelcli

#endif
