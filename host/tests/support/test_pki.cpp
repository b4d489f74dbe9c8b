/*
 * Builds a throwaway CA, certificates and keys by running openssl in a scratch folder, and hashes
 * passwords through crypt(3). The test_pki constructor writes the extension files, queues the
 * commands so that each finds the files it reads, then runs them in turn. The first failure stops
 * the run and leaves its description in failure_. made_ turns true after the last command, so
 * callers check made() before they use a path.
 */
#include "support/test_pki.h"

#include "child_process.h"

#include <crypt.h>

#include <vector>

namespace kelvix::host::test {
namespace {

using kelvix::test::child_result;
using kelvix::test::run_child;

const std::string key_type = "ec";
const std::string curve = "ec_paramgen_curve:P-256";

} // namespace

test_pki::test_pki()
{
    const std::string dir = folder_.path().string() + "/";
    folder_.write_file("server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                                     "basicConstraints=CA:FALSE\n");
    folder_.write_file("client.ext", "extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n");
    const auto new_key = [&](const std::string& name) {
        return std::vector<std::string>{"openssl",  "genpkey", "-algorithm", key_type,
                                        "-pkeyopt", curve,     "-out",       dir + name};
    };
    // Returns three commands: key, request, signing. The last reads name.ext, ca.pem and ca.key,
    // so these must exist first; for server the files made are server.key, server.csr and
    // server.pem.
    const auto signed_by_ca = [&](const std::string& name, const std::string& subject) {
        return std::vector<std::vector<std::string>>{
            new_key(name + ".key"),
            {"openssl", "req", "-new", "-key", dir + name + ".key", "-subj", subject, "-out", dir + name + ".csr"},
            {"openssl", "x509", "-req", "-in", dir + name + ".csr", "-CA", dir + "ca.pem", "-CAkey", dir + "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", dir + name + ".ext", "-out", dir + name + ".pem"}};
    };
    std::vector<std::vector<std::string>> steps = {
        {"openssl", "req",
         "-x509",   "-newkey",
         key_type,  "-pkeyopt",
         curve,     "-nodes",
         "-keyout", dir + "ca.key",
         "-out",    dir + "ca.pem",
         "-days",   "2",
         "-subj",   "/CN=kelvix test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-x509", "-newkey", key_type, "-pkeyopt", curve, "-nodes", "-keyout", dir + "stranger.key",
         "-out", dir + "stranger.pem", "-days", "2", "-subj", "/CN=stranger"},
        new_key("other.key"),
    };
    for (auto& step : signed_by_ca("server", "/CN=localhost"))
        steps.push_back(step);
    for (auto& step : signed_by_ca("client", "/CN=scraper"))
        steps.push_back(step);
    steps.push_back({"openssl", "pkey", "-in", dir + "server.key", "-aes256", "-passout", "pass:locked", "-out",
                     dir + "locked.key"});
    for (std::vector<std::string>& step : steps) {
        // The runner starts programs by path.
        step[0] = "/usr/bin/openssl";
        const child_result run = run_child(step, {}, 30);
        if (!run.exited || run.exit_code != 0) {
            failure_ = run.describe();
            return;
        }
    }
    made_ = true;
}

const test_pki& shared_test_pki()
{
    // Built at the first call and kept until the program ends; a set that failed is kept too, not
    // tried again.
    static const test_pki made;
    return made;
}

std::string bcrypt_hash(const std::string& password, int cost, const char* prefix)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes given, libxcrypt draws the salt itself; a prefix or cost it refuses,
    // such as bcrypt cost 3, gives null and so an empty result.
    if (!crypt_gensalt_rn(prefix, static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
        return {};
    crypt_data scratch{};
    const char* hash = crypt_rn(password.c_str(), setting, &scratch, sizeof scratch);
    // hash points into scratch, so it is copied into the returned string; a leading '*' is crypt's
    // mark of failure.
    return hash && hash[0] != '*' ? hash : "";
}

} // namespace kelvix::host::test
