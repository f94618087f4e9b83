#pragma once
// The archive stage of an update run: the folder's prebuilt zip fetched and unpacked in place
// of many single files, then the missing files checked again.

#include "proto/file_list.hpp"
#include "update/run_update.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace kv {

// Leaves in missing only the files that are still not right after the unpack. Any failure
// other than a cancel is written to stderr and leaves missing as it was, so the per-file stage
// fetches them; a cancel ("CANCELLED" anywhere in the error) ends the run.
boost::asio::awaitable<void> archive_stage(const UpdateJob& job, const std::string& name, const std::string& prefix,
                                           const proto::FileList& list, std::vector<MissingFile>& missing);

// Runs extract_archive of the client folder's "config.zip" into the folder itself on the
// blocking pool, without a cancel flag.
boost::asio::awaitable<void> unpack_config_task(std::filesystem::path client_folder, boost::asio::thread_pool& pool);

}  // namespace kv
