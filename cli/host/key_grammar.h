// The form of a message key the plug-in leaves in the request buffer when a
// run ends:  KEY@S[@N@P1[@P2...]]  e.g. "010E@S", "022E@S@1@web01:LZ",
// "004E@S@2@node7@HP".
#ifndef ZELHOST_KEY_GRAMMAR_H
#define ZELHOST_KEY_GRAMMAR_H

#include <string>
#include <vector>

namespace zelhost {

struct BufferKey {
    bool wellFormed = false;
    std::string key;                  // "004E"
    std::vector<std::string> params;  // in order
};

// True for three decimal digits followed by E, I or W.
bool isMessageKey(const std::string &key);

// Reads the buffer form. N counts the parameters (1..9); a parameter may be
// empty. Parameters are split at the last N-1 '@' so that only the first
// (a server's parameter text for some keys) can itself contain '@'.
BufferKey parseBufferKey(const std::string &text);

}  // namespace zelhost

#endif
