#include "shell/shell.hpp"

namespace velk::shell {

namespace {

// Installed at document start in the page's top frame. Every call starts with the
// window's call key, which only this closure holds: a message posted by any other
// script, in a subframe above all, lacks it and is refused. Calls answer with
// {"ok", "value"|"error"}; a failure rejects with the bare error text, or with an Error
// of that text carrying the answer's "detail" when it has one. Page events
// arrive in batches and are handed to listeners in order; a listener that throws
// does not stop the others. The first call and the first reply of each operation
// leave a user-timing mark ("velk:call GetSession", "velk:reply GetSession"), so
// the start-up's phases show in the web inspector's timeline and to the start-up
// benchmark. The page reports its listeners' errors itself: reported
// from this injected script they would read "Script error.".
constexpr const char* kScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.velk;
  const key = __KEY__;
  const seen = new Set();
  const mark = (name) => {
    if (!seen.has(name)) { seen.add(name); performance.mark(name); }
  };
  const call = (op, args) => {
    mark('velk:call ' + op);
    return handler.postMessage(key + JSON.stringify({ op, args })).then((text) => {
      mark('velk:reply ' + op);
      const r = JSON.parse(text);
      if (r.ok) return r.value;
      return Promise.reject(r.detail === undefined ? r.error : Object.assign(new Error(r.error), { detail: r.detail }));
    });
  };
  const app = {};
  for (const name of __NAMES__) app[name] = (...args) => call(name, args);
  const listeners = new Map();
  const events = {
    on(name, callback) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = { callback };
      set.add(entry);
      return () => set.delete(entry);
    },
  };
  const deliver = (batch) => {
    for (const [name, payload] of batch) {
      const set = listeners.get(name);
      if (!set) continue;
      for (const { callback } of set) {
        try { callback(payload); } catch (err) { window.reportError(err); }
      }
    }
  };
  Object.defineProperty(window, 'velk', {
    value: Object.freeze({ app: Object.freeze(app), events: Object.freeze(events), __deliver: deliver }),
    writable: false, configurable: false,
  });
})();)JS";

}  // namespace

std::string bridgeScript(const Bridge& bridge, const std::string& callKey) {
  std::string names = nlohmann::json(bridge.names()).dump();
  std::string script = kScript;
  script.replace(script.find("__KEY__"), 7, nlohmann::json(callKey).dump());
  script.replace(script.find("__NAMES__"), 9, names);
  return script;
}

}  // namespace velk::shell
