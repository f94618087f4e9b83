/*
 * Starts a reference launcher server for sign-in tests: the given users are written as a JSON
 * array of login, password, name and token objects to users.json in the folder, which also serves
 * as the server's root.
 */
#pragma once
// The reference launcher server with a chosen list of users, for the sign-in tests.

#include "account/scoped_key_folder.hpp"
#include "devserver/devserver.hpp"
#include "core/run_sync.hpp"

#include "core/json.hpp"

#include <filesystem>
#include <fstream>
#include <memory>

namespace kv::test {

struct User {
    std::string login, password, name, token;
};

inline std::unique_ptr<devserver::DevServer> launcher_peer(const std::filesystem::path& folder,
                                                           const std::vector<User>& users) {
    json list = json::array();
    for (const auto& u : users)
        list.push_back({{"login", u.login}, {"password", u.password}, {"name", u.name}, {"token", u.token}});
    // The folder must exist before the users file can be written into it.
    std::filesystem::create_directories(folder);
    const auto file = folder / "users.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server reads it.
    std::ofstream(file) << list.dump();
    devserver::Options options;
    options.root = folder;
    options.users_file = file;
    return std::make_unique<devserver::DevServer>(std::move(options));
}

}  // namespace kv::test
