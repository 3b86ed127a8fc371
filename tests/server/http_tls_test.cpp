// zelsim serve over https, with a CA and a server certificate made by the
// test with the openssl program, fetched with libcurl as zelcli fetches.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "child_process.h"
#include "raw_connection.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

const char kOpenssl[] = "/usr/bin/openssl";

// openssl with args; fails the test when it does not succeed.
bool openssl(const std::vector<std::string> &args) {
    const RunResult run = runProgram(kOpenssl, args, "", 60);
    // EXPECT, because ASSERT needs a function returning void; the caller's ASSERT_TRUE on the
    // result is what ends the test.
    EXPECT_EQ(run.exitCode, 0) << "openssl " << args[0] << ": " << run.err;
    return run.exitCode == 0;
}

// Keeps the transfer's outcome apart from the HTTP status: when the handshake fails, code holds
// the error and status stays 0.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl may call this several times for one body, so it appends. Returning any other count than
// the one received would abort the transfer.
size_t collect(char *data, size_t size, size_t count, void *to) {
    static_cast<std::string *>(to)->append(data, size * count);
    return size * count;
}

// POSTs a statement as the operator to url; caFile empty: the system's CAs.
// resolveAs: a host name that resolves to 127.0.0.1 for this request.
Reply post(const std::string &url, const std::string &caFile, const std::string &resolve = "") {
    Reply reply;
    CURL *curl = curl_easy_init();
    const std::string envelope =
        selectEnvelope("SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='db01:DB'");
    // An entry has the form host:port:address, and applies only to that host and port.
    curl_slist *resolved = resolve.empty() ? nullptr : curl_slist_append(nullptr, resolve.c_str());
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Two separate checks: VERIFYPEER covers the chain up to a known CA, VERIFYHOST the name in
    // the certificate. The tests make each of them fail alone.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    }
    if (resolved) {
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolved);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERNAME, "operator");
    curl_easy_setopt(curl, CURLOPT_PASSWORD, kOperatorPassword);
    // libcurl keeps this pointer and does not copy the text, so envelope has to live until the
    // transfer is done.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The lists are freed only after the transfer, since libcurl uses them in place; freeing a
    // null list does nothing.
    curl_slist_free_all(headers);
    curl_slist_free_all(resolved);
    curl_easy_cleanup(curl);
    return reply;
}

