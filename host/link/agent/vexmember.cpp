// vexmember: the agent of one member node.  Serves the node's VEX.LGB_POOL and VEX.LGBP_CONN rows from
// its own group database over gRPC, with the standard health service beside it.
//
// Usage: vexmember --db FILE --node NODE [--listen HOST:PORT] [--deadline-ms N]
//                  [--tls-cert FILE --tls-key FILE --tls-ca FILE [--tls-client-name NAME]] [--plaintext]
//                  [--max-calls-per-caller N] [--max-calls N] [--call-limit-ms N] [--port-file FILE]
//   --listen: 127.0.0.1:0 unless given (port 0: one the system chooses, printed and written to
//   --port-file).  An address off the machine needs mutual TLS (the three --tls files: the agent's
//   certificate and key, and the authority that the hub's certificate must be signed by), or
//   --plaintext, which asks for an unencrypted listener there by name.
//
// Prints `vexmember: NODE listening on HOST:PORT` once it serves; stops on SIGTERM or SIGINT, letting the
// statements under way end.  Exit status: 0 after such a stop, 1 for a failure of its own, 2 for a bad
// command line, 3 for a database that cannot be opened or does not hold the node, 4 when it cannot
// listen.  Each failure is one line on stderr.
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "host/common/short_options.h"
#include "host/link/agent/call_guard.h"
#include "host/link/agent/listen_address.h"
#include "host/link/agent/member_database.h"
#include "host/link/agent/member_service.h"
#include "host/link/wire/tls_files.h"

