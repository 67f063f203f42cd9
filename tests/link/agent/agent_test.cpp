// The agent as a process: what it runs and refuses, its health service, its database file replaced
// under it, where it listens, and mutual TLS.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "grpc/health/v1/health.grpc.pb.h"
#include "host/link/wire/member.grpc.pb.h"
#include "host/link/wire/row_batch.h"
#include "support/remote_group.h"
#include "support/test_certificates.h"
#include "support/tool_run.h"

namespace vextest {
namespace {

using vex::member::v1::RowBatch;

// A row as the agent sent it, its texts copied out of their batch.
struct Cell {
    vexhost::ColumnValue::Kind kind;
    int64_t integer;
    // Owned by the cell because ask() reads every message of a stream into one RowBatch, and the
    // rows must outlive it.
    std::string text;
};

// Rows that arrived before a stream failed stay in `rows`, so a filled `rows` does not mean
// success. After a bad batch the call is cancelled, which makes `status` a poor guide to the
// cause, and `badBatch` has to be looked at as well.
struct Answer {
    grpc::Status status;
    std::vector<std::vector<Cell>> rows;
    std::string badBatch;  // why a batch did not add up, if one did not
};

// Runs one statement over a plaintext channel of its own and drains the whole stream before
// returning. Node and SQL go out exactly as given, so a caller can test odd spellings. Nothing is
// asserted here: a refusal, a timeout and an unreachable agent all come back in the Answer.
Answer ask(const std::string& address, const std::string& node, const std::string& sql) {
    auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
    auto stub = vex::member::v1::Member::NewStub(channel);
    grpc::ClientContext context;
    // Bounds the whole call, connecting included, so an agent that hangs yields DEADLINE_EXCEEDED
    // instead of blocking the test run.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    vex::member::v1::Statement statement;
    statement.set_node(node);
    statement.set_sql(sql);
    auto reader = stub->Run(&context, statement);
    Answer answer;
    RowBatch batch;
    vexmember::RowBatchReader rows;
    std::vector<vexhost::ColumnValue> row;
    while (reader->Read(&batch)) {
        // Leaves the stream with messages possibly unread, which is why the call is cancelled
        // below before Finish.
        if (!rows.open(batch, &answer.badBatch)) break;
        while (!rows.atEnd()) {
            rows.next(&row);
            answer.rows.emplace_back();
            for (const vexhost::ColumnValue& value : row)
                answer.rows.back().push_back(Cell{value.kind, value.integer, std::string(value.text)});
        }
    }
    // Finish waits for the call to end, and an agent still sending rows that nobody reads might
    // not end it before the deadline. Cancelling first lets Finish return promptly.
    if (!answer.badBatch.empty()) context.TryCancel();
    answer.status = reader->Finish();
    return answer;
}

// Prepares a database of two nodes but starts no agent, so that a test can rewrite m.db first.
// Agents serve nodes_[0] only, which makes nodes_[1] a node that the database lists and the agent
// must still refuse. Agents are locals of the test bodies and so are destroyed before the
// directory that holds their files.
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        nodes_ = memberNodes(2);
        nodeList(script_, nodes_);
        memberRowsFor(script_, nodes_, 11, 5);
        std::string error;
        ASSERT_TRUE(writeDatabase(dir_.file("m.db"), script_.schema(), script_.rows(), &error)) << error;
    }
    // Starts an agent for the first node on the present m.db, with `extra` placed after the
    // default options. A port of 0 means that it did not come up. That is an EXPECT because the
    // ASSERT macros cannot be used in a function that returns a value, so the test goes on with
    // the failure recorded.
    std::unique_ptr<AgentProcess> start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--db", dir_.file("m.db"), "--node", nodes_[0].thrunode};
        args.insert(args.end(), extra.begin(), extra.end());
        auto agent = std::make_unique<AgentProcess>(VEXMEMBER, args, dir_, "agent" + std::to_string(++count_));
        EXPECT_NE(agent->port(), 0) << agent->log();
        return agent;
    }
    ScratchDir dir_{"agent"};
    std::vector<MemberNode> nodes_;
    // Kept after SetUp so that a test can add rows to the same script and write the file again.
    GroupScript script_;
    // Raised before use, so the agents of one test are named agent1, agent2 and so on.
    int count_ = 0;
};

