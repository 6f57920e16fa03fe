/*
 * Checks MultiFetch and FetchService, which run several requests at once, against the local test
 * server, with plain HttpSession::get as the measure of what a request should give. fetch_all()
 * feeds a table of URLs to MultiFetch through a supplier callback and records what each request's
 * callbacks receive; get_one() records the same for a single blocking request. Where timing
 * matters, the tests mostly compare arrival times reported by the server. The cancel tests use
 * bodies the server holds back, wait until four are being received, cancel, and release them at
 * the end.
 */
#include "download/multi_fetch.hpp"

#include "download/fetch_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/whole_file.hpp"
#include "server_suite.hpp"
#include "support/temp_dir.hpp"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one request gave, as the tests of HttpSession::get record it.
struct Fetched {
    bool head_called = false;
    HttpSession::Head head;
    std::string body;
    std::size_t max_piece = 0;
    // Set by on_done alone, so get_one() leaves it false and it is not compared between the two.
    bool done = false;
    HttpSession::Result result;
    std::string error;  // empty when the request did not fail
    // Stays 0 on success and for a failure that is not an HttpError.
    int error_attempts = 0;
};

// Rethrowing is how the type behind the pointer is found. A null pointer and exceptions of other
// types both come to the final 0.
int attempts_of(const std::exception_ptr& e) {
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const HttpError& ex) {
        return ex.attempts();
    } catch (...) {
    }
    return 0;
}

std::string error_text(const std::exception_ptr& e) {
    // Null means that the request did not fail; it must be sorted out first, because rethrowing a
    // null exception_ptr is undefined.
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    }
}

// Fetches `urls` with `settings`, in table order of taking; `order` gets the indexes in the
// order the requests ended.
std::vector<Fetched> fetch_all(const HttpSession& session, MultiFetch::Settings settings,
                               const std::vector<std::string>& urls,
                               std::vector<std::size_t>* order = nullptr) {
    // Given its full size here and never resized, since the callbacks keep references to its
    // elements during run().
    std::vector<Fetched> out(urls.size());
    MultiFetch fetch(session, settings);
    std::size_t next = 0;
    fetch.run([&](MultiFetch::Request& r) {
        // `next` stops at the size of the table, so further calls answer `none` again, and an
        // empty table does so on the first call.
        if (next == urls.size())
            return MultiFetch::Supply::none;
        const std::size_t i = next++;
        Fetched& f = out[i];
        r.url = urls[i];
        // `f` is itself a reference to an element of `out`, so the capture stays valid after the
        // supplier has returned. A local Fetched would be gone by then.
        r.on_head = [&f](const HttpSession::Head& h) {
            f.head_called = true;
            f.head = h;
        };
        r.on_body = [&f](const char* data, std::size_t n) {
            f.max_piece = std::max(f.max_piece, n);
            f.body.append(data, n);
            return true;
        };
        r.on_done = [&f, i, order](const HttpSession::Result& result, std::exception_ptr e) {
            EXPECT_FALSE(f.done) << "ended twice: " << i;
            f.done = true;
            f.result = result;
            f.error = error_text(e);
            f.error_attempts = attempts_of(e);
            if (order)
                order->push_back(i);
        };
        return MultiFetch::Supply::request;
    });
    return out;
}

Fetched get_one(const HttpSession& session, const std::string& url) {
    Fetched f;
    // Each call opens its own connection, so a single request does not depend on what an earlier
    // one left open.
    auto conn = session.open_connection();
    try {
        f.result = session.get(
            *conn, url,
            [&](const HttpSession::Head& h) {
                f.head_called = true;
                f.head = h;
            },
            [&](const char* data, std::size_t n) {
                f.max_piece = std::max(f.max_piece, n);
                f.body.append(data, n);
                return true;
            });
    } catch (const HttpError& e) {
        f.error = e.what();
        f.error_attempts = e.attempts();
    }
    return f;
}

