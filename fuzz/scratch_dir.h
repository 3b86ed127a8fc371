// A folder of the fuzz process's own for the files a target reads back (a
// catalogue, an agent.conf, a key file), removed with its files at exit.
#ifndef ZEL_FUZZ_SCRATCH_DIR_H
#define ZEL_FUZZ_SCRATCH_DIR_H

#include <sys/types.h>
#include <string>

namespace zelfuzz {

// The folder, made on first use (mode 0700) in /dev/shm, or /tmp without it.
const std::string &scratchDir();

// Writes text to scratchDir()/name with the given mode, replacing it; aborts
// when that fails. Returns the file's path.
std::string writeScratchFile(const std::string &name, const std::string &text, mode_t mode);

}  // namespace zelfuzz

#endif
