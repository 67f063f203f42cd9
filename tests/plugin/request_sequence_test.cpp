// The handlers of both loaded plug-ins called in orders a host may use besides start, process until
// 62, terminate: a process call after terminate, terminate twice, start again after terminate, and
// process after a start that failed.  Terminate leaves the work area as a new pass finds it, so each of
// these either begins a new pass or answers a status; none reads a table that terminate destroyed
// (the sanitizer builds run these tests to show it).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/work_area.h"
#include "gbpconn/conn_row.h"
#include "gbpool/pool_row.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "support/group_fixture.h"
#include "support/trace_capture.h"

namespace {

using vexhost::HostRequest;
using vexhost::Op;

struct PoolPlugin {
    using Row = vex::PoolRow;
    static constexpr const char* kLibrary = "libvexgbppl.so";
    static constexpr const char* kName = "VEXGBPPL";
};
struct ConnPlugin {
    using Row = vex::ConnRow;
    static constexpr const char* kLibrary = "libvexgbpcl.so";
    static constexpr const char* kName = "VEXGBPCL";
};

template <typename Plugin>
class RequestSequenceTest : public ::testing::Test {
protected:
    using Work = vex::WorkArea<typename Plugin::Row>;

    void SetUp() override {
        server_ = vextest::demoGroup().open();
        ASSERT_NE(server_, nullptr);
        plugin_ = vextest::loadPlugin(vextest::builtPlugin(Plugin::kLibrary), Plugin::kName);
        ASSERT_NE(plugin_, nullptr);
        // The rows of one whole request, the way the host runs it.
        HostRequest reference(Plugin::kName, {});
        reference_ = vexhost::runQuery(*plugin_, reference, sizeof(typename Plugin::Row));
        ASSERT_EQ(reference_.processStatuses.back(), 62);
        ASSERT_GE(reference_.rows.size(), 2u);
    }
    void TearDown() override {
        request_.reset();
        if (server_) {
            EXPECT_EQ(liveHandles(*server_), 0);
        }
    }

    HostRequest& newRequest() {
        request_ = std::make_unique<HostRequest>(Plugin::kName, std::vector<vexhost::QueryFilter>{});
        request_->setRowSize(sizeof(typename Plugin::Row));
        return *request_;
    }
    Work* work() const { return static_cast<Work*>(workAreaOf(*request_)); }

    // Process calls until one answers a status other than 0; the statuses, and the rows put meanwhile.
    struct Pass {
        std::vector<int32_t> statuses;
        std::vector<std::string> rows;
    };
    Pass pass() {
        Pass result;
        const std::size_t first = request_->rowCount();
        for (int call = 0; call < 1000; ++call) {
            result.statuses.push_back(plugin_->process(*request_));
            if (result.statuses.back() != 0) break;
        }
        result.rows = request_->rowCopies(first);
        return result;
    }

    // What a terminated work area holds: nothing that refers to a destroyed table, and no pass.
    void expectReleased(const char* when) {
        const Work* w = work();
        ASSERT_NE(w, nullptr) << when;
        EXPECT_EQ(w->pGroupResult, nullptr) << when;
        EXPECT_EQ(w->pAtNodeResult, nullptr) << when;
        EXPECT_EQ(w->pGroupAnchor, nullptr) << when;
        EXPECT_EQ(w->pNodeAnchor, nullptr) << when;
        EXPECT_EQ(w->pRowCursor, nullptr) << when;
        EXPECT_EQ(w->pNodeCursor, nullptr) << when;
        EXPECT_EQ(w->rowCount, 0) << when;
    }

    // A whole pass with the statuses and rows of a request of its own, then a terminate that releases.
    void expectWholePassThenTerminate(const char* when) {
        Pass whole = pass();
        EXPECT_EQ(whole.statuses, reference_.processStatuses) << when;
        EXPECT_EQ(whole.rows, reference_.rows) << when;
        EXPECT_EQ(plugin_->terminate(*request_), 0) << when;
        expectReleased(when);
    }

    std::unique_ptr<vexhost::DataServer> server_;
    std::unique_ptr<vexhost::Plugin> plugin_;
    std::unique_ptr<HostRequest> request_;
    vexhost::QueryResult reference_;
};

using Plugins = ::testing::Types<PoolPlugin, ConnPlugin>;
TYPED_TEST_SUITE(RequestSequenceTest, Plugins);

// Terminate in the middle of a pass, then process: the call begins a new pass and hands out the same
// rows as a request of its own.
TYPED_TEST(RequestSequenceTest, ProcessAfterTerminateBeginsANewPass) {
    HostRequest& request = this->newRequest();
    ASSERT_EQ(this->plugin_->start(request), 0);
    ASSERT_EQ(this->plugin_->process(request), 0);
    ASSERT_EQ(this->plugin_->process(request), 0);
    ASSERT_EQ(this->plugin_->terminate(request), 0);
    this->expectReleased("after terminate in a pass");

    this->expectWholePassThenTerminate("the pass after terminate");
}

// Terminate twice, then start again on the same request: the second terminate finds nothing to
// destroy, and the new start gives a request like a fresh one.
TYPED_TEST(RequestSequenceTest, TerminateTwiceThenStartAgain) {
    HostRequest& request = this->newRequest();
    ASSERT_EQ(this->plugin_->start(request), 0);
    EXPECT_EQ(this->pass().rows, this->reference_.rows);
    {
        vextest::TraceCapture capture("*=FLOW");
        EXPECT_EQ(this->plugin_->terminate(request), 0);
        EXPECT_EQ(capture.events("RSLTdestroy").size(), 4u) << "group and node table, entry and exit each";
        capture.clear();
        EXPECT_EQ(this->plugin_->terminate(request), 0);
        EXPECT_TRUE(capture.events("RSLTdestroy").empty());
    }
    this->expectReleased("after two terminates");

    ASSERT_EQ(this->plugin_->start(request), 0);
    this->expectWholePassThenTerminate("the restarted request");
}

// A start that got no storage put no work area: process and terminate answer 71 and touch nothing.
TYPED_TEST(RequestSequenceTest, ProcessAfterAFailedStartFindsNoWorkArea) {
    HostRequest& request = this->newRequest();
    faultsOf(request).failCall(Op::kGetViewStorage, 1, vexhost::kHostNoStorage);
    ASSERT_EQ(this->plugin_->start(request), 64);
    logOf(*this->server_).clear();
    vextest::TraceCapture capture("*=ERROR");
    EXPECT_EQ(this->plugin_->process(request), 71);
    EXPECT_EQ(this->plugin_->terminate(request), 71);
    EXPECT_EQ(capture.count("Unable to locate pWorkA work area.\n"), 2);
    EXPECT_EQ(request.rowCount(), 0u);
    EXPECT_TRUE(logOf(*this->server_).statements().empty()) << "no member was asked";
}

}  // namespace
