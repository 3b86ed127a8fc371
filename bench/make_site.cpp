// zel-bench-site: writes the benchmark sites and the names to restart in them.
//
//   zel-bench-site site --hosts N --hash-file FILE   the site file, on stdout
//   zel-bench-site names --hosts N                   the N agents for -m, one a line
//   zel-bench-site manager                           -n NODE and -t TYPE of the agent
//                                                    managing N systems, one a line
//
// The hash file holds one line made by `zelsim hash-password`; the password
// itself never reaches this program.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "site_model.h"

namespace {

constexpr int kMaxHosts = 1000000;

int usage(const char *why) {
    std::fprintf(stderr,
                 "zel-bench-site: %s\n"
                 "usage: zel-bench-site site --hosts N --hash-file FILE\n"
                 "       zel-bench-site names --hosts N\n"
                 "       zel-bench-site manager\n",
                 why);
    return 2;
}

bool readHosts(const char *text, int *hosts) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > kMaxHosts) {
        return false;
    }
    *hosts = static_cast<int>(value);
    return true;
}

bool readHash(const std::string &path, std::string *hash) {
    std::ifstream in(path);
    if (!in || !std::getline(in, *hash)) {
        return false;
    }
    return hash->rfind("$argon2", 0) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return usage("no command given");
    }
    const std::string command = argv[1];
    int hosts = 0;
    std::string hashFile;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return usage(("option " + option + " needs a value").c_str());
        }
        if (option == "--hosts") {
            if (!readHosts(argv[++i], &hosts)) {
                return usage("--hosts needs a whole number from 1 to 1000000");
            }
        } else if (option == "--hash-file") {
            hashFile = argv[++i];
        } else {
            return usage(("unknown option " + option).c_str());
        }
    }
    if (command == "manager") {
        std::printf("%s\n%s\n", zelbench::managerOsNode().c_str(), zelbench::kAgentProduct);
        return 0;
    }
    if (hosts == 0) {
        return usage("--hosts N is needed");
    }
    if (command == "names") {
        for (int i = 1; i <= hosts; ++i) {
            std::printf("%s\n", zelbench::agentNode(i).c_str());
        }
        return 0;
    }
    if (command != "site") {
        return usage(("unknown command " + command).c_str());
    }
    std::string hash;
    if (hashFile.empty() || !readHash(hashFile, &hash)) {
        return usage("--hash-file needs a file whose first line is a zelsim hash-password hash");
    }
    std::cout << zelbench::benchSite(hosts, hash).dump(1) << "\n";
    return std::cout.good() ? 0 : 1;
}
