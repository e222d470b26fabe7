"use strict";

// Calls the shell through the page bridge (present only inside the shell).
function invoke(command, args = {}) {
  if (typeof window.quorvaneInvoke !== "function") {
    return Promise.reject("the shell's bridge is not available here (open this page in the shell)");
  }
  return window.quorvaneInvoke(command, args);
}

// One entry per shell command the demo page offers, so a person can try each
// by hand:
//   { id: "stable-id", label: "Button text", hint: "What it does", fields: [...],
//     run: async (values) => result, show: (result) => text }
// Each becomes a form with the hint, a labelled input per field ({ name,
// label, value, multiline }) and a button with id "cmd-<id>" (tests find it
// by that id) described by the hint.
// run() gets the field values by name; what it returns (passed through show(),
// or as JSON) or throws is shown right below the button, in #result-<id>.
// The commands on the window a page is in, offered by both pages.
function windowCommands(newTitle) {
  return [
    {
      id: "print",
      hint: "Opens the print dialog for this page.",
      label: "Print",
      run: () => invoke("plugin:webview|print"),
    },
    {
      id: "set-title",
      hint: "Renames this window.",
      label: "Set window title",
      fields: [{ name: "title", label: "New title", value: newTitle }],
      run: (v) => invoke("plugin:window|set_title", { title: v.title }),
    },
    {
      id: "close",
      hint: "Closes this window; the shell quits when it was the last one.",
      label: "Close window",
      run: () => invoke("plugin:window|close"),
    },
  ];
}

const SHELL_COMMANDS = [
  {
    id: "save",
    hint: "Opens the save dialog and writes the contents to the chosen file; answers its path.",
    label: "Save text file",
    fields: [
      { name: "suggestedName", label: "Suggested file name", value: "notes.txt" },
      { name: "contents", label: "Contents", value: "Hello from Quorvane Tessarine.\n", multiline: true },
    ],
    run: (v) => invoke("save_text_file", { suggestedName: v.suggestedName, contents: v.contents }),
    show: (path) => (path === null ? "cancelled" : "saved to " + path),
  },
  {
    id: "open",
    hint: "Opens the open dialog; shows the chosen file's name and contents.",
    label: "Open text file",
    fields: [{ name: "extensions", label: "Extensions (comma-separated, empty for any)", value: "txt, md" }],
    run: (v) => invoke("open_text_file", {
      extensions: v.extensions.split(",").map((e) => e.trim().replace(/^\./, "")).filter((e) => e !== ""),
    }),
    show: (file) => (file === null ? "cancelled" : "name: " + file.name + "\n\n" + file.contents),
  },
  {
    id: "report",
    hint: "Opens the report window on this site at the given path, absolute or relative to this"
      + " page (replacing one already open). Addresses of other sites are refused.",
    label: "Open report window",
    fields: [
      { name: "path", label: "Page path", value: "/report.html" },
      { name: "title", label: "Window title", value: "Report" },
    ],
    run: (v) => invoke("open_report_window", { path: v.path, title: v.title }),
    show: () => "opened",
  },
  {
    id: "notify",
    hint: "Shows a desktop notification through the page's standard Notification interface.",
    label: "Show notification",
    fields: [
      { name: "title", label: "Title", value: "Quorvane Tessarine" },
      { name: "body", label: "Body", value: "A notification from the demo page." },
    ],
    // Through the page's standard Notification interface, as a web app would.
    run: (v) => new Promise((resolve, reject) => {
      const notification = new Notification(v.title, { body: v.body });
      notification.onshow = () => resolve("shown");
      notification.onerror = () => reject("the notification could not be shown");
    }),
    show: (text) => text,
  },
  {
    id: "permission",
    hint: "Asks for permission to show notifications (Notification.requestPermission).",
    label: "Request notification permission",
    run: async () => {
      const answer = await Notification.requestPermission();
      return "requestPermission: " + answer + "; Notification.permission: " + Notification.permission;
    },
    show: (text) => text,
  },
  ...windowCommands("Quorvane Tessarine (renamed)"),
  {
    id: "alert",
    hint: "Pages may not show message boxes: nothing appears.",
    label: "alert()",
    fields: [{ name: "message", label: "Message", value: "Hello from alert()" }],
    run: (v) => {
      window.alert(v.message);
      return "alert() returned";
    },
    show: (text) => text,
  },
  {
    id: "confirm",
    hint: "Pages may not ask questions: nothing appears and the answer is false.",
    label: "confirm()",
    fields: [{ name: "message", label: "Question", value: "Proceed?" }],
    run: (v) => "confirm() returned " + window.confirm(v.message),
    show: (text) => text,
  },
];