// The server's arrival times of the requests for /busy/<id>.
std::vector<double> arrivals(const HttpSession& session, const std::string& base,
                             const std::string& id) {
    std::vector<double> times;
    // Reads numbers parted by white space until one fails to parse. An empty body gives an empty
    // vector, so callers check the size before they index it.
    std::istringstream in(get_one(session, base + "/arrivals/" + id).body);
    for (double t = 0; in >> t;)
        times.push_back(t);
    return times;
}

// GoogleTest builds a new fixture for each test, so options set on this session do not carry over
// to the next test.
class MultiFetchTest : public test::ServerSuite<> {
  protected:
    HttpSession session;
};

// Side by side, each request ends as it does alone through HttpSession::get: head, body,
// pieces, redirects and error texts.
TEST_F(MultiFetchTest, EachRequestEndsAsItDoesAlone) {
    const std::vector<std::string> urls = {
        url("/img/png/a.png"),
        url("/img/png/a?ct=none"),
        url("/redirect/3/img/gif/x"),
        url("/redirect/31/img/gif/x"),  // one hop too many
        url("/empty/x.png"),
        url("/gzip/x?size=100000"),
        url("/bytes/x?size=300000"),
        url("/status/404/x"),
        url("/status/503/x"),  // no Retry-After: an error at once
        url("/img/jpeg/a b/商品.jpg"),
        "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/x.jpg",
        url("/drop/x"),
    };
    // With 1 job the twelve requests go one after another; with 4 they overlap, and successes run
    // beside redirects, error statuses and broken connections.
    for (const int jobs : {1, 4}) {
        const auto together = fetch_all(session, {.jobs = jobs}, urls);
        for (std::size_t i = 0; i < urls.size(); ++i) {
            SCOPED_TRACE(urls[i] + " jobs " + std::to_string(jobs));
            const Fetched alone = get_one(session, urls[i]);
            const Fetched& f = together[i];
            EXPECT_TRUE(f.done);
            EXPECT_EQ(f.error, alone.error);
            EXPECT_EQ(f.head_called, alone.head_called);
            EXPECT_EQ(f.head.status, alone.head.status);
            EXPECT_EQ(f.head.content_type, alone.head.content_type);
            EXPECT_EQ(f.head.url, alone.head.url);
            EXPECT_EQ(f.body, alone.body);
            // An upper bound and not a comparison with `alone`: how a body is split into pieces
            // may differ from run to run.
            EXPECT_LE(f.max_piece, Config::CHUNK_SIZE);
            EXPECT_EQ(f.result.complete, alone.result.complete);
            // A failing get() throws, which leaves alone.result at its defaults. The number of
            // attempts then has to come from the exception.
            if (alone.error.empty()) {
                EXPECT_EQ(f.result.attempts, alone.result.attempts);
            } else {
                EXPECT_EQ(f.error_attempts, alone.error_attempts);
            }
        }
    }
}

// Over HTTP/1.1 the requests share at most `jobs` connections, kept from one request to the
// next.
TEST_F(MultiFetchTest, AtMostJobsConnections) {
    const std::vector<std::string> urls(40, url("/peer/x"));
    for (const int jobs : {1, 4}) {
        const auto fetched = fetch_all(session, {.jobs = jobs}, urls);
        // The bodies go into a set, so requests that share a connection fall together: 40 requests
        // may leave at most 1 entry with one job and 4 with four.
        std::set<std::string> ports;
        for (const auto& f : fetched) {
            // Asserted before the insert, so that the body of a failed request is not counted as a
            // port.
            ASSERT_EQ(f.error, "");
            ports.insert(f.body);
        }
        EXPECT_LE(ports.size(), static_cast<std::size_t>(jobs)) << "jobs " << jobs;
    }
}

