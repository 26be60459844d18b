(function () {
  "use strict";

  var logList = document.getElementById("log");

  function log(text, failed) {
    var item = document.createElement("li");
    item.textContent = new Date().toLocaleTimeString() + "  " + text;
    if (failed) item.className = "fail";
    logList.insertBefore(item, logList.firstChild);
    while (logList.children.length > 50) logList.removeChild(logList.lastChild);
  }

  // Sends one window command to the shell. Every command is answered with
  // success and an empty text; a failure means the router is not there.
  function windowCommand(request) {
    if (typeof window.cefQuery !== "function") {
      log(request + "：cefQuery 不可用", true);
      return;
    }
    window.cefQuery({
      request: request,
      persistent: false,
      onSuccess: function () { log(request); },
      onFailure: function (code, message) { log(request + "：失败 " + code + " " + message, true); }
    });
  }

  // Command name, one separator character, then the argument.
  function setTitle(title) { windowCommand("Window.SetTitle:" + title); }

  document.querySelectorAll("[data-command]").forEach(function (button) {
    button.addEventListener("click", function () { windowCommand(button.dataset.command); });
    // A press on a band button must not start a window drag.
    button.addEventListener("mousedown", function (event) { event.stopPropagation(); });
  });

  document.getElementById("btn-title").addEventListener("click", function () {
    setTitle(document.getElementById("title-input").value);
  });
  document.getElementById("title-input").addEventListener("keydown", function (event) {
    if (event.key === "Enter") setTitle(event.target.value);
  });

  // Dragging the header band moves the window (primary button only).
  var band = document.getElementById("title-band");
  band.addEventListener("mousedown", function (event) {
    if (event.button === 0) windowCommand("Window.Move");
  });

  // Device panel hook: device calls through __cc__ register their controls here,
  // e.g. tillDemo.addDeviceControl("<label>", function () { return __cc__.<function>(...); }).
  function addDeviceControl(label, call) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.addEventListener("click", function () {
      try {
        log(label + "：" + String(call()));
      } catch (e) {
        log(label + "：" + e, true);
      }
    });
    document.getElementById("device-controls").appendChild(button);
    return button;
  }

  window.tillDemo = { windowCommand: windowCommand, setTitle: setTitle, log: log, addDeviceControl: addDeviceControl };
  log("演示页面已加载");
})();
