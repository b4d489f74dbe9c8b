/*
 * Turns a YAML web configuration into the TLS sessions and password checks that the server's
 * connections carry. load_web_config first calls parse_web_config, which reads the whole file, has
 * libyaml make a document of it and hands the root to read_document; that passes each section to a
 * reader of its own. The readers walk their mappings through each_field and stop at the first
 * fault by throwing config_error, which parse_web_config turns into an error text and an empty
 * result. Each library is loaded just before the step that needs it, and the TLS context and user
 * checks are made only after all of them are in place.
 */
#include "serve/web_config.h"

#include "serve/basic_auth.h"
#include "serve/posix/libcrypt_library.h"
#include "serve/posix/libyaml_library.h"
#include "serve/posix/openssl_library.h"
#include "serve/yaml_document.h"

#include <openssl/tls1.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace kelvix::host::serve {
namespace {

namespace fs = std::filesystem;

// What is wrong, thrown from deep in the file's reading and caught at its top.
struct config_error {
    // Holds the line, the field and the reason, but not the file's path, which parse_web_config
    // puts in front when it catches this.
    std::string text;
};

[[noreturn]] void wrong(const yaml_node& at, const std::string& field, const std::string& what)
{
    throw config_error{(at.line() > 0 ? "line " + std::to_string(at.line()) + ": " : std::string()) + field + ": " +
                       what};
}

// An empty section stands for the top of the file, where a name must not get a leading dot:
// "tls_server_config" and "key_file" give "tls_server_config.key_file", while "" and "key_file"
// give just "key_file".
std::string joined(const std::string& section, const std::string& name)
{
    return section.empty() ? name : section + "." + name;
}

// Calls `take(name, value)` for each field of the mapping `map`, which
// returns false for a name it does not know. That, or a field given twice,
// is an error, as in the toolkit's strict reading; `known` lists the names
// for the message.
void each_field(const yaml_node& map, const std::string& section, const std::string& known,
                const std::function<bool(const std::string&, const yaml_node&)>& take)
{
    // A section with nothing under it counts as one with no fields, so `take` is not called and
    // the caller keeps its defaults.
    if (map.is_null())
        return;
    if (!map.is_map())
        wrong(map, section, "must be a mapping of fields");
    std::set<std::string> seen;
    for (const auto& [key, value] : map.entries()) {
        if (!key.is_scalar())
            wrong(key, section, "a field name must be a plain word");
        const std::string name = key.scalar();
        // Tested before `take` runs, so a second value can never overwrite the first. The error
        // carries the line of the repeated key.
        if (!seen.insert(name).second)
            wrong(key, joined(section, name), "is given twice");
        if (!take(name, value))
            wrong(key, joined(section, name),
                  "is not a field of " + (section.empty() ? "a web configuration" : section) + " (" + known + ")");
    }
}

// A null value reads as empty, as the toolkit's YAML reading makes it.
std::string text(const yaml_node& value, const std::string& field)
{
    if (value.is_null())
        return {};
    if (!value.is_scalar())
        wrong(value, field, "must be a single value");
    return value.scalar();
}

// True for an empty text. flag() depends on this for one-letter words: in "Y" nothing is left
// after the capital, and that rest must still pass.
bool all_in(const std::string& text, char first, char last)
{
    for (const char c : text)
        if (c < first || c > last)
            return false;
    return true;
}

// YAML 1.1's booleans, as the toolkit's reading takes them: y, yes, true
// and on, n, no, false and off, written in lower case, upper case, or with
// a capital first letter (Yes, YES, yes; not yES).
bool flag(const yaml_node& value, const std::string& field)
{
    // Null, a list or a mapping becomes an empty word. It matches neither list below and ends in
    // the error, so a field left without a value is never quietly taken as false.
    std::string word = value.is_scalar() ? value.scalar() : std::string();
    const std::string rest = word.empty() ? word : word.substr(1);
    // Judged on the word as written, before the loop below lowers it; afterwards "yES" would look
    // the same as "yes". "Yes" passes with a capital and the rest "es", "YES" with the rest "ES";
    // "yES" fails because its first letter is no capital, and "YeS" because its rest is mixed.
    const bool one_case = all_in(word, 'a', 'z') || (!word.empty() && word[0] >= 'A' && word[0] <= 'Z' &&
                                                     (all_in(rest, 'a', 'z') || all_in(rest, 'A', 'Z')));
    for (char& c : word)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (one_case) {
        for (const char* yes : {"y", "yes", "true", "on"})
            if (word == yes)
                return true;
        for (const char* no : {"n", "no", "false", "off"})
            if (word == no)
                return false;
    }
    wrong(value, field, "must be true or false");
}

// Relative to the configuration file's folder.
std::string file_path(const yaml_node& value, const std::string& field, const fs::path& folder)
{
    const std::string given = text(value, field);
    // An empty path must stay empty. Joined to the folder it would become the folder's own path,
    // and read_tls could no longer tell that no file was named.
    if (given.empty())
        return given;
    const fs::path path(given);
    // With the configuration in /etc/web, "../tls/a.pem" becomes "/etc/tls/a.pem". The normalising
    // works on the text alone: it does not look at the disk or follow links.
    return path.is_absolute() ? given : (folder / path).lexically_normal().string();
}

// The name must match exactly, case included. A field given with no value is an error here, unlike
// a field left out, which keeps the 0 that stands for the default.
int tls_version(const yaml_node& value, const std::string& field)
{
    static const std::pair<const char*, int> versions[] = {
        {"TLS10", TLS1_VERSION}, {"TLS11", TLS1_1_VERSION}, {"TLS12", TLS1_2_VERSION}, {"TLS13", TLS1_3_VERSION}};
    const std::string name = text(value, field);
    for (const auto& [known, version] : versions)
        if (name == known)
            return version;
    wrong(value, field, "'" + name + "' is not TLS10, TLS11, TLS12 or TLS13");
}

client_auth client_auth_kind(const yaml_node& value, const std::string& field)
{
    // The empty name catches a null or empty value and makes it the same as NoClientCert, where
    // tls_version and curve refuse one.
    static const std::pair<const char*, client_auth> kinds[] = {
        {"", client_auth::none},
        {"NoClientCert", client_auth::none},
        {"RequestClientCert", client_auth::request},
        {"RequireAnyClientCert", client_auth::require_any},
        {"VerifyClientCertIfGiven", client_auth::verify_if_given},
        {"RequireAndVerifyClientCert", client_auth::require_and_verify}};
    const std::string name = text(value, field);
    for (const auto& [known, kind] : kinds)
        if (name == known)
            return kind;
    wrong(value, field,
          "'" + name +
              "' is not NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven or "
              "RequireAndVerifyClientCert");
}

// The toolkit's curve names, as OpenSSL names the groups.
std::string curve(const yaml_node& value, const std::string& field)
{
    // Only the left-hand names are accepted in the file, so OpenSSL's own "P-256" is refused
    // there.
    static const std::pair<const char*, const char*> curves[] = {
        {"CurveP256", "P-256"}, {"CurveP384", "P-384"}, {"CurveP521", "P-521"}, {"X25519", "X25519"}};
    const std::string name = text(value, field);
    for (const auto& [known, group] : curves)
        if (name == known)
            return group;
    wrong(value, field, "'" + name + "' is not CurveP256, CurveP384, CurveP521 or X25519");
}

// The toolkit's suite names (Go's) for TLS 1.2 and older, as OpenSSL
// names them. Suites that OpenSSL does not have, and TLS 1.3's (which the
// toolkit cannot set either), are not on the list.
std::string cipher(const yaml_node& value, const std::string& field)
{
    // The left name is looked up exactly, and the right one goes into tls_settings::ciphers. A new
    // suite needs a line here, or the file cannot choose it.
    static const std::pair<const char*, const char*> ciphers[] = {
        {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
        {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
        {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
        {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
        {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        // Go's older names of the two above.
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    };
    const std::string name = text(value, field);
    for (const auto& [known, openssl] : ciphers)
        if (name == known)
            return openssl;
    // Searching backwards from position 0 can match only at the start, so these are prefix tests.
    // They merely choose a clearer message: a name that gets this far is refused in either case.
    if (name.rfind("TLS_AES_", 0) == 0 || name.rfind("TLS_CHACHA20_", 0) == 0)
        wrong(value, field, "'" + name + "' is a TLS 1.3 suite, which cannot be chosen; leave it out");
    wrong(value, field, "'" + name + "' is not a suite this server has (e.g. TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256)");
}

// No value means plain HTTP. The fields may come in any order, so the walk only stores them, and
// the checks that compare one field with another wait until it is over.
std::optional<tls_settings> read_tls(const yaml_node& section, const fs::path& folder)
{
    const std::string name = "tls_server_config";
    tls_settings tls;
    bool any = false;
    // Keeps the place of client_ca_file, so that the last check below can give that field's line
    // instead of the section's.
    yaml_node ca_at;
    const auto take = [&](const std::string& key, const yaml_node& value) {
        const std::string field = joined(name, key);
        // Set by a field's presence, whatever its value. A section holding only an empty
        // "cert_file:" therefore ends in "cert_file is missing" and does not fall back to plain
        // HTTP.
        any = true;
        if (key == "cert_file") {
            tls.cert_file = file_path(value, field, folder);
        } else if (key == "key_file") {
            tls.key_file = file_path(value, field, folder);
        } else if (key == "client_auth_type") {
            tls.client_auth_type = client_auth_kind(value, field);
        } else if (key == "client_ca_file") {
            tls.client_ca_file = file_path(value, field, folder);
            ca_at = value;
        } else if (key == "min_version") {
            tls.min_version = tls_version(value, field);
        } else if (key == "max_version") {
            tls.max_version = tls_version(value, field);
        } else if (key == "curve_preferences") {
            // Null passes, but a lone name outside a list is an error. Items are appended in the
            // file's order, which is the order of preference in tls_settings.
            if (!value.is_null() && !value.is_sequence())
                wrong(value, field, "must be a list");
            for (const yaml_node& item : value.items())
                tls.curves.push_back(curve(item, field));
        } else if (key == "prefer_server_cipher_suites") {
            tls.prefer_server_cipher_suites = flag(value, field);
        } else if (key == "cipher_suites") {
            if (!value.is_null() && !value.is_sequence())
                wrong(value, field, "must be a list");
            for (const yaml_node& item : value.items())
                tls.ciphers.push_back(cipher(item, field));
        } else if (key == "cert" || key == "key" || key == "client_ca") {
            // Caught by name so that the message can point to the replacement: "key" leads to
            // "key_file". Left to the last branch, it would only be called an unknown field.
            wrong(value, field, "is not supported: name a file with " + key + "_file instead");
        } else if (key == "client_allowed_sans") {
            wrong(value, field, "is not supported: client certificates are checked against client_ca_file only");
        } else {
            // each_field makes the error from this, since it holds the list of known names.
            return false;
        }
        return true;
    };
    each_field(section, name,
               "cert_file, key_file, client_auth_type, client_ca_file, min_version, max_version, cipher_suites, "
               "curve_preferences, prefer_server_cipher_suites",
               take);
    if (!any)
        return std::nullopt;
    // An absent field, a null one and an empty text all leave the path empty, so this one test
    // covers all three.
    if (tls.cert_file.empty())
        wrong(section, name, "cert_file is missing");
    if (tls.key_file.empty())
        wrong(section, name, "key_file is missing");
    // A max_version of 0 sets no upper limit and is not compared. OpenSSL's version numbers grow
    // with the version, so `<` orders them. With no min_version, TLS11 as the maximum is refused,
    // because the minimum then counts as TLS 1.2.
    if (tls.max_version && tls.max_version < (tls.min_version ? tls.min_version : TLS1_2_VERSION))
        wrong(section, joined(name, "max_version"), "is below min_version (TLS12 unless given)");
    // Only these two kinds check a certificate against the CAs. With request or require_any, a CA
    // file is accepted but not demanded.
    const bool verifies =
        tls.client_auth_type == client_auth::verify_if_given || tls.client_auth_type == client_auth::require_and_verify;
    if (verifies && tls.client_ca_file.empty())
        wrong(section, joined(name, "client_ca_file"), "is needed to verify client certificates");
    if (!tls.client_ca_file.empty() && tls.client_auth_type == client_auth::none)
        wrong(ca_at, joined(name, "client_ca_file"), "is given, but client_auth_type asks for no client certificate");
    return tls;
}

// Returns nothing because no field here changes a setting: the one value that passes is http2 set
// to false, which is how the server works anyway.
void read_http(const yaml_node& section)
{
    const std::string name = "http_server_config";
    each_field(section, name, "http2", [&](const std::string& key, const yaml_node& value) {
        const std::string field = joined(name, key);
        if (key == "http2") {
            if (flag(value, field))
                wrong(value, field, "HTTP/2 is not served (HTTP/1.1 only); set it false or leave it out");
        } else if (key == "headers") {
            wrong(value, field, "is not supported: the server sets its own headers");
        } else {
            return false;
        }
        return true;
    });
}

std::map<std::string, std::string> read_users(const yaml_node& section)
{
    const std::string name = "basic_auth_users";
    std::map<std::string, std::string> users;
    // The keys are user names, so there are no known names to list, and the callback never returns
    // false. A user listed twice is stopped by each_field before the second hash could replace the
    // first.
    each_field(section, name, "", [&](const std::string& user, const yaml_node& value) {
        const std::string field = joined(name, user);
        // Basic authentication ends the name at the first colon.
        if (user.find(':') != std::string::npos)
            wrong(value, field, "a user name cannot hold ':'");
        const std::string hash = text(value, field);
        // The message names the user but leaves the value out, which keeps a mistyped hash or a
        // plain password out of the error text.
        if (!is_bcrypt_hash(hash))
            wrong(value, field,
                  "is not a bcrypt hash ($2y$, $2b$ or $2a$, as htpasswd -nB or mkpasswd -m bcrypt make)");
        users[user] = hash;
        return true;
    });
    return users;
}

web_config read_document(const yaml_node& root, const fs::path& folder)
{
    web_config config;
    if (root.is_null())
        return config;
    if (!root.is_map())
        wrong(root, "the file", "must be a mapping of tls_server_config, http_server_config and basic_auth_users");
    yaml_node tls;
    bool has_tls = false;
    const auto take = [&](const std::string& key, const yaml_node& value) {
        if (key == "tls_server_config") {
            // Only remembered here and read after the walk. An unknown or repeated top-level name,
            // or a fault in the other two sections, is therefore reported before one inside this
            // section.
            tls = value;
            has_tls = true;
        } else if (key == "http_server_config") {
            read_http(value);
        } else if (key == "basic_auth_users") {
            config.users = read_users(value);
        } else {
            return false;
        }
        return true;
    };
    each_field(root, "", "tls_server_config, http_server_config, basic_auth_users", take);
    if (has_tls)
        config.tls = read_tls(tls, folder);
    return config;
}

} // namespace

std::optional<web_config> parse_web_config(const std::string& path, std::string& error)
{
    // Checked first: reading a FIFO would wait for a writer.
    std::error_code status;
    // This form reports failure through `status` and does not throw. It follows symbolic links, so
    // a link to a regular file is accepted.
    const fs::file_type type = fs::status(path, status).type();
    if (type != fs::file_type::regular) {
        error = path + ": " +
                (type == fs::file_type::not_found ? std::string("no such file")
                 : status                         ? status.message()
                                                  : std::string("not a regular file"));
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // An empty file sets the fail bit of `content`, not of `file`, so it passes the test below as
    // an empty text. A file that could not be opened has its own fail bit set already.
    content << file.rdbuf();
    if (!file) {
        error = path + ": cannot read it: " + std::strerror(errno);
        return std::nullopt;
    }
    // libyaml is loaded now, once there is a file for it to read.
    if (!load_libyaml(error)) {
        // `error` holds the loader's reason at this point. The whole right-hand side is built
        // before the assignment, so the reason can be wrapped in its own variable.
        error = path + ": reading it needs libyaml: " + error;
        return std::nullopt;
    }
    yaml_document document(content.str());
    if (!document.loaded()) {
        const int line = document.problem_line();
        error = path + ": " + (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) +
                "not YAML: " + document.problem();
        return std::nullopt;
    }
    try {
        // `document` outlives this call, and the result keeps strings and numbers rather than
        // nodes, so nothing in it depends on the document afterwards.
        return read_document(document.root(), fs::path(path).parent_path());
    } catch (const config_error& wrong_field) {
        error = path + ": " + wrong_field.text;
    }
    return std::nullopt;
}

std::optional<connection_security> load_web_config(const std::string& path, std::string& error)
{
    // On failure `error` already names the file and is passed on as it is; the later steps have to
    // add the path themselves.
    const std::optional<web_config> config = parse_web_config(path, error);
    if (!config)
        return std::nullopt;
    // OpenSSL is loaded now, and only for what the file asks: libssl (and
    // libcrypto) for TLS, libcrypto alone for basic authentication.
    if (config->tls && !load_libssl(error)) {
        error = path + ": tls_server_config: TLS needs OpenSSL: " + error;
        return std::nullopt;
    }
    if (!config->users.empty() && !load_libcrypto(error)) {
        error = path + ": basic_auth_users: checking passwords needs OpenSSL: " + error;
        return std::nullopt;
    }
    // bcrypt itself is libcrypt's, loaded likewise only for a list of users.
    if (!config->users.empty() && !load_libcrypt(error)) {
        error = path + ": basic_auth_users: checking passwords needs libcrypt: " + error;
        return std::nullopt;
    }
    connection_security security;
    // All libraries are loaded by now, so a missing libcrypt is reported before the certificate
    // and key are read.
    if (config->tls) {
        security.tls = make_tls_session_maker(*config->tls, error);
        if (!security.tls) {
            // The maker's error names the field, and the dot puts it under its section, as
            // joined() does for the fields read here.
            error = path + ": tls_server_config." + error;
            return std::nullopt;
        }
    }
    if (!config->users.empty())
        security.users = make_basic_auth(config->users);
    return security;
}

} // namespace kelvix::host::serve
