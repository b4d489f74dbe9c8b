// The --web-config file: what a good one is read into, and for each kind of
// mistake, an error that names the file, the field and what is wrong, at
// load time rather than at the first connection.
#include "serve/web_config.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/tls1.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelvix::host::test {
namespace {

namespace fs = std::filesystem;
using kelvix::test::scratch_folder;
using serve::client_auth;

// Gives a test its own scratch folder, while the certificates are shared by the whole program.
// write() defaults to the name web.yml, so the loops over cases count on new content taking the
// place of the last under one path.
class web_config_file : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pki.made()) << pki.failure(); }
    std::string write(const std::string& content, const std::string& name = "web.yml")
    {
        return folder.write_file(name, content).string();
    }
    // The certificate and key files, beside the configuration.
    std::string tls_lines() const
    {
        return "tls_server_config:\n  cert_file: " + pki.server_cert().string() +
               "\n  key_file: " + pki.server_key().string() + "\n";
    }

    const test_pki& pki = shared_test_pki();
    scratch_folder folder{"web-config"};
};

TEST_F(web_config_file, an_empty_file_asks_for_nothing)
{
    // Four ways to ask for nothing: no bytes, a comment alone, a document marker, and known fields
    // left null or empty. The result itself must be set, which tells an empty configuration from a
    // failed load; its tls and users are what stay unset.
    for (const char* content : {"", "# nothing yet\n", "---\n", "tls_server_config:\nbasic_auth_users: {}\n"}) {
        std::string error;
        const auto security = serve::load_web_config(write(content), error);
        ASSERT_TRUE(security) << content << ": " << error;
        EXPECT_FALSE(security->tls) << content;
        EXPECT_FALSE(security->users) << content;
    }
}

TEST_F(web_config_file, every_field_is_read_and_paths_are_from_the_files_folder)
{
    // The configuration goes in conf, with the key and CA beside it and the certificate one folder
    // up. Bare names and a '..' path then both have to be resolved from conf, not from the
    // program's working directory.
    fs::create_directories(folder / "conf");
    fs::copy_file(pki.server_cert(), folder / "server.pem");
    fs::copy_file(pki.server_key(), folder / "conf" / "server.key");
    fs::copy_file(pki.ca(), folder / "conf" / "ca.pem");
    // 4 is the lowest cost bcrypt takes, so hashing stays quick.
    const std::string hash = bcrypt_hash("pw", 4);
    // One hash is plain and the other quoted, one user name holds a space, and the suite list runs
    // over two lines, so several YAML spellings of a value are read in one go.
    const std::string path = write("tls_server_config:\n"
                                   "  cert_file: ../server.pem\n"
                                   "  key_file: server.key\n"
                                   "  client_auth_type: RequireAndVerifyClientCert\n"
                                   "  client_ca_file: ca.pem\n"
                                   "  min_version: TLS13\n"
                                   "  max_version: TLS13\n"
                                   "  curve_preferences: [X25519, CurveP256]\n"
                                   "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,\n"
                                   "                  TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256]\n"
                                   "  prefer_server_cipher_suites: false\n"
                                   "http_server_config:\n"
                                   "  http2: false\n"
                                   "basic_auth_users:\n"
                                   "  alice: " +
                                       hash +
                                       "\n"
                                       "  'bob smith': '" +
                                       hash + "'\n",
                                   "conf/web.yml");
    std::string error;
    // parse_web_config shows the fields as read; load_web_config, called further down on the same
    // path, goes on to the certificate files they name.
    const auto config = serve::parse_web_config(path, error);
    ASSERT_TRUE(config) << error;
    ASSERT_TRUE(config->tls);
    const serve::tls_settings& tls = *config->tls;
    // The '..' must be folded away: conf/../server.pem is expected as server.pem in the scratch
    // folder, compared as text.
    EXPECT_EQ(tls.cert_file, (folder / "server.pem").string());
    EXPECT_EQ(tls.key_file, (folder / "conf" / "server.key").string());
    EXPECT_EQ(tls.client_ca_file, (folder / "conf" / "ca.pem").string());
    EXPECT_EQ(tls.client_auth_type, client_auth::require_and_verify);
    EXPECT_EQ(tls.min_version, TLS1_3_VERSION);
    EXPECT_EQ(tls.max_version, TLS1_3_VERSION);
    // The file's names become OpenSSL's, in the order given: CurveP256 turns into P-256, and
    // TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384 below into ECDHE-ECDSA-AES256-GCM-SHA384.
    EXPECT_EQ(tls.curves, (std::vector<std::string>{"X25519", "P-256"}));
    EXPECT_EQ(tls.ciphers, (std::vector<std::string>{"ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"}));
    EXPECT_FALSE(tls.prefer_server_cipher_suites);
    EXPECT_EQ(config->users, (std::map<std::string, std::string>{{"alice", hash}, {"bob smith", hash}}));

    // The suites listed are for TLS 1.2 and the range is TLS13 alone, yet this must load: a list
    // that has no effect is not an error.
    const auto security = serve::load_web_config(path, error);
    ASSERT_TRUE(security) << error;
    EXPECT_TRUE(security->tls);
    EXPECT_TRUE(security->users);
}