// Makes a CA and a server certificate signed by it for each test. The server is not started here,
// because the tests need different options or expect it not to start.
class HttpsServe : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clients check the name against subjectAltName, so both the host name and the address the
        // tests connect to are listed.
        const std::string ext = dir_.write("server.ext",
                                           "basicConstraints=critical,CA:FALSE\n"
                                           "keyUsage=critical,digitalSignature\n"
                                           "extendedKeyUsage=serverAuth\n"
                                           "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        // The CA comes first, as its key signs the server certificate below. -nodes leaves the key
        // unencrypted, so that nothing asks for a passphrase.
        ASSERT_TRUE(
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                     "-nodes", "-keyout", dir_.file("ca.key"), "-out", ca(), "-days", "2", "-subj",
                     "/CN=zelsim test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
        ASSERT_TRUE(
            openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", key(), "-out", dir_.file("server.csr"), "-subj", "/CN=localhost"}));
        // The extensions come from the file because the request carries none; without them the
        // certificate would have no subjectAltName to match.
        ASSERT_TRUE(openssl({"x509", "-req", "-in", dir_.file("server.csr"), "-CA", ca(), "-CAkey",
                             dir_.file("ca.key"), "-CAcreateserial", "-out", cert(), "-days", "2",
                             "-extfile", ext}));
        dir_.write("site.json", testSiteJson());
    }

    std::string ca() const { return dir_.file("ca.pem"); }
    std::string cert() const { return dir_.file("server.pem"); }
    std::string key() const { return dir_.file("server.key"); }
    // Call it only once the server is started, as the port is read at the call.
    std::string url(const std::string &host) const {
        return "https://" + host + ":" + std::to_string(server_.port()) + "/soap";
    }

    TempDir dir_;
    ServerProcess server_;
};

TEST_F(HttpsServe, AnswersAClientThatTrustsItsCaAndNoOther) {
    ASSERT_TRUE(
        server_.start({"--site", dir_.file("site.json"), "--cert", cert(), "--key", key()}));

    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const Reply verified = post(url(host), ca());
        ASSERT_EQ(verified.code, CURLE_OK) << curl_easy_strerror(verified.code);
        EXPECT_EQ(verified.status, 200);
        const auto rows = readRows(verified.body);
        ASSERT_TRUE(rows) << verified.body;
        EXPECT_EQ(rows->size(), 3u);
    }
    // Without the CA the certificate is not trusted.
    EXPECT_EQ(post(url("127.0.0.1"), "").code, CURLE_PEER_FAILED_VERIFICATION);
    // Trusted, but not the name asked for.
    const std::string other = "zelsim-other.test";
    // The name is mapped to loopback, so the connection reaches the server and the failure comes
    // from the name check, not from the lookup. The CA is given, which leaves the name as the only
    // mismatch.
    const Reply mismatch =
        post(url(other), ca(), other + ":" + std::to_string(server_.port()) + ":127.0.0.1");
    EXPECT_EQ(mismatch.code, CURLE_PEER_FAILED_VERIFICATION);
    // Plain HTTP to the https port gets no answer, and the server carries on.
    const Reply plain = post("http://127.0.0.1:" + std::to_string(server_.port()) + "/soap", "");
    // Only a successful answer is ruled out; how the transfer fails is left open.
    EXPECT_NE(plain.status, 200);
    EXPECT_EQ(post(url("127.0.0.1"), ca()).status, 200);
    EXPECT_EQ(server_.stop(), 0);
}

TEST_F(HttpsServe, AStalledHandshakeIsCutAtTheRequestDeadline) {
    ASSERT_TRUE(server_.start({"--site", dir_.file("site.json"), "--cert", cert(), "--key", key(),
                               "--request-timeout", "2"}));
    // Connects and sends nothing, so the server is left waiting for the first handshake message.
    RawConnection silent(server_.port());
    ASSERT_TRUE(silent.connected());
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    silent.receive(std::chrono::seconds(20), &closed);
    EXPECT_TRUE(closed);
    // The deadline is 2 seconds; 12 leaves room for a slow machine and is still below the 20
    // seconds receive may wait, so a wait that merely ran out cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    EXPECT_EQ(post(url("127.0.0.1"), ca()).status, 200);
}

TEST_F(HttpsServe, UnusableCertificateOrKeyIsAClearError) {
    // A sound key of the same type as the server's, so the only thing wrong in the first case is
    // that it does not belong to the certificate.
    const std::string otherKey = dir_.file("other.key");
    ASSERT_TRUE(openssl(
        {"genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", otherKey}));
    struct Case {
        const char *what;
        std::vector<std::string> options;
        int exitCode;
        const char *says;
    };
    // Files that cannot be used end with exit code 1, a wrong combination of options with 2.
    const Case cases[] = {
        {"a key of another certificate",
         {"--cert", cert(), "--key", otherKey},
         1,
         "cannot use the certificate"},
        {"a missing certificate",
         {"--cert", dir_.file("none.pem"), "--key", key()},
         1,
         "cannot use the certificate"},
        {"a certificate without its key", {"--cert", cert()}, 2, "--cert and --key go together"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"serve", "--site", dir_.file("site.json"), "--listen",
                                         "127.0.0.1:0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Run directly and not through server_, because the program is expected to exit by itself,
        // and its exit code and error output are what is checked.
        const RunResult run = runProgram(ZELSIM_PROGRAM, args, "", 30);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.err, HasSubstr(c.says));
    }
}

}  // namespace
}  // namespace zelsim_test
