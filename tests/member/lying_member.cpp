// A stand-in for a member agent that answers every statement with what no member should send, for the
// hub's checks of what arrives:
//   columns   a row with one column fewer than the statement selects
//   oversize  a row whose first value is longer than any CHAR column of the member tables
//   types     a row of the right width whose values are all numbers, CHAR columns included
//   garbage   bytes that are no message of the protocol at all
//   cells     a batch whose text lengths add up to more bytes than it holds
//   huge      a batch of 5 MiB, past the hub's bound on one message
//   stall     nothing at all until the hub gives the call up (at most a minute)
// Usage: lying_member MODE --port-file FILE (listens on 127.0.0.1, a port the system chooses).
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "host/member/member.grpc.pb.h"
#include "host/member/row_batch.h"

namespace {

// The number of columns a member statement selects: its select list's commas, plus one.
int selectedColumns(const std::string& sql) {
    std::size_t from = sql.find(" FROM ");
    int commas = 0;
    for (std::size_t i = 0; i < from && i < sql.size(); ++i) commas += sql[i] == ',' ? 1 : 0;
    return commas + 1;
}

class LyingService final : public vex::member::v1::Member::Service {
public:
    explicit LyingService(std::string mode) : mode_(std::move(mode)) {}
    grpc::Status Run(grpc::ServerContext* context, const vex::member::v1::Statement* request,
                     grpc::ServerWriter<vex::member::v1::RowBatch>* writer) override {
        if (mode_ == "stall") {
            for (int i = 0; i < 12000 && !context->IsCancelled(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return grpc::Status::CANCELLED;
        }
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
    std::string mode_;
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
    if (argc != 4 || std::string(argv[2]) != "--port-file") {
        (void)std::fprintf(stderr, "usage: lying_member MODE --port-file FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    LyingService lying(mode);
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
        std::ofstream out(std::string(argv[3]) + ".tmp");
        out << port << "\n";
    }
    std::rename((std::string(argv[3]) + ".tmp").c_str(), argv[3]);
    int signal = 0;
    sigwait(&stop, &signal);
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    return 0;
}