// The commands of the report page (report.html), which calls the shell from
// the report window just as the main page does.
const REPORT_COMMANDS = [
  {
    id: "report",
    hint: "Opens another report in place of this one: this window closes and a new one opens.",
    label: "Replace this report",
    fields: [
      { name: "path", label: "Page path", value: "report.html?replaced=1" },
      { name: "title", label: "Window title", value: "Another report" },
    ],
    run: (v) => invoke("open_report_window", { path: v.path, title: v.title }),
    show: () => "opened",
  },
  ...windowCommands("Report (renamed)"),
];

const COMMAND_LISTS = { main: SHELL_COMMANDS, report: REPORT_COMMANDS };

// Shows a command's result right below its button.
function showResult(command, text) {
  const out = document.getElementById("result-" + command.id);
  out.hidden = false;
  out.textContent = text;
}

function fieldInput(command, field) {
  const input = document.createElement(field.multiline ? "textarea" : "input");
  input.id = "field-" + command.id + "-" + field.name;
  input.name = field.name;
  input.value = field.value || "";
  if (field.multiline) input.rows = 3;
  else input.type = "text";
  const label = document.createElement("label");
  label.htmlFor = input.id;
  label.textContent = field.label;
  const row = document.createElement("div");
  row.className = "field";
  row.append(label, input);
  return row;
}

function renderCommands() {
  const list = document.getElementById("commands");
  list.replaceChildren();
  for (const command of COMMAND_LISTS[list.dataset.commands] || []) {
    const item = document.createElement("li");
    const form = document.createElement("form");
    form.className = "command";
    form.setAttribute("aria-label", command.label);
    const hint = document.createElement("p");
    hint.className = "hint";
    hint.id = "hint-" + command.id;
    hint.textContent = command.hint;
    form.append(hint);
    for (const field of command.fields || []) form.append(fieldInput(command, field));
    const button = document.createElement("button");
    button.type = "submit";
    button.id = "cmd-" + command.id;
    button.textContent = command.label;
    button.setAttribute("aria-describedby", hint.id);
    const result = document.createElement("output");
    result.className = "result";
    result.id = "result-" + command.id;
    result.htmlFor = button.id;
    result.setAttribute("aria-live", "polite");
    result.hidden = true;
    form.append(button, result);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const values = Object.fromEntries(new FormData(form).entries());
      showResult(command, "running…");
      try {
        const answer = await command.run(values);
        showResult(command, command.show ? command.show(answer)
          : (answer === undefined || answer === null ? "done" : JSON.stringify(answer)));
      } catch (error) {
        showResult(command, "failed: " + error);
      }
    });
    item.append(form);
    list.append(item);
  }
  document.getElementById("commands-note").hidden = typeof window.quorvaneInvoke === "function";
}

function showLocation() {
  document.getElementById("location").textContent = window.location.href;
  document.getElementById("host").textContent = window.location.host;
  const view = document.getElementById("view");
  if (view && window.location.pathname === "/settings") {
    view.textContent = "settings (the shell's Settings… menu item moved this page here without reloading it)";
  }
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

// Reports, without calling the shell, what the page sees of it at load:
// GET /__bridge?answer=<what>. A page that never calls the shell costs the
// shell no script engine of its own; the controls above make the calls.
function probeBridge() {
  let answer = "absent";
  if (typeof window.quorvaneInvoke === "function") {
    answer = "present; notification permission: " +
      (typeof Notification === "function" ? Notification.permission : "none");
  }
  fetch("/__bridge?answer=" + encodeURIComponent(answer), { cache: "no-store" }).catch(() => {});
}

showLocation();
// Settings… in the shell's menu adds a history entry and fires popstate, as a
// router of a single-page application expects.
window.addEventListener("popstate", showLocation);
renderCommands();
probeBridge();
window.addEventListener("load", () => {
  document.getElementById("load-state").textContent =
    "fired at " + performance.now().toFixed(0) + " ms";
  sendLoadedBeacon();
});
