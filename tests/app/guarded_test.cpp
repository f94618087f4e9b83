#include "app/guarded.hpp"

#include <vector>

namespace kv {
namespace {

using Values = Guarded<std::vector<int>>;

// A guard that is not held in a variable dies at the end of its expression, so whatever it handed
// out (the range of a range-for, a reference kept in a variable) would be read without the lock.
template <class G>
concept ReachableThroughATemporaryGuard =
    requires(G& g) { g.lock()->size(); } || requires(G& g) { *g.lock(); };

static_assert(!ReachableThroughATemporaryGuard<Values>);
static_assert(!ReachableThroughATemporaryGuard<const Values>);

// Through a named guard, and through the copying and in-lock forms, the value stays reachable.
static_assert(requires(Values& g, const Values& cg) {
    g.copy();
    cg.copy();
    g.replace({});
    g.with_lock([](std::vector<int>& v) { v.push_back(1); });
    cg.with_lock([](const std::vector<int>& v) { return v.size(); });
});
static_assert(requires(Values::Locked<std::vector<int>>& held) {
    held->size();
    *held;
});

}  // namespace
}  // namespace kv
