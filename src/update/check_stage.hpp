#pragma once
// The check of every listed file of a run against the disk.

#include "update/update_steps.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <string>
#include <vector>

namespace kv {

inline constexpr std::size_t kConcurrentChecks = 8;

// Checks every item with file_is_current on the blocking pool, at most 8 at a time (8 checkers,
// each taking file after file); whether an item is hashed is decided by wants_verify before the
// checks start. Answers the items whose check said stale or failed, in the order in which their
// checks finished. If the caller is dropped, checks already running finish on their own, no
// further file is taken, and their answers are discarded.
boost::asio::awaitable<std::vector<MissingFile>> check_items(const std::vector<UpdateItem>& items,
                                                             const std::vector<std::string>* verify_list,
                                                             bool force, boost::asio::thread_pool& pool);

}  // namespace kv