// A 429 or 503 that says when to come back is asked again once, no sooner; without
// Retry-After, or a second time, it is an error.
TEST_F(MultiFetchTest, RetryAfterIsWaitedForThenRetriedOnce) {
    struct Case {
        std::string id;
        std::string query;
        std::size_t requests;  // the server saw
        std::string error;     // start of it; "" for a success
        double least_gap;      // seconds between the first two requests
    };
    // Each id is part of the path and keys its own list of arrivals, so the cases do not mix. %2B
    // is an encoded plus sign; a bare one in a query may be read as a space.
    const Case cases[] = {
        {"sec", "status=429&after=1", 2, "", 1.0},
        // A date has whole seconds: two ahead is at least one away.
        {"date", "status=503&after=date%2B2", 2, "", 1.0},
        {"zero", "status=429&after=0", 2, "", 0.0},
        {"twice", "status=429&after=1&times=2", 2, "429 Client Error: Too Many Requests", 1.0},
        {"none", "status=429", 1, "429 Client Error: Too Many Requests", 0.0},
        {"junk", "status=503&after=soon", 1, "503 Server Error: Service Unavailable", 0.0},
    };
    std::vector<std::string> urls;
    for (const auto& c : cases)
        urls.push_back(url("/busy/" + c.id + "/x.jpg?" + c.query));
    // All six cases go to the same host, so one case's wait may delay another. That is why the
    // gaps are checked only from below.
    const auto fetched = fetch_all(session, {.jobs = 4}, urls);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        if (c.error.empty()) {
            EXPECT_EQ(fetched[i].error, "");
            EXPECT_EQ(fetched[i].head.status, 200);
            EXPECT_TRUE(fetched[i].result.complete);
        } else {
            EXPECT_THAT(fetched[i].error, StartsWith(c.error));
            // When the busy answer is final, the caller gets the error alone and on_head is not
            // called for it.
            EXPECT_FALSE(fetched[i].head_called);
        }
        const auto times = arrivals(session, url(""), c.id);
        // The exact count shows both sides of the rule: two requests where a retry is due, even if
        // the second fails too, and one where none is.
        ASSERT_EQ(times.size(), c.requests);
        if (times.size() == 2) {
            // The 0.05 s is slack for timing: a wait of 1.0 passes from 0.95 up, and a least gap
            // of 0 accepts any gap.
            EXPECT_GE(times[1] - times[0], c.least_gap - 0.05);
        }
    }
}

// The wait is the host's: a request to that host taken meanwhile waits too.
TEST_F(MultiFetchTest, RetryAfterHoldsBackTheHost) {
    // The third is taken once the slow second is in, well after the 429.
    const auto fetched =
        fetch_all(session, {.jobs = 2},
                  {url("/busy/host/x.jpg?status=429&after=1"),
                   url("/stall/x?when=headers&secs=0.3"), url("/busy/later/y.jpg?times=0")});
    // The first request must succeed as well, through its retry after the 429.
    for (const auto& f : fetched) {
        EXPECT_EQ(f.error, "");
    }
    const auto first = arrivals(session, url(""), "host");
    const auto third = arrivals(session, url(""), "later");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(third.size(), 1u);
    // The third request is taken after about 0.3 s, when the stalled one ends. Without the hold it
    // would arrive near that time; 0.95 or more after the first arrival shows that it waited for
    // the host's 1 s.
    EXPECT_GE(third[0] - first[0], 0.95);
}

