#include "test_site.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zelsim_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelsim-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot make a temporary directory";
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &content) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

std::string quickHash(const std::string &password) {
    if (sodium_init() < 0) {
        ADD_FAILURE() << "libsodium cannot be initialised";
        return "";
    }
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
        ADD_FAILURE() << "cannot hash a password";
        return "";
    }
    return hash;
}

std::string testSiteJson(const std::string &hostaddrForm) {
    return R"({
  "comment": "zelsim test site",
  "hub": "HUB_test",
  "hostaddr_form": ")" +
           hostaddrForm + R"(",
  "hosts": [
    {"name": "db01", "address": "tcp:10.0.0.6:7100", "agents": [
      {"product": "VQ", "node": "db01:VQ", "online": true, "version": "06.30.04"},
      {"product": "DB", "node": "db01:DB", "online": true, "version": "08.01.02",
       "manages": ["ORDERS", "BILLING", {"node": "ARCHIVE", "online": false}]}]},
    {"name": "web01", "address": "tcp:10.0.0.5:7100", "agents": [
      {"product": "VQ", "node": "web01:VQ", "online": true, "version": "06.30.04"},
      {"product": "HW", "node": "web01:HW", "online": true, "version": "07.10.00", "fail": "RESTART"}]},
    {"name": "app02", "address": "tcp:10.0.0.8:7100", "agents": [
      {"product": "WQ", "node": "app02:WQ", "online": false, "version": "06.30.04"},
      {"product": "AP", "node": "app02:AP", "online": true, "version": "05.02.00"}]},
    {"name": "db_1", "address": "tcp:10.0.1.1:7100", "agents": [
      {"product": "JQ", "node": "db_1:JQ", "online": true, "version": "06.30.02"},
      {"product": "AP", "node": "O'Neil&Co:AP", "online": true, "version": "05.02.00"}]},
    {"name": "dbx1", "address": "tcp:10.0.1.2:7100", "agents": [
      {"product": "JQ", "node": "dbx1:JQ", "online": true, "version": "06.30.02"},
      {"product": "AP", "node": "dbx1:AP", "online": false, "version": "05.02.00"}]}
  ],
  "users": [
    {"name": "operator", "password_hash": ")" +
           quickHash(kOperatorPassword) + R"(", "permissions": ["agent-control"]},
    {"name": "viewer", "password_hash": ")" +
           quickHash(kViewerPassword) + R"(", "permissions": []}
  ]
})";
}

std::string pluginValue(const std::string &raw) {
    std::string out;
    for (char c : raw) {
        switch (c) {
            case '\'':
                out += "''";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string deployStatement(const std::string &target, const std::string &node,
                            const std::string &product, const std::string &command) {
    return "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = '" +
           pluginValue(target) + "' AND NODEID = '" + pluginValue(node) + "' AND PRODUCT = '" +
           pluginValue(product) + "' AND COMMAND = '" + command + "'";
}

std::string selectEnvelope(const std::string &statementAsSent) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
           "  <soap:Body>\n"
           "    <zel:Select xmlns:zel=\"urn:zel:query:1\"><zel:sql>" +
           statementAsSent +
           "</zel:sql></zel:Select>\n"
           "  </soap:Body>\n"
           "</soap:Envelope>\n";
}

std::string authorizeEnvelope(const std::string &permission) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body><zel:Authorize xmlns:zel=\"urn:zel:query:1\"><zel:permission>" +
           permission + "</zel:permission></zel:Authorize></soap:Body></soap:Envelope>";
}

std::unique_ptr<zelsim::Engine> openTestEngine(const TempDir &dir, const std::string &hostaddrForm,
                                               const std::string &dbName) {
    const std::string site = dir.write("site.json", testSiteJson(hostaddrForm));
    std::string error;
    auto engine = zelsim::Engine::open(site, dbName.empty() ? "" : dir.file(dbName), &error);
    EXPECT_TRUE(engine) << error;
    return engine;
}

std::vector<AuditRow> readAudit(const std::string &dbPath) {
    std::vector<AuditRow> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << dbPath;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT USERNAME, TARGETMSN, NODEID, PRODUCT, COMMAND, RETVAL, "
                           "RETMSGID, RETMSGPARM FROM AUDIT ORDER BY ID",
                           -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "no audit in " << dbPath << ": " << sqlite3_errmsg(db);
    } else {
        auto text = [stmt](int c) {
            const unsigned char *v = sqlite3_column_text(stmt, c);
            return v ? std::string(reinterpret_cast<const char *>(v)) : std::string();
        };
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            rows.push_back({text(0), text(1), text(2), text(3), text(4),
                            sqlite3_column_int(stmt, 5), text(6), text(7)});
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

}  // namespace zelsim_test
