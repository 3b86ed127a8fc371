// A host for running the plug-in in process, many runs one after another, as
// the benchmarks and the fuzz targets do: the host services answer at once,
// the parser hands out rows the caller set, and the module state can be put
// back between runs.
#ifndef ZEL_BENCH_INSTANT_HOST_H
#define ZEL_BENCH_INSTANT_HOST_H

#include <string>
#include <vector>

namespace zelinstant {

using Rows = std::vector<std::vector<std::string>>;

// Answers parseSoapResponseIntoArray hands out, one per call and in order,
// each row padded with empty values to the columns asked for. Past the last
// one, repeatLast repeats it; otherwise the parser fails.
void setAnswers(std::vector<Rows> answers, bool repeatLast);

// An answer as a server holds it: its rows, each with the values it has, and
// the column whose values carry their host name as an NM child element (the
// site's element form), or -1.
struct Answer {
    Rows rows;
    int hostColumn = -1;
};

// Answers read by the text the plug-in is handed as its answer: the host's
// readers called with answerText(k) read answers[k] as the host reads an
// answer, as often as they are called: the rows as they are (a row of another
// width than asked for is the host's column mismatch), and, for the NM child
// of HOSTADDR, the name between <NM> and </NM> in the first value of the host
// column that holds one. Past the last answer, the readers fail.
void setKeyedAnswers(std::vector<Answer> answers);
const char *answerText(size_t k);

// Hands out the answers set last once more from the first, without copying them.
void rewindAnswers();

// How many of the answers set have not been handed out yet.
size_t answersLeft();

// Puts the plug-in's module state back as loading left it, releasing its
// records, so that the next run starts afresh.
void resetModuleState();

}  // namespace zelinstant

#endif