// One transfer that stalls runs into its own read time-out; the others go on meanwhile.
TEST_F(MultiFetchTest, AStalledTransferStopsNoOther) {
    // Far below the 6 s stall, so the time-out comes before the server goes on.
    session.set_test_options({.read_timeout = 1s});
    // Placed first in the table so that it is taken first and occupies one of the two jobs, while
    // the twelve others pass through the other.
    std::vector<std::string> urls{url("/stall/x?when=body&secs=6")};
    for (int i = 0; i < 12; ++i)
        urls.push_back(url("/bytes/x" + std::to_string(i) + "?size=20000"));
    std::vector<std::size_t> order;
    const auto fetched = fetch_all(session, {.jobs = 2}, urls, &order);
    EXPECT_THAT(fetched[0].error, StartsWith("Read timed out (no data for 1 s)"));
    for (std::size_t i = 1; i < urls.size(); ++i) {
        EXPECT_EQ(fetched[i].error, "") << urls[i];
        EXPECT_EQ(fetched[i].body.size(), 20000u);
    }
    // Guards order.back() below, and shows that no request was left without an end.
    ASSERT_EQ(order.size(), urls.size());
    EXPECT_EQ(order.back(), 0u) << "the stalled transfer ended before the others";

    // The time-out of the run, not the session's, when one is given.
    const auto own =
        fetch_all(session, {.jobs = 2, .read_timeout = 2s}, {url("/stall/y?when=headers&secs=6")});
    // The session still has its 1 s from above, so the "2 s" in the text proves which setting won.
    // This stall comes before the headers, the earlier one in the body.
    EXPECT_THAT(own[0].error, StartsWith("Read timed out (no data for 2 s)"));
}

// A cancel from another thread with four bodies on their way: every request ends, not
// complete and without error, and the bodies' temporary files are gone.
TEST_F(MultiFetchTest, CancelWithFourInFlightLeavesNoTemporaryFile) {
    test::TempDir dir;
    MultiFetch fetch(session, {.jobs = 4});
    struct Item {
        // Filled only when the head arrives; a request that ends before that has no file to
        // discard.
        std::optional<WholeFile> file;
        bool done = false;
        HttpSession::Result result;
        std::string error;
    };
    // Two more than the four jobs, so that some are still waiting in the table when the cancel
    // comes.
    std::vector<Item> items(6);
    std::mutex mutex;
    // Indexes whose body has begun, guarded by `mutex` because the canceller reads it from its own
    // thread. Being a set, it counts a body once however many pieces come.
    std::set<std::size_t> receiving;
    std::size_t next = 0;
    std::jthread canceller([&](std::stop_token stop) {
        // Polls for at most 1000 times 10 ms, about 10 s, and then cancels anyway, so a run that
        // never gets four bodies still ends and fails in the checks. The stop token shortens this
        // if an exception leaves the test and the jthread is destroyed.
        for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) {
            {
                // The lock lives only in this inner block. Held through the sleep, it would keep
                // on_body waiting.
                const std::lock_guard lock(mutex);
                if (receiving.size() == 4)
                    break;
            }
            std::this_thread::sleep_for(10ms);
        }
        fetch.cancel();
    });
    fetch.run([&](MultiFetch::Request& r) {
        if (next == items.size())
            return MultiFetch::Supply::none;
        const std::size_t i = next++;
        Item& item = items[i];
        r.url = url("/hold/cancel" + std::to_string(i) + "/x.png");
        r.on_head = [&, i](const HttpSession::Head&) {
            item.file.emplace(dir.file(std::to_string(i) + ".png"));
        };
        r.on_body = [&, i](const char* data, std::size_t n) {
            // Written before the index is recorded, so once the canceller counts four, four files
            // have already been given data.
            item.file->write(data, n);
            const std::lock_guard lock(mutex);
            receiving.insert(i);
            return true;
        };
        r.on_done = [&item](const HttpSession::Result& result, std::exception_ptr e) {
            item.done = true;
            item.result = result;
            item.error = error_text(e);
            if (item.file && !result.complete)
                item.file->discard();
        };
        return MultiFetch::Supply::request;
    });
    canceller.join();
    // The two beyond the four in flight were never taken.
    ASSERT_EQ(next, 4u);
    for (std::size_t i = 0; i < next; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(items[i].done);
        EXPECT_FALSE(items[i].result.complete);
        EXPECT_EQ(items[i].error, "");
    }
    // `items` still exists here, so the folder must be empty through discard() and not through the
    // destructors of the files.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Asks for the release of all six names, including the two that were never requested, so no
    // held response is left waiting on the server.
    for (std::size_t i = 0; i < items.size(); ++i)
        get_one(session, url("/release/cancel" + std::to_string(i)));
}