TEST_F(web_config_file, flags_take_yaml_1_1s_words_and_null_reads_as_empty)
{
    // Accepted words come in lower case, upper case or with a capital first, and quotes make no
    // difference.
    const std::pair<const char*, bool> flags[] = {{"true", true}, {"True", true}, {"TRUE", true}, {"yes", true},
                                                  {"Y", true},    {"on", true},   {"'On'", true}, {"false", false},
                                                  {"No", false},  {"OFF", false}, {"n", false},   {"\"off\"", false}};
    for (const auto& [word, meaning] : flags) {
        std::string error;
        const auto config =
            serve::parse_web_config(write(tls_lines() + "  prefer_server_cipher_suites: " + word + "\n"), error);
        ASSERT_TRUE(config && config->tls) << word << ": " << error;
        EXPECT_EQ(config->tls->prefer_server_cipher_suites, meaning) << word;
    }
    // Mixed case, a digit, null, an empty string and a list are refused. Null is thus not false
    // for a flag, unlike the fields further down, where it reads as empty.
    for (const char* word : {"tRUE", "yES", "1", "~", "''", "[true]"}) {
        std::string error;
        EXPECT_FALSE(
            serve::parse_web_config(write(tls_lines() + "  prefer_server_cipher_suites: " + word + "\n"), error))
            << word;
        EXPECT_NE(error.find("line 4: tls_server_config.prefer_server_cipher_suites: must be true or false"),
                  std::string::npos)
            << word << ": " << error;
    }

    std::string error;
    // Null is written four ways here: ~, null, nothing after the colon, and NULL. The empty
    // client_ca_file must count as not given, or it would clash with client_auth_type none, which
    // does not go with a CA file.
    const auto config = serve::parse_web_config(
        write(tls_lines() +
              "  client_ca_file: ~\n  client_auth_type: null\n  cipher_suites:\nbasic_auth_users: NULL\n"),
        error);
    ASSERT_TRUE(config && config->tls) << error;
    EXPECT_EQ(config->tls->client_ca_file, "");
    EXPECT_EQ(config->tls->client_auth_type, client_auth::none);
    EXPECT_TRUE(config->tls->ciphers.empty());
    EXPECT_TRUE(config->users.empty());
    // Quoted, it is a name like any other.
    EXPECT_FALSE(serve::parse_web_config(write(tls_lines() + "  min_version: '~'\n"), error));
    EXPECT_NE(error.find("'~' is not TLS10"), std::string::npos) << error;
}

