// Basic authentication's checks as the server's loop makes them: what an
// Authorization header must look like, bcrypt run off the loop and reported
// through the wake and collect(), the cache of right pairs, and the bound on
// checks waiting for bcrypt.
#include "serve/basic_auth.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kelvix::host::test {
namespace {

using serve::credential_check;
using verdict = credential_check::verdict;

std::string base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string basic(const std::string& user, const std::string& password)
{
    return "Basic " + base64(user + ":" + password);
}

TEST(basic_authorization, takes_exactly_the_basic_scheme_over_padded_base64)
{
    struct good_case {
        std::string header;
        const char* user;
        const char* password;
    };
    const good_case good[] = {
        {basic("alice", "s3cret"), "alice", "s3cret"},
        {"basic " + base64("alice:s3cret"), "alice", "s3cret"}, // the scheme in any case
        {"BASIC " + base64("alice:a:b:c"), "alice", "a:b:c"},   // the user ends at the first colon
        {basic("alice", ""), "alice", ""},
        {basic("", "pw"), "", "pw"},
    };
    for (const good_case& c : good) {
        const auto parsed = serve::parse_basic_authorization(c.header);
        ASSERT_TRUE(parsed) << c.header;
        EXPECT_EQ(parsed->user, c.user);
        EXPECT_EQ(parsed->password, c.password);
    }
    const std::string alice = base64("alice:s3cret"); // YWxpY2U6czNjcmV0
    const std::string bad[] = {
        "",
        "Basic",
        "Basic ",
        "Bearer " + alice,
        "Basic  " + alice, // two spaces
        " Basic " + alice,
        "Basic " + alice + " ",
        "Basic " + alice.substr(0, alice.size() - 1), // not a whole group of four
        "Basic " + base64("alice:pw").substr(0, 11),  // padding left off ("YWxpY2U6cHc")
        "Basic YWxp Y2U6czNjcmV0",
        "Basic YWxpY2U6czNjcmV0\r\n",
        "Basic " + base64("no colon here"),
        "Basic " + base64(std::string("alice:right\0more", 16)), // a NUL would end the password early for crypt(3)
        "Basic " + base64(std::string("ali\0ce:pw", 9)),
        "Basic YR==", // bits left over in the padding
        "Basic YQ=a",
        "Basic =YQ=",
        "Basic YWxp*2U6cHc=",
    };
    for (const std::string& header : bad)
        EXPECT_FALSE(serve::parse_basic_authorization(header)) << header;
}

TEST(basic_authorization, a_hash_must_be_bcrypt_that_crypt_checks)
{
    const std::string hash = bcrypt_hash("pw", 4);
    ASSERT_FALSE(hash.empty());
    EXPECT_TRUE(serve::is_bcrypt_hash(hash));
    for (const char* prefix : {"$2a$", "$2y$"})
        EXPECT_TRUE(serve::is_bcrypt_hash(prefix + hash.substr(4)));
    const std::string bad[] = {
        "",
        "pw",
        "$2x$" + hash.substr(4),
        "$1$" + hash.substr(3),
        "$2b$03$" + hash.substr(7),
        "$2b$32$" + hash.substr(7),
        "$2b$1x$" + hash.substr(7),
        hash.substr(0, 59),
        hash + "A",
        hash.substr(0, 59) + "!",
        "$6$salt$" + std::string(86, 'a'),
    };
    for (const std::string& h : bad)
        EXPECT_FALSE(serve::is_bcrypt_hash(h)) << h;
}

// A check with its wake counted and its verdicts gathered, every wait bounded.
class check_under_test {
public:
    explicit check_under_test(const std::map<std::string, std::string>& users, serve::basic_auth_limits limits = {})
        : check_(serve::make_basic_auth(users, limits))
    {
        check_->set_wake([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++wakes_;
            woken_.notify_all();
        });
    }
    credential_check& check() { return *check_; }
    int wakes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return wakes_;
    }

    // Collects after each wake until `count` verdicts have come (20 s at most).
    std::map<std::uint64_t, bool> verdicts(std::size_t count)
    {
        std::map<std::uint64_t, bool> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            // Read before collecting: a wake that comes during collect()
            // is then waited past, not for.
            const int seen = wakes_;
            lock.unlock();
            for (const auto& [ticket, allowed] : check_->collect())
                EXPECT_TRUE(got.emplace(ticket, allowed).second);
            lock.lock();
            if (got.size() >= count)
                break;
            if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; }))
                break;
        }
        return got;
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    // Last, so it is gone first: its workers, joined as it goes, may still
    // be waking the members above.
    std::unique_ptr<credential_check> check_;
};