// Ends inside its WHERE clause so that a case can append a further AND condition. The second
// column is the integer one that the first test checks.
const char kPoolSelect[] = "SELECT STRUCTN, RD_COUNT FROM VEX.LGB_POOL WHERE STRUCTT = 'CACHE'";

TEST_F(AgentTest, RunsItsOwnNodesSelectsAndRefusesTheRest) {
    auto agent = start();
    // The two trailing blanks check that the agent disregards them when it matches the node name.
    Answer own = ask(agent->address(), nodes_[0].thrunode + "  ", kPoolSelect);
    ASSERT_TRUE(own.status.ok()) << own.status.error_message();
    EXPECT_EQ(own.badBatch, "");
    EXPECT_GT(own.rows.size(), 0u);
    for (const auto& row : own.rows) {
        // Fatal, because the next line indexes the second column.
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[1].kind, vexhost::ColumnValue::Kind::kInteger);
    }
    struct Case {
        std::string node;
        std::string sql;
        grpc::StatusCode code;
        // A fragment to be found in the status message, not the whole of it.
        const char* message;
    };
    // The first case names a node that is in the database but is not the one this agent was
    // started for. The others use the agent's own node, so it is the statement that gets refused.
    const Case cases[] = {
        {nodes_[1].thrunode, kPoolSelect, grpc::StatusCode::NOT_FOUND, "unknown node"},
        {nodes_[0].thrunode, "SELECT THRUNODE FROM W9SRV.INODESTS", grpc::StatusCode::INVALID_ARGUMENT,
         "only its own tables"},
        {nodes_[0].thrunode, "SELECT NODE FROM MEMBER_NODE", grpc::StatusCode::INVALID_ARGUMENT, "unknown name"},
        {nodes_[0].thrunode, "DELETE FROM VEX.LGB_POOL", grpc::StatusCode::INVALID_ARGUMENT, "only SELECT"},
        {nodes_[0].thrunode, std::string(kPoolSelect) + " AND 1 IN (SELECT 1 FROM VEX.LGB_POOL)",
         grpc::StatusCode::INVALID_ARGUMENT, "more than one AT clause"},
        {nodes_[0].thrunode, "SELECT nosuch FROM VEX.LGB_POOL", grpc::StatusCode::INVALID_ARGUMENT, "no such column"},
    };
    for (const Case& c : cases) {
        Answer refused = ask(agent->address(), c.node, c.sql);
        EXPECT_EQ(refused.status.error_code(), c.code) << c.sql << ": " << refused.status.error_message();
        EXPECT_NE(refused.status.error_message().find(c.message), std::string::npos) << refused.status.error_message();
        // A refusal must come before any row has been sent.
        EXPECT_TRUE(refused.rows.empty());
    }
    // The refusals left the agent serving.
    EXPECT_EQ(ask(agent->address(), nodes_[0].thrunode, kPoolSelect).rows.size(), own.rows.size());
}

