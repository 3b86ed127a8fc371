// The forms of `zelcli agents`, each written page by page as the pages come:
// an aligned table for people, one "agent" JSON record a row, or one managed
// system name a line for a targets file (-m @FILE, -m @-).
#ifndef ZELCLI_AGENTS_OUTPUT_H
#define ZELCLI_AGENTS_OUTPUT_H

#include <cstddef>
#include <memory>

#include "agents_listing.h"
#include "agents_words.h"

namespace zelcli {

class AgentsWriter {
  public:
    virtual ~AgentsWriter() = default;
    virtual void page(const AgentPage &rows) = 0;
    // After the last page; rows is how many were written in all.
    virtual void end(size_t rows) { (void)rows; }
};

// The writer of output (Text, Json or Names; Host is taken for Text).
std::unique_ptr<AgentsWriter> makeAgentsWriter(AgentsOutput output);

// Whether a targets file gives name back as it stands: one word of printable
// text, not taken for an option (-) or a comment (#).
bool isTargetFileName(const std::string &name);

}  // namespace zelcli

#endif
