/*
 * Checks basic credentials against bcrypt hashes without making the caller wait for the hashing. A
 * request is parsed, looked up in a cache of keyed digests and, if not found there, queued for
 * worker threads. A worker hashes the password, stores the verdict under the request's ticket and
 * calls the wake function, after which collect() hands the verdicts over. One mutex guards the
 * queue, the verdicts, the cache and the wake function, and hashing runs outside it. Passwords are
 * overwritten as soon as each holder is done with them.
 */
#include "serve/basic_auth.h"

#include "serve/posix/libcrypt_library.h"
#include "serve/posix/openssl_library.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvix::host::serve {
namespace {

// Longer values are no credentials anyone was given, and crypt(3) refuses
// passphrases past 512 bytes anyway.
constexpr std::size_t longest_authorization = 1024;

// Gives -1 for '=' too: whether padding is allowed at a position is for the decoder to judge.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Padded standard base64, nothing else: no spaces, no line breaks, no bits
// left over in the last character.
std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (text.back() == '=')
        ++padding;
    // Counts a '=' in third place even when the fourth is not one; "QQ=A" then has padding 1, and
    // the loop below refuses its '=' because only position 3 may hold it.
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            int value = base64_value(c);
            if (c == '=' && last && i >= 4 - padding)
                value = 0;
            if (value < 0)
                return std::nullopt;
            bits = bits << 6 | static_cast<std::uint32_t>(value);
        }
        const std::size_t bytes = last ? 3 - padding : 3;
        // Padding leaves low bits that no output byte carries. "QQ==" gives 0x410000, whose low 16
        // bits are zero, and decodes to "A"; "QR==" gives 0x411000 and is refused, so one text has
        // one encoding.
        if (last && padding && (bits & ((1u << (8 * padding)) - 1)) != 0)
            return std::nullopt;
        for (std::size_t i = 0; i < bytes; ++i)
            out += static_cast<char>(bits >> (16 - 8 * i) & 0xff);
    }
    return out;
}

// bcrypt's own base64 alphabet.
bool is_hash_character(char c)
{
    return c == '.' || c == '/' || std::isalnum(static_cast<unsigned char>(c));
}

// Reads the two cost digits, 12 for "$2b$12$...". The hash must have at least six characters, with
// digits at 4 and 5.
int hash_cost(std::string_view hash)
{
    return (hash[4] - '0') * 10 + (hash[5] - '0');
}

using digest = std::array<unsigned char, 32>;

// A password must not stay in freed memory (explicit_bzero is never
// optimised away, as a memset before a free may be).
void wipe(std::string& text)
{
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

// The library tables are held by reference and must outlive this object. The users are copied and
// never change, so jobs may point at their hashes and threads may read them without the lock.
class bcrypt_check final : public credential_check {
public:
    bcrypt_check(const libcrypto_functions& crypto, const libcrypt_functions& libcrypt,
                 const std::map<std::string, std::string>& users, basic_auth_limits limits)
        : crypto_(crypto), crypt_(libcrypt), users_(users), limits_(limits)
    {
        // Without a secret key the digests could be guessed at: no cache then.
        if (crypto_.RAND_bytes(cache_key_.data(), static_cast<int>(cache_key_.size())) != 1)
            limits_.cached = 0;
        // A setting of the users' highest cost: checking an unknown user's
        // password against it takes as long as a known user's.
        int cost = 4;
        for (const auto& [name, hash] : users_)
            cost = std::max(cost, hash_cost(hash));
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        // With no random bytes given, the library draws the salt itself. If it fails, the member's
        // initial setting of cost 10 stays in use.
        if (crypt_.crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
            unknown_user_setting_ = setting;
        for (std::size_t i = 0; i < limits_.threads; ++i)
            workers_.emplace_back([this] { work(); });
    }

    // Jobs still queued are dropped without a verdict, but a hash already being computed is
    // finished first, so this can wait for one per thread. The wake function must stay callable
    // until then.
    ~bcrypt_check() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that a worker between testing its condition and going to
            // sleep cannot miss the notification.
            stopping_ = true;
        }
        more_work_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        for (job& waiting : queue_)
            wipe(waiting.password);
    }
    bcrypt_check(const bcrypt_check&) = delete;
    bcrypt_check& operator=(const bcrypt_check&) = delete;

    void set_wake(std::function<void()> wake) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = std::move(wake);
    }

    verdict check(std::string_view authorization, std::uint64_t ticket) override
    {
        if (authorization.size() > longest_authorization)
            return verdict::refused;
        std::optional<basic_credentials> given = parse_basic_authorization(authorization);
        if (!given)
            return verdict::refused;
        const auto user = users_.find(given->user);
        // Computed before locking: it reads only the key, which is fixed once the constructor is
        // done.
        const digest key = pair_digest(given->user, given->password);
        wipe(given->user);

        std::unique_lock<std::mutex> lock(mutex_);
        if (user != users_.end() && is_cached(key)) {
            wipe(given->password);
            return verdict::allowed;
        }
        // Bounds the passwords held in memory and the wait for a verdict; a right password is
        // refused too when the queue is full.
        if (queue_.size() >= limits_.queue) {
            lock.unlock();
            wipe(given->password);
            return verdict::refused;
        }
        // Copied, not moved: a moved-from short string keeps its bytes.
        queue_.push_back(job{ticket, given->password, user == users_.end() ? nullptr : &user->second, key});
        lock.unlock();
        wipe(given->password);
        more_work_.notify_one();
        return verdict::pending;
    }

    std::vector<std::pair<std::uint64_t, bool>> collect() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(finished_, {});
    }

