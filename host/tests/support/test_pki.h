// Certificates and password hashes made at test time, in a scratch folder:
// nothing secret is kept in the tree.
#pragma once

#include "scratch_folder.h"

#include <filesystem>
#include <string>

namespace kelvix::host::test {

// A CA; a server certificate it signed for 127.0.0.1 and localhost; a client
// certificate it signed; a client certificate of a stranger (self-signed);
// a key of no certificate here; the server's key under a passphrase.
class test_pki {
public:
    test_pki();
    bool made() const { return made_; }
    const std::string& failure() const { return failure_; } // what `openssl` said when it failed

    std::filesystem::path folder() const { return folder_.path(); }
    std::filesystem::path ca() const { return folder_ / "ca.pem"; }
    std::filesystem::path server_cert() const { return folder_ / "server.pem"; }
    std::filesystem::path server_key() const { return folder_ / "server.key"; }
    std::filesystem::path client_cert() const { return folder_ / "client.pem"; }
    std::filesystem::path client_key() const { return folder_ / "client.key"; }
    std::filesystem::path stranger_cert() const { return folder_ / "stranger.pem"; }
    std::filesystem::path stranger_key() const { return folder_ / "stranger.key"; }
    std::filesystem::path other_key() const { return folder_ / "other.key"; }
    std::filesystem::path locked_key() const { return folder_ / "locked.key"; }

private:
    kelvix::test::scratch_folder folder_{"pki"};
    bool made_ = false;
    std::string failure_;
};

// One set made for the whole test program.
const test_pki& shared_test_pki();

// crypt(3)'s bcrypt of `password`, with the given prefix ($2b$, $2y$, $2a$)
// and cost; empty when libxcrypt cannot make it.
std::string bcrypt_hash(const std::string& password, int cost = 5, const char* prefix = "$2b$");

} // namespace kelvix::host::test
