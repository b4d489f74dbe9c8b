/*
 * Serves HTTP to many clients from one thread. The constructor fills the context that the
 * connections share, bind() opens the listener, and start() launches a loop that polls the waker,
 * the listener and the held connections, then advances those that are ready. New clients pass the
 * per-address and total limits, which may evict an older connection. While the loop runs, the
 * connection list, the counts and the accept pause belong to its thread alone; stop() reaches it
 * through an atomic flag and the waker, joins it and then closes the listener.
 */
#include "serve/http_service.h"

#include "host_system.h"
#include "serve/gzip_body.h"
#include "serve/http_connection.h"
#include "serve/serve_limits.h"
#include "serve/socket_io.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace kelvix::host::serve {
namespace {

// The longest poll wait when nothing is due: deadlines are looked at this often.
constexpr int longest_wait_ms = 1000;
// Connections taken from the kernel's queue before the loop turns to the
// ones it holds: a newcomer's request is read soon after it is accepted.
constexpr int accepts_per_turn = 16;
// Connections looked at for one that may make way for a newcomer.
constexpr int eviction_tries = 8;

} // namespace

// Members are destroyed in reverse order, so the connections go before the context they were made
// with, and the context before the page and security it points into. Keep that order when adding
// members. The object must also stay at one address, since the context and both lambdas in start()
// hold pointers to it.
struct http_service::impl {
    // First, so it is gone last: a credential check finishing on its own
    // thread while the security below is torn down still wakes it.
    loop_waker waker;
    reading_store& store;
    std::string page;
    std::string page_gzip;
    connection_security security;
    connection_context context;

    // Written by stop() on the caller's thread and read by the loop before each turn and again
    // after each poll.
    std::atomic<bool> stopping{false};
    std::thread loop;
    bool sockets_started = false;
    std::string sockets_error;
    socket_handle listener = 0;
    // Says whether `listener` is an open socket; the handle's initial 0 is not a sign of that.
    bool listening = false;

    // In order of acceptance. run() pairs entries with poll results by index, so nothing may be
    // removed between building the watches and using them.
    std::vector<std::unique_ptr<http_connection>> connections;
    // Connections held per peer address. Raised beside the push into `connections` and lowered in
    // close_finished(); an address at zero is erased, so the map does not grow with every client
    // ever seen.
    std::map<std::string, std::size_t> per_address;
    // Rises by one per connection, so a lower serial means an older one; this breaks ties between
    // equal eviction ranks.
    std::uint64_t next_serial = 0;
    // Monotonic time before which the listener is left out of the poll; 0 lets accepting begin at
    // once.
    std::uint64_t accept_resumes_ms = 0;
    std::map<std::string, std::uint64_t> accept_error_logged_ms; // by kind
    // Failures of each kind kept quiet since that kind was last logged.
    std::map<std::string, unsigned> accept_errors_unlogged;

    impl(reading_store& s, std::string p, connection_security c) : store(s), page(std::move(p)), security(std::move(c))
    {
    }

    void run();
    void accept_some(std::uint64_t now_ms);
    void log_accept_failure(const accept_failure& failure, std::uint64_t now_ms);
    bool make_room_for(const std::string& peer, std::uint64_t now_ms);
    // A null `peer` means that a connection from any address may go.
    bool evict_one(const std::string* peer, std::uint64_t now_ms);
    // The first to make way (see eviction_rank), the oldest of its rank.
    http_connection* oldest_evictable(const std::string* peer);
    void collect_verdicts(std::uint64_t now_ms);
    void close_finished();
};

