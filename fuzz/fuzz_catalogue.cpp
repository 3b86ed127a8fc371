// Fuzzes the message catalogues: the input is a catalogue file A.xml, and
// after a NUL byte a second one, B.xml, in a messages folder of its own; A
// may name either (or anything else) as its fallback. Checks: a catalogue is
// readable exactly when it has no problem, whose reason is one line; what A
// words itself is what it shows; every text is found under its own key; and
// placing nine parameters leaves no placeholder behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue.h"
#include "scratch_dir.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "catalogue contract broken: %s\n", what.c_str());
    std::abort();
}

bool hasPlaceholder(const std::string &text) {
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '{' && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
            return true;
        }
    }
    return false;
}

void checkCatalogue(const zelhost::Catalogue &catalogue) {
    if (catalogue.readable != catalogue.problem.empty() ||
        catalogue.problem.find('\n') != std::string::npos) {
        broken("readable and problem disagree: " + catalogue.problem);
    }
    static const std::vector<std::string> nine = {"P", "Q", "R", "S", "T", "U", "V", "W", "X"};
    for (const auto &[key, text] : catalogue.messages) {
        for (size_t count = 0; count <= 9; ++count) {
            if (catalogue.text(key, count) == nullptr) {
                broken("a plain entry not found for key " + key);
            }
        }
        if (hasPlaceholder(zelhost::placeParameters(text, nine))) {
            broken("a placeholder left after placing nine parameters");
        }
    }
    for (const auto &[key, text] : catalogue.variants) {
        const std::string *found = catalogue.text(key.first, key.second);
        if (found == nullptr || *found != text) {
            broken("a variant not found for key " + key.first);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t split = text.find('\0');
    const std::string first = text.substr(0, split);
    zelfuzz::writeScratchFile("A.xml", first, 0644);
    zelfuzz::writeScratchFile(
        "B.xml", split == std::string::npos ? std::string() : text.substr(split + 1), 0644);

    const zelhost::Catalogue own = zelhost::parseCatalogue(first);
    checkCatalogue(own);
    zelhost::setMessagesDir(zelfuzz::scratchDir());
    const std::shared_ptr<const zelhost::Catalogue> loaded = zelhost::catalogue("A.xml");
    checkCatalogue(*loaded);
    if (loaded->readable) {
        for (const auto &[key, wording] : own.messages) {
            auto found = loaded->messages.find(key);
            if (found == loaded->messages.end() || found->second != wording) {
                broken("the fallback replaced A's own wording of " + key);
            }
        }
    } else if (own.readable && own.fallback.empty()) {
        broken("a readable catalogue without fallback did not load: " + loaded->problem);
    }
    zelhost::clearCatalogueCache();
    return 0;
}
