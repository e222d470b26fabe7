"use strict";

// One entry per shell command the demo page can trigger:
//   { id: "stable-id", label: "Button text", run: async () => result }
// The button gets id "cmd-<id>", so tests can find and click it; whatever run()
// returns (or throws) is shown under the list. Empty until the shell's bridge
// exists.
const SHELL_COMMANDS = [];

function showResult(text) {
  const out = document.getElementById("command-result");
  out.hidden = false;
  out.textContent = text;
}

function renderCommands() {
  const list = document.getElementById("commands");
  list.replaceChildren();
  for (const command of SHELL_COMMANDS) {
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.id = "cmd-" + command.id;
    button.textContent = command.label;
    button.addEventListener("click", async () => {
      try {
        const result = await command.run();
        showResult(command.id + ": " + (result === undefined ? "done" : JSON.stringify(result)));
      } catch (error) {
        showResult(command.id + " failed: " + error);
      }
    });
    item.append(button);
    list.append(item);
  }
  document.getElementById("commands-note").hidden = SHELL_COMMANDS.length > 0;
}

function showLocation() {
  document.getElementById("location").textContent = window.location.href;
  document.getElementById("host").textContent = window.location.host;
}

// Tells the development host that the load event fired; its access log records
// the request (GET /__loaded?t=<ms since navigation start>).
function sendLoadedBeacon() {
  const url = "/__loaded?t=" + performance.now().toFixed(1);
  if (typeof fetch === "function") {
    fetch(url, { cache: "no-store", keepalive: true }).catch(() => {
      new Image().src = url;
    });
  } else {
    new Image().src = url;
  }
}

// Reports whether the shell's bridge answers: GET /__bridge?answer=<reply>.
async function probeBridge() {
  let answer;
  if (typeof window.quorvaneInvoke !== "function") answer = "absent";
  else {
    try {
      answer = "ok:" + JSON.stringify(await window.quorvaneInvoke("plugin:notification|is_permission_granted", {}));
    } catch (error) {
      answer = "error:" + error;
    }
  }
  fetch("/__bridge?answer=" + encodeURIComponent(answer), { cache: "no-store" }).catch(() => {});
}

showLocation();
renderCommands();
probeBridge();
window.addEventListener("load", () => {
  document.getElementById("load-state").textContent =
    "fired at " + performance.now().toFixed(0) + " ms";
  sendLoadedBeacon();
});