// Does not fail when the sockets cannot be started: the result and its reason are kept, and bind()
// reports them.
http_service::http_service(reading_store& store, std::string page, connection_security security)
    : impl_(new impl(store, std::move(page), std::move(security)))
{
    impl& state = *impl_;
    // Compressed once, before any connection exists, so the loop only ever reads it.
    state.page_gzip = gzip_body(state.page);
    store.set_compressor(gzip_body);
    state.context.sources.store = &state.store;
    state.context.sources.page = &state.page;
    state.context.sources.page_gzip = &state.page_gzip;
    // Winsock must be started before it names the machine.
    state.sockets_started = start_sockets(state.sockets_error);
    state.context.sources.machine_name = machine_host_name();
    // A borrowed pointer, null when no users are configured; start() and run() test it before use.
    state.context.users = state.security.users.get();
}

http_service::~http_service()
{
    stop();
}

void http_service::allow_host_names(const std::vector<std::string>& names)
{
    // The loop's thread uses the context without a lock, so the names change only while no thread
    // runs. A call during serving is ignored.
    if (!impl_->loop.joinable())
        impl_->context.sources.host_names = names;
}

bool http_service::bind(const listen_address& address, std::string& error)
{
    // The causes are tested in order and the first one found is reported. Only a listener that
    // opened leaves early, with `listening` set, which start() requires.
    std::string reason;
    if (!impl_->waker.usable())
        reason = "no wake-up pipe can be made";
    else if (!impl_->sockets_started)
        reason = impl_->sockets_error;
    else if (open_listener(address, impl_->listener, port_, reason)) {
        impl_->listening = true;
        return true;
    }
    // Tells a failed bind from one not yet tried, when port() gives 0.
    port_ = -1;
    error = "cannot listen on " + address.host + " port " + std::to_string(address.port) + ": " + reason;
    return false;
}

void http_service::start()
{
    // Without a listener there is nothing to serve, and assigning over a thread that is still
    // joinable would end the program.
    if (!impl_->listening || impl_->loop.joinable())
        return;
    // Set before the loop's thread exists, so that a credential check begun by a connection
    // already has a way to wake the loop when it finishes.
    if (impl_->context.users)
        impl_->context.users->set_wake([state = impl_.get()] { state->waker.wake(); });
    // The raw pointer holds because the destructor calls stop(), which joins this thread before
    // impl_ is freed.
    impl_->loop = std::thread([state = impl_.get()] { state->run(); });
}

bool http_service::encrypted() const
{
    return impl_->security.tls != nullptr;
}

// May be called again, as the destructor does: a joined thread is no longer joinable, and
// `listening` is false once the port is closed.
void http_service::stop()
{
    if (impl_->loop.joinable()) {
        // The flag comes before the wake, so a loop roused from its poll finds it set. The
        // listener is closed only after the join, when the loop can no longer poll it or accept
        // from it.
        impl_->stopping = true;
        impl_->waker.wake();
        impl_->loop.join();
    }
    // The port goes too: clients still in the kernel's queue are refused
    // rather than left waiting.
    if (impl_->listening)
        close_socket(impl_->listener);
    impl_->listening = false;
}

