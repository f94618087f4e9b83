// The page API that every page of our origin finds as `window.kestrova`:
//
//   kestrova.invoke(name, args)   -> Promise: the command's answer, or rejected with its error
//                                    text (a string)
//   kestrova.listen(name, fn)     -> a function that stops listening; fn(payload) per event
//   data-kv-drag-region           -> a left mouse press on an element carrying this attribute
//                                    moves the window (its children are not drag handles, so
//                                    buttons inside a drag region stay clickable)
//
// The message handlers behind it are reachable from every frame of the page, so each message
// carries the page's key: a secret that only this script holds, and this script runs only in
// the top frame of our pages. The shell answers no message without it.

#include "shell/gtk/gtk.impl.hpp"

#include "core/error.hpp"

#include <sodium.h>

#include <array>

namespace kv::gtk {

std::string new_page_key() {
    if (sodium_init() < 0) throw Error("no secure random source");
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();  // the terminating NUL
    return hex;
}

bool is_page_key(std::string_view candidate, std::string_view key) {
    return candidate.size() == key.size() && sodium_memcmp(candidate.data(), key.data(), key.size()) == 0;
}

std::string bridge_script(std::string_view page_key) {
    // The key is hexadecimal, so it goes into the script as it is.
    return "(function (key) {" + std::string(R"JS(
  'use strict';
  if (window.kestrova || window.top !== window) return;
  // Taken before any page script runs, so that nothing the page changes later sees the key.
  var handlers = window.webkit.messageHandlers;
  var postInvoke = handlers.kv.postMessage.bind(handlers.kv);
  var postDrag = handlers.kvdrag.postMessage.bind(handlers.kvdrag);
  var stringify = JSON.stringify, parse = JSON.parse;
  var listeners = new Map();
  function invoke(cmd, args) {
    var text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return postInvoke('{"key":"' + key + '","call":' + text + '}').then(function (reply) {
      var r = parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
      return r.ok;
    }, function (e) {
      throw String(e && e.message || e);
    });
  }
  function listen(name, fn) {
    name = String(name);
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = function (payload) { fn(payload); };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function emit(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set).forEach(function (fn) {
      try { fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    var t = e.target;
    if (t && t.hasAttribute && t.hasAttribute('data-kv-drag-region')) {
      e.preventDefault();
      postDrag(key);
    }
  }, true);
  var api = Object.freeze({ invoke: invoke, listen: listen, __emit: emit });
  Object.defineProperty(window, 'kestrova', { value: api, writable: false, configurable: false, enumerable: false });
)JS") + "})(\"" + std::string(page_key) + "\");\n";
}

}  // namespace kv::gtk
