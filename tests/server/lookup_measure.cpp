// Measures the server on generated sites: how long a site takes to load and
// how long each of the plug-in's look-ups takes per host, answered through
// the engine (SOAP in, SOAP out) as zelcli's embedded mode asks.
//
//   zelsim_lookup_measure [--sample K] HOSTS...    (default: 1000 10000, K = 200)
//
// Also times the server's LIKE alone: the host pattern over a plain table of
// the site's HOSTADDR values, per row.
//
// Prints one line per site size; times are wall-clock, so compare figures of
// one run on one machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "engine/site/node_rows.h"
#include "engine/site/site.h"
#include "engine/tables/like_function.h"
#include "engine/zelsim_engine.h"
#include "generated_site.h"
#include "test_site.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct LookUp {
    const char *name;
    std::string (*statement)(const std::string &host);
};

// The plug-in's statements for host hostI, as it sends them.
const LookUp kLookUps[] = {
    {"os_agent_of_host",
     [](const std::string &host) {
         return "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;" +
                host + "&lt;/NM&gt;*' AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')";
     }},
    {"agents_of_product",
     [](const std::string &host) {
         return "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
                "'*&lt;NM&gt;" +
                host + "&lt;/NM&gt;*' AND PRODUCT = 'AP'";
     }},
    {"systems_of_agent",
     [](const std::string &host) {
         return "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='" + host + ":AP'";
     }},
    {"node_host_name",
     [](const std::string &host) {
         return "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='" + host +
                ":VQ' AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')";
     }},
    // Not the plug-in's: the host look-up written so that no index serves it,
    // which shows the cost of the server's LIKE on every row.
    {"host_by_scan",
     [](const std::string &host) {
         return "SELECT NODE FROM VXSRV.INODESTS WHERE +HOSTADDR LIKE '*&lt;NM&gt;" + host +
                "&lt;/NM&gt;*' AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')";
     }},
};

// Nanoseconds per row of the server's LIKE with the host pattern, over a
// plain table of the site's HOSTADDR values.
double likeNanosecondsPerRow(const zelsim::Site &site, int sample) {
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    zelsim::installLikeFunction(db);
    sqlite3_exec(db, "CREATE TABLE t(h TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1)", -1, &insert, nullptr);
    const std::vector<zelsim::NodeRow> rows = zelsim::siteNodeRows(site);
    for (const zelsim::NodeRow &row : rows) {
        sqlite3_bind_text(insert, 1, row.hostaddr.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *query = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE h LIKE ?1", -1, &query, nullptr);
    const int hosts = static_cast<int>(site.hosts.size());
    const int step = hosts > sample ? hosts / sample : 1;
    int asked = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= hosts; i += step) {
        const std::string pattern = "*<NM>host" + std::to_string(i) + "</NM>*";
        sqlite3_bind_text(query, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(query);
        sqlite3_reset(query);
        ++asked;
    }
    const double ns = 1e6 * millisecondsSince(start) / asked / static_cast<double>(rows.size());
    sqlite3_finalize(query);
    sqlite3_close(db);
    return ns;
}

bool measure(int hosts, int sample) {
    zelsim_test::TempDir dir;
    zelsim_test::SiteShape shape;
    shape.hosts = hosts;
    shape.systemsPerAgent = 1;
    const std::string json = zelsim_test::generatedSiteJson(shape);
    const std::string path = dir.write("site.json", json);

    Clock::time_point start = Clock::now();
    zelsim::Site site;
    std::string error;
    if (!zelsim::parseSite(json, path, &site, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const double parseMs = millisecondsSince(start);
    start = Clock::now();
    auto engine = zelsim::Engine::open(path, "", &error);
    const double openMs = millisecondsSince(start);
    if (!engine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("hosts=%d rows=%d parse_ms=%.1f open_ms=%.1f load_ms(open-parse)=%.1f", hosts,
                hosts * 3, parseMs, openMs, openMs - parseMs);
    const int step = hosts > sample ? hosts / sample : 1;
    for (const LookUp &lookUp : kLookUps) {
        int asked = 0;
        start = Clock::now();
        for (int i = 1; i <= hosts; i += step) {
            const std::string host = "host" + std::to_string(i);
            const zelsim::SoapReply reply =
                engine->handle("viewer", zelsim_test::selectEnvelope(lookUp.statement(host)));
            if (reply.httpStatus != 200 || reply.body.find(host) == std::string::npos) {
                std::fprintf(stderr, "\n%s for %s failed: %s\n", lookUp.name, host.c_str(),
                             reply.body.c_str());
                return false;
            }
            ++asked;
        }
        std::printf(" %s_us=%.1f", lookUp.name, 1000.0 * millisecondsSince(start) / asked);
    }
    std::printf(" like_per_row_ns=%.1f\n", likeNanosecondsPerRow(site, sample));
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int sample = 200;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sample" && i + 1 < argc) {
            sample = std::atoi(argv[++i]);
        } else if (std::atoi(arg.c_str()) > 0) {
            sizes.push_back(std::atoi(arg.c_str()));
        } else {
            std::fprintf(stderr, "usage: %s [--sample K] HOSTS...\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) {
        sizes = {1000, 10000};
    }
    for (int hosts : sizes) {
        if (!measure(hosts, sample > 0 ? sample : 1)) {
            return 1;
        }
    }
    return 0;
}