TEST_F(web_config_file, each_mistake_is_an_error_naming_the_file_and_the_field)
{
    const std::string hash = bcrypt_hash("pw", 4);
    // content is the whole file; said holds pieces looked for separately, so their order and the
    // words between them are free.
    struct mistake {
        std::string content;
        std::vector<std::string> said; // each in the error, after "<file>: "
    };
    const std::string tls = tls_lines();
    // Some rows lean on more than their own field. max_version TLS11 alone is below min_version,
    // so the default minimum lies above 1.1. hash.substr(0, 59) is one character short of bcrypt's
    // 60. key_file: [a, b] after tls_lines() must be reported as given twice, so a repeated field
    // is noticed before the kind of its value. The two YAML errors have no field to name, and one
    // of them gives the line instead.
    const mistake cases[] = {
        {"tls_server_config:\n  cert_file: " + pki.server_cert().string() + "\n",
         {"tls_server_config: key_file is missing"}},
        {"tls_server_config:\n  key_file: x.key\n", {"tls_server_config: cert_file is missing"}},
        {"tls_config:\n  cert_file: a\n", {"line 1: tls_config: is not a field of a web configuration"}},
        {tls + "  certfile: a\n", {"line 4: tls_server_config.certfile: is not a field of tls_server_config"}},
        {tls + "  min_version: TLS14\n", {"tls_server_config.min_version: 'TLS14' is not TLS10"}},
        {tls + "  max_version: TLS11\n", {"tls_server_config.max_version: is below min_version"}},
        {tls + "  min_version: TLS13\n  max_version: TLS12\n", {"tls_server_config.max_version: is below"}},
        {tls + "  client_auth_type: Sometimes\n", {"tls_server_config.client_auth_type: 'Sometimes' is not"}},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
         {"tls_server_config.client_ca_file: is needed to verify client certificates"}},
        {tls + "  client_auth_type: VerifyClientCertIfGiven\n", {"tls_server_config.client_ca_file: is needed"}},
        {tls + "  client_ca_file: " + pki.ca().string() + "\n",
         {"tls_server_config.client_ca_file: is given, but client_auth_type asks for no client certificate"}},
        {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
         {"tls_server_config.cipher_suites: 'TLS_AES_128_GCM_SHA256' is a TLS 1.3 suite"}},
        {tls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n",
         {"tls_server_config.cipher_suites: 'TLS_RSA_WITH_RC4_128_SHA' is not a suite this server has"}},
        {tls + "  cipher_suites: TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\n",
         {"tls_server_config.cipher_suites: must be a list"}},
        {tls + "  cert: inline\n", {"tls_server_config.cert: is not supported: name a file with cert_file"}},
        {tls + "  client_allowed_sans: [a]\n", {"tls_server_config.client_allowed_sans: is not supported"}},
        {tls + "  curve_preferences: [CurveP999]\n", {"tls_server_config.curve_preferences: 'CurveP999' is not"}},
        {tls + "  curve_preferences: X25519\n", {"tls_server_config.curve_preferences: must be a list"}},
        {tls + "  prefer_server_cipher_suites: perhaps\n",
         {"tls_server_config.prefer_server_cipher_suites: must be true or false"}},
        {tls + "  cert_file: again.pem\n", {"line 4: tls_server_config.cert_file: is given twice"}},
        {tls + "  key_file: [a, b]\n", {"tls_server_config.key_file: is given twice"}},
        {"tls_server_config: yes\n", {"tls_server_config: must be a mapping of fields"}},
        {"http_server_config:\n  http2: true\n", {"http_server_config.http2: HTTP/2 is not served"}},
        {"http_server_config:\n  headers:\n    X-Frame-Options: deny\n",
         {"http_server_config.headers: is not supported"}},
        {"http_server_config:\n  keep_alive: true\n",
         {"line 2: http_server_config.keep_alive: is not a field of http_server_config (http2)"}},
        {"basic_auth_users:\n  alice: plain-password\n", {"line 2: basic_auth_users.alice: is not a bcrypt hash"}},
        {"basic_auth_users:\n  alice: '" + hash.substr(0, 59) + "'\n",
         {"basic_auth_users.alice: is not a bcrypt hash"}},
        {"basic_auth_users:\n  'a:b': '" + hash + "'\n", {"basic_auth_users.a:b: a user name cannot hold ':'"}},
        {"basic_auth_users:\n  alice: '" + hash + "'\n  alice: '" + hash + "'\n",
         {"basic_auth_users.alice: is given twice"}},
        {"basic_auth_users: [alice]\n", {"basic_auth_users: must be a mapping of fields"}},
        {"basic_auth_users:\n  alice: [a]\n", {"basic_auth_users.alice: must be a single value"}},
        {"- tls_server_config\n", {"the file: must be a mapping"}},
        {"tls_server_config: [\n", {"not YAML"}},
        {"basic_auth_users: a: b\n", {"line 1: not YAML"}},
    };
    for (const mistake& c : cases) {
        const std::string path = write(c.content);
        std::string error;
        EXPECT_FALSE(serve::load_web_config(path, error)) << c.content;
        // rfind with position 0 can match at the start alone, so this checks that the error begins
        // with the path.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        for (const std::string& part : c.said)
            EXPECT_NE(error.find(part), std::string::npos) << c.content << "\n" << error;
        // What was given is never repeated: it may be a password put in the wrong place.
        EXPECT_EQ(error.find("plain-password"), std::string::npos) << error;
    }
}

