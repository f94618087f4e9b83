#pragma once
// The JSON lines of kvctl invoke and kvctl update: every event as it is sent, then one answer
// line {"ok": value} or {"err": text}.

#include "core/json.hpp"
#include "shell/headless_app.hpp"

namespace kvctl {

// One line {"event", "target", "payload"}: target is the label of emit_to, null for every window.
void print_event_line(const kv::RecordedEvent& event);

// The last line: {"ok": value} or {"err": value}.
void print_answer_line(bool ok, const kv::json& value);

}  // namespace kvctl
