// The XML message catalogues: one <message key="..."> per key and <hint
// key="..."> texts, read once per run from the messages directory.
//
//   <catalogue name="tevrestartagentErr">
//     <message key="006I">Restart agents {1} serving {2}? (y/n) </message>
//     <message key="099E">The request failed.</message>
//     <message key="099E" params="1">The request about {1} failed.</message>
//     <hint key="HP">Run 'zelcli help restartagent' for the options.</hint>
//   </catalogue>
//
// A message may have variants for a given number of parameters (params="N");
// a reader that ignores the attribute takes the first, plain entry.
//
// A catalogue may name another of the same folder as its fallback
// (<catalogue name="tevstartagentErr" fallback="tevrestartagentErr.xml">): the
// keys it does not hold itself, with all their variants, and the hints it
// lacks are taken from there. A catalogue thus holds only what it words
// differently.
#ifndef ZELHOST_CATALOGUE_H
#define ZELHOST_CATALOGUE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelhost {

// The largest catalogue file read: a catalogue is a few kilobytes.
constexpr size_t kMaxCatalogueBytes = 1024 * 1024;

struct Catalogue {
    bool readable = false;
    std::string problem;                          // why it is not readable: one line
    std::string fallback;                         // the fallback's file name, or empty
    std::map<std::string, std::string> messages;  // plain entries
    std::map<std::pair<std::string, size_t>, std::string> variants;  // (key, params)
    std::map<std::string, std::string> hints;

    // The text for key shown with paramCount parameters: the variant for that
    // count, else the plain entry; null when the key is missing.
    const std::string *text(const std::string &key, size_t paramCount) const;
};

// The messages directory; empty means ZEL_MESSAGES_DIR, else the default
// beside the program.
void setMessagesDir(const std::string &dir);
std::string messagesDir();

// A plain file name: not empty, no '/', not "." or "..".
bool isPlainFileName(const std::string &file);

// The catalogue <messages dir>/<file>, parsed on first use and kept, with
// what its fallback adds. file (and a fallback) must be a plain file name;
// otherwise the result is unreadable.
std::shared_ptr<const Catalogue> catalogue(const std::string &file);
void clearCatalogueCache();

// Parses catalogue text (the file's content).
Catalogue parseCatalogue(const std::string &text);

// Puts params[n-1] where the text says {n} (n 1..9), in one pass: a parameter
// that itself contains "{2}" is not expanded again. A placeholder without a
// parameter stays as it is.
std::string placeParameters(const std::string &text, const std::vector<std::string> &params);

}  // namespace zelhost

#endif
