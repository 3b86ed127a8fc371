// The progress line of a long run: one line on standard error, redrawn in
// place while the look-ups and the commands go on, and cleared before any
// other output and at the end. Shown only when standard error is a terminal
// and it was not turned off (--quiet).
#ifndef ZELHOST_PROGRESS_H
#define ZELHOST_PROGRESS_H

#include <string>

namespace zelhost {

// On when wanted and standard error (errStream) is a terminal.
void enableProgress(bool wanted);
bool progressEnabled();

// Draws text as the progress line in place of the one before.
void showProgress(const std::string &text);

// Removes the line, if one is shown. Allocates nothing.
void clearProgress();

}  // namespace zelhost

#endif