TEST(basic_auth, bcrypt_decides_off_the_loop_and_a_right_pair_is_then_answered_at_once)
{
    std::map<std::string, std::string> users;
    for (const char* prefix : {"$2b$", "$2y$", "$2a$"})
        users[std::string("user") + prefix[2]] = bcrypt_hash("right", 5, prefix);
    for (const auto& [user, hash] : users)
        ASSERT_FALSE(hash.empty()) << user;
    check_under_test under(users);
    credential_check& check = under.check();

    std::uint64_t ticket = 0;
    std::map<std::uint64_t, bool> expected;
    for (const auto& [user, hash] : users) {
        EXPECT_EQ(check.check(basic(user, "right"), ++ticket), verdict::pending) << user;
        expected[ticket] = true;
        EXPECT_EQ(check.check(basic(user, "wrong"), ++ticket), verdict::pending) << user;
        expected[ticket] = false;
        EXPECT_EQ(check.check(basic(user, "righ"), ++ticket), verdict::pending) << user;
        expected[ticket] = false;
    }
    // An unknown user costs a bcrypt as well: no answer at once tells that
    // the name is unknown.
    EXPECT_EQ(check.check(basic("mallory", "right"), ++ticket), verdict::pending);
    expected[ticket] = false;
    EXPECT_EQ(under.verdicts(expected.size()), expected);
    EXPECT_GE(under.wakes(), 1);

    // Cached now: allowed without queueing, and no other pair with it.
    for (const auto& [user, hash] : users) {
        EXPECT_EQ(check.check(basic(user, "right"), ++ticket), verdict::allowed) << user;
        EXPECT_EQ(check.check("basic " + base64(user + ":right"), ++ticket), verdict::allowed) << user;
    }
    EXPECT_TRUE(check.collect().empty());
    EXPECT_EQ(check.check(basic("userb", "righT"), ++ticket), verdict::pending);
    EXPECT_EQ(check.check(basic("usery", "right"), ++ticket), verdict::allowed);
    EXPECT_EQ(under.verdicts(1), (std::map<std::uint64_t, bool>{{ticket - 1, false}}));
}

TEST(basic_auth, malformed_or_missing_credentials_are_refused_at_once)
{
    check_under_test under({{"alice", bcrypt_hash("pw", 4)}});
    for (const std::string& header :
         {std::string(), std::string("Basic"), "Bearer " + base64("alice:pw"), "Basic " + base64("alicepw"),
          "Basic " + base64(std::string("alice:pw\0x", 10)), basic("alice", std::string(2000, 'p'))})
        EXPECT_EQ(under.check().check(header, 1), verdict::refused) << header.substr(0, 40);
    EXPECT_TRUE(under.check().collect().empty());
}

TEST(basic_auth, a_flood_of_wrong_passwords_fills_the_queue_and_no_further)
{
    // Cost 10, as real hashes have: the one thread takes tens of ms for each.
    check_under_test under({{"alice", bcrypt_hash("right", 10)}}, {1, 4, 16});
    credential_check& check = under.check();
    ASSERT_EQ(check.check(basic("alice", "right"), 1), verdict::pending);
    ASSERT_EQ(under.verdicts(1), (std::map<std::uint64_t, bool>{{1, true}}));

    int pending = 0;
    int refused = 0;
    for (std::uint64_t ticket = 100; ticket < 300; ++ticket) {
        const verdict v = check.check(basic(ticket % 2 ? "alice" : "bob", "guess" + std::to_string(ticket)), ticket);
        ASSERT_NE(v, verdict::allowed);
        (v == verdict::pending ? pending : refused) += 1;
        // The pair already found right is still answered at once.
        if (ticket % 50 == 0) {
            EXPECT_EQ(check.check(basic("alice", "right"), ticket + 1000), verdict::allowed);
        }
    }
    // Four waiting, one on the thread, and at most a few more that the
    // thread finished meanwhile.
    EXPECT_GE(pending, 4);
    EXPECT_LE(pending, 20);
    EXPECT_EQ(pending + refused, 200);
    // Every pending one is answered, each refused.
    const auto answered = under.verdicts(static_cast<std::size_t>(pending));
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(pending));
    for (const auto& [ticket, allowed] : answered)
        EXPECT_FALSE(allowed) << ticket;
}

TEST(basic_auth, ending_with_checks_still_queued_does_not_wait_for_them)
{
    // No thread: everything stays queued until the check is destroyed.
    check_under_test under({{"alice", bcrypt_hash("right", 4)}}, {0, 8, 16});
    for (std::uint64_t ticket = 0; ticket < 8; ++ticket)
        EXPECT_EQ(under.check().check(basic("alice", "right"), ticket), verdict::pending);
    EXPECT_EQ(under.check().check(basic("alice", "right"), 8), verdict::refused);
}

} // namespace
} // namespace kelvix::host::test