private:
    struct job {
        std::uint64_t ticket;
        std::string password;
        const std::string* hash; // null: no such user
        digest key;
    };

    // A keyed digest of the pair, so what is kept of a right password is
    // no way back to it, nor a shortcut for guessing it.
    digest pair_digest(const std::string& user, const std::string& password) const
    {
        // The length in front keeps different pairs apart: "ab" with "c" gives "2:abc", while "a"
        // with "bc" gives "1:abc".
        std::string message = std::to_string(user.size()) + ":" + user + password;
        digest out{};
        unsigned int length = 0;
        crypto_.HMAC(crypto_.EVP_sha256(), cache_key_.data(), static_cast<int>(cache_key_.size()),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
        wipe(message);
        return out;
    }

    // Every entry is compared, and each in constant time. Under mutex_.
    bool is_cached(const digest& key) const
    {
        // No early exit, so the time does not tell which entry matched.
        bool found = false;
        for (const digest& known : cache_)
            found |= crypto_.CRYPTO_memcmp(known.data(), key.data(), key.size()) == 0;
        return found;
    }

    void remember(const digest& key)
    {
        // Two workers can finish the same pair, hence the second lookup. A limit of zero must
        // return here, since the replacement below would index an empty cache.
        if (limits_.cached == 0 || is_cached(key))
            return;
        if (cache_.size() < limits_.cached) {
            cache_.push_back(key);
        } else {
            // Replaces the oldest entry in turn: with room for two, a third pair takes slot 0 and
            // a fourth slot 1.
            cache_[next_replaced_] = key;
            next_replaced_ = (next_replaced_ + 1) % cache_.size();
        }
    }

    void work()
    {
        // crypt_rn's scratch space, tens of KiB: one per thread.
        auto scratch = std::make_unique<crypt_data>();
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            more_work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue is touched, as the wait also ends on stopping with nothing
            // queued.
            if (stopping_)
                return;
            job next = queue_.front();
            wipe(queue_.front().password);
            queue_.pop_front();
            lock.unlock();

            // A full hash serves as its own setting, since crypt reads the method, cost and salt
            // from its front. An unknown user is hashed as well, and the null hash makes the
            // verdict false.
            const std::string& setting = next.hash ? *next.hash : unknown_user_setting_;
            std::memset(scratch.get(), 0, sizeof *scratch);
            const char* out = crypt_.crypt_rn(next.password.c_str(), setting.c_str(), scratch.get(), sizeof *scratch);
            // `out` may be null on failure. The lengths must agree before the comparison, which
            // reads the stored hash's full length from both sides. It has to come before the
            // scratch space, where the result lies, is wiped.
            const bool right = next.hash && out && std::strlen(out) == next.hash->size() &&
                               crypto_.CRYPTO_memcmp(out, next.hash->data(), next.hash->size()) == 0;
            wipe(next.password);
            explicit_bzero(scratch.get(), sizeof *scratch);

            lock.lock();
            if (right)
                remember(next.key);
            // Stored before waking, so that the collect() which follows finds it.
            finished_.emplace_back(next.ticket, right);
            // Copied under the lock and called outside it: a wake function that called collect()
            // directly would otherwise deadlock on the mutex.
            const std::function<void()> wake = wake_;
            lock.unlock();
            if (wake)
                wake();
        }
    }

    const libcrypto_functions& crypto_;
    const libcrypt_functions& crypt_;
    const std::map<std::string, std::string> users_;
    basic_auth_limits limits_;
    std::array<unsigned char, 32> cache_key_{};
    std::string unknown_user_setting_ = "$2b$10$......................";

    std::mutex mutex_; // guards what follows
    std::condition_variable more_work_;
    bool stopping_ = false;
    std::deque<job> queue_;
    std::vector<std::pair<std::uint64_t, bool>> finished_;
    std::vector<digest> cache_;
    std::size_t next_replaced_ = 0;
    std::function<void()> wake_;

    std::vector<std::thread> workers_; // last: started once everything above is ready
};

} // namespace

std::optional<basic_credentials> parse_basic_authorization(std::string_view value)
{
    constexpr std::string_view scheme = "basic ";
    if (value.size() <= scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))) != scheme[i])
            return std::nullopt;
    std::optional<std::string> decoded = decode_base64(value.substr(scheme.size()));
    if (!decoded)
        return std::nullopt;
    // The first colon ends the user name, so "a:b:c" is user "a" with password "b:c". A NUL is
    // refused because crypt takes a C string and would ignore whatever follows it.
    const std::size_t colon = decoded->find(':');
    std::optional<basic_credentials> result;
    if (colon != std::string::npos && decoded->find('\0') == std::string::npos)
        result = basic_credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
    wipe(*decoded);
    return result;
}

bool is_bcrypt_hash(std::string_view hash)
{
    // The length is tested first, which makes the fixed positions below valid to read.
    if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y')
        return false;
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9')
        return false;
    const int cost = hash_cost(hash);
    if (cost < 4 || cost > 31)
        return false;
    for (const char c : hash.substr(7))
        if (!is_hash_character(c))
            return false;
    return true;
}

// Callers must have validated every hash, as the constructor reads the cost digits unchecked. The
// loaders' error texts are discarded here.
std::unique_ptr<credential_check> make_basic_auth(const std::map<std::string, std::string>& users,
                                                  basic_auth_limits limits)
{
    std::string unused;
    const libcrypto_functions* crypto = load_libcrypto(unused);
    const libcrypt_functions* libcrypt = load_libcrypt(unused);
    return crypto && libcrypt ? std::make_unique<bcrypt_check>(*crypto, *libcrypt, users, limits) : nullptr;
}

} // namespace kelvix::host::serve
