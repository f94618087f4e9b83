/*
 * Gives each test a temporary base folder, with the server's root and the local updates folder
 * inside it. SetUp starts a DevServer over that root. serve and local put files on either side,
 * and job wires an UpdateJob to the server, the runtime's blocking pool and one shared
 * PlayControl, with millisecond pauses. run blocks until run_update finishes on the runtime's
 * executor. run_error turns a thrown kv::Error into its display text.
 */
#pragma once
// A fixture for whole update runs: the reference launcher server serving base/root, an updates
// folder at base/updates, and update jobs with short pauses that record the status lines shown.

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "devserver/devserver.hpp"
#include "support/temp_folder.hpp"
#include "update/run_update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace kv::test {

class UpdateRunTest : public ::testing::Test {
protected:
    // Declared before root and updates, which are built from base.path(). Members initialise in
    // declaration order, so moving it below them would read an empty path.
    TempFolder base;
    std::filesystem::path root = base.path() / "root";
    std::filesystem::path updates = base.path() / "updates";
    std::unique_ptr<kv::devserver::DevServer> server;
    kv::Runtime runtime{2, 8};
    // Every job built here gets this same object, so a test can flip cancelled or read files_done
    // across runs. Nothing resets it between runs.
    std::shared_ptr<kv::PlayControl> control = std::make_shared<kv::PlayControl>();
    // The status callback may run on runtime threads, so statuses is only touched under this
    // mutex.
    std::mutex status_mutex;
    std::vector<std::string> statuses;
    // Read when job() is called, so a derived fixture must change it in its constructor, before
    // any job is built.
    std::chrono::milliseconds longest_retry_pause{4};

    void SetUp() override {
        std::filesystem::create_directories(root);
        server = std::make_unique<kv::devserver::DevServer>(kv::devserver::Options{.root = root});
    }

    void serve(const std::string& server_path, const std::string& content) {
        base.write(std::filesystem::path("root") / server_path, content);
    }
    void local(const std::string& server_path, const std::string& content) {
        base.write(std::filesystem::path("updates") / server_path, content);
    }

    kv::UpdateJob job(std::string folder) {
        kv::UpdateJob job;
        job.updates_dir = updates;
        job.folder = std::move(folder);
        // Captures this, so a job must not outlive the fixture.
        job.status = [this](const std::string& text) {
            std::lock_guard lock(status_mutex);
            statuses.push_back(text);
        };
        job.endpoint = server->endpoint();
        job.control = control;
        job.blocking_pool = &runtime.blocking_pool();
        job.timings.request_spacing = std::chrono::milliseconds(1);
        job.timings.first_retry_pause = std::chrono::milliseconds(1);
        job.timings.longest_retry_pause = longest_retry_pause;
        return job;
    }

    std::unordered_set<std::string> run(kv::UpdateJob job) {
        // get() blocks the test thread until the coroutine ends and rethrows whatever it threw.
        return boost::asio::co_spawn(runtime.executor(), kv::run_update(std::move(job)), boost::asio::use_future).get();
    }

    // Returns "" on success. Exceptions other than kv::Error escape to the test.
    std::string run_error(kv::UpdateJob job) {
        try {
            run(std::move(job));
        } catch (const kv::Error& e) {
            return e.display();
        }
        return "";
    }
};

}  // namespace kv::test
