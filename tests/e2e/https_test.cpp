// zelcli against zelsim serving https, with CAs and certificates made by the
// test with the openssl program: the server is used when the CA given vouches
// for its certificate and the certificate names the host of the URL; refused,
// with one line and a status of its own, when not; and nothing is done then.
#include <gmock/gmock.h>

#include <fstream>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The fixture makes two CAs and two server certificates, then starts two simulators on the same
// site, each with its own certificate and database. Both tests send the same restart through
// restart(), varying only the URL and the CA setting, and then compare exit status, output and
// audit rows. The order in SetUp matters: a CA's files must exist before it signs, and a
// certificate and the site file before a server starts with them.
const char kOpenssl[] = "/usr/bin/openssl";

class Https : public E2eTest {
  protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so it may call stop() on
    // a server that was never started.
    void SetUp() override {
        E2eTest::SetUp();
        ASSERT_TRUE(makeCa("ca"));
        // This CA signs nothing: it serves as a well-formed CA file that does not vouch for the
        // server.
        ASSERT_TRUE(makeCa("stranger-ca"));
        ASSERT_TRUE(makeServerCertificate("server", "ca", "DNS:localhost,IP:127.0.0.1"));
        // Signed by the same CA as the first, so that with ca.pem given only the host name can be
        // the reason for a refusal.
        ASSERT_TRUE(makeServerCertificate("other", "ca", "DNS:other.zel.test"));
        ASSERT_TRUE(writeSite(demoSite(), path("site.json")));
        ASSERT_TRUE(server_.start(path("site.json"), dbPath_,
                                  {"--cert", path("server.pem"), "--key", path("server.key")}))
            << server_.error();
        // The database of its own lets the audit of this server be read apart from that of
        // server_.
        ASSERT_TRUE(other_.start(path("site.json"), path("other.sqlite"),
                                 {"--cert", path("other.pem"), "--key", path("other.key")}))
            << other_.error();
    }
    void TearDown() override {
        other_.stop();
        E2eTest::TearDown();
    }

    // A failure is recorded with openssl's own error text, and the result lets callers stop early.
    // The args must not be empty, as args[0] names the subcommand in the message.
    bool openssl(const std::vector<std::string> &args) const {
        const RunOutcome run = runChild(kOpenssl, args, baseEnvironment(), "", 60);
        EXPECT_EQ(run.exitCode, 0) << "openssl " << args[0] << ": " << run.err;
        return run.exitCode == 0;
    }

    // NAME.pem and NAME.key: a CA's certificate and key.
    bool makeCa(const std::string &name) const {
        // With -x509 the request becomes a self-signed certificate at once, and -nodes leaves the
        // key unencrypted so that no passphrase is asked for. CA:TRUE and keyCertSign are what
        // allow it to vouch for others.
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".pem"),
                        "-days", "2", "-subj", "/CN=" + name + " of the zel tests", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // NAME.pem and NAME.key: a server certificate for the names given
    // (subjectAltName), signed by the CA ca.
    bool makeServerCertificate(const std::string &name, const std::string &ca,
                               const std::string &altNames) const {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before openssl reads it.
        std::ofstream(path(name + ".ext"))
            << "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName="
            << altNames << "\n";
        // The first run makes the key and a signing request, the second has the CA sign it; &&
        // skips the second when the first fails. The alternative names come from the .ext file at
        // signing, as the request does not carry them.
        return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj",
                        "/CN=" + name}) &&
               openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"),
                        "-CAkey", path(ca + ".key"), "-CAcreateserial", "-out", path(name + ".pem"),
                        "-days", "2", "-extfile", path(name + ".ext")});
    }

    // Only the host text varies, the port stays the server's, so one server can be reached under
    // either of its names.
    std::string url(const SimServer &server, const std::string &host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(server.port()) + "/soap";
    }

    // restartagent -m db01:DB -f at url as the operator, with extra settings.
    RunOutcome restart(const std::string &serverUrl, const std::vector<std::string> &hostOptions,
                       const Environment &extra = {}) const {
        Environment env = baseEnvironment();
        // The extra settings go in before the login is assigned, so the operator's user and
        // password win over any given in extra.
        env.insert(extra.begin(), extra.end());
        env["ZEL_USER"] = kOperatorUser;
        env["ZEL_PASSWORD"] = kOperatorPassword;
        std::vector<std::string> args = {"--server", serverUrl};
        // The host options stand before the subcommand, next to --server.
        args.insert(args.end(), hostOptions.begin(), hostOptions.end());
        args.insert(args.end(), {"restartagent", "-m", "db01:DB", "-f"});
        return zelcli(args, env);
    }

    SimServer other_;
};

TEST_F(Https, TheServerIsUsedWhenTheCaGivenVouchesForIt) {
    const RunOutcome byOption = restart(url(server_), {"--ca-file", path("ca.pem")});
    EXPECT_EQ(byOption.exitCode, 0) << describe(byOption);
    EXPECT_THAT(byOption.err, IsEmpty());

    // The setting, and the server's other name.
    const RunOutcome bySetting =
        restart(url(server_, "localhost"), {}, {{"ZEL_CA_FILE", path("ca.pem")}});
    EXPECT_EQ(bySetting.exitCode, 0) << describe(bySetting);

    // ElementsAre wants exactly two equal rows, one for each run, so a restart that was lost or
    // sent twice fails.
    const AuditRow row = succeeded("db01:DB", "db01:VQ", "DB", "RESTART");
    EXPECT_THAT(audit(), ElementsAre(row, row));
}

TEST_F(Https, ACertificateThatCannotBeTrustedOrNamesAnotherHostIsRefused) {
    struct Case {
        const char *what;
        std::string url;
        std::vector<std::string> hostOptions;
        int exitCode;
        std::string says;
    };
    // Exit status 74 stands for an untrusted certificate, 75 for a wrong host name and 66 for an
    // unusable CA file. Texts ending in "(" stop where a detailed reason follows. The file
    // server.ext exists and is readable but holds no PEM block, which sets it apart from the
    // missing none.pem.
    const Case cases[] = {
        {"no CA given",
         url(server_),
         {},
         74,
         "zelcli: refusing the server " + url(server_) +
             ": its certificate is not trusted by the system's CAs (SSL certificate problem: "},
        {"another CA given",
         url(server_),
         {"--ca-file", path("stranger-ca.pem")},
         74,
         "zelcli: refusing the server " + url(server_) +
             ": its certificate is not trusted by the CA file " + path("stranger-ca.pem") + " ("},
        {"a certificate for another host",
         url(other_),
         {"--ca-file", path("ca.pem")},
         75,
         "zelcli: refusing the server " + url(other_) +
             ": its certificate does not name 127.0.0.1 ("},
        {"a CA file that is no certificate",
         url(server_),
         {"--ca-file", path("server.ext")},
         66,
         "zelcli: the CA file " + path("server.ext") +
             " cannot be used (PEM certificates expected)"},
        {"a CA file that is not there",
         url(server_),
         {"--ca-file", path("none.pem")},
         66,
         "zelcli: cannot read the CA file " + path("none.pem") + ": No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RunOutcome run = restart(c.url, c.hostOptions);
        EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
        EXPECT_THAT(run.err, StartsWith(c.says)) << describe(run);
        // One line, and no command was sent.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << describe(run);
        EXPECT_THAT(run.out, IsEmpty());
    }
    // Checked once after the loop, on both servers' databases, which covers all the cases
    // together.
    EXPECT_THAT(audit(), IsEmpty());
    EXPECT_THAT(readAudit(path("other.sqlite")), IsEmpty());
}

}  // namespace
}  // namespace zel_e2e
