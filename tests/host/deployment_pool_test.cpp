// The senders of a fleet run against a server of the test's own that any
// thread may call: each deployment is sent once, at most K at a time, and
// none starts once the run is to stop or while an answer that may be a
// failure waits for its judgement.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "deployment_pool.h"
#include "deployment_statement.h"
#include "host_test_support.h"
#include "run_stop.h"

namespace {

using hosttest::selectAnswer;
using zelhost::DeploymentPool;
using zelhost::PooledDeployment;

// The server's side, shared by every transport made from it: answers each
// deployment of a managed system with success (or RETVAL 7 for the failing
// ones), holding each answer until released; the agents' rows answer
// VXONLINE Y from their second read on.
struct Server {
    // Guards everything below. The tests read sent and mostInFlight without it, but only after
    // finish(), and they fill failing before start().
    std::mutex lock;
    // Serves two kinds of waiter, senders waiting for their release and a test waiting for
    // arrivals, hence notify_all throughout: waking just one could wake the wrong kind.
    std::condition_variable changed;
    std::map<std::string, int> sent;  // managed system -> deployments received
    std::map<std::string, int> rowReads;
    std::set<std::string> failing;
    std::set<std::string> released;
    bool releaseAll = false;
    int inFlight = 0;
    int mostInFlight = 0;

    // Tells the two kinds of request apart by their text. A row read is answered at once; a
    // deployment is counted, held until its system is released, and then answered. Counting comes
    // before holding, so a test can see that a command has arrived while its answer is still out.
    zelhost::TransportReply answer(const std::string &envelope) {
        std::unique_lock<std::mutex> hold(lock);
        const size_t at = envelope.find("NODE = '");
        if (envelope.find("VXONLINE") != std::string::npos && at != std::string::npos) {
            const std::string system =
                envelope.substr(at + 8, envelope.find('\'', at + 8) - at - 8);
            // The first read of a system counts to 1 and answers N, the second counts to 2 and
            // answers Y.
            const bool back = ++rowReads[system] >= 2;
            return hosttest::ScriptedTransport::ok(selectAnswer(
                std::string("<zel:Row><VXONLINE>") + (back ? "Y" : "N") + "</VXONLINE></zel:Row>"));
        }
        // 9 is the length of the opening tag. The text between the tags has to be decoded before
        // it can be classified as a statement.
        const size_t start = envelope.find("<zel:sql>") + 9;
        std::string sql;
        zelhost::decodeStatement(envelope.substr(start, envelope.find("</zel:sql>") - start), &sql);
        const std::string system = zelhost::classifyStatement(sql).target.managedSystem;
        ++sent[system];
        // The highest number held at the same time, which is what shows how many senders really
        // overlapped.
        mostInFlight = std::max(mostInFlight, ++inFlight);
        changed.notify_all();
        // Waiting gives up the lock, so other senders can come in and be counted meanwhile. The
        // condition is tested before sleeping, so a release made before the deployment arrives is
        // not lost.
        changed.wait(hold, [&] { return releaseAll || released.count(system) != 0; });
        --inFlight;
        const bool fails = failing.count(system) != 0;
        return hosttest::ScriptedTransport::ok(
            selectAnswer(std::string("<zel:Row><RETVAL>") + (fails ? "7" : "0") +
                         "</RETVAL><RETMSGID></RETMSGID><RETMSGPARM></RETMSGPARM></zel:Row>"));
    }
    void release(const std::string &system) {
        std::lock_guard<std::mutex> hold(lock);
        released.insert(system);
        changed.notify_all();
    }
    void releaseEvery() {
        std::lock_guard<std::mutex> hold(lock);
        releaseAll = true;
        changed.notify_all();
    }
    // Waits until n deployments arrived in all.
    void awaitSent(int n) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] {
            int total = 0;
            for (const auto &entry : sent) {
                total += entry.second;
            }
            return total >= n;
        });
    }
};

// One for each sender, all passing to the same Server. Shared ownership keeps the server alive as
// long as any transport is.
class ServerTransport : public zelhost::Transport {
  public:
    explicit ServerTransport(std::shared_ptr<Server> server) : server_(std::move(server)) {}
    zelhost::TransportReply post(const std::string &envelope) override {
        return server_->answer(envelope);
    }
    std::string address() const override { return "test://server"; }
    std::string user() const override { return "tester"; }

