// The agent under callers that try to hold it, as a process on 127.0.0.1: costly calls in flight while
// a hub's ordinary statement is answered, cancelled calls that stop and free their place, the bound
// per caller, the cost bound of a call, a stop by SIGTERM with calls under way, and a database in WAL
// mode refused.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "host/link/wire/member.grpc.pb.h"
#include "support/remote_group.h"
#include "support/tool_run.h"

namespace vextest {
namespace {

using vex::member::v1::RowBatch;

// A SELECT the agent admits (on its own table) whose subquery never ends: only a stop ends it.
const char kEndless[] =
    "SELECT STRUCTN FROM VEX.LGB_POOL WHERE (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
    "SELECT count(*) FROM r) > 0";
const char kOrdinary[] = "SELECT STRUCTN, RD_COUNT FROM VEX.LGB_POOL WHERE STRUCTT = 'CACHE'";

// One call with its deadline: its status and the rows it read.
std::pair<grpc::Status, int> call(const std::string& address, const std::string& node, const std::string& sql,
                                  std::chrono::milliseconds deadline) {
    auto stub = vex::member::v1::Member::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    vex::member::v1::Statement statement;
    statement.set_node(node);
    statement.set_sql(sql);
    auto reader = stub->Run(&context, statement);
    RowBatch batch;
    int rows = 0;
    while (reader->Read(&batch)) rows += batch.rows();
    return {reader->Finish(), rows};
}

class AgentHostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        nodes_ = memberNodes(1);
        nodeList(script_, nodes_);
        memberRowsFor(script_, nodes_, 31, 5);
        std::string error;
        ASSERT_TRUE(writeDatabase(dir_.file("m.db"), script_.schema(), script_.rows(), &error)) << error;
    }
    std::unique_ptr<AgentProcess> start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--db", dir_.file("m.db"), "--node", nodes_[0].thrunode};
        args.insert(args.end(), extra.begin(), extra.end());
        auto agent = std::make_unique<AgentProcess>(VEXMEMBER, args, dir_, "agent" + std::to_string(++count_));
        EXPECT_NE(agent->port(), 0) << agent->log();
        return agent;
    }
    // `count` endless calls from threads, each given up by its client after `deadline` once admitted.
    std::vector<std::thread> costlyCalls(const AgentProcess& agent, int count, std::chrono::milliseconds deadline,
                                         std::atomic<int>* ended) {
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&agent, deadline, ended, this] {
                // Refused while the caller is at its bound (other calls of the test's own): asked again,
                // at most 200 times, until admitted.
                for (int attempt = 0; attempt < 200; ++attempt) {
                    grpc::Status status = call(agent.address(), nodes_[0].thrunode, kEndless, deadline).first;
                    if (status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED ||
                        !status.error_message().starts_with("too many calls")) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ++*ended;
            });
        }
        return threads;
    }
    // Ordinary calls, at most `tries` of them 20 ms apart, until `stop` accepts one's status: that
    // status, or the last one.
    grpc::Status pollOrdinary(const AgentProcess& agent, int tries,
                              const std::function<bool(const grpc::Status&)>& stop) {
        grpc::Status status;
        for (int i = 0; i < tries; ++i) {
            status = call(agent.address(), nodes_[0].thrunode, kOrdinary, std::chrono::seconds(5)).first;
            if (stop(status)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status;
    }

    ScratchDir dir_{"agenthostile"};
    std::vector<MemberNode> nodes_;
    GroupScript script_;
    int count_ = 0;
};

// Thirty costly calls in flight, each given up by its client after 3 s: a hub's ordinary statement is
// answered meanwhile, with its rows, and the costly ones end when their clients give them up.
TEST_F(AgentHostileTest, AnOrdinaryStatementIsAnsweredWhileThirtyCostlyCallsAreInFlight) {
    auto agent = start({"--max-calls-per-caller", "64", "--deadline-ms", "60000", "--call-limit-ms", "60000"});
    std::atomic<int> ended{0};
    std::vector<std::thread> costly = costlyCalls(*agent, 30, std::chrono::seconds(3), &ended);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the calls reach the agent
    auto [status, rows] = call(agent->address(), nodes_[0].thrunode, kOrdinary, std::chrono::milliseconds(2000));
    EXPECT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
    EXPECT_GT(rows, 0);
    EXPECT_LT(ended.load(), 30) << "the costly calls had ended before the ordinary one was asked";
    for (std::thread& t : costly) t.join();
    EXPECT_EQ(agent->process().stop(), 0) << agent->log();
}

// A caller at its bound is refused at once; once its calls are given up (the statements stop at their
// next step, though their own limits are a minute), its next call is admitted.
TEST_F(AgentHostileTest, ACallerAtItsBoundIsRefusedAndItsCancelledCallsFreeTheirPlaces) {
    auto agent = start({"--max-calls-per-caller", "4", "--deadline-ms", "60000", "--call-limit-ms", "60000"});
    std::atomic<int> ended{0};
    std::vector<std::thread> costly = costlyCalls(*agent, 4, std::chrono::seconds(2), &ended);
    // Once the four are under way, an ordinary call of the same caller is refused (at most 1 s).
    grpc::Status refused = pollOrdinary(
        *agent, 50, [](const grpc::Status& s) { return s.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED; });
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << refused.error_message();
    EXPECT_EQ(ended.load(), 0);
    for (std::thread& t : costly) t.join();
    // Given up after 2 s, they stop within a step: the caller's next call is served (at most 1 s on).
    grpc::Status served = pollOrdinary(*agent, 50, [](const grpc::Status& s) { return s.ok(); });
    EXPECT_TRUE(served.ok()) << served.error_code() << " " << served.error_message();
    EXPECT_EQ(agent->process().stop(), 0) << agent->log();
}

// The cost bound of a call: its whole statement, however its steps fall, within --call-limit-ms, the
// piece deadline being far longer.
TEST_F(AgentHostileTest, ACallPastItsCostBoundIsStopped) {
    auto agent = start({"--call-limit-ms", "300", "--deadline-ms", "60000"});
    auto [status, rows] = call(agent->address(), nodes_[0].thrunode, kEndless, std::chrono::seconds(20));
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
    EXPECT_EQ(status.error_message(), "the call ran more than 300 ms");
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(agent->process().stop(), 0) << agent->log();
}

// SIGTERM with thirty costly calls under way: the agent ends within 2 s, with status 0.
TEST_F(AgentHostileTest, SigtermStopsTheAgentWithinTwoSecondsWhateverIsUnderWay) {
    auto agent = start({"--max-calls-per-caller", "64", "--deadline-ms", "60000", "--call-limit-ms", "60000"});
    std::atomic<int> ended{0};
    std::vector<std::thread> costly = costlyCalls(*agent, 30, std::chrono::seconds(20), &ended);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the calls reach the agent
    agent->process().signal(SIGTERM);
    const bool stopped = agent->process().waitFor(std::chrono::seconds(2));
    EXPECT_TRUE(stopped) << "the agent was still running 2 s after SIGTERM";
    if (stopped) {
        EXPECT_EQ(agent->process().status(), 0) << agent->log();
    }
    agent->process().stop();
    for (std::thread& t : costly) t.join();
    EXPECT_EQ(ended.load(), 30);
}

// A database in WAL mode is refused at the start, as the hub's tools refuse it.
TEST_F(AgentHostileTest, ADatabaseInWalModeIsRefused) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file("m.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ToolRun run = runProgram(VEXMEMBER, {"--db", dir_.file("m.db"), "--node", nodes_[0].thrunode});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "vexmember: " + dir_.file("m.db") +
                           " is in WAL mode, which the agent does not open (it would write beside it); make a copy in "
                           "rollback mode: sqlite3 COPY 'PRAGMA journal_mode = DELETE'\n");
}

}  // namespace
}  // namespace vextest
