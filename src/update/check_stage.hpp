#pragma once
// The check of every listed file of a run against the disk.

#include "update/update_steps.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <string>
#include <vector>

namespace kv {

inline constexpr std::size_t kConcurrentChecks = 8;

// Checks every item with file_is_current, at most 8 at a time, each check a task on the blocking
// pool; whether an item is hashed is decided by wants_verify before its check starts. Answers the
// items whose check said stale or failed, in the order in which their checks finished. If the
// caller is dropped, checks already on the pool finish on their own and are discarded.
boost::asio::awaitable<std::vector<MissingFile>> check_items(const std::vector<UpdateItem>& items,
                                                             const std::vector<std::string>* verify_list,
                                                             bool force, boost::asio::thread_pool& pool);

}  // namespace kv