// The agent sends each value as the hub's fetch delivers it: a CHAR value cut at its width and without
// the trailing blanks the hub pads again, an untyped value whole, an integer as its number.
TEST_F(AgentTest, SendsEachValueAsTheHubDeliversIt) {
    PoolValues odd;
    // 25 characters; the typed column is expected to come back as its first 16,
    // "A_STRUCTURE_NAME".
    odd.structn = "A_STRUCTURE_NAME_TOO_LONG";
    odd.smfid = "S ";  // shorter than its field, with a blank of its own
    odd.idname = "ODD";
    // Comes back as RD_COUNT; a negative value shows that the sign survives the encoding.
    odd.counts[0] = -3;
    script_.pool(nodes_[0].thrunode, odd);
    std::string error;
    // Must come before start(): SetUp has already written the file without the odd row.
    ASSERT_TRUE(writeDatabase(dir_.file("m.db"), script_.schema(), script_.rows(), &error)) << error;
    auto agent = start();
    // The first and last columns carry the same value, once as a declared column and once as an
    // expression without a declared type, so one row shows both the cut and the uncut form.
    Answer answer = ask(agent->address(), nodes_[0].thrunode,
                        "SELECT STRUCTN, SMFID, RD_COUNT, STRUCTN || '' FROM VEX.LGB_POOL WHERE IDNAME = 'ODD'");
    ASSERT_TRUE(answer.status.ok()) << answer.status.error_message();
    ASSERT_EQ(answer.rows.size(), 1u);
    const std::vector<Cell>& row = answer.rows[0];
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0].kind, vexhost::ColumnValue::Kind::kText);
    EXPECT_EQ(row[0].text, "A_STRUCTURE_NAME");
    EXPECT_EQ(row[1].text, "S");
    EXPECT_EQ(row[2].kind, vexhost::ColumnValue::Kind::kInteger);
    EXPECT_EQ(row[2].integer, -3);
    EXPECT_EQ(row[3].text, "A_STRUCTURE_NAME_TOO_LONG");
}

