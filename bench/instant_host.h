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

// Hands out the answers set last once more from the first, without copying them.
void rewindAnswers();

// How many of the answers set have not been handed out yet.
size_t answersLeft();

// Puts the plug-in's module state back as loading left it, releasing its
// records, so that the next run starts afresh.
void resetModuleState();

}  // namespace zelinstant

#endif
