#pragma once
#include "shell/asset_table.hpp"

namespace kv::test {
// The pages under tests/shell/fixtures, compiled in like the launcher's own.
const AssetTable& fixture_assets();
}  // namespace kv::test