// Callers on threads of their own, each waiting for its request as with HttpSession::get,
// share the network thread; a cancel lets every one of them go, and later ones at once.
TEST_F(MultiFetchTest, CallersOnTheirOwnThreadsShareTheNetworkThread) {
    const std::vector<std::string> paths = {"/img/png/a.png", "/status/404/x", "/gzip/x?size=50000",
                                            "/redirect/2/img/gif/x"};
    std::vector<Fetched> alone;
    for (const auto& p : paths)
        alone.push_back(get_one(session, url(p)));
    {
        FetchService service(session, {.jobs = 3});
        // Each caller appends only to its own inner vector, and the outer one keeps its size, so
        // no lock is needed. Six callers with four paths make 24 requests over three jobs.
        std::vector<std::vector<Fetched>> got(6);
        {
            // The end of this block joins the threads, so `got` is complete before it is compared.
            std::vector<std::jthread> callers;
            for (auto& mine : got) {
                // `mine` is a reference into `got`, so capturing it by reference stays valid after
                // the loop has moved on.
                callers.emplace_back([&] {
                    for (const auto& p : paths) {
                        Fetched f;
                        // HttpError is caught inside the thread, because an exception that leaves
                        // a thread's function ends the whole process.
                        try {
                            f.result = service.get(
                                url(p), [&f](const HttpSession::Head& h) { f.head = h; },
                                [&f](const char* data, std::size_t n) {
                                    f.body.append(data, n);
                                    return true;
                                });
                        } catch (const HttpError& e) {
                            f.error = e.what();
                        }
                        mine.push_back(std::move(f));
                    }
                });
            }
        }
        for (const auto& mine : got) {
            ASSERT_EQ(mine.size(), paths.size());
            for (std::size_t i = 0; i < paths.size(); ++i) {
                EXPECT_EQ(mine[i].error, alone[i].error) << paths[i];
                EXPECT_EQ(mine[i].body, alone[i].body) << paths[i];
                EXPECT_EQ(mine[i].head.status, alone[i].head.status) << paths[i];
            }
        }
    }

    // A service of its own for the cancel, since a cancelled one also ends the requests made
    // later.
    FetchService service(session, {.jobs = 4});
    std::atomic<int> receiving{0};
    std::atomic<int> incomplete{0};
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 4; ++i) {
            callers.emplace_back([&, i] {
                // Raises `receiving` once per caller, on the first piece, so that 4 means four
                // callers with a body under way and not four pieces.
                bool counted = false;
                // No exception is caught here: a cancelled get() has to return an incomplete
                // result, not throw.
                const auto r = service.get(
                    url("/hold/service" + std::to_string(i) + "/x.png"),
                    [](const HttpSession::Head&) {},
                    [&](const char*, std::size_t) {
                        if (!counted)
                            ++receiving;
                        counted = true;
                        return true;
                    });
                if (!r.complete)
                    ++incomplete;
            });
        }
        // Gives up after about 10 s, so missing bodies cannot keep the test here for ever.
        for (int i = 0; i < 1000 && receiving.load() < 4; ++i)
            std::this_thread::sleep_for(10ms);
        // Must come before the block ends: there the jthreads are joined, and their callers would
        // still be waiting for held bodies.
        service.cancel();
    }
    EXPECT_EQ(incomplete.load(), 4);
    // This image is not held back by the server, so an incomplete result can only come from the
    // earlier cancel.
    const auto after = service.get(
        url("/img/png/a.png"), [](const HttpSession::Head&) {},
        [](const char*, std::size_t) { return true; });
    EXPECT_FALSE(after.complete);
    for (int i = 0; i < 4; ++i)
        get_one(session, url("/release/service" + std::to_string(i)));
}

}  // namespace
}  // namespace kestrova