  private:
    std::shared_ptr<Server> server_;
};

// The key under which the server counts, fails and releases a deployment; it must be the same text
// as TARGETMSN in the statement. Number 3 is h3:LZ.
std::string systemName(int i) {
    return "h" + std::to_string(i) + ":LZ";
}

std::vector<PooledDeployment> deployments(int n) {
    std::vector<PooledDeployment> list;
    for (int i = 0; i < n; ++i) {
        PooledDeployment d;
        d.statement = "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = '" +
                      systemName(i) + "' AND NODEID = 'h" + std::to_string(i) +
                      ":VQ' AND PRODUCT = 'LZ' AND COMMAND = 'RESTART'";
        // Classified from the statement itself, just as the server does on arrival, so both sides
        // agree on the managed system.
        d.target = zelhost::classifyStatement(d.statement).target;
        list.push_back(d);
    }
    return list;
}

std::vector<std::shared_ptr<zelhost::Transport>> transports(const std::shared_ptr<Server> &server,
                                                            size_t n) {
    std::vector<std::shared_ptr<zelhost::Transport>> list;
    for (size_t i = 0; i < n; ++i) {
        list.push_back(std::make_shared<ServerTransport>(server));
    }
    return list;
}

class Pool : public ::testing::Test {
  protected:
    // The stop state belongs to the process. Cleared on both sides of a test, so that an interrupt
    // raised in one cannot stop the senders of another.
    void SetUp() override { zelhost::resetStopState(); }
    void TearDown() override { zelhost::resetStopState(); }
    std::shared_ptr<Server> server_ = std::make_shared<Server>();
};

TEST_F(Pool, SendsEachDeploymentOnceWithAtMostKInFlight) {
    zelhost::FleetSettings settings;
    settings.parallel = 4;
    DeploymentPool pool(deployments(30), settings, transports(server_, 4));
    pool.start();
    // Nothing is released until all four are waiting. Without this, quick answers might never
    // overlap and the peak of 4 would be a matter of luck.
    server_->awaitSent(4);  // all four senders hold an answer
    server_->releaseEvery();
    for (size_t i = 0; i < pool.size(); ++i) {
        ASSERT_TRUE(pool.started(i));
        EXPECT_EQ(pool.result(i).outcome.status, ZELHOST_SEND_OK);
        // Each answer is judged before the next is asked for, as senders may hold back until a
        // doubtful one is settled.
        pool.judged(i, false);
    }
    pool.finish();
    EXPECT_EQ(server_->mostInFlight, 4);
    ASSERT_EQ(server_->sent.size(), 30u);
    for (const auto &entry : server_->sent) {
        EXPECT_EQ(entry.second, 1) << entry.first;
    }
    EXPECT_EQ(pool.failures(), 0u);
}

TEST_F(Pool, AnAnswerThatMayBeAFailureHoldsNewCommandsUntilItIsJudged) {
    server_->failing = {systemName(0)};
    zelhost::FleetSettings settings;
    settings.parallel = 3;
    settings.maxFailures = 0;  // --keep-going
    DeploymentPool pool(deployments(6), settings, transports(server_, 3));
    pool.start();
    server_->awaitSent(3);
    server_->release(systemName(0));
    const zelhost::PoolResult failed = pool.result(0);
    EXPECT_TRUE(DeploymentPool::mayBeFailure(failed.outcome));
    // The sender of deployment 0 is free, but starts nothing until the judgement.
    server_->release(systemName(1));
    // Waiting for this answer makes sure a second sender is free as well. Only deployment 2 is
    // still held, yet the count stays at the first three.
    pool.result(1);
    EXPECT_EQ(pool.startedCount(), 3u);
    // Judged a failure, but a limit of 0 means no limit, so sending goes on and deployment 3
    // starts.
    pool.judged(0, true);
    EXPECT_TRUE(pool.started(3));
    server_->releaseEvery();
    // Starts at 1 because deployment 0 has been judged already.
    for (size_t i = 1; i < pool.size(); ++i) {
        ASSERT_TRUE(pool.started(i));
        pool.result(i);
        pool.judged(i, false);
    }
    pool.finish();
    EXPECT_EQ(pool.failures(), 1u);
    EXPECT_FALSE(pool.budgetSpent());
    EXPECT_EQ(server_->sent.size(), 6u);
}

