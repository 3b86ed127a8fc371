// Aligned columns of text.
#include "text_columns.h"

#include "utf8.h"

namespace zelcli {

// Lays out table rows by counting decoded characters, not bytes. The caller passes rows to widen,
// which records the largest width of each column, and to line, which pads by those widths. A byte
// that does not decode counts as one, so the scan always moves on.
size_t shownWidth(const std::string &text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t length = zelcommon::decodeUtf8(text, i, &code);
        i += length == 0 ? 1 : length;
        ++width;
    }
    return width;
}

void TextColumns::widen(const std::vector<std::string> &row) {
    if (widths_.size() < row.size()) {
        widths_.resize(row.size(), 0);
    }
    for (size_t c = 0; c < row.size(); ++c) {
        const size_t width = shownWidth(row[c]);
        if (width > widths_[c]) {
            widths_[c] = width;
        }
    }
}

std::string TextColumns::line(const std::vector<std::string> &row) const {
    std::string text;
    for (size_t c = 0; c < row.size(); ++c) {
        text += row[c];
        if (c + 1 < row.size()) {
            // A column widen has not seen has width 0, and a cell wider than its column still gets
            // two blanks. Width 7 and a cell of 4 give 3 + 2.
            const size_t width = c < widths_.size() ? widths_[c] : 0;
            const size_t shown = shownWidth(row[c]);
            text.append((width > shown ? width - shown : 0) + 2, ' ');
        }
    }
    // No blanks at the end of a line whose last cells are empty.
    const size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text + "\n";
}

}  // namespace zelcli