namespace {

enum ExitStatus { kOk = 0, kFailed = 1, kBadCommandLine = 2, kNoDatabase = 3, kCannotListen = 4 };

// Statements are short; a row batch is bounded by the service (MemberService::kBatchBytes).
constexpr int kMaxStatementBytes = 64 * 1024;
constexpr int kMaxSendBytes = 4 * 1024 * 1024;

int fail(int status, const std::string& message) {
    (void)std::fprintf(stderr, "vexmember: %s\n", message.c_str());
    return status;
}

int runAgent(int argc, char** argv) {
    // The signals that stop the agent are waited for by the main thread, not handled: they are blocked
    // before gRPC starts any thread of its own, so that none of those takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Every failure is the agent's own line: gRPC's log lines stay off unless the user asks for them.
    (void)setenv("GRPC_VERBOSITY", "NONE", 0);

    std::string dbPath;
    std::string node;
    std::string listen = "127.0.0.1:0";
    std::string portFile;
    int deadlineMs = 10000;
    vexmember::TlsFiles tls;
    bool plaintext = false;
    vexmember::CallLimits limits;
    int callLimitMs = 10000;
    std::string clientName;

    CLI::App app{"vexmember: the agent of one member node"};
    app.add_option("--db", dbPath, "the node's group database (built by vexmkdb)")->required();
    app.add_option("--node", node, "the node served: its THRUNODE, as AT clauses name it")->required();
    app.add_option("--listen", listen, "HOST:PORT to listen on (127.0.0.1:0)");
    app.add_option("--port-file", portFile, "a file to write the port listened on to");
    app.add_option("--deadline-ms", deadlineMs, "the deadline of each piece of a statement's work")
        ->check(CLI::Range(1, 3600000));
    app.add_option("--tls-cert", tls.cert, "the agent's certificate (PEM)");
    app.add_option("--tls-key", tls.key, "the agent's private key (PEM)");
    app.add_option("--tls-ca", tls.ca, "the authority that signs the hubs' certificates (PEM)");
    app.add_flag("--plaintext", plaintext, "listen without TLS on an address off the machine");
    if (std::string refused = vexhost::refusedShortOption(argc, argv); !refused.empty())
        return fail(kBadCommandLine, refused + " (see vexmember --help)");
    bool version = false;
    app.add_flag("--version", version, "the agent's version and gRPC's");
    app.footer(
        "Exit status: 0 after a stop by SIGTERM or SIGINT, 1 a failure of its own, 2 a bad command line, 3 a\n"
        "database that cannot be opened or has no MEMBER_NODE row for --node, 4 an address it cannot listen on.\n"
        "Each failure is one line on stderr.");
    // --version stands alone: --db and --node are not needed with it.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            (void)std::printf("vexmember %s (gRPC %s)\n", VEX_VERSION, grpc::Version().c_str());
            return std::fflush(stdout) == 0 ? kOk : kFailed;
        }
    }
    app.add_option("--tls-client-name", clientName,
                   "the name a hub's certificate must carry (else it must allow client authentication)");
    app.add_option("--max-calls-per-caller", limits.perCaller, "statements under way from one hub (8)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--max-calls", limits.total, "statements under way in all (64)")->check(CLI::Range(1, 4096));
    app.add_option("--call-limit-ms", callLimitMs, "the longest a statement may run in all (10000)")
        ->check(CLI::Range(1, 3600000));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return fail(kBadCommandLine, e.what());
    }
    if (std::string fault = vexmember::listenAddressFault(listen); !fault.empty())
        return fail(kBadCommandLine, "--listen " + listen + ": " + fault);

    limits.callTime = std::chrono::milliseconds(callLimitMs);
    if (!clientName.empty() && tls.empty()) return fail(kBadCommandLine, "--tls-client-name needs mutual TLS");
    std::string error;
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (!tls.empty()) {
        credentials = vexmember::serverCredentials(tls, &error);
        if (credentials == nullptr) return fail(kBadCommandLine, error);
    } else if (!vexmember::isLoopback(listen) && !plaintext) {
        return fail(kBadCommandLine, "refusing a plaintext listener on " + listen +
                                         " (give --tls-cert, --tls-key and --tls-ca, or --plaintext)");
    } else {
        credentials = grpc::InsecureServerCredentials();
    }

    vexmember::MemberDatabase database(dbPath, std::chrono::milliseconds(deadlineMs));
    std::shared_ptr<vexmember::OpenedDatabase> opened = database.current(&error);
    if (opened == nullptr) return fail(kNoDatabase, error);
    {
        std::lock_guard<std::mutex> lock(opened->mutex);
        if (!opened->db->memberNodeExists(node)) {
            return fail(kNoDatabase, dbPath + " has no MEMBER_NODE row for node '" + node +
                                         "': an agent serves a node its database lists in MEMBER_NODE");
        }
    }
    opened.reset();

    vexmember::CallGuard guard(limits);
    vexmember::MemberService service(node, database, guard, vexmember::ClientRule{!tls.empty(), clientName});
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(listen, credentials, &port);
    builder.SetMaxReceiveMessageSize(kMaxStatementBytes);
    builder.SetMaxSendMessageSize(kMaxSendBytes);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (server == nullptr || port == 0) return fail(kCannotListen, "cannot listen on " + listen);
    server->GetHealthCheckService()->SetServingStatus(true);

    std::string host = listen.substr(0, listen.rfind(':'));
    if (!portFile.empty()) {
        std::ofstream out(portFile + ".tmp");
        out << port << "\n";
        out.close();
        if (!out || std::rename((portFile + ".tmp").c_str(), portFile.c_str()) != 0) {
            server->Shutdown();
            return fail(kCannotListen, "cannot write " + portFile);
        }
    }
    (void)std::printf("vexmember: %s listening on %s:%d\n", node.c_str(), host.c_str(), port);
    (void)std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server->GetHealthCheckService()->SetServingStatus(false);
    guard.stopAll();  // every statement under way ends at its next step, and no new one is admitted
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    server->Wait();
    return kOk;
}

}  // namespace

// Whatever the agent meets (running out of storage included) ends in its line and a status.
int main(int argc, char** argv) {
    try {
        return runAgent(argc, argv);
    } catch (const std::exception& e) {
        return fail(kFailed, e.what());
    } catch (...) {
        return fail(kFailed, "unexpected failure");
    }
}