TEST_F(web_config_file, files_that_do_not_load_are_errors_at_load_time)
{
    // A file that exists but holds no PEM block, for the cases where reading works and parsing
    // does not.
    const std::string garbage = folder.write_file("garbage.pem", "not a certificate\n").string();
    const auto with = [&](const std::string& cert, const std::string& key, const std::string& extra = "") {
        return "tls_server_config:\n  cert_file: " + cert + "\n  key_file: " + key + "\n" + extra;
    };
    const std::string cert = pki.server_cert().string();
    const std::string key = pki.server_key().string();
    // said is looked for as one unbroken piece, unlike the list in the test above, so field, path
    // and reason must follow each other as written.
    struct bad_file {
        std::string content;
        std::string said;
    };
    // The bad part moves from the certificate to the key to the CA while the others stay good, so
    // the error can be pinned to one field. other_key is a well-formed key that fails because its
    // public half is not the one in cert_file. For the absent certificate the field name is
    // enough, as the rest of the text is left open.
    const bad_file cases[] = {
        {with(garbage, key), "tls_server_config.cert_file " + garbage + ": cannot load the certificate"},
        {with((folder / "missing.pem").string(), key), "tls_server_config.cert_file"},
        {with(cert, garbage), "tls_server_config.key_file " + garbage + ": cannot load the key"},
        {with(cert, pki.other_key().string()), "is not the key of cert_file " + cert},
        // A key under a passphrase fails at once, no prompt on the terminal.
        {with(cert, pki.locked_key().string()), "without a passphrase"},
        {with(cert, key, "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + garbage + "\n"),
         "tls_server_config.client_ca_file " + garbage + ": cannot load"},
    };
    for (const bad_file& c : cases) {
        const std::string path = write(c.content);
        std::string error;
        EXPECT_FALSE(serve::load_web_config(path, error)) << c.content;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.content << "\n" << error;
    }

    std::string error;
    // These two compare the whole text. error is used for both, so the second call has to replace
    // the first message rather than add to it.
    EXPECT_FALSE(serve::load_web_config((folder / "none.yml").string(), error));
    EXPECT_EQ(error, (folder / "none.yml").string() + ": no such file");
    EXPECT_FALSE(serve::load_web_config(folder.path().string(), error));
    EXPECT_EQ(error, folder.path().string() + ": not a regular file");
}

} // namespace
} // namespace kelvix::host::test
