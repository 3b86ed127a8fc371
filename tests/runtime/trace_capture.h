// TraceFile: sends this test program's trace lines to a file of its own. It is
// set up before the first line is traced (the facility opens its destination
// once), and it starts with a line of an earlier run, so that tests can see the
// facility appends rather than truncates.
#ifndef ZELTEST_RUNTIME_TRACE_CAPTURE_H
#define ZELTEST_RUNTIME_TRACE_CAPTURE_H

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ras1.h"

namespace zeltest {

class TraceFile {
  public:
    static constexpr const char *kEarlierLine = "line of an earlier run";

    static TraceFile &instance() {
        static TraceFile file;
        return file;
    }

    const std::string &path() const { return path_; }

    std::string all() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The lines that action adds to the trace file.
    std::vector<std::string> linesOf(const std::function<void()> &action) const {
        std::size_t before = all().size();
        action();
        std::string added = all().substr(before);
        std::vector<std::string> lines;
        std::istringstream in(added);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    TraceFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zeltrace-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            dir_ = pattern;
            path_ = dir_ + "/trace.log";
            std::ofstream(path_) << kEarlierLine << "\n";
        }
        ::setenv("ZEL_TRACE_FILE", path_.c_str(), 1);
        ::unsetenv("ZEL_TRACE");
    }
    ~TraceFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string dir_;
    std::string path_;
};

// Sets the trace flag word and makes every unit read it again.
inline void setTraceFlags(const char *word) {
    if (word == nullptr) {
        ::unsetenv("ZEL_TRACE");
    } else {
        ::setenv("ZEL_TRACE", word, 1);
    }
    RAS1_Refresh();
}

}  // namespace zeltest

#endif
