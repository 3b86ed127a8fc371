// Writing the listing of zelcli agents.
#include "agents_output.h"

#include <cstdio>

#include "output.h"
#include "printable_text.h"
#include "text_columns.h"

namespace zelcli {
namespace {

// Keeps its column widths and row count from page to page, so one writer must serve a whole
// listing.
class TableWriter : public AgentsWriter {
  public:
    void page(const AgentPage &rows) override {
        std::vector<std::vector<std::string>> lines;
        // The heading waits for the first page. listAgents passes on no empty page, so a listing
        // without matches prints no heading.
        if (written_ == 0) {
            lines.push_back({"NODE", "PRODUCT", "HOST", "STATE", "VERSION", "THROUGH"});
        }
        for (const AgentRow &row : rows) {
            lines.push_back({zelhost::printable(row.node), zelhost::printable(row.product),
                             zelhost::printable(row.host), row.online ? "online" : "offline",
                             zelhost::printable(row.version), zelhost::printable(row.thruNode)});
        }
        // The widths follow the first page; a wider cell later widens its
        // column from there on.
        std::string text;
        // The heading and all rows of the page widen the columns before the first line is laid
        // out; otherwise early lines would be narrower than later ones.
        for (const auto &line : lines) {
            columns_.widen(line);
        }
        for (const auto &line : lines) {
            text += columns_.line(line);
        }
        written_ += rows.size();
        FILE *out = zelhost::outStream();
        std::fputs(text.c_str(), out);
        // Flushing here shows each page before the next request is sent.
        std::fflush(out);
    }
    void end(size_t rows) override {
        // The other writers keep the empty end of the base class and add no notice.
        if (rows == 0) {
            zelhost::hostNotice("no agent or managed system matches");
        }
    }

  private:
    TextColumns columns_;
    size_t written_ = 0;
};

class JsonWriter : public AgentsWriter {
  public:
    void page(const AgentPage &rows) override {
        for (const AgentRow &row : rows) {
            zelhost::JsonMembers record;
            // Values go in as the server gave them, not through printable as in the table.
            record.add("node", row.node)
                .add("product", row.product)
                .add("host", row.host)
                .add("online", row.online)
                .add("version", row.version)
                .add("thruNode", row.thruNode);
            zelhost::emitRecord("agent", record);
        }
    }
};

class NamesWriter : public AgentsWriter {
  public:
    void page(const AgentPage &rows) override {
        std::string text;
        for (const AgentRow &row : rows) {
            // A name left out does not stop the listing or change its exit status.
            if (isTargetFileName(row.node)) {
                text += row.node + "\n";
            } else {
                // Written, it would be read back as another name, or none.
                zelhost::hostError("warning: the name " + zelhost::printable(row.node) +
                                   " cannot be read back from a targets file; left out");
            }
        }
        FILE *out = zelhost::outStream();
        std::fputs(text.c_str(), out);
        std::fflush(out);
    }
};

}  // namespace

// The empty test comes first because name[0] is read next. A - or # counts only at the start: a-1
// passes, while -a, #a and "a b" do not.
bool isTargetFileName(const std::string &name) {
    return !name.empty() && name[0] != '-' && name[0] != '#' &&
           name.find_first_of(" \t") == std::string::npos && zelcommon::printableText(name) == name;
}

std::unique_ptr<AgentsWriter> makeAgentsWriter(AgentsOutput output) {
    switch (output) {
        case AgentsOutput::Json:
            return std::make_unique<JsonWriter>();
        case AgentsOutput::Names:
            return std::make_unique<NamesWriter>();
        // Host is normally settled by agentsOutput before this point; the table is the fallback.
        case AgentsOutput::Host:
        case AgentsOutput::Text:
            break;
    }
    return std::make_unique<TableWriter>();
}

}  // namespace zelcli
