// What the inputs of a replay reached, as a target's own oracle saw them
// (answers with rows, a Select taken ...), for reading a fuzz corpus:
//
//   replay-NAME --tally build-fuzz/fresh/NAME
//
// Off unless the replay asks for it, so that a fuzz run pays nothing for it.
#ifndef ZEL_FUZZ_TALLY_H
#define ZEL_FUZZ_TALLY_H

#include <cstdio>

namespace zelfuzz {

// Counts one input under "form: what" (form: how the target read it, such
// as "raw" or "assembled"), when tallying is on.
void tally(const char *form, const char *what);

// Turns tallying on.
void startTally();

// Whether tallying is on (to skip the work of a count no one reads).
bool tallying();

// Writes each count, "tally: COUNT WHAT", in the order of what.
void printTally(std::FILE *out);

}  // namespace zelfuzz

#endif