TEST_F(Pool, TheFirstFailureSpendsTheDefaultBudgetAndThoseInFlightFinish) {
    server_->failing = {systemName(0)};
    zelhost::FleetSettings settings;
    settings.parallel = 3;
    // maxFailures is left at its default, which a single failure uses up.
    DeploymentPool pool(deployments(10), settings, transports(server_, 3));
    pool.start();
    server_->awaitSent(3);
    server_->release(systemName(0));
    EXPECT_TRUE(DeploymentPool::mayBeFailure(pool.result(0).outcome));
    pool.judged(0, true);
    EXPECT_TRUE(pool.budgetSpent());
    // Comes after the judgement, so the senders become free only when the budget is already spent.
    // Three of the ten were sent and it stays at three.
    server_->releaseEvery();
    EXPECT_TRUE(pool.started(2));   // in flight when the failure came: it finishes
    EXPECT_FALSE(pool.started(3));  // never started
    EXPECT_FALSE(DeploymentPool::mayBeFailure(pool.result(2).outcome));
    pool.finish();
    EXPECT_EQ(server_->sent.size(), 3u);
}

TEST_F(Pool, AnInterruptStartsNothingMore) {
    zelhost::FleetSettings settings;
    settings.parallel = 2;
    DeploymentPool pool(deployments(8), settings, transports(server_, 2));
    pool.start();
    server_->awaitSent(2);
    // Raised while both answers are still held. If they were released first, the free senders
    // could start deployments 2 and 3 before the stop was seen.
    zelhost::requestInterrupt();
    pool.wake();
    server_->releaseEvery();
    EXPECT_EQ(pool.result(0).outcome.status, ZELHOST_SEND_OK);
    EXPECT_EQ(pool.result(1).outcome.status, ZELHOST_SEND_OK);
    EXPECT_FALSE(pool.started(2));
    pool.finish();
    EXPECT_EQ(server_->sent.size(), 2u);
    // The first interrupt only stops new commands and lets those in flight finish; the second
    // gives up the transfers themselves.
    EXPECT_FALSE(zelhost::transfersAbandoned());
    zelhost::requestInterrupt();
    EXPECT_TRUE(zelhost::transfersAbandoned());
}

TEST_F(Pool, WithWaitEachAgentsRowIsReadUntilItIsBack) {
    zelhost::FleetSettings settings;
    settings.parallel = 2;
    settings.wait = true;
    settings.waitInterval = std::chrono::milliseconds(1);
    DeploymentPool pool(deployments(4), settings, transports(server_, 2));
    // Released before the start, so no deployment is held and the test can simply collect the
    // results.
    server_->releaseEvery();
    pool.start();
    for (size_t i = 0; i < pool.size(); ++i) {
        const zelhost::PoolResult result = pool.result(i);
        EXPECT_TRUE(result.waited);
        EXPECT_EQ(result.back.state, zelhost::BackOnlineResult::State::Back);
        // The server answers N and then Y, so exactly two reads are needed for each agent.
        EXPECT_EQ(result.back.reads, 2);
        pool.judged(i, false);
    }
    pool.finish();
}

TEST(RunStop, TheGracePeriodEndsInAbandonment) {
    zelhost::resetStopState();
    EXPECT_FALSE(zelhost::stopRequested());
    // With no grace period the deadline is reached at once, so a single interrupt already abandons
    // the transfers. With an hour, below, it does not.
    zelhost::setGracePeriod(std::chrono::milliseconds(0));
    zelhost::requestInterrupt();
    EXPECT_EQ(zelhost::stopCause(), zelhost::StopCause::Interrupt);
    EXPECT_TRUE(zelhost::transfersAbandoned());
    zelhost::resetStopState();
    zelhost::setGracePeriod(std::chrono::hours(1));
    zelhost::requestInterrupt();
    EXPECT_FALSE(zelhost::transfersAbandoned());
    EXPECT_GT(zelhost::graceDeadline(), std::chrono::steady_clock::now());
    // This test has no fixture to clean up after it, so it clears the interrupt itself.
    zelhost::resetStopState();
}

}  // namespace