// One turn drops connections past their deadline, polls, hands over credential verdicts, advances
// the ready connections and accepts last. A connection that finishes during a turn may stay in the
// list until the next turn's close_finished().
void http_service::impl::run()
{
    std::vector<socket_watch> watches;
    while (!stopping) {
        std::uint64_t now = monotonic_ms();
        for (const auto& c : connections)
            if (c->deadline_ms() <= now)
                c->drop();
        close_finished();

        // The order is the waker if pollable, the listener if accepting, then the connections.
        // With both in front, the first connection sits at index 2; with one of them, at 1. The
        // lookups after the poll rely on this.
        watches.clear();
        // Lowered to the nearest deadline below. With now at 5000 and a connection due at 5300,
        // the poll waits at most 300 ms; with nothing due it waits 1000.
        std::uint64_t next_due = now + longest_wait_ms;
        if (waker.pollable())
            watches.push_back({waker.handle(), true, false});
        else
            next_due = std::min<std::uint64_t>(next_due, now + static_cast<std::uint64_t>(waker.longest_wait_ms()));
        // During a pause the listener must stay out of the poll: clients still queued would make
        // it return at once, turn after turn. The end of the pause bounds the wait instead.
        const bool accepting = now >= accept_resumes_ms;
        if (accepting)
            watches.push_back({listener, true, false});
        else
            next_due = std::min(next_due, accept_resumes_ms);
        const std::size_t first_connection = watches.size();
        for (const auto& c : connections) {
            watches.push_back({c->socket(), c->wants_read(), c->wants_write()});
            next_due = std::min(next_due, c->deadline_ms());
        }
        // The times are unsigned, so a due time already reached must give 0 here; the subtraction
        // would wrap to a huge number.
        poll_sockets(watches, static_cast<int>(next_due > now ? next_due - now : 0));
        if (stopping)
            break;

        // The poll may have slept, so the steps below need a fresh time.
        now = monotonic_ms();
        // Entry 0 is the waker only when it is pollable. Otherwise take() is asked after each
        // poll, and the verdicts are collected every turn whether or not it reports a wake.
        const bool woken = waker.pollable() ? watches[0].readable && waker.take() : waker.take();
        if (context.users && (woken || !waker.pollable()))
            collect_verdicts(now);
        // Connections accepted below are not in `watches`; they come after.
        const std::size_t watched = connections.size();
        // Relies on `connections` still matching `watches`: advance() may finish a connection, but
        // removal waits for close_finished().
        for (std::size_t i = 0; i < watched; ++i) {
            const socket_watch& w = watches[first_connection + i];
            if (w.readable || w.writable)
                connections[i]->advance(now);
        }
        // The listener is the last entry before the connections, and `accepting` ensures there is
        // one. This step follows the loop above because an eviction removes entries and would
        // shift the indexes.
        if (accepting && watches[first_connection - 1].readable)
            accept_some(now);
    }
    connections.clear(); // closes every one, whatever its client is doing
    // Clearing the list bypasses close_finished(), so the counts are dropped with it.
    per_address.clear();
}

// Takes up to 16 clients and returns early when the queue is empty. Failed accepts and turned-away
// clients count towards the 16 too, so a run of them cannot hold up the connections already
// served.
void http_service::impl::accept_some(std::uint64_t now_ms)
{
    for (int i = 0; i < accepts_per_turn; ++i) {
        socket_handle socket = 0;
        std::string peer;
        accept_failure failure;
        const accept_outcome outcome = accept_connection(listener, socket, peer, failure);
        if (outcome == accept_outcome::none)
            return;
        if (outcome == accept_outcome::failed) {
            log_accept_failure(failure, now_ms);
            if (failure.out_of_resources) {
                // Trying again at once would most likely meet the same shortage; run() leaves the
                // listener alone until this time.
                accept_resumes_ms = now_ms + accept_pause_ms;
                return;
            }
            continue;
        }
        // Decided before a session is opened, so a client turned away costs no TLS set-up. Its
        // socket is closed without an answer.
        if (!make_room_for(peer, now_ms)) {
            close_socket(socket);
            continue;
        }
        std::unique_ptr<connection_session> session =
            security.tls ? security.tls->open(static_cast<std::uintptr_t>(socket)) : plain_session(socket);
        // No http_connection has taken the socket over yet, so it must be closed here.
        if (!session) {
            close_socket(socket);
            continue;
        }
        // Counted only once nothing can turn the client away any more, and before `peer` is moved
        // from. Each count must match one entry in the list, as close_finished() takes one off for
        // each entry it removes.
        ++per_address[peer];
        connections.push_back(std::make_unique<http_connection>(socket, std::move(session), std::move(peer),
                                                                next_serial++, now_ms, context));
        // Its request is often there already.
        connections.back()->advance(now_ms);
    }
}

