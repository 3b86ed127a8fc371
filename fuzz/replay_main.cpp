// Runs a fuzz target over seed inputs, so that the committed corpus is
// replayed as an ordinary test by any compiler:
//
//   replay-NAME [--mutants N] [--tally] PATH...
//
// Each PATH is a seed file or a folder of them. With --mutants, each seed is
// also run in N variants made from it by a fixed sequence of small edits
// (bytes flipped, dropped, repeated, the text cut short), the same on every
// run, so that the test reaches a little past the seeds without ever being
// flaky. With --tally, the replay ends with what the inputs reached, as the
// target counts it (tally.h): how many answers with rows a fuzz corpus holds,
// for one.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tally.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Seed files of path: itself, or the files in the folder, in name order.
bool collect(const std::string &path, std::vector<std::string> *files) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        files->push_back(path);
        return true;
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(path + "/" + name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

void run(const std::string &data) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

// The nth variant of seed (n from 1): up to four edits picked by a fixed
// xorshift sequence.
std::string mutant(const std::string &seed, unsigned n) {
    uint32_t state = 2463534242u ^ (n * 2654435761u);
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string text = seed;
    const unsigned edits = 1 + next() % 4;
    for (unsigned i = 0; i < edits; ++i) {
        const size_t at = text.empty() ? 0 : next() % text.size();
        switch (next() % 5) {
            case 0:
                if (!text.empty()) {
                    text[at] = static_cast<char>(text[at] ^ (1u << (next() % 8)));
                }
                break;
            case 1:
                if (!text.empty()) {
                    text.erase(at, 1 + next() % 8);
                }
                break;
            case 2:
                text.insert(at, text.substr(at, 1 + next() % 16));
                break;
            case 3:
                text.insert(at, 1, static_cast<char>(next() % 256));
                break;
            default:
                text.resize(at);
                break;
        }
    }
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned mutants = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mutants" && i + 1 < argc) {
            mutants = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--tally") {
            zelfuzz::startTally();
        } else if (!collect(arg, &files)) {
            std::fprintf(stderr, "replay: cannot read %s\n", arg.c_str());
            return 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "replay: no seed inputs given\n");
        return 1;
    }
    for (const std::string &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 1;
        }
        const std::string seed((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        run(seed);
        for (unsigned n = 1; n <= mutants; ++n) {
            run(mutant(seed, n));
        }
    }
    std::printf("replayed %zu seeds and %zu variants\n", files.size(), files.size() * mutants);
    zelfuzz::printTally(stdout);
    return 0;
}