TEST_F(AgentTest, AStatementPastTheDeadlineIsStopped) {
    auto agent = start({"--deadline-ms", "200"});
    // The recursion has no end condition, so the count never completes and no row is ever
    // produced. The agent therefore has to break into a running evaluation; checking the time
    // between rows would not be enough.
    const std::string endless =
        "SELECT STRUCTN FROM VEX.LGB_POOL WHERE (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
        "SELECT count(*) FROM r) > 0";
    Answer stopped = ask(agent->address(), nodes_[0].thrunode, endless);
    EXPECT_EQ(stopped.status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << stopped.status.error_message();
    // The client's own 5 s deadline would give the same status code. Only this message shows that
    // the agent's 200 ms limit ended the statement.
    EXPECT_NE(stopped.status.error_message().find("statement stopped"), std::string::npos);
}

TEST_F(AgentTest, AnswersItsHealthCheck) {
    auto agent = start();
    auto stub =
        grpc::health::v1::Health::NewStub(grpc::CreateChannel(agent->address(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    grpc::health::v1::HealthCheckResponse response;
    // A request that names no service asks for the health of the server as a whole.
    ASSERT_TRUE(stub->Check(&context, {}, &response).ok());
    EXPECT_EQ(response.status(), grpc::health::v1::HealthCheckResponse::SERVING);
    // The exit status after a requested stop, which must be 0.
    EXPECT_EQ(agent->process().stop(), 0);
}

TEST_F(AgentTest, AReplacedDatabaseIsReadByTheNextStatement) {
    auto agent = start();
    Answer before = ask(agent->address(), nodes_[0].thrunode, kPoolSelect);
    ASSERT_TRUE(before.status.ok());
    // A fresh script, so the new file replaces the old rows instead of adding to them. It asks for
    // 40 rows where SetUp asked for 5, and as the query keeps only some of them the test compares
    // for more rows, not for an exact number.
    GroupScript more;
    nodeList(more, nodes_);
    memberRowsFor(more, nodes_, 12, 40);
    std::string error;
    ASSERT_TRUE(writeDatabase(dir_.file("m.db"), more.schema(), more.rows(), &error)) << error;
    Answer after = ask(agent->address(), nodes_[0].thrunode, kPoolSelect);
    ASSERT_TRUE(after.status.ok());
    EXPECT_GT(after.rows.size(), before.rows.size());
}

// A statement under way when its file is replaced finishes on the file it began on: the answer is
// large enough (some 3 MB) to be held up by the network's flow control, so that the agent is still
// reading rows when the new file arrives.
TEST_F(AgentTest, AStatementUnderWayFinishesOnTheDatabaseItBeganOn) {
    GroupScript large;
    nodeList(large, nodes_);
    memberRowsFor(large, {nodes_[0]}, 13, 20000);
    std::string error;
    ASSERT_TRUE(writeDatabase(dir_.file("m.db"), large.schema(), large.rows(), &error)) << error;
    auto agent = start();
    const std::string wide =
        "SELECT ORIGINNODE, STRUCTN, TIMESTAMP, STRUCTT, STRUCTST, DSGROUP, SMFID, IDNAME, RD_COUNT, XI_RATE "
        "FROM VEX.LGB_POOL";
    // The reference answer, taken before the file is replaced; its text total is compared with the
    // interrupted stream's at the end.
    const Answer whole = ask(agent->address(), nodes_[0].thrunode, wide);
    ASSERT_TRUE(whole.status.ok()) << whole.status.error_message();
    ASSERT_EQ(whole.rows.size(), 20000u);

    // The stream is driven by hand because ask() would drain it, and this test has to pause after
    // the first batch.
    auto stub =
        vex::member::v1::Member::NewStub(grpc::CreateChannel(agent->address(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    // Longer than in ask(), since this call stays open while another database is written and
    // another statement is answered.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    vex::member::v1::Statement statement;
    statement.set_node(nodes_[0].thrunode);
    statement.set_sql(wide);
    auto reader = stub->Run(&context, statement);
    RowBatch batch;
    ASSERT_TRUE(reader->Read(&batch));
    const int firstRows = batch.rows();
    // Shows that the first batch is not the whole answer, so there are rows left to stream across
    // the replacement.
    ASSERT_LT(firstRows, 20000);

    GroupScript other;
    nodeList(other, nodes_);
    memberRowsFor(other, {nodes_[0]}, 14, 50);
    ASSERT_TRUE(writeDatabase(dir_.file("m.db"), other.schema(), other.rows(), &error)) << error;
    // The new file is read by the next statement, while the one under way goes on.
    const Answer next = ask(agent->address(), nodes_[0].thrunode, wide);
    ASSERT_TRUE(next.status.ok()) << next.status.error_message();
    // 50 rows against 20000 tells the two files apart without looking at values.
    EXPECT_EQ(next.rows.size(), 50u);

    // Starts from the batch already read, because the next Read overwrites it.
    int rows = firstRows;
    std::size_t texts = batch.text().size();
    while (reader->Read(&batch)) {
        rows += batch.rows();
        texts += batch.text().size();
    }
    ASSERT_TRUE(reader->Finish().ok());
    EXPECT_EQ(rows, 20000);
    std::size_t wholeTexts = 0;
    for (const auto& row : whole.rows)
        for (const Cell& cell : row) wholeTexts += cell.text.size();
    // Row counts alone would miss rows with altered texts. Comparing the total of text bytes
    // catches a change in length without decoding the batches.
    EXPECT_EQ(texts, wholeTexts);
}

// --version stands alone; --help lists the exit statuses.
TEST(AgentCommandLineTest, VersionAndHelp) {
    ToolRun version = runProgram(VEXMEMBER, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the start is compared, so the gRPC version that follows is left open.
    EXPECT_TRUE(version.out.starts_with(std::string("vexmember ") + VEX_VERSION + " (gRPC ")) << version.out;
    EXPECT_EQ(version.err, "");
    ToolRun help = runProgram(VEXMEMBER, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The expected text contains the line break of the help output, so wrapping that paragraph
    // differently fails the test.
    EXPECT_NE(help.out.find("Exit status: 0 after a stop by SIGTERM or SIGINT, 1 a failure of its own, 2 a bad "
                            "command line, 3 a\ndatabase"),
              std::string::npos)
        << help.out;
}

// Runs the program to its end in each case, so every command line here must be one that makes the
// agent exit by itself. The expected statuses are 2 for the command line and its certificates, 3
// for the database and 4 for an address that cannot be listened on.
TEST(AgentCommandLineTest, RefusalsExitWithTheirStatusAndOneLine) {
    ScratchDir dir("cli");
    GroupScript script;
    // The cases spell this node out as RQLA1:SYS1:RQL. If the helper named its first node
    // differently, the listen case that expects 4 would stop at the missing node with 3.
    nodeList(script, memberNodes(1));
    std::string error;
    ASSERT_TRUE(writeDatabase(dir.file("m.db"), script.schema(), script.rows(), &error)) << error;
    // A certificate that expired yesterday (a negative number of days).
    ASSERT_TRUE(openssl("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                        dir.file("expired.key") + " -out " + dir.file("expired.csr") + " -subj /CN=expired"));
    // Signed with its own key, so the same file can be passed as both the certificate and the
    // authority.
    ASSERT_TRUE(openssl("x509 -req -in " + dir.file("expired.csr") + " -signkey " + dir.file("expired.key") +
                        " -days -1 -out " + dir.file("expired.pem")));
    struct Case {
        std::vector<std::string> args;
        int status;
        // Left empty where the wording is not pinned down; the status and the single line are
        // still checked.
        std::string line;
    };
    // Each case is wrong in one respect, so that its message can come from one check only. As an
    // example of the port cases, 99999 taken modulo 65536 would be 34463, a valid port that nobody
    // asked for, hence the refusal.
    const Case cases[] = {
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--listen", "0.0.0.0:0"},
         2,
         "vexmember: refusing a plaintext listener on 0.0.0.0:0 (give --tls-cert, --tls-key and --tls-ca, or "
         "--plaintext)\n"},
        {{"--db", dir.file("m.db"), "--node", "NOSUCH"},
         3,
         "vexmember: " + dir.file("m.db") +
             " has no MEMBER_NODE row for node 'NOSUCH': an agent serves a node its database lists in MEMBER_NODE\n"},
        {{"--db", dir.file("none.db"), "--node", "RQLA1:SYS1:RQL"}, 3, ""},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--tls-cert", dir.file("no.pem")},
         2,
         "vexmember: mutual TLS needs a certificate, its key and an authority\n"},
        {{"--node", "X"}, 2, "vexmember: --db is required\n"},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--tls-cert", dir.file("expired.pem"), "--tls-key",
          dir.file("expired.key"), "--tls-ca", dir.file("expired.pem")},
         2,
         "vexmember: the certificate in " + dir.file("expired.pem") + " has expired\n"},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--tls-cert", dir.file("expired.key"), "--tls-key",
          dir.file("expired.key"), "--tls-ca", dir.file("expired.pem")},
         2,
         "vexmember: " + dir.file("expired.key") + " holds no PEM certificate\n"},
        // What gRPC would take otherwise: a port modulo 65536, an empty one as 443, a name as a log line.
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--listen", "127.0.0.1:99999"},
         2,
         "vexmember: --listen 127.0.0.1:99999: the port is not a number from 0 to 65535\n"},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--listen", "127.0.0.1:abc"},
         2,
         "vexmember: --listen 127.0.0.1:abc: the port is not a number from 0 to 65535\n"},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--listen", "127.0.0.1:"},
         2,
         "vexmember: --listen 127.0.0.1:: the port is not a number from 0 to 65535\n"},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--listen", "[::1]:70000"},
         2,
         "vexmember: --listen [::1]:70000: the port is not a number from 0 to 65535\n"},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--listen", "::1:5"},
         2,
         "vexmember: --listen ::1:5: an IPv6 address goes in brackets: [IPV6]:PORT\n"},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--listen", ":5"},
         2,
         "vexmember: --listen :5: no host before the port\n"},
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--listen", "localhost"},
         2,
         "vexmember: --listen localhost: not HOST:PORT\n"},
        // A name that does not resolve fails in gRPC: the agent's line alone, no log line of gRPC's.
        {{"--db", dir.file("m.db"), "--node", "RQLA1:SYS1:RQL", "--plaintext", "--listen", "no-such-host.invalid:5"},
         4,
         "vexmember: cannot listen on no-such-host.invalid:5\n"},
    };
    for (const Case& c : cases) {
        ToolRun run = runProgram(VEXMEMBER, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (!c.line.empty()) {
            EXPECT_EQ(run.err, c.line);
        }
        // Also holds for the case without an expected line, and there it is the only check on the
        // error output.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
}  // namespace vextest
