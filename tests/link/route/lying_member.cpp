// A stand-in for a member agent that answers every statement with what no member should send, for the
// hub's checks of what arrives:
//   columns   a row with one column fewer than the statement selects
//   oversize  a row whose first value is longer than any CHAR column of the member tables
//   types     a row of the right width whose values are all numbers, CHAR columns included
//   garbage   bytes that are no message of the protocol at all
//   cells     a batch whose text lengths add up to more bytes than it holds
//   huge      a batch of 5 MiB, past the hub's bound on one message
//   holds     nothing at all: the call is held open until the hub gives it up (or the process ends)
//   stalls    the first batch of a real agent's answer (the agent at --relay ADDRESS), then nothing,
//             the call held open as above: an agent that dies or stalls mid-stream, whenever the test
//             chooses, however fast the machine
//   waits     the whole answer of a real agent (at --relay ADDRESS), begun only once the file --release
//             FILE exists: a member that holds up its statement until the test lets it go
// Usage: lying_member MODE [--relay ADDRESS] [--release FILE] --port-file FILE (listens on 127.0.0.1, a
// port the system chooses).
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/link/wire/member.grpc.pb.h"
#include "host/link/wire/row_batch.h"

namespace {

// The number of columns a member statement selects: its select list's commas, plus one.
int selectedColumns(const std::string& sql) {
    std::size_t from = sql.find(" FROM ");
    int commas = 0;
    for (std::size_t i = 0; i < from && i < sql.size(); ++i) commas += sql[i] == ',' ? 1 : 0;
    return commas + 1;
}

// Holds a call open until its client gives it up, at most a minute (a test's stand-in never outlives
// its test for long).
grpc::Status holdUntilCancelled(grpc::ServerContext* context) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!context->IsCancelled() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {grpc::StatusCode::CANCELLED, "held until the hub gave up"};
}

class LyingService final : public vex::member::v1::Member::Service {
public:
    LyingService(std::string mode, const std::string& relay, std::string release)
        : mode_(std::move(mode)), release_(std::move(release)) {
        if (!relay.empty()) {
            agent_ = vex::member::v1::Member::NewStub(grpc::CreateChannel(relay, grpc::InsecureChannelCredentials()));
        }
    }
    grpc::Status Run(grpc::ServerContext* context, const vex::member::v1::Statement* request,
                     grpc::ServerWriter<vex::member::v1::RowBatch>* writer) override {
        if (mode_ == "holds") return holdUntilCancelled(context);
        if (mode_ == "stalls") return relayFirstBatch(context, *request, writer);
        if (mode_ == "waits") return relayOnRelease(context, *request, writer);
        const int columns = selectedColumns(request->sql());
        vex::member::v1::RowBatch batch;
        batch.set_columns(columns);
        batch.set_last(true);
        vexmember::RowBatchWriter cells(&batch);
        const int sent = mode_ == "columns" ? columns - 1 : columns;
        for (int i = 0; i < sent; ++i) {
            if (mode_ == "types") {
                cells.integer(1);
            } else if (mode_ == "huge" && i == 0) {
                cells.text(std::string(std::size_t{5} * 1024 * 1024, 'X'));
            } else {
                cells.text(mode_ == "oversize" && i == 0 ? std::string(40, 'X') : "1");
            }
        }
        cells.endRow();
        if (mode_ == "columns") batch.set_columns(columns - 1);
        if (mode_ == "cells") batch.set_lengths(0, 2);
        writer->Write(batch);
        return grpc::Status::OK;
    }

private:
    // The real agent's first batch, not marked last whatever it holds; then the call is held.
    grpc::Status relayFirstBatch(grpc::ServerContext* context, const vex::member::v1::Statement& request,
                                 grpc::ServerWriter<vex::member::v1::RowBatch>* writer) {
        if (agent_ == nullptr) return {grpc::StatusCode::FAILED_PRECONDITION, "stalls needs --relay"};
        grpc::ClientContext asking;
        asking.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        auto reader = agent_->Run(&asking, request);
        vex::member::v1::RowBatch batch;
        if (!reader->Read(&batch)) return {grpc::StatusCode::INTERNAL, "the relayed agent sent no batch"};
        asking.TryCancel();
        batch.set_last(false);
        writer->Write(batch);
        return holdUntilCancelled(context);
    }

    // The real agent's answer, batch by batch, once the release file exists (at most a minute on).
    grpc::Status relayOnRelease(grpc::ServerContext* context, const vex::member::v1::Statement& request,
                                grpc::ServerWriter<vex::member::v1::RowBatch>* writer) {
        if (agent_ == nullptr || release_.empty()) {
            return {grpc::StatusCode::FAILED_PRECONDITION, "waits needs --relay and --release"};
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::error_code ignored;
        while (!std::filesystem::exists(release_, ignored)) {
            if (context->IsCancelled() || std::chrono::steady_clock::now() >= until) {
                return {grpc::StatusCode::CANCELLED, "not released before the hub gave up"};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        grpc::ClientContext asking;
        asking.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        auto reader = agent_->Run(&asking, request);
        vex::member::v1::RowBatch batch;
        while (reader->Read(&batch)) {
            if (!writer->Write(batch)) break;
        }
        return reader->Finish();
    }

    std::string mode_;
    std::string release_;
    std::unique_ptr<vex::member::v1::Member::Stub> agent_;
};

// Answers any call with bytes that do not parse as a row batch.
class GarbageReactor final : public grpc::ServerGenericBidiReactor {
public:
    GarbageReactor() { StartRead(&request_); }
    void OnReadDone(bool ok) override {
        if (!ok) {
            Finish(grpc::Status::OK);
            return;
        }
        static const char kGarbage[] = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x0a\xff not a row batch";
        grpc::Slice slice(kGarbage, sizeof(kGarbage) - 1);
        reply_ = grpc::ByteBuffer(&slice, 1);
        StartWrite(&reply_);
    }
    void OnWriteDone(bool) override { Finish(grpc::Status::OK); }
    void OnDone() override { delete this; }

private:
    grpc::ByteBuffer request_;
    grpc::ByteBuffer reply_;
};

class GarbageService final : public grpc::CallbackGenericService {
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
        return new GarbageReactor();
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string relay;
    std::string release;
    std::string portFile;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--relay") relay = argv[i + 1];
        if (option == "--release") release = argv[i + 1];
        if (option == "--port-file") portFile = argv[i + 1];
    }
    if (argc < 4 || argc % 2 != 0 || portFile.empty()) {
        (void)std::fprintf(stderr, "usage: lying_member MODE [--relay ADDRESS] [--release FILE] --port-file FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    LyingService lying(mode, relay, release);
    GarbageService garbage;
    grpc::EnableDefaultHealthCheckService(true);  // it looks healthy: the hub asks it
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    if (mode == "garbage") {
        builder.RegisterCallbackGenericService(&garbage);
    } else {
        builder.RegisterService(&lying);
    }
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (server == nullptr || port == 0) return 4;
    {
        std::ofstream out(portFile + ".tmp");
        out << port << "\n";
    }
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());
    int signal = 0;
    sigwait(&stop, &signal);
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    return 0;
}
