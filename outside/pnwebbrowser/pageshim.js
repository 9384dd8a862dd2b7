// Gives the page the UI's callable objects. A call returns a promise:
//   MvSkerrow_Interop.name(params)        the host waits for the UI's answer
//   MvSkerrow_Interop.name.async(params)  the host asks without waiting and
//                                         the answer comes back later
// Both resolve with the returned value or reject with {retCode,
// retErrorString}. What the UI calls on the page arrives as a DOM event
// named by the full function name (for example "MvSkerrow_Interop.loggedIn")
// whose detail is the parameters.
(function () {
  if (window.__pnShim) return;
  window.__pnShim = true;
  var bridge = null, waiting = [], pending = {}, next = 1;
  function settle(id, text) {
    var p = pending[id];
    if (!p) return;
    delete pending[id];
    var r;
    try { r = JSON.parse(text); } catch (e) { r = {retCode: 1, retErrorString: "unreadable answer"}; }
    if (r.retCode === 0) p.resolve(r.retValue); else p.reject(r);
  }
  window.__pn_settle = settle;
  window.__pn_event = function (name, params) {
    window.dispatchEvent(new CustomEvent(name, {detail: params}));
  };
  function call(name, params, async) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending[id] = {resolve: resolve, reject: reject};
      var text = params === undefined ? "" : JSON.stringify(params);
      var go = function () {
        if (async) bridge.callAsync(name, text, id);
        else bridge.callSync(name, text, function (answer) { settle(id, answer); });
      };
      if (bridge) go(); else waiting.push(go);
    });
  }
  function object(objectName) {
    return new Proxy({}, {
      get: function (target, name) {
        if (typeof name !== "string" || name === "then") return undefined;
        var full = objectName + "." + name;
        var f = function (params) { return call(full, params, false); };
        f.async = function (params) { return call(full, params, true); };
        return f;
      }
    });
  }
  // A bare web-channel round trip into the host and back, which the page
  // calls measure against.
  window.__pn_ping = function (x) {
    return new Promise(function (resolve) {
      var go = function () { bridge.ping(String(x), resolve); };
      if (bridge) go(); else waiting.push(go);
    });
  };
  window.MvSkerrow_Interop = object("MvSkerrow_Interop");
  window.MvSkerrow_Logger = object("MvSkerrow_Logger");
  function connect() {
    if (typeof QWebChannel === "undefined" || !window.qt || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.pnBridge;
      var w = waiting; waiting = [];
      w.forEach(function (go) { go(); });
    });
  }
  connect();
})();
