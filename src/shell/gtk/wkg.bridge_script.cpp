// The page API that every page of our origin finds as `window.kestrova`:
//
//   kestrova.invoke(name, args)   -> Promise: the command's answer, or rejected with its error
//                                    text (a string)
//   kestrova.listen(name, fn)     -> a function that stops listening; fn(payload) per event
//   data-kv-drag-region           -> a left mouse press on an element carrying this attribute
//                                    moves the window (its children are not drag handles, so
//                                    buttons inside a drag region stay clickable)

#include "shell/gtk/gtk.impl.hpp"

namespace kv::gtk {

const char* bridge_script() {
    return R"JS((function () {
  'use strict';
  if (window.kestrova) return;
  var handlers = window.webkit.messageHandlers;
  var listeners = new Map();
  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return handlers.kv.postMessage(text).then(function (reply) {
      var r = JSON.parse(reply);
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
      handlers.kvdrag.postMessage('');
    }
  }, true);
  var api = Object.freeze({ invoke: invoke, listen: listen, __emit: emit });
  Object.defineProperty(window, 'kestrova', { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";
}

}  // namespace kv::gtk