// The lowest rank wins, then the lowest serial. Among rank 2 serial 1, rank 1 serial 7 and rank 1
// serial 3, the last is chosen. Null when no connection qualifies.
http_connection* http_service::impl::oldest_evictable(const std::string* peer)
{
    http_connection* oldest = nullptr;
    for (const auto& c : connections) {
        if (c->finished() || !c->evictable() || (peer && c->peer() != *peer))
            continue;
        if (!oldest || c->eviction_rank() < oldest->eviction_rank() ||
            (c->eviction_rank() == oldest->eviction_rank() && c->serial() < oldest->serial()))
            oldest = c.get();
    }
    return oldest;
}

bool http_service::impl::evict_one(const std::string* peer, std::uint64_t now_ms)
{
    // A connection that has not sent a whole request may have sent it by
    // now, unseen since the last poll: it is answered rather than evicted,
    // and the search goes on.
    for (int tries = 0; tries < eviction_tries; ++tries) {
        http_connection* victim = oldest_evictable(peer);
        if (!victim)
            return false;
        // Advancing gives the victim one more chance to read. If it is then no longer evictable,
        // or has another rank, the search starts again; if it finished or is unchanged, it is
        // removed below. Each try can mean serving a request, hence the bound on tries.
        if (victim->eviction_rank() == 2) {
            victim->advance(now_ms);
            if (!victim->finished() && (!victim->evictable() || victim->eviction_rank() != 2))
                continue;
        }
        victim->drop();
        // Removes the victim at once, since the caller relies on its place being free when this
        // returns true.
        close_finished();
        return true;
    }
    return false;
}

// The address's own limit comes first. When both limits are reached, evicting one of this peer's
// connections also brings the total down, so the second test passes without costing another client
// its place. `held` must not be used after evict_one(), which may have erased its entry.
bool http_service::impl::make_room_for(const std::string& peer, std::uint64_t now_ms)
{
    const auto held = per_address.find(peer);
    if (held != per_address.end() && held->second >= connections_per_address_limit && !evict_one(&peer, now_ms))
        return false;
    return connections.size() < connection_limit || evict_one(nullptr, now_ms);
}

// Nothing here maps tickets to connections, so each verdict is offered with its ticket to every
// connection that awaits one. If the asker has closed meanwhile, it is no longer in the list.
void http_service::impl::collect_verdicts(std::uint64_t now_ms)
{
    for (const auto& [ticket, allowed] : context.users->collect())
        for (const auto& c : connections)
            if (c->awaiting_verdict())
                c->verdict(ticket, allowed, now_ms);
}

// The predicate also lowers the per-address counts, which works because remove_if applies it
// exactly once to each element. The survivors keep their order.
void http_service::impl::close_finished()
{
    const auto end = std::remove_if(connections.begin(), connections.end(), [this](const auto& c) {
        if (!c->finished())
            return false;
        const auto held = per_address.find(c->peer());
        if (held != per_address.end() && --held->second == 0)
            per_address.erase(held);
        return true;
    });
    connections.erase(end, connections.end());
}

// Logs the first failure of a kind at once, then at most one line per interval for that kind;
// kinds do not silence each other. After five quiet failures, the next line adds "(and 5 more
// since it was last said)" and the count starts again from zero.
void http_service::impl::log_accept_failure(const accept_failure& failure, std::uint64_t now_ms)
{
    const auto logged = accept_error_logged_ms.find(failure.kind);
    if (logged != accept_error_logged_ms.end() && now_ms - logged->second < accept_log_interval_ms) {
        ++accept_errors_unlogged[failure.kind];
        return;
    }
    accept_error_logged_ms[failure.kind] = now_ms;
    unsigned& unlogged = accept_errors_unlogged[failure.kind];
    std::string more = unlogged ? " (and " + std::to_string(unlogged) + " more since it was last said)" : "";
    unlogged = 0;
    std::fprintf(stderr, "kelvix-host: cannot accept a connection: %s (%s)%s; serving goes on\n",
                 failure.reason.c_str(), failure.kind.c_str(), more.c_str());
    std::fflush(stderr);
}

} // namespace kelvix::host::serve
